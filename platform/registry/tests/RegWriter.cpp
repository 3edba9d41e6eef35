// Test helper: writes values into one key of a hive from its own process.
// Usage: tn_reg_writer <hive 0-3> <key path> <value prefix> <count>   (count 0: until killed)
// Prints each value's index once it is committed, so a caller knows what must survive.
#include "platform/registry/Registry.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5)
        return 2;
    const auto hive = static_cast<tn::reg::Hive>(args[1].toInt());
    const QString key = args[2];
    const QString prefix = args[3];
    const long long count = args[4].toLongLong();
    if (tn::reg::createKey(hive, key, QString()) != tn::reg::Status::Ok) {
        std::fprintf(stderr, "createKey: %s\n", qPrintable(tn::reg::lastError()));
        return 3;
    }
    for (long long i = 0; count == 0 || i < count; ++i) {
        const QString name = prefix + QString::number(i);
        // A long value makes each write touch several pages, so a kill can land inside one.
        const QString data = name + QString(2000, u'x');
        if (tn::reg::writeValue(hive, key, name, tn::reg::Value::string(data)) != tn::reg::Status::Ok) {
            std::fprintf(stderr, "writeValue: %s\n", qPrintable(tn::reg::lastError()));
            return 4;
        }
        std::printf("%lld\n", i);
        std::fflush(stdout);
    }
    return 0;
}
