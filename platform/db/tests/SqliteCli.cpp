/*
 * Runs the stock sqlite3 tool as a child process with SQL on its standard input, returning exit
 * code, output and errors; sqliteOut fails the current test on any exit code but 0 or any error
 * text.
 */
#include "platform/db/tests/SqliteCli.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace tn::test {

CliResult sqliteCli(const QString& database, const QString& sql, const QStringList& options) {
    QProcess p;
    QStringList args = options;
    args << QStringLiteral("-batch") << database;
    p.start(QStringLiteral("sqlite3"), args);
    p.write(sql.toUtf8());
    // Closing stdin ends sqlite3's input so it exits; otherwise the wait below runs to its
    // timeout.
    p.closeWriteChannel();
    CliResult r;
    // After 60 seconds the child is killed and exitCode stays -1.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("sqlite3 did not finish");
        return r;
    }
    // A crashed child reads as -1, not its code.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QString sqliteOut(const QString& database, const QString& sql, const QStringList& options) {
    const CliResult r = sqliteCli(database, sql, options);
    EXPECT_EQ(r.exitCode, 0) << qPrintable(sql) << "\n" << qPrintable(r.err);
    EXPECT_TRUE(r.err.isEmpty()) << qPrintable(r.err);
    return r.out.trimmed();
}

} // namespace tn::test
