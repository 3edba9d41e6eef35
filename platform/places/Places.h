#pragma once
// Where the suite keeps things: read-only resources beside the programs, writable state under XDG or TUNARO_HOME.
#include <QString>
#include <QStringList>

#include <sys/stat.h>

namespace tn::places {

// The folder of the running program.
QString programDir();
// Read-only resources: <program dir>/../share/tunaro (Lang/, data.blk, Help/, Server/Scripts/).
QString resourceDir();
// The settings, data and temporary folders, and TUNARO_HOME when set, are this user's own with mode 0700:
// made so, or narrowed to it when found open. One that another user owns, that is not a folder, or that does
// not become 0700 (also on a file system that keeps no modes) is refused: the program says why on stderr, in
// the system log and through the refusal notice, and ends with status 1 before it writes anything; what was
// made for the refused folder is removed again.
// Settings hives: $TUNARO_HOME/config, else $XDG_CONFIG_HOME/tunaro (~/.config/tunaro). Created on demand.
QString configDir();
// The library data.tnd and the server's cache and logs: $TUNARO_HOME/data, else $XDG_DATA_HOME/tunaro
// (~/.local/share/tunaro). Created on demand.
QString dataDir();
// The data folder when it is there already as this user's own; "" otherwise. One found open to others is
// narrowed to 0700, and given whatever its mode then is. Never made nor refused: for what looks in the folder
// without needing it (a tool run where the user has none).
QString existingDataDir();
// Where the data folder is, there or not; nothing is made or looked at.
QString dataDirPath();
// The settings, data and temporary folders, judged together before the first setting is written: those
// found are judged before a missing one is made, so a refusal leaves none made.
void judgeOwnFolders();
// Temporary files of this user: $TUNARO_HOME/tmp, else tunaro-<uid> in the system's temporary folder. The
// folder is this user's own with no access for others. In the shared temporary folder one that is not
// (another user's, a link) is passed over for a fresh private one; "" when none can be made.
QString tempDir();
// The one rule for a folder a program runs from, writes to or deletes in (the settings and data folders above
// keep it too, and are this user's alone besides): why it may not be used, "" when it may. It must be a folder
// owned by this user or root that no other user can write (by its group or others bits, which also show an
// access list's grant). A link is followed only when `followLink` and only where no other user could have put
// or moved it (in a folder of ours or root's that no one else can write, or, ours or root's, in a sticky one).
// Nothing is changed; `judged`, when given, gets what was judged (of the link's target where one was followed).
QString folderRefusal(const QString& path, bool followLink = true, struct stat* judged = nullptr);
// Whether a folder found at `path` (not a link) is this user's alone: the folder rule, with this user as the
// owner and no access for others. Nothing is made or changed: for a folder another program keeps, such as the
// session's runtime folder.
bool isOwnPrivateFolder(const QString& path);
// Also called with the one-line reason when a folder is refused, just before the program ends: a window
// program shows it to a user who has no terminal. Set once at start-up.
void setRefusalNotice(void (*notice)(const QString& reason));
// The environment that chooses the folders above, as "NAME=value" for each variable that is set: what a program
// started later (a service, a start-up entry) must be given to use the same settings, data and control link.
QStringList placeVariables();

} // namespace tn::places
