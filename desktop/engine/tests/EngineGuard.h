#pragma once
// The engine a test's home starts through the suite's own service records: ended and its record removed when
// the guard goes, whatever the test did, so no engine outlives its test.
#include "indexer/protocol/ControlProtocol.h"
#include "platform/process/Process.h"
#include "platform/services/Services.h"

#include <QByteArray>
#include <QString>

namespace tn::desktop::test {

struct EngineGuard {
    EngineGuard() { qputenv("TUNARO_SERVICE_BACKEND", "own"); }
    ~EngineGuard() {
        auto backend = services::ownBackend();
        const QString name = QString::fromLatin1(indexer::kEngineServiceName);
        backend->stop(name, 30000);
        for (const qint64 pid : process::lockHoldersOf(indexer::engineLockPath()))
            process::end(pid);
        backend->uninstall(name);
    }
};

} // namespace tn::desktop::test
