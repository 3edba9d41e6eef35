#pragma once
// The process list from /proc: which processes run a program file or hold a file open, and ending one.
#include <QList>
#include <QString>

namespace tn::process {

// Ids of the live processes whose program file is exactly this path (compared after making it canonical; a
// program file deleted since it started never matches). The caller itself is included when it matches.
QList<qint64> runningProgram(const QString& programPath);

// Ids of the other processes that hold the file open (only the processes this user may inspect).
QList<qint64> holdersOf(const QString& path);

// Asks the process to end (SIGTERM); false for the caller itself, for ids below 1 and when the signal cannot
// be sent.
bool terminate(qint64 pid);
// Waits without spinning until the process has ended (a zombie counts as ended) or `timeoutMs` pass.
bool waitForExit(qint64 pid, int timeoutMs);
// SIGTERM, a bounded wait, then SIGKILL and a short wait: true when the process has ended. Never the caller.
bool end(qint64 pid, int termWaitMs = 3000);

} // namespace tn::process
