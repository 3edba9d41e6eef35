#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

namespace tn::test {

TempHome::TempHome() {
    hadOld_ = qEnvironmentVariableIsSet("TUNARO_HOME");
    old_ = qgetenv("TUNARO_HOME");
    qputenv("TUNARO_HOME", dir_.path().toUtf8());
}

TempHome::~TempHome() {
    if (hadOld_)
        qputenv("TUNARO_HOME", old_);
    else
        qunsetenv("TUNARO_HOME");
}

QString sourceDir() { return qEnvironmentVariable("TN_SOURCE_DIR", QStringLiteral(TN_SOURCE_DIR)); }
QString binaryDir() { return qEnvironmentVariable("TN_BINARY_DIR", QStringLiteral(TN_BINARY_DIR)); }

void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(data), data.size());
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QByteArray python(const QString& code, const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), code} + args);
    EXPECT_TRUE(p.waitForFinished(60000)) << "python3 did not finish";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

} // namespace tn::test
