-- The library database data.tnd: every table the programs share. The build turns this script into the blank
-- template data.blk. MMFINDEX is not here: the library creates it on first open.
-- Dates are "yyyy-MM-dd HH:mm:ss" local-time text; the zero date 1899-12-30 00:00:00 means "none" or "never".
-- Tag and name texts compare without case, paths exactly.

CREATE TABLE FILES (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    FULLPATH TEXT NOT NULL UNIQUE,
    FILENAME TEXT NOT NULL COLLATE NOCASE,
    FILETITLE TEXT NOT NULL COLLATE NOCASE,
    SIZE INTEGER NOT NULL DEFAULT 0,
    DATETIME TEXT NOT NULL DEFAULT '1899-12-30 00:00:00',
    TYPE TEXT NOT NULL COLLATE NOCASE,
    FREQUENCY INTEGER DEFAULT 0,
    BITRATE INTEGER NOT NULL DEFAULT 0,
    DURATION REAL NOT NULL DEFAULT 0,
    MD_ALBUM TEXT DEFAULT '' COLLATE NOCASE,
    MD_ARTIST TEXT DEFAULT '' COLLATE NOCASE,
    MD_TITLE TEXT DEFAULT '' COLLATE NOCASE,
    MD_GENREID INTEGER NOT NULL DEFAULT 255,
    MD_GENREDESC TEXT DEFAULT '' COLLATE NOCASE,
    MD_YEAR TEXT DEFAULT '' COLLATE NOCASE,
    MD_TRACK TEXT DEFAULT '' COLLATE NOCASE,
    RATING INTEGER NOT NULL DEFAULT 0,
    LAST_REVIEW TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
    DATE_ADDED TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
    PLAYCOUNT INTEGER DEFAULT 0,
    LASTPLAY TEXT NOT NULL DEFAULT '1899-12-30 00:00:00'
);
CREATE INDEX FILES_ARTIST ON FILES (MD_ARTIST, MD_ALBUM);
CREATE INDEX FILES_ALBUM ON FILES (MD_ALBUM);
CREATE INDEX FILES_GENRE ON FILES (MD_GENREID);
CREATE INDEX FILES_RATING ON FILES (RATING);
-- The fixed lists of files in the order pages show them (sort keys are the first 256 characters), so a page
-- far down a list walks the index rather than sorting every row before it. An ORDER BY on a cast takes its
-- column's collation, an index only the one it names.
CREATE INDEX FILES_RATING_LIST ON FILES (RATING, substr(MD_TRACK, 1, 256) COLLATE NOCASE,
    substr(MD_TITLE, 1, 256) COLLATE NOCASE, substr(FILETITLE, 1, 256) COLLATE NOCASE) WHERE FULLPATH <> '';
CREATE INDEX FILES_ALBUM_LIST ON FILES (MD_ARTIST, MD_ALBUM, CAST(MD_TRACK AS INTEGER) COLLATE NOCASE,
    substr(MD_TITLE, 1, 256) COLLATE NOCASE, substr(FILETITLE, 1, 256) COLLATE NOCASE) WHERE FULLPATH <> '';

-- QSQL holds a whole statement, "select * from files" alone or with "where" and a condition; readers run it
-- only as one read-only SELECT.
CREATE TABLE MFILTERS (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    DESCRIPT TEXT NOT NULL UNIQUE COLLATE NOCASE,
    FDATA TEXT NOT NULL DEFAULT '',
    QSQL TEXT NOT NULL DEFAULT 'select * from files'
);

CREATE TABLE VFOLDERS (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    DESCRIPT TEXT NOT NULL UNIQUE COLLATE NOCASE
);

-- Entries may outlive their FILES row; readers skip those.
CREATE TABLE VFFILES (
    VF_ID INTEGER NOT NULL,
    FL_ID INTEGER NOT NULL,
    FINDEX INTEGER NOT NULL DEFAULT 1,
    UNIQUE (VF_ID, FL_ID)
);
CREATE INDEX VFFILES_FILE ON VFFILES (FL_ID);
CREATE INDEX VFFILES_LIST ON VFFILES (VF_ID, FINDEX);

-- PATH ends in "/"; no stored path lies inside another.
CREATE TABLE MMFOLDERS (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    PATH TEXT NOT NULL UNIQUE,
    DATETIME TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
    LASTSCAN TEXT NOT NULL DEFAULT '1899-12-30 00:00:00'
);

-- Folders that were mount points (a file system of their own) when a refresh last walked them, with that file
-- system's device; FPATH ends in "/". While one is missing or no longer a mount point (the disk is not
-- mounted), its files are offline: their rows stay. Libraries made before this table get it on open.
CREATE TABLE MMFMOUNTS (
    FPATH TEXT PRIMARY KEY NOT NULL,
    FDEVICE INTEGER NOT NULL
);

-- The genre numbers and names of the genre table; read only.
CREATE TABLE ID3_GENRES (
    ID INTEGER PRIMARY KEY,
    DESCRIPT TEXT NOT NULL COLLATE NOCASE
);

CREATE TABLE SOUNDEX (
    TNKEY TEXT NOT NULL COLLATE NOCASE,
    TNVAL TEXT NOT NULL COLLATE NOCASE,
    UNIQUE (TNKEY, TNVAL)
);
CREATE INDEX SOUNDEX_CODE ON SOUNDEX (TNVAL);

CREATE TABLE CONFIG (
    KEY TEXT NOT NULL UNIQUE COLLATE NOCASE,
    VALUE TEXT NOT NULL DEFAULT ''
);

-- PASSW holds the salted, slow hash form of the password; an empty value never validates.
CREATE TABLE RUSERS (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    LOGIN TEXT NOT NULL UNIQUE COLLATE NOCASE,
    PASSW TEXT NOT NULL DEFAULT '',
    NAME TEXT NOT NULL DEFAULT '' COLLATE NOCASE,
    ISADMIN INTEGER NOT NULL DEFAULT 0
);
