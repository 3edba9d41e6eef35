// Saved filters' rows: the save and rename matrix (read back with the stock sqlite3 tool) and the FDATA text.
#include "desktop/filters/FilterStore.h"
#include "desktop/filters/tests/FilterFixture.h"

using tn::desktop::FdataLine;
using tn::desktop::SaveOutcome;
using tn::desktop::test::FilterLibrary;
namespace fd = tn::desktop;

namespace {

// The script clears MFILTERS and its sqlite_sequence entry, so the next AUTOINCREMENT id is 3 in
// every case, and then adds the two known filters.
const char* const kTwoFilters = "DELETE FROM MFILTERS; DELETE FROM sqlite_sequence WHERE name = 'MFILTERS';"
                                "INSERT INTO MFILTERS (ID, DESCRIPT, FDATA, QSQL) VALUES "
                                "(1, 'Alpha', 'a', 'select * from files'), (2, 'Beta', 'b', 'select * from files');";

} // namespace

// Names clash regardless of letter case. A refused overwrite leaves every row untouched and
// savedId at 0. An accepted one deletes the other row and saves under a new id 3, even when an
// existing filter is being edited ("renamed onto another, yes" keeps row 1 as "Alpha"). An edited
// id with no row is saved as a new row.
TEST(FilterStore, SaveAndRenameMatrix) {
    FilterLibrary lib;
    tn::db::Database& db = lib.open();
    const struct {
        const char* what;
        qint64 editing; // 0: a new filter
        const char* name;
        bool answer;       // to the question whether to replace another filter
        const char* asked; // the name the question named; "" when none was asked
        // Declined is expected exactly when the replace question is answered no.
        SaveOutcome outcome;
        qint64 savedId;
        const char* rows; // ID|DESCRIPT|FDATA of every row afterwards
    } cases[] = {
        {"new, free name", 0, "Gamma", false, "", SaveOutcome::Saved, 3, "1|Alpha|a 2|Beta|b 3|Gamma|new"},
        {"new, taken name in another case, no", 0, "alpha", false, "alpha", SaveOutcome::Declined, 0,
         "1|Alpha|a 2|Beta|b"},
        {"new, taken name, yes", 0, "alpha", true, "alpha", SaveOutcome::Saved, 3, "2|Beta|b 3|alpha|new"},
        {"edited, name kept", 1, "Alpha", false, "", SaveOutcome::Saved, 1, "1|Alpha|new 2|Beta|b"},
        {"edited, name kept in another case", 1, "ALPHA", false, "", SaveOutcome::Saved, 1, "1|ALPHA|new 2|Beta|b"},
        {"edited, renamed to a free name", 1, "Delta", false, "", SaveOutcome::Saved, 1, "1|Delta|new 2|Beta|b"},
        {"edited, renamed onto another, yes", 1, "Beta", true, "Beta", SaveOutcome::Saved, 3,
         "1|Alpha|a 3|Beta|new"},
        {"edited, renamed onto another, no", 1, "beta", false, "beta", SaveOutcome::Declined, 0, "1|Alpha|a 2|Beta|b"},
        {"edited filter gone, free name", 7, "Omega", false, "", SaveOutcome::Saved, 3,
         "1|Alpha|a 2|Beta|b 3|Omega|new"},
        {"quotes in the name", 0, "My \"best\" 'mix'", false, "", SaveOutcome::Saved, 3,
         "1|Alpha|a 2|Beta|b 3|My \"best\" 'mix'|new"},
    };
    for (const auto& c : cases) {
        // The table is reset before each case, so every row of the matrix starts from the same two
        // filters.
        ASSERT_TRUE(lib.own.execScript(QLatin1String(kTwoFilters)).ok());
        QString asked;
        qint64 savedId = 0;
        // The arguments are the database, the id being edited, the name, the FDATA text "new", the
        // statement, the replace question and the id out-parameter.
        const SaveOutcome outcome = fd::SaveFilter(
            db, c.editing, QString::fromUtf8(c.name), QStringLiteral("new"), QStringLiteral("select * from files"),
            [&](const QString& name) {
                asked = name;
                return c.answer;
            },
            &savedId);
        EXPECT_EQ(outcome, c.outcome) << c.what;
        EXPECT_EQ(asked, QString::fromUtf8(c.asked)) << c.what;
        EXPECT_EQ(savedId, c.savedId) << c.what;
        // The inner ORDER BY fixes the row order, and group_concat joins the rows with spaces into
        // the expected ID|DESCRIPT|FDATA form.
        EXPECT_EQ(tn::test::sqliteOut(lib.dbPath, QStringLiteral("SELECT group_concat(ID || '|' || DESCRIPT || '|' || "
                                                                 "FDATA, ' ') FROM (SELECT * FROM MFILTERS ORDER BY ID);")),
                  QString::fromUtf8(c.rows))
            << c.what;
    }
    // A stored row reads back whole; an id without a row reads nothing.
    const auto row = fd::LoadFilterRow(db, 3);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->name, QStringLiteral("My \"best\" 'mix'"));
    EXPECT_EQ(row->qsql, QStringLiteral("select * from files"));
    EXPECT_FALSE(fd::LoadFilterRow(db, 99));
}

// Entries 12 and 13 belong to row 3: its operator list comes first, then its value field. An index
// of -1 marks a control that belongs to no row.
TEST(FilterStore, FdataLinesAndSerialDays) {
    // The order of the stored controls: each operator list before its row's values, the negations last.
    const QList<FdataLine>& order = fd::FdataControlOrder();
    ASSERT_EQ(order.size(), 38);
    EXPECT_EQ(order.first(), (FdataLine{QStringLiteral("dTxt"), -1, {}}));
    EXPECT_EQ(order[12], (FdataLine{QStringLiteral("cmbCondition"), 3, {}}));
    EXPECT_EQ(order[13], (FdataLine{QStringLiteral("fTxt"), 3, {}}));
    EXPECT_EQ(order.last(), (FdataLine{QStringLiteral("ckNOT"), 10, {}}));

    // Each line is the name, "*" and the index when there is one, NUL, then the value; lines are
    // joined by CRLF. The value keeps its spaces and its comma unchanged.
    const QString text = fd::JoinFdata({{QStringLiteral("cmbCondition"), 3, QStringLiteral("4")},
                                        {QStringLiteral("szTxt"), -1, QStringLiteral(" 1,5 ")}});
    EXPECT_EQ(text, QStringLiteral("cmbCondition*3") + QChar(u'\0') + QStringLiteral("4\r\nszTxt") + QChar(u'\0') +
                        QStringLiteral(" 1,5 "));
    // Lines without NUL and names with an index that is no number are skipped.
    const QString odd = text + QStringLiteral("\r\nno value here\r\nfTxt*x") + QChar(u'\0') + QStringLiteral("v");
    EXPECT_EQ(fd::SplitFdata(odd), (QList<FdataLine>{{QStringLiteral("cmbCondition"), 3, QStringLiteral("4")},
                                                     {QStringLiteral("szTxt"), -1, QStringLiteral(" 1,5 ")}}));

    // Serial day 0 is 1899-12-30, so 1900-01-01 is 2, and days before it are negative (1899-12-01
    // is -29).
    const struct {
        QDate day;
        qint64 serial;
    } days[] = {{QDate(1899, 12, 30), 0}, {QDate(1900, 1, 1), 2}, {QDate(2024, 1, 5), 45296}, {QDate(1899, 12, 1), -29}};
    for (const auto& d : days) {
        EXPECT_EQ(fd::SerialDay(d.day), d.serial) << qPrintable(d.day.toString());
        // The conversion is checked in both directions, so each serial must map back to the same
        // day.
        EXPECT_EQ(fd::DayOfSerial(d.serial), d.day);
    }
}
