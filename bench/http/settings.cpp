// bench_http_settings PORT MAINPATH: the web server's port, its main folder for "/devmode", static
// compression and the traffic log on, and room for every client on one address, in the settings of the
// current TUNARO_HOME.
#include "server/Settings.h"
#include "shared/registry/RegistryModule.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: bench_http_settings PORT MAINPATH\n");
        return 2;
    }
    using namespace tn::server;
    bool ok = SaveServerSetting(QStringLiteral("Port"), args[1]);
    ok = SaveServerSetting(QStringLiteral("EncodeStatic"), QStringLiteral("1")) && ok;
    ok = SaveServerSetting(QStringLiteral("LogServer"), QStringLiteral("1")) && ok;
    // Every client comes from 127.0.0.1: room for the idle and slow-client cases.
    ok = SaveServerSetting(QStringLiteral("MaxConnectionsPerAddress"), QStringLiteral("8192")) && ok;
    const QString key = QStringLiteral("Software\\Ovadel\\Tunaro");
    ok = tn::shared::CreateRegKey(tn::shared::HKEY_LOCAL_MACHINE, key) && ok;
    ok = tn::shared::SetRegValue(tn::shared::HKEY_LOCAL_MACHINE, key, QStringLiteral("MainPath"), args[2]) &&
         ok;
    return ok ? 0 : 1;
}
