#pragma once
// The stock sqlite3 command-line tool as an independent reference for database tests.
#include <QString>
#include <QStringList>

namespace tn::test {

struct CliResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs `sqlite3 -batch [options] <database> <sql>`; sql may hold several statements and dot-commands.
CliResult sqliteCli(const QString& database, const QString& sql, const QStringList& options = {});
// Standard output of a run that must succeed, trimmed; fails the current test otherwise.
QString sqliteOut(const QString& database, const QString& sql, const QStringList& options = {});

} // namespace tn::test
