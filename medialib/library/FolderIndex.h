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

} // namespace tn::medialib
