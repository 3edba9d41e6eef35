#pragma once
// The folder-date table MMFINDEX, which the indexing engine keeps to see which folders changed.
#include "platform/db/Database.h"

#include <QString>

namespace tn::medialib {

// The statement that creates the table; other programs rely on exactly this shape.
inline constexpr const char* folderIndexCreateStatement =
    "CREATE TABLE MMFINDEX (FPATH TEXT (255) PRIMARY KEY UNIQUE NOT NULL, FDATE DATETIME);";

// When MMFINDEX is missing, creates it and adds one row per existing folder that MMFOLDERS names or that
// holds a FILES row: its canonical path without a trailing "/" and the zero date, so the engine's first check
// looks at every folder. Missing folders and the file-system root get no row. All of it is one transaction,
// so two programs opening the library at once cannot both seed it. An existing table is left alone. The error
// is for logs only: the library works without the table.
db::Error ensureFolderIndex(db::Database& db);

// After the rows of the watched folders' files went while the folders stay watched: every folder's date as
// never read (the zero date), so the next check reads them all again rather than finding nothing changed.
db::Error forgetFolderDates(db::Database& db);

// The table of mount points: folders that were on a file system of their own when a refresh last walked
// them, with that file system's device. While such a folder is missing or no longer a mount point, its files
// are offline, not gone. The blank template has it; older libraries get it on open.
inline constexpr const char* folderMountsCreateStatement =
    "CREATE TABLE IF NOT EXISTS MMFMOUNTS (FPATH TEXT PRIMARY KEY NOT NULL, FDEVICE INTEGER NOT NULL);";
db::Error ensureFolderMounts(db::Database& db);

// The indexes of FILES and VFFILES as the template has them, among them those that give the fixed lists of files
// in the order pages show them; an open puts back any that is missing (older libraries, or a first refresh cut
// short), unless a refresh is building them.
struct LibraryIndex {
    const char* name;
    const char* create;
    bool filesIndex; // on FILES: a first refresh builds it once its rows are in
};
inline constexpr LibraryIndex libraryIndexes[] = {
    {"FILES_ARTIST", "CREATE INDEX IF NOT EXISTS FILES_ARTIST ON FILES (MD_ARTIST, MD_ALBUM);", true},
    {"FILES_ALBUM", "CREATE INDEX IF NOT EXISTS FILES_ALBUM ON FILES (MD_ALBUM);", true},
    {"FILES_GENRE", "CREATE INDEX IF NOT EXISTS FILES_GENRE ON FILES (MD_GENREID);", true},
    {"FILES_RATING", "CREATE INDEX IF NOT EXISTS FILES_RATING ON FILES (RATING);", true},
    {"FILES_RATING_LIST",
     "CREATE INDEX IF NOT EXISTS FILES_RATING_LIST ON FILES (RATING, substr(MD_TRACK, 1, 256) COLLATE NOCASE,\n"
     "    substr(MD_TITLE, 1, 256) COLLATE NOCASE, substr(FILETITLE, 1, 256) COLLATE NOCASE) WHERE FULLPATH <> '';",
     true},
    {"FILES_ALBUM_LIST",
     "CREATE INDEX IF NOT EXISTS FILES_ALBUM_LIST ON FILES (MD_ARTIST, MD_ALBUM, CAST(MD_TRACK AS INTEGER) COLLATE "
     "NOCASE,\n    substr(MD_TITLE, 1, 256) COLLATE NOCASE, substr(FILETITLE, 1, 256) COLLATE NOCASE) WHERE FULLPATH "
     "<> '';",
     true},
    {"FILES_ARTIST_LIST",
     "CREATE INDEX IF NOT EXISTS FILES_ARTIST_LIST ON FILES (MD_ARTIST, CAST(MD_TRACK AS INTEGER) COLLATE NOCASE,\n"
     "    substr(MD_TITLE, 1, 256) COLLATE NOCASE, substr(FILETITLE, 1, 256) COLLATE NOCASE) WHERE FULLPATH <> '';",
     true},
    {"VFFILES_LIST", "CREATE INDEX IF NOT EXISTS VFFILES_LIST ON VFFILES (VF_ID, FINDEX);", false},
};

// The right to drop and build the library's indexes: an flock on "<library>-indexes", which goes with its
// process. A first refresh holds it from dropping the FILES indexes until it has built them again, so an open
// meanwhile leaves them alone (it neither waits for the refresh's write lock nor builds them over half the rows),
// and once a refresh is killed the next open or refresh takes it and builds them.
class IndexBuild {
public:
    // Takes the right when no one else holds it; never waits.
    explicit IndexBuild(db::Database& db);
    ~IndexBuild();
    IndexBuild(const IndexBuild&) = delete;
    IndexBuild& operator=(const IndexBuild&) = delete;
    bool mine() const { return mine_; }

    // Before a first refresh fills an empty FILES table: its indexes go, and restore() builds them once the rows
    // are in, from sorted keys, which costs a fraction of keeping them up to date row by row. Does nothing when
    // FILES holds a row, or the right is someone else's.
    db::Error dropFilesIndexesWhileEmpty();
    // Builds every index that is missing; nothing when the right is someone else's.
    db::Error restore();

private:
    db::Database& db_;
    int fd_ = -1;
    bool mine_ = false;
};

// The missing indexes built, unless a refresh is building them: looked for first, so an open takes no write lock
// and no lock file once they exist.
db::Error restoreLibraryIndexes(db::Database& db);

// What every program does on opening the library: the tables added since the template was first made.
// Errors are for logs only: the library works without them.
db::Error upgradeLibrary(db::Database& db);

} // namespace tn::medialib
