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

// Ids of the other processes one of whose descriptors on the file carries a lock: an flock or an
// open-file-description lock of that descriptor, or one of the process's record locks.
QList<qint64> lockHoldersOf(const QString& path);
// Whether a lock of another process (flock, record or open-file-description lock) is on the file, even one
// whose descriptors this user cannot see. The caller's own locks do not count. The file is never opened, so
// none of the caller's record locks on it is dropped by a close.
bool lockedByOthers(const QString& path);

// Whether a process of this user (the caller aside) holds a lock on the file: false when the locks on it are
// other users' alone, or there are none. Tells a program of this user that runs already from another user
// who keeps a program from starting by holding its lock.
bool lockHeldByThisUser(const QString& path);

// Asks the process to end (SIGTERM); false for the caller itself, for ids below 1 and when the signal cannot
// be sent.
bool terminate(qint64 pid);
// Whether the process has ended: gone, or a zombie its parent has not reaped.
bool hasEnded(qint64 pid);
// Waits without spinning until the process has ended (a zombie counts as ended) or `timeoutMs` pass.
bool waitForExit(qint64 pid, int timeoutMs);
// SIGTERM, a bounded wait, then SIGKILL and a short wait: true when the process has ended. Never the caller.
bool end(qint64 pid, int termWaitMs = 3000);

} // namespace tn::process
