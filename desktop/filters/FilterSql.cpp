/*
 * Builds the statement that lists a saved filter's files from the editor's condition rows, and
 * checks the values typed into its fields. Each row with a condition above 0 gives one SQL piece
 * from its own helper. BuildSQL wraps each piece in parentheses, negated with NOT where asked, and
 * joins them all with AND or all with OR. A row whose piece comes out empty is reported as
 * incomplete instead. ValidateStatement prepares and steps a statement against the library under a
 * time limit. The Check functions return the normalized text, whether to report it, and which hint
 * to show.
 */
#include "desktop/filters/FilterSql.h"

#include "platform/datetime/DateTime.h"
#include "platform/vbrt/VbRuntime.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <optional>

namespace tn::desktop {

namespace {

// A text literal: single quotes, quotes inside doubled. Double quotes would let SQLite read the text as a
// column name.
QString literal(const QString& text) {
    QString out = text;
    // Quotes are doubled before wrapping, so O'Neil becomes 'O''Neil' and cannot end the literal
    // early.
    out.replace(u'\'', QStringLiteral("''"));
    return u'\'' + out + u'\'';
}

// A number the builder parsed, written as SQLite reads it back; nullopt for what no literal can hold.
std::optional<QString> number(double value) {
    if (!std::isfinite(value))
        return std::nullopt;
    // Whole values below 1e15 are written without a decimal part, so 1999.0 gives "1999". Anything
    // else gets 17 significant digits, enough for SQLite to read back the same double.
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return QString::number(static_cast<qint64>(value));
    return QString::number(value, 'g', 17);
}

// A whole text that reads as a number in the "C" form, blanks around allowed.
std::optional<double> parsed(const QString& text) {
    bool ok = false;
    // The "C" locale accepts only "." as the decimal sign, so "1,5" fails here; sizeBytes swaps
    // the comma before calling.
    const double v = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// These are indexed directly by row number and by row minus FR_DATEADDED, so the album, artist and
// title rows must be rows 0, 1, 2, and the two date rows must be consecutive.
const char* const kTextColumns[] = {"MD_ALBUM", "MD_ARTIST", "MD_TITLE"};
const char* const kDateColumns[] = {"DATE_ADDED", "DATETIME"};

QString textPart(const FilterRows& r, int row) {
    const QString c = QLatin1String(kTextColumns[row]);
    const QString& value = r.text[row];
    // Entry 1 is an exact match and entry 2 a contains-match. Any other entry gives an empty
    // piece, which BuildSQL lists as incomplete.
    if (r.condition[row] == 1)
        return c + u'=' + literal(value);
    if (r.condition[row] == 2)
        return c + QStringLiteral(" LIKE ") + literal(u'%' + db::escapeLike(value) + u'%') +
               QStringLiteral(" ESCAPE '\\'");
    return {};
}

QString yearPart(const FilterRows& r) {
    // The number the year text begins with, as the library keeps years as text.
    const QString c = QStringLiteral("CAST(MD_YEAR AS REAL)");
    const QString& text = r.text[FR_YEAR];
    // Entries 1 to 3 compare with =, < and >, and entry 4 is an inclusive range. For example,
    // "1990-1999" gives CAST(MD_YEAR AS REAL)>=1990 AND CAST(MD_YEAR AS REAL)<=1999.
    switch (r.condition[FR_YEAR]) {
    case 1:
    case 2:
    case 3: {
        const auto n = number(vb::val(text));
        if (!n)
            return {};
        const char* op = r.condition[FR_YEAR] == 1 ? "=" : r.condition[FR_YEAR] == 2 ? "<" : ">";
        return c + QLatin1String(op) + *n;
    }
    case 4: {
        const QStringList pieces = text.split(u'-');
        // A text without a dash cannot form a range; pieces after the second are ignored.
        if (pieces.size() < 2)
            return {};
        const auto from = number(vb::val(pieces[0])), to = number(vb::val(pieces[1]));
        if (!from || !to)
            return {};
        return c + QStringLiteral(">=") + *from + QStringLiteral(" AND ") + c + QStringLiteral("<=") + *to;
    }
    default:
        return {};
    }
}

QString genrePart(const FilterRows& r) {
    if (r.condition[FR_GENRE] != 1)
        return {};
    QString part = QStringLiteral("MD_GENREID=") + QString::number(r.genreId);
    // A nonzero genre entry also matches by description. BuildSQL's parentheses keep this OR
    // inside the row when rows are joined with AND.
    if (r.genreEntry != 0)
        part += QStringLiteral(" OR MD_GENREDESC=") + literal(r.genreName);
    return part;
}

QString dayLiteral(const QDate& d) {
    return d.isValid() ? literal(datetime::dayText(d)) : QString();
}

QString datePart(const FilterRows& r, int row) {
    const int p = row - FR_DATEADDED;
    const QString c = QLatin1String(kDateColumns[p]);
    // Wrapping the column in date() compares only the day, so any time of day on the chosen date
    // matches =.
    const QString day = QStringLiteral("date(") + c + u')';
    const QString from = dayLiteral(r.dateFrom[p]);
    switch (r.condition[row]) {
    case 1:
    case 2:
    case 3: {
        if (from.isEmpty())
            return {};
        const char* op = r.condition[row] == 1 ? "=" : r.condition[row] == 2 ? "<" : ">";
        return day + QLatin1String(op) + from;
    }
    case 4: {
        const QString to = dayLiteral(r.dateTo[p]);
        if (from.isEmpty() || to.isEmpty())
            return {};
        return u'(' + day + QStringLiteral(">=") + from + QStringLiteral(") AND (") + day + QStringLiteral("<=") +
               to + u')';
    }
    case 5: {
        const auto v = parsed(r.days[p]);
        if (!v)
            return {};
        // The day count is rounded half to even before the range check, so "0.4" becomes 0 and is
        // refused. "7" gives DATE_ADDED>=datetime('now','localtime','-7 days').
        const double n = vb::roundHalfEven(*v);
        if (n <= 0 || n > 1e7)
            return {};
        // The dates are local-time text, so the bound is too.
        return c + QStringLiteral(">=datetime('now','localtime','-%1 days')").arg(static_cast<qint64>(n));
    }
    default:
        return {};
    }
}

// A size piece in bytes: the typed number (either "." or "," as its decimal sign) times the unit, rounded;
// 0 when it is no number or does not fit a signed 32-bit value.
qint64 sizeBytes(QString piece, qint64 factor) {
    piece.replace(u',', u'.');
    const auto v = parsed(piece);
    if (!v || std::fabs(*v) > std::numeric_limits<float>::max())
        return 0;
    // The value goes through float precision before scaling. With factor 1024, "1,5" gives 1536
    // bytes; 2 with the gigabyte factor gives 2147483648, which exceeds the 32-bit range and
    // yields 0.
    const double bytes = vb::roundHalfEven(static_cast<double>(static_cast<float>(*v)) * static_cast<double>(factor));
    if (bytes < std::numeric_limits<qint32>::min() || bytes > std::numeric_limits<qint32>::max())
        return 0;
    return static_cast<qint64>(bytes);
}

QString sizePart(const FilterRows& r) {
    const int entry = r.condition[FR_SIZE];
    // Unit 0 to 3 selects the factor 1, 1024, 1048576 or 1073741824 through the shift below; other
    // units give no piece.
    if (entry < 1 || r.sizeUnit < 0 || r.sizeUnit > 3)
        return {};
    const qint64 factor = qint64(1) << (10 * r.sizeUnit);
    // second starts at 1 so that single-value entries pass the check below. A range missing its
    // second piece gets 0 and is refused.
    qint64 first = 0, second = 1;
    if (entry >= 4) {
        const QStringList pieces = r.sizeText.split(u'-');
        first = sizeBytes(pieces.value(0), factor);
        second = pieces.size() >= 2 ? sizeBytes(pieces[1], factor) : 0;
    } else {
        first = sizeBytes(r.sizeText, factor);
    }
    // Zero from a failed parse, and any negative size, both leave the row incomplete.
    if (first < 1 || second < 1)
        return {};
    switch (entry) {
    case 1:
        return QStringLiteral("SIZE=%1").arg(first);
    case 2:
        return QStringLiteral("SIZE<%1").arg(first);
    case 3:
        return QStringLiteral("SIZE>%1").arg(first);
    // Every entry of 4 or above is treated as the range.
    default:
        return QStringLiteral("SIZE>=%1 AND SIZE<=%2").arg(first).arg(second);
    }
}

QString typePart(const FilterRows& r) {
    // Entries 1 to 3 map in order to these types.
    static const char* const types[] = {"MP3", "WAV", "WMA"};
    const int entry = r.condition[FR_TYPE];
    if (entry < 1 || entry > 3)
        return {};
    return QStringLiteral("TYPE=") + literal(QLatin1String(types[entry - 1]));
}

const char* comparison(int entry) {
    return entry == 1 ? "=" : entry == 2 ? "<" : entry == 3 ? ">" : nullptr;
}

QString bitRatePart(const FilterRows& r) {
    const char* op = comparison(r.condition[FR_BITRATE]);
    const auto v = parsed(r.bitRate);
    if (!op || !v)
        return {};
    // The column holds bits per second, the field kbit/s.
    return QStringLiteral("BITRATE/1000.0") + QLatin1String(op) + *number(*v);
}

QString durationPart(const FilterRows& r) {
    const char* op = comparison(r.condition[FR_DURATION]);
    if (!op)
        return {};
    const QStringList pieces = r.duration.split(u':');
    double h = 0, m = 0, s = 0;
    const auto whole = [](const QString& t) { return vb::roundHalfEven(vb::val(t)); };
    // One piece is seconds, two are minutes:seconds, three are hours:minutes:seconds, so "3:05"
    // totals 185. Four or more pieces leave the total at 0, and the row is refused.
    if (pieces.size() == 1) {
        s = whole(pieces[0]);
    } else if (pieces.size() == 2) {
        m = whole(pieces[0]);
        s = whole(pieces[1]);
    } else if (pieces.size() == 3) {
        h = whole(pieces[0]);
        m = whole(pieces[1]);
        s = whole(pieces[2]);
    }
    const double total = h * 3600 + m * 60 + s;
    const auto n = number(total);
    if (total < 1 || !n)
        return {};
    return QStringLiteral("DURATION") + QLatin1String(op) + *n;
}

QString rowPart(const FilterRows& r, int row) {
    switch (row) {
    case FR_ALBUM:
    case FR_ARTIST:
    case FR_TITLE:
        return textPart(r, row);
    case FR_YEAR:
        return yearPart(r);
    case FR_GENRE:
        return genrePart(r);
    case FR_DATEADDED:
    case FR_FILEDATE:
        return datePart(r, row);
    case FR_SIZE:
        return sizePart(r);
    case FR_TYPE:
        return typePart(r);
    case FR_BITRATE:
        return bitRatePart(r);
    case FR_DURATION:
        return durationPart(r);
    default:
        return {};
    }
}

// The typed texts a row's condition is made of.
QStringList rowTexts(const FilterRows& r, int row) {
    switch (row) {
    case FR_ALBUM:
    case FR_ARTIST:
    case FR_TITLE:
    case FR_YEAR:
        return {r.text[row]};
    case FR_GENRE:
        return {r.genreName};
    case FR_DATEADDED:
    case FR_FILEDATE:
        return {r.days[row - FR_DATEADDED]};
    case FR_SIZE:
        return {r.sizeText};
    case FR_BITRATE:
        return {r.bitRate};
    case FR_DURATION:
        return {r.duration};
    default:
        return {};
    }
}

// A NUL ends the statement's text for SQLite, and the stored control state is split at NULs: a value holding
// one would run and reload as something else than what was typed.
bool holdsNul(const FilterRows& r, int row) {
    for (const QString& t : rowTexts(r, row))
        if (t.contains(QChar(u'\0')))
            return true;
    return false;
}

const QString kSelect = QStringLiteral("select * from files");

} // namespace

QStringList defaultFieldLabels() {
    return {QStringLiteral("Album"),      QStringLiteral("Artist"),    QStringLiteral("Title"),
            QStringLiteral("Year"),       QStringLiteral("Genre"),     QStringLiteral("Date Added"),
            QStringLiteral("File Date"),  QStringLiteral("File Size"), QStringLiteral("File Type"),
            QStringLiteral("BitRate"),    QStringLiteral("Duration")};
}

QString BuildSQL(const FilterRows& rows, QStringList* incomplete, const QStringList& labels) {
    if (incomplete)
        incomplete->clear();
    // The labels only name incomplete rows; a list of the wrong length falls back to the English
    // defaults.
    const QStringList names = labels.size() == kFilterRows ? labels : defaultFieldLabels();
    QString where;
    for (int i = 0; i < kFilterRows; ++i) {
        if (rows.condition[i] < 1)
            continue;
        // A value containing NUL is treated as incomplete instead of producing a piece.
        const QString part = holdsNul(rows, i) ? QString() : rowPart(rows, i).trimmed();
        if (part.isEmpty()) {
            if (incomplete)
                *incomplete << names[i];
            continue;
        }
        if (!where.isEmpty())
            where += rows.useOr ? QStringLiteral(" OR ") : QStringLiteral(" AND ");
        where += (rows.negated[i] ? QStringLiteral("NOT (") : QStringLiteral("(")) + part + u')';
    }
    // With no usable row the statement lists every file.
    return where.isEmpty() ? kSelect : kSelect + QStringLiteral(" where ") + where;
}

QString ExpertStatement(const QString& condition) {
    const QString c = condition.trimmed();
    return c.isEmpty() ? kSelect : kSelect + QStringLiteral(" where ") + c;
}

QString ConditionOf(const QString& statement) {
    QString s = statement;
    // remove deletes every occurrence of the select prefix, and the "where" test below is
    // case-sensitive. So "select * from files where SIZE>5" gives "SIZE>5", reversing
    // ExpertStatement.
    s.remove(kSelect);
    s = s.trimmed();
    if (s.startsWith(QLatin1String("where")))
        s = s.mid(5).trimmed();
    return s;
}

db::Error ValidateStatement(db::Database& db, const QString& statement) {
    db::RunLimits limits;
    // The 5000 ms limit bounds how long a typed expert condition may run during the check.
    limits.timeMs = 5000;
    auto st = db.prepareSelect(statement, limits);
    if (!st.ok())
        return st.error();
    // Whoever lists the filter's files reads these columns from its rows.
    static const char* const columns[] = {"md_title", "filetitle", "filename", "type",     "bitrate",
                                          "duration", "rating",    "size",     "fullpath", "id"};
    for (const char* column : columns)
        if (st->columnIndex(QLatin1String(column)) < 0)
            return db::Error(1, QStringLiteral("the statement gives no column ") + QLatin1String(column));
    // Stepping once makes errors that only appear while running reach the caller, not only errors
    // at prepare time.
    st->next();
    return st->error();
}

FieldCheck CheckYearField(const QString& text) {
    const QString s = vb::trim(text);
    bool valid = true;
    const qsizetype dash = s.indexOf(u'-');
    // Two or more dashes are invalid. A range needs two nonzero ends rising strictly, and a single
    // year must be nonzero.
    if (dash >= 0 && dash != s.lastIndexOf(u'-')) {
        valid = false;
    } else if (dash >= 0) {
        const double from = vb::val(s.left(dash)), to = vb::val(s.mid(dash + 1));
        valid = from != 0 && to != 0 && to > from;
    } else {
        valid = vb::val(s) != 0;
    }
    // The text is returned untouched; empty text is never reported.
    return {text, !s.isEmpty() && !valid, FieldCheck::NoHint};
}

FieldCheck CheckSizeField(const QString& text, bool range) {
    const QString s = vb::trim(text);
    const bool hasDash = s.contains(u'-');
    FieldCheck out{text, false, range ? FieldCheck::RangeHint : FieldCheck::SingleHint};
    bool valid = false;
    // When the dash presence does not match the range mode, valid stays false and the range or
    // single hint remains. Otherwise, values must lie in 1 to 1023 under the maximum hint. With
    // range set, "5-10" passes and "5" is reported with RangeHint.
    if (s.isEmpty() || hasDash == range) {
        out.hint = FieldCheck::MaxHint;
        valid = true;
        const qsizetype dash = s.indexOf(u'-');
        if (dash >= 0 && dash != s.lastIndexOf(u'-')) {
            valid = false;
        } else if (dash >= 0) {
            const double from = vb::val(s.left(dash)), to = vb::val(s.mid(dash + 1));
            valid = !(from == 0 || to == 0 || to <= from || from > 1023 || to > 1023);
        } else {
            const double n = vb::val(s);
            valid = n != 0 && n <= 1023;
        }
    }
    out.report = !s.isEmpty() && !valid;
    return out;
}

FieldCheck CheckPositiveNumber(const QString& text) {
    QString s = vb::trim(text);
    bool valid = false;
    if (vb::isNumeric(s)) {
        const double n = vb::val(s);
        if (const auto plain = number(n))
            s = *plain;
        valid = n > 0;
    }
    return {s, !s.isEmpty() && !valid, FieldCheck::NoHint};
}

FieldCheck CheckDurationField(const QString& text) {
    QString s = vb::trim(text);
    std::optional<QTime> time;
    // The first group is hours, so "3:05" normalizes to "03:05:00". An out-of-range part such as
    // 25:00 gives an invalid QTime and is reported unchanged.
    static const QRegularExpression clock(QStringLiteral("^(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2}))?$"));
    const QRegularExpressionMatch m = clock.match(s);
    if (m.hasMatch()) {
        const QTime t(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).isEmpty() ? 0 : m.captured(3).toInt());
        if (t.isValid())
            time = t;
    } else if (const QDateTime dt = datetime::parseDateTimeText(s); dt.isValid()) {
        time = dt.time(); // a date alone reads as midnight
    }
    bool valid = false;
    if (time) {
        s = time->toString(QStringLiteral("HH:mm:ss"));
        // A zero time is reported as invalid; a text that is not a time at all stays as typed and
        // is reported.
        valid = *time > QTime(0, 0, 0);
    }
    return {s, !s.isEmpty() && !valid, FieldCheck::NoHint};
}

} // namespace tn::desktop
