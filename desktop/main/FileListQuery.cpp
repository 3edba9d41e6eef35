/*
 * Builds the free-text search as one LIKE pattern over five text columns, plus an exact year match
 * for numbers, and prepares any list query by binding its parameters in order from ?1.
 */
#include "desktop/main/FileListQuery.h"

#include "platform/db/Database.h"

#include <cmath>

namespace tn::desktop {

ListQuery SearchQuery(const QString& text) {
    ListQuery q;
    q.kind = LK_SEARCH;
    QString pattern = db::escapeLike(text);
    // Blanks become wildcards, so "a b" gives the pattern "%a%b%".
    pattern.replace(u' ', u'%');
    pattern = u'%' + pattern + u'%';
    bool number = false;
    const double value = text.trimmed().toDouble(&number);
    // Text that parses to infinity or NaN is not treated as a number.
    number = number && std::isfinite(value);
    const QString like = QStringLiteral(" like ?1 escape '\\'");
    q.sql = QStringLiteral("select * from files where filename") + like + QStringLiteral(" or md_artist") + like +
            QStringLiteral(" or md_album") + like + QStringLiteral(" or ");
    if (number)
        q.sql += QStringLiteral("md_year=?2 or ");
    q.sql += QStringLiteral("md_title") + like + QStringLiteral(" or md_genredesc") + like;
    q.params = {pattern};
    if (number)
        q.params.append(text);
    return q;
}

db::Result<db::Statement> PrepareListQuery(db::Database& db, const ListQuery& query) {
    if (query.sql.startsWith(u'?'))
        return PrepareListQuery(db, SearchQuery(query.sql.mid(1)));
    // A stored filter is prepared through prepareSelect, and every other query through plain
    // prepare.
    db::Result<db::Statement> st = query.storedFilter ? db.prepareSelect(query.sql) : db.prepare(query.sql);
    if (st.ok())
        for (qsizetype i = 0; i < query.params.size(); ++i)
            st->bind(int(i + 1), query.params[i]);
    return st;
}

} // namespace tn::desktop
