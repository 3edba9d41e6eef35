/*
 * Ends processes by program file, skipping the caller, or one by id, through the platform process
 * layer.
 */
#include "indexer/helpers/KillProcesses.h"

#include "platform/process/Process.h"

#include <unistd.h>

namespace tn::indexer {

bool KillProcessesByPath(const QString& programPath) {
    bool ended = false;
    const qint64 self = ::getpid();
    for (qint64 pid : tn::process::runningProgram(programPath))
        if (pid != self && KillProcess(pid))
            ended = true;
    return ended;
}

bool KillProcess(qint64 processId) {
    // Zero is refused here, before the process layer is asked.
    if (processId == 0)
        return false;
    return tn::process::end(processId);
}

} // namespace tn::indexer
