#pragma once
// Another program holding something of ours until the test lets it go: a file locked with flock, or a library
// in a write transaction of its own.
#include <QProcess>
#include <QString>
#include <gtest/gtest.h>

namespace tn::test {

class OtherProgram {
public:
    enum What { LocksFile, WritesLibrary };
    OtherProgram(What what, const QString& path) {
        static const char* const scripts[] = {
            "import fcntl, sys\n"
            "f = open(sys.argv[1], 'rb')\n"
            "fcntl.flock(f, fcntl.LOCK_EX)\n"
            "print('held', flush=True)\n"
            "sys.stdin.read()\n",
            "import sqlite3, sys\n"
            "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
            "c.execute('BEGIN IMMEDIATE')\n"
            "print('held', flush=True)\n"
            "sys.stdin.read()\n"
            "c.execute('ROLLBACK')\n"};
        process_.start(QStringLiteral("python3"), {QStringLiteral("-c"), QLatin1String(scripts[what]), path});
        EXPECT_TRUE(process_.waitForReadyRead(30000));
        EXPECT_EQ(process_.readLine().trimmed(), QByteArray("held"));
    }
    ~OtherProgram() { letGo(); }
    void letGo() {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.closeWriteChannel();
        EXPECT_TRUE(process_.waitForFinished(30000));
    }

private:
    QProcess process_;
};

} // namespace tn::test
