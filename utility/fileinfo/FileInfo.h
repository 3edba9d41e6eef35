#pragma once
// Every fact of one file or folder, read in one pass and handed out by number; attributes and times can be
// written back. Read-only is the owner's write bit and hidden is a leading "."; the flags this system lacks
// (archive, compressed, system, temporary) read False and are ignored on write.
#include <QDateTime>
#include <QString>
#include <QVariant>

#include <optional>

namespace tn::utility {

enum FILE_INFO_ENUM : qint32 {
    FI_ATTR_ARCHIVE = 0,
    FI_ATTR_COMPRESSED = 1,
    FI_ATTR_DIRECTORY = 2,
    FI_ATTR_ATHIDDEN = 3,
    FI_ATTR_NORMAL = 4,
    FI_ATTR_READONLY = 5,
    FI_ATTR_SYSTEM = 6,
    FI_ATTR_TEPORARY = 7,
    FI_COMPANY = 8,
    FI_DATETIME_CREATION = 9,
    FI_DATETIME_LASTACCESSED = 10,
    FI_DATETIME_MODIFIED = 11,
    FI_EXISTS = 12,
    FI_EXTENSION = 13,
    FI_LANGUAGE = 14,
    FI_NAME = 15,
    FI_NAMESHORT = 16,
    FI_OS = 17,
    FI_PATH = 18,
    FI_PATHSHORT = 19,
    FI_SIZE = 20,
    FI_SIZEDESC = 21,
    FI_STOREDSIZE = 22,
    FI_STOREDSIZEDESC = 23,
    FI_TYPE = 24,
    FI_VERSION = 25,
    FI_PRODUCTVERSION = 26,
};

enum FILE_DATETIME_ENUM : qint32 { FDT_CREATION = 0, FDT_LASTACCESSED = 1, FDT_MODIFIED = 2 };

// The predefined names of a version resource's string table, for callers; no member takes them.
enum VersionInfoStrings : qint32 {
    viPredefinedFirst = 0,
    viLanguage = 0,
    viComments = 1,
    viCompanyName = 2,
    viFileDescription = 3,
    viFileVersion = 4,
    viInternalName = 5,
    viLegalCopyright = 6,
    viLegalTrademarks = 7,
    viOriginalFilename = 8,
    viProductName = 9,
    viProductVersion = 10,
    viPrivateBuild = 11,
    viSpecialBuild = 12,
    viLegalTrademarks1 = 13,
    viLegalTrademarks2 = 14,
    viPredefinedLast = 14,
};

class ovkFileInfo {
public:
    ovkFileInfo();

    bool Exists() const { return r_.exists; }
    // Completes the path to a full one and reads all facts of it.
    void setPath(const QString& path);
    // The fact as the numbering types it; an invalid variant for a number outside 0 to 26. Sizes are exact
    // 64-bit values.
    QVariant InfoItem(qint32 itemID) const;
    // Writes an attribute (0 to 7) or a time (9 to 11) to the file; anything else, or a missing file, is
    // ignored. The stored fact then shows what the file holds. Throws std::invalid_argument ("Type mismatch")
    // when the value is no Boolean or date.
    void setInfoItem(qint32 itemID, const QVariant& value);
    // Reads the facts again; False without a file read before.
    bool Refresh();

private:
    // Times are seconds since the epoch (nullopt: not known) until they are shown.
    struct Record {
        std::optional<qint64> created, accessed, modified;
        QString name, path;
        qint64 size = 0, storedSize = 0;
        bool exists = false, regular = false;
        QString extension;
        bool normal = false, directory = false, readOnly = false, hidden = false;
    };
    // Facts that cost more than the stat (the canonical path, the version resource) are read when first asked
    // for, and kept until the next reading.
    struct Costly {
        bool pathsRead = false, versionRead = false;
        QString shortName, shortPath;
        QString fileVersion, productVersion, os, type, language, company;
    };
    bool read(const QString& fullPath);
    const Costly& paths() const;
    const Costly& version() const;
    Record r_;
    mutable Costly c_;
};

// "0 Bytes", "1023 Bytes", "1.5 KB", "1024 KB", "1 MB": divided by 1024 while it is 1024 or more, rounded to
// two decimals (halves to even) in the user's number format.
QString fileSizeText(qint64 bytes);
// The version text of two double words: "1.0.5" for 1.0.0.5, "2.1" for 2.1.0.0.
QString versionText(uint32_t ms, uint32_t ls);
// Names of the fixed record's file type and target system.
QString fileTypeText(uint32_t type, uint32_t subtype);
QString fileOsText(uint32_t os);
// The name of a language id, "English (United States)"; "" when unknown.
QString languageName(uint16_t langId);

} // namespace tn::utility
