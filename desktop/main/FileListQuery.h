#pragma once
// The file list's queries: the free-text search, and how any list query is prepared on the library.
#include "desktop/main/LibraryTree.h"
#include "platform/db/Result.h"
#include "platform/db/Statement.h"

namespace tn::db {
class Database;
}

namespace tn::desktop {

// The search for `text` (as typed; not trimmed here): every row whose file name, artist, album, title or
// genre name holds the text, each blank in it standing for any run of characters, letter case ignored; a
// text that reads as a number also matches the year exactly. The text is bound, never spliced into the SQL,
// and "%", "_" and "\" in it match only themselves.
ListQuery SearchQuery(const QString& text);

// The statement of a list query with its parameters bound. A query that starts with "?" is a search for the
// text after it. A stored filter's statement runs only as one bounded read-only SELECT.
db::Result<db::Statement> PrepareListQuery(db::Database& db, const ListQuery& query);

} // namespace tn::desktop
