// Registry store latency and multi-process throughput, measured against QSettings (INI file with its lock
// file) on the same disk in the same run.
//   bench_registry [iterations]     runs everything in a fresh temporary TUNARO_HOME and prints a table
#include "platform/registry/Registry.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Every registry step uses this one key under LocalMachine: the neighbours, the timed Port value
// and all four children's writes, which is why the counts later filter on the name's first letter.
const QString key = QStringLiteral("Software\\Ovadel\\Tunaro\\Bench");

struct Stats {
    double medianUs = 0, p99Us = 0;
};

// Times each call of f(i) on its own, in microseconds, then sorts. The median is us[size/2] and
// the 99th percentile us[min(size-1, size*99/100)]. For example, n=1000 gives us[500] and us[990],
// and n=50 gives us[25] and us[49].
template <typename F> Stats measure(int n, F f) {
    std::vector<double> us;
    us.reserve(n);
    for (int i = 0; i < n; ++i) {
        QElapsedTimer t;
        t.start();
        f(i);
        us.push_back(t.nsecsElapsed() / 1000.0);
    }
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

// Reads TUNARO_HOME at each call. main sets it before any INI use, and the children inherit it
// from QProcess, so every process opens the same file.
QString iniPath() {
    return qEnvironmentVariable("TUNARO_HOME") + QStringLiteral("/bench.ini");
}

// One child's share of the multi-process run.
int child(const QString& store, const QString& prefix, int count) {
    // "reg" selects the registry store; any other name falls through to the INI path.
    if (store == QLatin1String("reg")) {
        for (int i = 0; i < count; ++i)
            if (tn::reg::writeValue(tn::reg::Hive::LocalMachine, key, prefix + QString::number(i),
                                    tn::reg::Value::string(QString::number(i))) != tn::reg::Status::Ok)
                return 1;
        return 0;
    }
    QSettings s(iniPath(), QSettings::IniFormat);
    for (int i = 0; i < count; ++i) {
        s.setValue(QStringLiteral("Bench/") + prefix + QString::number(i), i);
        // Syncing after each value makes every write its own locked file update, comparable to one
        // registry write. A sync error makes the child exit with 1.
        s.sync();
        if (s.status() != QSettings::NoError)
            return 1;
    }
    return 0;
}

// Wall time of four processes writing `count` values each; `present` gets how many values are there
// afterwards.
double multiProcess(const QString& store, int count, int* present) {
    // The timer covers starting all four processes as well as waiting for them, so process
    // start-up is part of the figure.
    QElapsedTimer t;
    t.start();
    std::vector<std::unique_ptr<QProcess>> procs;
    for (int w = 0; w < 4; ++w) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        p->start(QCoreApplication::applicationFilePath(),
                 {"--child", store, QStringLiteral("p%1-").arg(w), QString::number(count)});
        procs.push_back(std::move(p));
    }
    for (auto& p : procs)
        p->waitForFinished(-1);
    const double ms = t.nsecsElapsed() / 1e6;
    // Only names starting with lowercase 'p' are counted. This leaves out the n0..n49 neighbours
    // and "Port", whose 'P' is uppercase, so a total under 4,000 means lost writes.
    if (store == QLatin1String("reg")) {
        QStringList names;
        tn::reg::valueNames(tn::reg::Hive::LocalMachine, key, &names);
        *present = static_cast<int>(
            std::count_if(names.begin(), names.end(), [](const QString& n) { return n.startsWith(u'p'); }));
    } else {
        QSettings s(iniPath(), QSettings::IniFormat);
        s.beginGroup(QStringLiteral("Bench"));
        const QStringList k = s.childKeys();
        *present = static_cast<int>(
            std::count_if(k.begin(), k.end(), [](const QString& n) { return n.startsWith(u'p'); }));
    }
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The child mode needs exactly four arguments after the program name, as multiProcess passes
    // them.
    if (args.size() == 5 && args[1] == QLatin1String("--child"))
        return child(args[2], args[3], args[4].toInt());

    QTemporaryDir home;
    // The variable is set before any store call. The temporary folder is deleted when main
    // returns.
    qputenv("TUNARO_HOME", home.path().toUtf8());
    const int n = args.size() > 1 ? args[1].toInt() : 1000;
    tn::reg::createKey(tn::reg::Hive::LocalMachine, key, QString());
    for (int i = 0; i < 50; ++i) // some neighbours, so the lookups are not trivially small
        tn::reg::writeValue(tn::reg::Hive::LocalMachine, key, QStringLiteral("n%1").arg(i),
                            tn::reg::Value::string(QStringLiteral("neighbour")));

    // The same value name is overwritten n times, so this measures an update to an existing value,
    // not growth of the store.
    const Stats regWrite = measure(n, [](int i) {
        tn::reg::writeValue(tn::reg::Hive::LocalMachine, key, QStringLiteral("Port"),
                            tn::reg::Value::string(QString::number(i)));
    });
    const Stats regRead = measure(n, [](int) {
        tn::reg::Value v;
        tn::reg::readValue(tn::reg::Hive::LocalMachine, key, QStringLiteral("Port"), &v);
    });

    QSettings ini(iniPath(), QSettings::IniFormat);
    // The INI file gets the same 50 neighbours, so both stores are timed at a similar size.
    for (int i = 0; i < 50; ++i)
        ini.setValue(QStringLiteral("Bench/n%1").arg(i), QStringLiteral("neighbour"));
    ini.sync();
    const Stats iniWrite = measure(n, [&](int i) {
        ini.setValue(QStringLiteral("Bench/Port"), i);
        ini.sync();
    });
    // A fresh reader each time, as a second program would see the value.
    const Stats iniRead = measure(n, [](int) {
        QSettings s(iniPath(), QSettings::IniFormat);
        (void)s.value(QStringLiteral("Bench/Port"));
    });

    int regPresent = 0, iniPresent = 0;
    // The registry run finishes before the INI run starts, so the two never compete for the disk.
    const double regMulti = multiProcess(QStringLiteral("reg"), 1000, &regPresent);
    const double iniMulti = multiProcess(QStringLiteral("ini"), 1000, &iniPresent);

    std::printf("%-34s %14s %14s\n", "", "registry store", "QSettings INI");
    std::printf("%-34s %11.1f us %11.1f us\n", "single write, median", regWrite.medianUs, iniWrite.medianUs);
    std::printf("%-34s %11.1f us %11.1f us\n", "single write, 99th percentile", regWrite.p99Us,
                iniWrite.p99Us);
    std::printf("%-34s %11.1f us %11.1f us\n", "single read, median", regRead.medianUs, iniRead.medianUs);
    std::printf("%-34s %11.1f us %11.1f us\n", "single read, 99th percentile", regRead.p99Us, iniRead.p99Us);
    std::printf("%-34s %11.0f ms %11.0f ms\n", "4 processes x 1,000 writes", regMulti, iniMulti);
    std::printf("%-34s %14d %14d\n", "values present of 4,000", regPresent, iniPresent);
    return 0;
}
