#pragma once
// Where the suite keeps things: read-only resources beside the programs, writable state under XDG or TUNARO_HOME.
#include <QString>
#include <QStringList>

namespace tn::places {

// The folder of the running program.
QString programDir();
// Read-only resources: <program dir>/../share/tunaro (Lang/, data.blk, Help/, Server/Scripts/).
QString resourceDir();
// The settings and data folders, and TUNARO_HOME when set, are this user's own with mode 0700: made so, or
// narrowed to it when found open. One that another user owns, that is not a folder, or that cannot be made
// 0700 is refused: the program says why on stderr and in the system log and ends with status 1 before it
// writes anything.
// Settings hives: $TUNARO_HOME/config, else $XDG_CONFIG_HOME/tunaro (~/.config/tunaro). Created on demand.
QString configDir();
// The library data.tnd and the server's cache and logs: $TUNARO_HOME/data, else $XDG_DATA_HOME/tunaro
// (~/.local/share/tunaro). Created on demand.
QString dataDir();
// The data folder when it is there already as this user's own with mode 0700; "" otherwise. Never made nor
// refused: for what looks in the folder without needing it (a tool run where the user has none).
QString existingDataDir();
// Temporary files of this user: $TUNARO_HOME/tmp, else tunaro-<uid> in the system's temporary folder. The
// folder is this user's own with no access for others; one that is not (another user's, a link) is passed
// over for a fresh private one. "" when none can be made.
QString tempDir();
// The environment that chooses the folders above, as "NAME=value" for each variable that is set: what a
// program started later (a service, a start-up entry) must be given to use the same settings and data.
QStringList placeVariables();

} // namespace tn::places
