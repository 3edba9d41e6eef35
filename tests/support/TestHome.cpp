#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

} // namespace tn::test
