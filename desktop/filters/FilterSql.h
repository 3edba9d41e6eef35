#pragma once
// The saved filter's statement: the editor's eleven condition rows turned into one SQLite SELECT on the file
// table, the checks of its value fields, and the test that a statement runs on the library.
//
// Values reach the statement only as single-quoted literals with quotes doubled (LIKE values escaped) or as
// numbers the builder parsed itself, so no typed text can change what the statement does.
#include "platform/db/Database.h"

#include <QDate>
#include <QString>
#include <QStringList>

namespace tn::desktop {

inline constexpr int kFilterRows = 11;

// Row numbers, in the editor's order.
enum FilterRow {
    FR_ALBUM = 0,
    FR_ARTIST,
    FR_TITLE,
    FR_YEAR,
    FR_GENRE,
    FR_DATEADDED,
    FR_FILEDATE,
    FR_SIZE,
    FR_TYPE,
    FR_BITRATE,
    FR_DURATION
};

// What the rows hold: each row's chosen operator entry (0: not used), its negation and its values.
struct FilterRows {
    int condition[kFilterRows] = {};
    bool negated[kFilterRows] = {};
    QString text[4];       // album, artist, title, year
    int genreEntry = 0;    // entry of the genre list; 0 is "no genre"
    int genreId = 255;     // that entry's genre number
    QString genreName;     // and its name
    QDate dateFrom[2];     // date added, file date: first date
    QDate dateTo[2];       // second date of "between"
    QString days[2];       // number of days of "last (n days)"
    QString sizeText;
    int sizeUnit = 0;      // 0 bytes, 1 KB, 2 MB, 3 GB
    QString bitRate;       // kbit/s
    QString duration;      // seconds, m:ss or h:mm:ss
    bool useOr = false;    // join the used rows by OR instead of AND
};

// The field names of the rows as the editor labels them without a language.
QStringList defaultFieldLabels();

// The statement of the rows: "select * from files", with " where " and the used rows' conditions when any.
// A row whose operator is chosen but whose values give no condition (or hold a NUL) adds its label (from
// `labels`, else the default one) to `incomplete`.
QString BuildSQL(const FilterRows& rows, QStringList* incomplete = nullptr, const QStringList& labels = {});

// The statement of a condition typed in expert mode.
QString ExpertStatement(const QString& condition);

// The condition part of a statement, as the editor's preview shows it.
QString ConditionOf(const QString& statement);

// Runs the statement once on the library connection, through the guard every reader of saved filters uses
// (one read-only SELECT of the file tables, bounded in time), and checks it yields the file columns. An empty
// error when it passes.
db::Error ValidateStatement(db::Database& db, const QString& statement);

// Field checks of the editor when a value field is left. `report` says the user is told; `text` is what the
// field holds afterwards.
struct FieldCheck {
    QString text;
    bool report = false;
    // For the size field: which hint goes with the message.
    enum Hint { NoHint, SingleHint, RangeHint, MaxHint } hint = NoHint;
};
FieldCheck CheckYearField(const QString& text);
FieldCheck CheckSizeField(const QString& text, bool range);
FieldCheck CheckPositiveNumber(const QString& text);
FieldCheck CheckDurationField(const QString& text);

} // namespace tn::desktop
