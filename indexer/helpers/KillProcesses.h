#pragma once
// Ending the processes that run a program file, for "/stop" when the running engine cannot be reached.
#include <QString>

namespace tn::indexer {

// Ends every other process whose program file is exactly this path (canonical, so links lead to the same
// file): SIGTERM first, SIGKILL after a bounded wait. True when at least one was ended. Never the caller.
bool KillProcessesByPath(const QString& programPath);
// Ends one process the same way; False for 0, the caller itself, or one that could not be ended.
bool KillProcess(qint64 processId);

} // namespace tn::indexer
