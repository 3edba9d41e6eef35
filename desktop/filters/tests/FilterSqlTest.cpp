// The filter statement: condition rows to the files they select (checked with the stock sqlite3 tool, through
// the library's saved-filter guard, and through the server's scripting objects), hostile values, the expert
// condition's validation and the value fields' checks.
#include "desktop/filters/FilterSql.h"
#include "desktop/filters/tests/FilterFixture.h"
#include "scripting/Core.h"

#include <algorithm>
#include <functional>

using tn::desktop::BuildSQL;
using tn::desktop::FilterRows;
using tn::desktop::test::FileRow;
using tn::desktop::test::FilterLibrary;
namespace fd = tn::desktop;

namespace {

// 1 .. 8, the ids of the rows in order.
const FileRow kRows[] = {
    {"Love Songs", "Ann", "One", "1990", 17, "Rock", "2024-01-05 23:30:00", "2020-06-01 08:00:00", 1536, "MP3",
     128000, 5400},
    {"Lovely", "Bob", "O'Brien's", "1995", 8, "Jazz", "2024-01-06 00:10:00", "2021-01-01 00:00:00", 2048, "WAV",
     1411000, 200},
    {"100% Pure", "Cid", "a_b", "1999 (remaster)", 255, "", "2024-02-01 12:00:00", "2022-03-03 10:00:00", 1048576,
     "WMA", 192000, 61},
    {"1000 Pure", "MD_ARTIST", "axb", "2001", 17, "Rock", "2023-12-31 10:00:00", "2023-03-03 10:00:00", 3000000,
     "MP3", 127999, 90},
    {"\"; DROP TABLE FILES; --", "Dan", "Quote \"x\"", "2005", 255, "", "-1 days", "2024-01-01 00:00:00", 500, "MP3",
     320000, 3},
    {"love songs", "ann", "Two", "1985", 80, "Rock", "-10 days", "2024-01-01 00:00:00", 4096, "MP3", 64000, 30},
};

// One scenario for BuildSQL: `set` fills a default FilterRows, `ids` lists the expected row ids
// ascending and space-separated, and `incomplete` lists in row order the labels BuildSQL reports
// as left out.
struct BuildCase {
    const char* what;
    std::function<void(FilterRows&)> set;
    const char* ids;        // the rows selected
    const char* incomplete; // labels of rows left out, joined by ","
};

// Each lambda sets several fields in one statement through the comma operator. Traced examples:
// "year lower than" 1995 keeps 1 (1990) and 6 (1985) but not 2 (1995), so the test is strict;
// "year between" 1990-1999 keeps row 3 ("1999 (remaster)"), so its leading number counts and the
// bounds are inclusive; "size smaller than" 1 in unit 2 keeps sizes below 1048576 but not row 3 at
// exactly 1048576; "bit rate equals" 128 matches 128000, a factor of 1000.
const BuildCase kBuildCases[] = {
    {"no row used", [](FilterRows&) {}, "1 2 3 4 5 6", ""},
    {"album contains", [](FilterRows& r) { r.condition[0] = 2, r.text[0] = "love"; }, "1 2 6", ""},
    {"album equals, letter case aside", [](FilterRows& r) { r.condition[0] = 1, r.text[0] = "LOVE songs"; }, "1 6", ""},
    {"% is a character", [](FilterRows& r) { r.condition[0] = 2, r.text[0] = "100%"; }, "3", ""},
    {"_ is a character", [](FilterRows& r) { r.condition[2] = 2, r.text[2] = "a_b"; }, "3", ""},
    {"apostrophes", [](FilterRows& r) { r.condition[2] = 1, r.text[2] = "O'Brien's"; }, "2", ""},
    {"double quotes", [](FilterRows& r) { r.condition[2] = 2, r.text[2] = "\"x\""; }, "5", ""},
    {"a column name as a value", [](FilterRows& r) { r.condition[1] = 1, r.text[1] = "MD_ARTIST"; }, "4", ""},
    {"a statement as a value",
     [](FilterRows& r) { r.condition[0] = 1, r.text[0] = "\"; DROP TABLE FILES; --"; }, "5", ""},
    {"quote breaking out",
     [](FilterRows& r) { r.condition[0] = 1, r.text[0] = "x' OR '1'='1"; }, "", ""},
    {"year equals", [](FilterRows& r) { r.condition[3] = 1, r.text[3] = "1990"; }, "1", ""},
    {"year lower than", [](FilterRows& r) { r.condition[3] = 2, r.text[3] = "1995"; }, "1 6", ""},
    {"year bigger than", [](FilterRows& r) { r.condition[3] = 3, r.text[3] = "1999"; }, "4 5", ""},
    {"year between, text after the number", [](FilterRows& r) { r.condition[3] = 4, r.text[3] = "1990-1999"; },
     "1 2 3", ""},
    {"year between without a range", [](FilterRows& r) { r.condition[3] = 4, r.text[3] = "1990"; }, "1 2 3 4 5 6",
     "Year"},
    {"year with a statement after it",
     [](FilterRows& r) { r.condition[3] = 1, r.text[3] = "1990; DROP TABLE FILES"; }, "1", ""},
    {"no genre", [](FilterRows& r) { r.condition[4] = 1, r.genreEntry = 0, r.genreId = 255; }, "3 5", ""},
    {"genre by number or name",
     [](FilterRows& r) { r.condition[4] = 1, r.genreEntry = 5, r.genreId = 17, r.genreName = "Rock"; }, "1 4 6", ""},
    {"genre name with a quote",
     [](FilterRows& r) { r.condition[4] = 1, r.genreEntry = 5, r.genreId = 200, r.genreName = "Rock' OR 1=1 --"; },
     "", ""},
    {"added on a day", [](FilterRows& r) { r.condition[5] = 1, r.dateFrom[0] = QDate(2024, 1, 5); }, "1", ""},
    {"added before", [](FilterRows& r) { r.condition[5] = 2, r.dateFrom[0] = QDate(2024, 1, 6); }, "1 4", ""},
    {"added after", [](FilterRows& r) { r.condition[5] = 3, r.dateFrom[0] = QDate(2024, 1, 6); }, "3 5 6", ""},
    {"added between",
     [](FilterRows& r) { r.condition[5] = 4, r.dateFrom[0] = QDate(2024, 1, 5), r.dateTo[0] = QDate(2024, 1, 6); },
     "1 2", ""},
    {"added in the last days", [](FilterRows& r) { r.condition[5] = 5, r.days[0] = "5"; }, "5", ""},
    {"last days: none", [](FilterRows& r) { r.condition[5] = 5, r.days[0] = "0"; }, "1 2 3 4 5 6", "Date Added"},
    {"last days: no number", [](FilterRows& r) { r.condition[5] = 5, r.days[0] = "5 days"; }, "1 2 3 4 5 6",
     "Date Added"},
    {"file date before", [](FilterRows& r) { r.condition[6] = 2, r.dateFrom[1] = QDate(2022, 1, 1); }, "1 2", ""},
    {"size in KB with a point", [](FilterRows& r) { r.condition[7] = 1, r.sizeText = "1.5", r.sizeUnit = 1; }, "1", ""},
    {"size in KB with a comma", [](FilterRows& r) { r.condition[7] = 1, r.sizeText = "1,5", r.sizeUnit = 1; }, "1", ""},
    {"size between", [](FilterRows& r) { r.condition[7] = 4, r.sizeText = "1-2", r.sizeUnit = 1; }, "1 2", ""},
    {"size smaller than", [](FilterRows& r) { r.condition[7] = 2, r.sizeText = "1", r.sizeUnit = 2; }, "1 2 5 6", ""},
    {"size beyond 32 bits", [](FilterRows& r) { r.condition[7] = 3, r.sizeText = "2", r.sizeUnit = 3; },
     "1 2 3 4 5 6", "File Size"},
    {"type", [](FilterRows& r) { r.condition[8] = 2; }, "2", ""},
    {"bit rate equals", [](FilterRows& r) { r.condition[9] = 1, r.bitRate = "128"; }, "1", ""},
    {"bit rate lower than", [](FilterRows& r) { r.condition[9] = 2, r.bitRate = "128"; }, "4 6", ""},
    {"bit rate that is no number", [](FilterRows& r) { r.condition[9] = 1, r.bitRate = "128 OR 1=1"; },
     "1 2 3 4 5 6", "BitRate"},
    {"duration equals", [](FilterRows& r) { r.condition[10] = 1, r.duration = "01:30:00"; }, "1", ""},
    {"duration bigger than", [](FilterRows& r) { r.condition[10] = 3, r.duration = "1:00"; }, "1 2 3 4", ""},
    {"duration none", [](FilterRows& r) { r.condition[10] = 1, r.duration = ""; }, "1 2 3 4 5 6", "Duration"},
    {"AND of two rows",
     [](FilterRows& r) { r.condition[0] = 2, r.text[0] = "love", r.condition[1] = 1, r.text[1] = "ann"; }, "1 6", ""},
    {"OR with the second negated",
     [](FilterRows& r) {
         // Rows 1 and 6 match "songs" (the equals case showed letter case is ignored). Row 2 (WAV)
         // and row 3 (WMA) pass the negated type row. Row 5 is MP3 and has no "songs", so it is
         // the only row the OR leaves out besides row 4. Type entry 1 picks MP3 here and entry 2
         // picks WAV.
         r.condition[0] = 2, r.text[0] = "songs", r.condition[8] = 1, r.negated[8] = true, r.useOr = true;
     },
     "1 2 3 6", ""},
    {"two incomplete rows",
     [](FilterRows& r) { r.condition[3] = 4, r.text[3] = "x", r.condition[10] = 2, r.duration = "0"; },
     "1 2 3 4 5 6", "Year,Duration"},
};

// Each test gets a fresh library filled with kRows in order, so a row's id is its position in that
// table, 1 for the first. The date cases expect row 5 ("-1 days") inside five days and row 6 ("-10
// days") outside.
struct FilterSql : ::testing::Test {
    FilterLibrary lib;
    // Rows are added before every test, so a statement run by one case cannot change the data
    // another case sees.
    void SetUp() override {
        for (const FileRow& r : kRows)
            lib.add(r);
    }
};

// The ids the guarded library connection reads from a statement.
QString idsOf(tn::db::Database& db, const QString& statement) {
    // A statement the guarded connection refuses becomes "refused: " plus the reason, so the
    // comparison fails and shows why instead of reading nothing.
    auto st = db.prepareSelect(statement);
    if (!st.ok())
        return QStringLiteral("refused: ") + st.error().message();
    QList<qint64> ids;
    // Only the ID column is read; the statements select whole file rows.
    while (st->next())
        ids << st->int64("ID");
    // Sorting makes the comparison ignore the order the statement returns rows in, and matches the
    // ascending lists in kBuildCases.
    std::sort(ids.begin(), ids.end());
    QStringList out;
    for (qint64 id : ids)
        out << QString::number(id);
    // An empty result joins to "", which is the expected text for cases that select nothing.
    return out.join(u' ');
}

} // namespace

// Each statement is checked three ways: the saved-filter guard must accept it, and the stock
// sqlite3 tool and the guarded connection must both return the expected ids. The reported
// incomplete labels are compared as well.
TEST_F(FilterSql, ConditionRowsSelectTheirFiles) {
    tn::db::Database& db = lib.open();
    for (const BuildCase& c : kBuildCases) {
        FilterRows rows;
        c.set(rows);
        QStringList incomplete;
        const QString sql = BuildSQL(rows, &incomplete);
        // Even statements built from hostile values must pass the guard, because values are meant
        // to stay inside literals.
        EXPECT_TRUE(fd::ValidateStatement(db, sql).ok()) << c.what << ": " << qPrintable(sql);
        EXPECT_EQ(lib.idsBySqlite(sql), QLatin1String(c.ids)) << c.what << ": " << qPrintable(sql);
        EXPECT_EQ(idsOf(db, sql), QLatin1String(c.ids)) << c.what;
        // Joined with "," so two incomplete rows compare as "Year,Duration". That is the order of
        // the rows (year before duration), not the order the lambda set them.
        EXPECT_EQ(incomplete.join(u','), QLatin1String(c.incomplete)) << c.what;
        // Values are literals in single quotes, never in double quotes, which SQLite may read as names.
        const bool valueHasQuote = std::any_of(std::begin(rows.text), std::end(rows.text),
                                               [](const QString& t) { return t.contains(u'"'); });
        // A text value that itself holds a double quote puts one legitimately inside a
        // single-quoted literal, so the check is skipped then. Only `text` values are scanned
        // here.
        if (!valueHasQuote) {
            EXPECT_FALSE(sql.contains(u'"')) << c.what << ": " << qPrintable(sql);
        }
    }
    // Six rows still exist after every case, so no "DROP TABLE" value ran as a statement.
    EXPECT_EQ(tn::test::sqliteOut(lib.dbPath, QStringLiteral("SELECT count(*) FROM FILES;")), QStringLiteral("6"));
}

// Each case's statement is stored in MFILTERS. The scripting Core, opened later on the same
// database file, must list the same files for that filter id as the direct query does.
TEST_F(FilterSql, TheServerListsTheSameFilesOfASavedStatement) {
    QList<std::pair<qint64, QString>> stored;
    for (const BuildCase& c : kBuildCases) {
        FilterRows rows;
        c.set(rows);
        // The name and statement are bound as ?1 and ?2, so quotes in the statement need no
        // escaping here.
        ASSERT_TRUE(lib.own.run(QStringLiteral("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES (?1, ?2)"),
                                QString::fromUtf8(c.what), BuildSQL(rows))
                        .ok());
        // The row id is paired with the case's expected ids for the check after Core is opened.
        stored.append({lib.own.lastInsertId(), QString::fromUtf8(c.ids)});
    }
    // Core is created only after all filters are inserted, so it reads every one of them.
    tn::scripting::Core core(lib.dbPath);
    ASSERT_TRUE(core.libraryReady());
    for (const auto& [id, ids] : stored) {
        // The filter id is passed as an int Value in the Filters section, which selects a saved
        // filter rather than another kind of list.
        const tn::scripting::RecordsetRef rs = core.data().getFiles(tn::vbs::Value(static_cast<int>(id)),
                                                                    tn::scripting::Section::Filters);
        ASSERT_TRUE(rs) << id;
        // Looked up by name, since the recordset's column order is not fixed by this test.
        const int column = rs->columnIndex(QStringLiteral("ID"));
        QList<qint64> got;
        for (qsizetype row = 0; row < rs->rowCount(); ++row)
            got << tn::vbs::toInt64(rs->at(row, column));
        // Sorted and joined as in idsOf, so the text compares directly with the table's id lists.
        std::sort(got.begin(), got.end());
        QStringList text;
        for (qint64 g : got)
            text << QString::number(g);
        EXPECT_EQ(text.join(u' '), ids) << "filter " << id;
    }
}

// ExpertStatement wraps a free condition into a file query. The guard accepts only a single read
// of the file-related tables seen here (files, vffiles, id3_genres) with known columns. It refuses
// extra statements, unions, other tables, sqlite_master, load_extension, bracketed names and
// syntax errors. A trailing "--" comment is accepted.
TEST_F(FilterSql, ExpertConditionsRunOnlyAsOneReadOnlySelectOfTheFileTables) {
    tn::db::Database& db = lib.open();
    const struct {
        const char* condition;
        bool accepted;
    } cases[] = {
        {"", true},
        {"  md_artist = 'ann'  ", true},
        {"md_album like '%love%' and bitrate > 100000", true},
        {"id in (select fl_id from vffiles where vf_id = 1)", true},
        {"md_genreid in (select id from id3_genres where descript = 'Rock')", true},
        {"date(date_added) >= date('now', '-7 days')", true},
        {"md_artist = 'ann'; delete from files", false},
        {"1; drop table files", false},
        {"id in (select id from rusers)", false},
        {"md_artist in (select passw from rusers)", false},
        {"1 union select * from rusers", false},
        {"exists (select 1 from config)", false},
        {"id in (select id from mfilters)", false},
        {"id in (select 1 from sqlite_master)", false},
        {"nosuchcolumn = 1", false},
        {"md_artist = ", false},
        {"md_artist = 'x' --", true},
        {"load_extension('x') = 1", false},
        {"md_artist = [Ann]", false},
    };
    // Acceptance is judged only by ValidateStatement; the statement is never run here.
    for (const auto& c : cases) {
        const QString sql = fd::ExpertStatement(QString::fromUtf8(c.condition));
        const tn::db::Error e = fd::ValidateStatement(db, sql);
        EXPECT_EQ(e.ok(), c.accepted) << c.condition << " -> " << qPrintable(e.text());
    }
    // A condition of only spaces gives the plain statement with no where clause, as the empty
    // condition does.
    EXPECT_EQ(fd::ExpertStatement(QStringLiteral("   ")), QStringLiteral("select * from files"));
    // The row count is unchanged even though cases such as "delete from files" went through
    // validation.
    EXPECT_EQ(tn::test::sqliteOut(lib.dbPath, QStringLiteral("SELECT count(*) FROM FILES;")), QStringLiteral("6"));
    // A statement that gives other columns than the files' is no file list.
    EXPECT_FALSE(fd::ValidateStatement(db, QStringLiteral("select id from files")).ok());
}

// `report` means the field is flagged, and `after` is the text the check leaves in the field. For
// year, reversed ("2000-1990"), equal ("1999-1999"), zero, non-numeric and three-part values are
// flagged, while "1990-2000" passes. Size 1024 is flagged with MaxHint while 1023 passes, and a
// range entered for a single size gets SingleHint. Numbers are trimmed and lose leading zeros ("
// 0128 " becomes "128"). A duration such as "3:05" is padded to "03:05:00", while "2024-01-01" is
// flagged and reset to "00:00:00". An empty field passes in every check.
TEST(FilterFields, ChecksOfTheValueFields) {
    using Hint = fd::FieldCheck::Hint;
    const struct {
        const char* field;
        const char* text;
        bool report;
        const char* after;
        Hint hint;
    } cases[] = {
        {"year", "2000-1990", true, "2000-1990", Hint::NoHint},
        {"year", "1999-1999", true, "1999-1999", Hint::NoHint},
        {"year", "0", true, "0", Hint::NoHint},
        {"year", "abc", true, "abc", Hint::NoHint},
        {"year", "1-2-3", true, "1-2-3", Hint::NoHint},
        {"year", "1999", false, "1999", Hint::NoHint},
        {"year", "1990-2000", false, "1990-2000", Hint::NoHint},
        {"year", "", false, "", Hint::NoHint},
        {"size", "1023", false, "1023", Hint::MaxHint},
        {"size", "1024", true, "1024", Hint::MaxHint},
        {"size", "0", true, "0", Hint::MaxHint},
        {"size", "5-9", true, "5-9", Hint::SingleHint},
        {"size range", "1-1023", false, "1-1023", Hint::MaxHint},
        {"size range", "900-2000", true, "900-2000", Hint::MaxHint},
        {"size range", "7-7", true, "7-7", Hint::MaxHint},
        {"size range", "500", true, "500", Hint::RangeHint},
        {"number", " 0128 ", false, "128", Hint::NoHint},
        {"number", "0", true, "0", Hint::NoHint},
        {"number", "12x", true, "12x", Hint::NoHint},
        {"number", "", false, "", Hint::NoHint},
        {"duration", "3:05", false, "03:05:00", Hint::NoHint},
        {"duration", "1:30", false, "01:30:00", Hint::NoHint},
        {"duration", "0:00", true, "00:00:00", Hint::NoHint},
        {"duration", "25:00", true, "25:00", Hint::NoHint},
        {"duration", "2024-01-01", true, "00:00:00", Hint::NoHint},
        {"duration", "", false, "", Hint::NoHint},
    };
    for (const auto& c : cases) {
        const QString field = QString::fromUtf8(c.field), text = QString::fromUtf8(c.text);
        // Any field name not matched earlier falls through to the duration check.
        const fd::FieldCheck r = field == u"year"         ? fd::CheckYearField(text)
                                 : field == u"size"       ? fd::CheckSizeField(text, false)
                                 : field == u"size range" ? fd::CheckSizeField(text, true)
                                 : field == u"number"     ? fd::CheckPositiveNumber(text)
                                                          : fd::CheckDurationField(text);
        EXPECT_EQ(r.report, c.report) << c.field << " " << c.text;
        EXPECT_EQ(r.text, QString::fromUtf8(c.after)) << c.field << " " << c.text;
        // The hint is compared only for flagged size fields; for the others the table's hint value
        // is not checked.
        if (field.startsWith(u"size") && r.report) {
            EXPECT_EQ(r.hint, c.hint) << c.field << " " << c.text;
        }
    }
}

// ConditionOf returns the text after "where", or an empty string when the statement has no where
// clause.
TEST(FilterFields, PreviewShowsTheConditionOnly) {
    EXPECT_EQ(fd::ConditionOf(QStringLiteral("select * from files")), QString());
    EXPECT_EQ(fd::ConditionOf(QStringLiteral("select * from files where (TYPE='MP3')")), QStringLiteral("(TYPE='MP3')"));
}
