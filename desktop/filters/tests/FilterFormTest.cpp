// The filter editor window offscreen: its lists with and without a language, the row rules, the checks of
// Test and OK, saving and reloading a filter, and pictures of it for the record.
#include "desktop/filters/FilterForm.h"
#include "desktop/filters/FilterStore.h"
#include "desktop/filters/tests/FilterFixture.h"
#include "shared/lang/MUI.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using tn::desktop::filterForm;
using tn::desktop::FilterPrompts;
using tn::desktop::test::FilterLibrary;
namespace fd = tn::desktop;

namespace {

// Each test starts with two files in the library, then works through the library root's connection
// as the desktop does. The prompts only record what would be shown, so no dialog ever blocks.
struct FilterForm : ::testing::Test {
    FilterLibrary lib;
    tn::db::Database* db = nullptr;
    // Filled in the order icon, title, text, so that tests can match on the start of an entry.
    QStringList messages; // "icon|title|text"
    QStringList questions;
    // Returned for every question; set it to false to decline a replacement.
    bool answer = true;

    void SetUp() override {
        // The first file is MP3, genre 17, 1536 bytes and 5400 s long. The second is WAV, 99 bytes
        // and 20 s, so rows on type, size or duration tell the two apart.
        lib.add({"Love Songs", "Ann", "One", "1990", 17, "Rock", "2024-01-05 23:30:00", "2020-06-01 08:00:00", 1536,
                 "MP3", 128000, 5400});
        lib.add({"Other", "Bob", "Two", "2001", 8, "Jazz", "2024-02-05 10:00:00", "2020-06-01 08:00:00", 99, "WAV",
                 1411000, 20});
        // The rows are inserted through the fixture's own connection first; the editor then gets
        // the root's connection.
        db = &lib.open();
    }
    FilterPrompts prompts() {
        FilterPrompts p;
        p.message = [this](QWidget*, const QString& text, const QString& title, int icon) {
            // The callback receives text before title, and the entry stores them the other way
            // round.
            messages << QStringLiteral("%1|%2|%3").arg(icon).arg(title, text);
        };
        p.ask = [this](QWidget*, const QString& text, const QString&) {
            questions << text;
            return answer;
        };
        return p;
    }
    std::unique_ptr<filterForm> editor(const tn::lang::clsMUI* mui = nullptr) {
        // Without a language object the editor shows its built-in English labels.
        return std::make_unique<filterForm>(db, mui, nullptr, prompts());
    }
    QStringList entries(QComboBox* box) {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
        return out;
    }
    QString filters() {
        // Read by the sqlite3 tool on the file, so only committed rows show. With no rows it
        // prints an empty line, which compares equal to an empty QString.
        return tn::test::sqliteOut(lib.dbPath, QStringLiteral("SELECT group_concat(DESCRIPT || '=' || QSQL, ' | ') "
                                                              "FROM (SELECT * FROM MFILTERS ORDER BY ID);"));
    }
};

} // namespace

TEST_F(FilterForm, ListsWithAndWithoutALanguage) {
    auto f = editor();
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Filter edition"));
    // The album row offers only "equals" and "contains" after the unused entry.
    EXPECT_EQ(entries(f->cmbCondition(0)), (QStringList{"{ignore}", "equals", "contains"}));
    EXPECT_EQ(entries(f->cmbCondition(7)), (QStringList{"{ignore}", "equals", "smaller than", "bigger than", "between"}));
    EXPECT_EQ(entries(f->cmbCondition(8)), (QStringList{"{ignore}", "MP3", "WAV", "WMA"}));
    EXPECT_EQ(entries(f->cmbLogic()), (QStringList{"AND", "OR"}));
    EXPECT_EQ(f->ckNOT(4)->text(), QStringLiteral("NOT"));
    // The genres in the order of their names, after the entry of no genre.
    ASSERT_GT(f->cmbGenre()->count(), 100);
    // Entry 0 carries 255, the same number FilterRows uses for "no genre".
    EXPECT_EQ(f->cmbGenre()->itemData(0).toInt(), 255);
    EXPECT_LT(f->cmbGenre()->itemText(1).compare(f->cmbGenre()->itemText(2), Qt::CaseInsensitive), 0);
    EXPECT_TRUE(f->sqlFrame()->isHidden());

    tn::lang::clsMUI mui;
    mui.setLangFolder(tn::test::binaryDir() + QStringLiteral("/share/tunaro/Lang"));
    // Selects a language file by its LCID; the ASSERT stops the test if that file did not load.
    mui.setLCID(1033);
    ASSERT_EQ(mui.LCID(), 1033);
    auto localized = editor(&mui);
    // With a language, every entry except the file types comes from numbered texts of the language
    // file.
    EXPECT_EQ(entries(localized->cmbCondition(5)),
              (QStringList{mui.Text(166), mui.Text(167), mui.Text(172), mui.Text(173), mui.Text(171), mui.Text(174)}));
    EXPECT_EQ(entries(localized->cmbCondition(8)), (QStringList{mui.Text(166), "MP3", "WAV", "WMA"}));
    // The logic words and the negation label are shown in capitals.
    EXPECT_EQ(entries(localized->cmbLogic()), (QStringList{mui.Text(151).toUpper(), mui.Text(177).toUpper()}));
    EXPECT_EQ(localized->ckNOT(0)->text(), mui.Text(175).toUpper());
    // All texts the window takes from the language file, numbers 148 to 177, must exist.
    for (int n = 148; n <= 177; ++n)
        EXPECT_FALSE(mui.Text(n).isEmpty()) << n;
}

TEST_F(FilterForm, RowRules) {
    auto f = editor();
    // A used row shows its values and its negation; back to entry 0 hides them and unchecks the negation, and
    // the typed values stay.
    f->cmbCondition(0)->setCurrentIndex(2);
    f->fTxt(0)->setText(QStringLiteral("love"));
    EXPECT_FALSE(f->fTxt(0)->isHidden());
    EXPECT_FALSE(f->ckNOT(0)->isHidden());
    f->ckNOT(0)->setChecked(true);
    // A negated row's operator list is tinted.
    EXPECT_EQ(f->cmbCondition(0)->palette().color(QPalette::Base), QColor(255, 192, 192));
    // The preview wraps a negated condition in NOT ( ), and LIKE values are escaped with a
    // backslash.
    EXPECT_EQ(f->fSQL()->toPlainText(), QStringLiteral("NOT (MD_ALBUM LIKE '%love%' ESCAPE '\\')"));
    f->ckNOT(0)->setChecked(false);
    EXPECT_EQ(f->cmbCondition(0)->palette().color(QPalette::Base), QColor(255, 255, 255));
    f->ckNOT(0)->setChecked(true);
    // Going back to entry 0 hides the value field but keeps its text.
    f->cmbCondition(0)->setCurrentIndex(0);
    EXPECT_TRUE(f->fTxt(0)->isHidden());
    EXPECT_TRUE(f->ckNOT(0)->isHidden());
    EXPECT_FALSE(f->ckNOT(0)->isChecked());
    EXPECT_EQ(f->fTxt(0)->text(), QStringLiteral("love"));
    EXPECT_EQ(f->fSQL()->toPlainText(), QString());

    // A range leaves the year when the row leaves "between"; a single year stays when it comes to it.
    f->cmbCondition(3)->setCurrentIndex(4);
    f->fTxt(3)->setText(QStringLiteral("1990-2000"));
    // A range such as "1990-2000" cannot serve "equals", so it is cleared.
    f->cmbCondition(3)->setCurrentIndex(1);
    EXPECT_EQ(f->fTxt(3)->text(), QString());
    f->fTxt(3)->setText(QStringLiteral("1999"));
    f->cmbCondition(3)->setCurrentIndex(4);
    EXPECT_EQ(f->fTxt(3)->text(), QStringLiteral("1999"));

    // Date rows: one date, two dates with "and" between, or a number of days.
    f->cmbCondition(5)->setCurrentIndex(4);
    EXPECT_FALSE(f->dtI(0)->isHidden());
    EXPECT_FALSE(f->dtF(0)->isHidden());
    EXPECT_FALSE(f->dtAnd(0)->isHidden());
    EXPECT_TRUE(f->dtDays(0)->isHidden());
    f->cmbCondition(5)->setCurrentIndex(5);
    EXPECT_TRUE(f->dtI(0)->isHidden());
    EXPECT_FALSE(f->dtDays(0)->isHidden());
    // In days mode the label that reads "and" between two dates reads "days" instead.
    EXPECT_EQ(f->dtAnd(0)->text(), QStringLiteral("days"));

    // The explanation follows the logical operation.
    const QString andText = f->logLbl()->text();
    f->cmbLogic()->setCurrentIndex(1);
    EXPECT_NE(f->logLbl()->text(), andText);
    EXPECT_TRUE(f->logLbl()->text().contains(QLatin1String("OR")));
}

TEST_F(FilterForm, FieldChecksWhenAFieldIsLeft) {
    auto f = editor();
    // The window is shown and activated so that moving focus really leaves the field and its check
    // runs.
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    f->activateWindow();
    f->cmbCondition(9)->setCurrentIndex(1);
    f->qTxt()->setFocus();
    // A leading zero is dropped without any message.
    QTest::keyClicks(f->qTxt(), QStringLiteral("0128"));
    f->fltName()->setFocus(); // leaving the field
    EXPECT_EQ(f->qTxt()->text(), QStringLiteral("128"));
    EXPECT_TRUE(messages.isEmpty());
    f->cmbCondition(10)->setCurrentIndex(1);
    f->dTxt()->setFocus();
    // 25:00 is refused, the user is told and focus goes back to the field.
    QTest::keyClicks(f->dTxt(), QStringLiteral("25:00"));
    f->fltName()->setFocus();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QLatin1String("48|Filter edition|")));
    EXPECT_TRUE(f->dTxt()->hasFocus());
    // The field stays as typed, and is checked again each time it is left.
    EXPECT_EQ(f->dTxt()->text(), QStringLiteral("25:00"));
    f->dTxt()->clear();
    messages.clear();
    // A size row on "between" expects two numbers, so a single "500" gets the range format hint.
    f->cmbCondition(7)->setCurrentIndex(4);
    f->szTxt()->setFocus();
    QTest::keyClicks(f->szTxt(), QStringLiteral("500"));
    f->fltName()->setFocus();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].endsWith(QLatin1String("(format=####-####)"))) << qPrintable(messages[0]);
}

TEST_F(FilterForm, TestAndOkCheckNameRowsAndStatement) {
    auto f = editor();
    // No row used: every file, and the test passes.
    f->testBUT_Click();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QLatin1String("64|Test Filter|")));
    messages.clear();

    // A name too short stores nothing.
    f->fltName()->setText(QStringLiteral(" ab "));
    f->okBut_Click();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QLatin1String("48|Filter Name|")));
    EXPECT_FALSE(f->FilterSaved);
    messages.clear();

    // An incomplete row is named, and nothing is stored.
    f->fltName()->setText(QStringLiteral("abc"));
    // "between" with only one year gives no condition, so the message ends with that row's label.
    f->cmbCondition(3)->setCurrentIndex(4);
    f->fTxt(3)->setText(QStringLiteral("1990"));
    f->okBut_Click();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QLatin1String("48|Filter|"))) << qPrintable(messages[0]);
    EXPECT_TRUE(messages[0].endsWith(QLatin1String("\nYear"))) << qPrintable(messages[0]);
    EXPECT_EQ(filters(), QString());
    messages.clear();

    // Expert mode: a condition that reads the logins is refused with its reason, one that runs is stored as typed.
    f->swMode_Click();
    EXPECT_TRUE(f->expertMode());
    EXPECT_EQ(f->swMode()->text(), QStringLiteral("Basic Mode"));
    // The saved-filter guard lets a statement read only the file table, so a read of rusers is
    // refused with its reason.
    f->fSQL()->setPlainText(QStringLiteral("md_artist in (select login from rusers)"));
    f->okBut_Click();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QLatin1String("16|Filter|"))) << qPrintable(messages[0]);
    EXPECT_EQ(filters(), QString());
    EXPECT_FALSE(f->FilterSaved);
    // The condition is stored trimmed, after the builder's "select * from files where ".
    f->fSQL()->setPlainText(QStringLiteral("  md_artist = 'Bob'  "));
    f->okBut_Click();
    EXPECT_TRUE(f->FilterSaved);
    EXPECT_EQ(filters(), QStringLiteral("abc=select * from files where md_artist = 'Bob'"));

    // Reopened, the filter shows its rows in basic mode, not the typed condition.
    auto again = editor();
    // The saved filter is row 1, the first in an empty MFILTERS.
    again->loadFilter(1);
    EXPECT_FALSE(again->expertMode());
    EXPECT_EQ(again->fltName()->text(), QStringLiteral("abc"));
    // The rows come back from FDATA. The year row is still on "between" with one year, so it adds
    // no condition and the preview stays empty.
    EXPECT_EQ(again->cmbCondition(3)->currentIndex(), 4);
    EXPECT_EQ(again->fSQL()->toPlainText(), QString());
}

TEST_F(FilterForm, HugeValuesAndNulsAreRefusedThroughTheWindow) {
    auto f = editor();
    f->show();
    auto* ok = f->findChild<QPushButton*>(QStringLiteral("okBut"));
    ASSERT_NE(ok, nullptr);
    QTest::keyClicks(f->fltName(), QStringLiteral("Huge"));
    // Pasted, as a NUL cannot be typed.
    const auto paste = [](QWidget* into, const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        into->setFocus();
        QTest::keySequence(into, QKeySequence::SelectAll);
        QTest::keySequence(into, QKeySequence::Paste);
    };
    // The one message OK gave; nothing stored.
    const auto refused = [&](const char* what, const char* start) {
        messages.clear();
        QTest::mouseClick(ok, Qt::LeftButton);
        EXPECT_EQ(messages.size(), 1) << what;
        const QString message = messages.value(0);
        EXPECT_TRUE(message.startsWith(QLatin1String(start))) << what << ": " << qPrintable(message);
        EXPECT_FALSE(f->FilterSaved) << what;
        EXPECT_EQ(filters(), QString()) << what;
        return message;
    };

    // Basic mode: a year holding a NUL would run as the number before it and reload as something else.
    f->cmbCondition(3)->setCurrentIndex(1);
    paste(f->fTxt(3), QStringLiteral("19") + QChar(u'\0') + QStringLiteral("90"));
    ASSERT_TRUE(f->fTxt(3)->text().contains(QChar(u'\0')));
    EXPECT_TRUE(refused("year", "48|Filter|").endsWith(QLatin1String("\nYear")));
    // Resetting the row stops the year from blocking the expert-mode cases below.
    f->cmbCondition(3)->setCurrentIndex(0);

    // Expert mode: one function call making a huge value, a value doubled past the bound, a NUL.
    QTest::mouseClick(f->swMode(), Qt::LeftButton);
    ASSERT_TRUE(f->expertMode());
    const struct {
        QString condition;
        const char* reason;
    } cases[] = {
        {QStringLiteral("length(randomblob(200000000)) > 0"), "randomblob"},
        {QStringLiteral("length(printf('%.*c', 300000000, 'x')) > 0"), "printf"},
        {QStringLiteral("length(hex(zeroblob(200000000))) > 0"), "zeroblob"},
        {QStringLiteral("md_artist in (with recursive r(x, n) as (select 'ab', 0 union all select x || x, n + 1 "
                        "from r where n < 26) select x from r where n = 26)"),
         "1048576 bytes"},
        {QStringLiteral("md_artist = 'Bob'") + QChar(u'\0') + QStringLiteral(" or 1 = 1"), "NUL"},
    };
    for (const auto& c : cases) {
        paste(f->fSQL(), c.condition);
        ASSERT_EQ(f->fSQL()->toPlainText(), c.condition);
        const QString message = refused(c.reason, "16|Filter|");
        EXPECT_TRUE(message.contains(QLatin1String(c.reason), Qt::CaseInsensitive)) << qPrintable(message);
    }
    // After all the refusals, a plain condition is still stored.
    paste(f->fSQL(), QStringLiteral("md_artist = 'Bob'"));
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_TRUE(f->FilterSaved);
    EXPECT_EQ(filters(), QStringLiteral("Huge=select * from files where md_artist = 'Bob'"));
}

TEST_F(FilterForm, SavedFilterReloadsAsItWasLeft) {
    auto fresh = editor();
    // A fresh window: 38 lines, nothing chosen, today's date in the four pickers.
    const QList<fd::FdataLine> lines = fd::SplitFdata(fresh->SaveControlState());
    // A fresh window writes one line per control in FdataControlOrder.
    ASSERT_EQ(lines.size(), 38);
    const QString today = QString::number(fd::SerialDay(QDate::currentDate()));
    for (const fd::FdataLine& l : lines) {
        // Names of three letters starting with "d" are the dtI and dtF pickers, holding today's
        // serial day. Other names starting with "c" are lists and negation boxes, holding "0". The
        // text fields hold nothing.
        const QString expected = l.name.startsWith(u'd') && l.name.size() == 3 ? today
                                 : l.name.startsWith(u'c')                     ? QStringLiteral("0")
                                                                               : QString();
        EXPECT_EQ(l.value, expected) << qPrintable(l.name) << l.index;
    }

    auto f = editor();
    f->fltName()->setText(QStringLiteral("  Late night \"best\"  "));
    f->cmbCondition(0)->setCurrentIndex(2);
    f->fTxt(0)->setText(QStringLiteral("Love"));
    f->cmbCondition(3)->setCurrentIndex(4);
    f->fTxt(3)->setText(QStringLiteral("1980-1999"));
    f->cmbCondition(4)->setCurrentIndex(1);
    // The genre entry is picked by its genre number, 17, which is the first file's genre.
    f->cmbGenre()->setCurrentIndex(f->cmbGenre()->findData(17));
    f->cmbCondition(5)->setCurrentIndex(4);
    f->dtI(0)->setDate(QDate(2024, 1, 1));
    f->dtF(0)->setDate(QDate(2024, 1, 31));
    f->cmbCondition(6)->setCurrentIndex(5);
    f->dtDays(1)->setText(QStringLiteral("9000"));
    f->cmbCondition(7)->setCurrentIndex(2);
    // A comma as the decimal mark, with entry 1 of the unit list.
    f->szTxt()->setText(QStringLiteral("1,5"));
    f->cmbFSize()->setCurrentIndex(1);
    f->cmbCondition(8)->setCurrentIndex(1);
    f->ckNOT(8)->setChecked(true);
    f->cmbCondition(9)->setCurrentIndex(3);
    f->qTxt()->setText(QStringLiteral("96"));
    f->cmbCondition(10)->setCurrentIndex(3);
    f->dTxt()->setText(QStringLiteral("00:01:00"));
    // OR joins the rows, so a file needs to meet only one of them.
    f->cmbLogic()->setCurrentIndex(1);
    const QString state = f->SaveControlState();
    const QString preview = f->fSQL()->toPlainText();
    f->okBut_Click();
    ASSERT_TRUE(f->FilterSaved) << qPrintable(messages.join(u'\n'));
    EXPECT_TRUE(questions.isEmpty());
    const auto row = fd::LoadFilterRow(*db, 1);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->name, QStringLiteral("Late night \"best\""));
    EXPECT_EQ(row->fdata, state);
    // The stored statement is exactly the builder's prefix followed by the preview.
    EXPECT_EQ(row->qsql, QStringLiteral("select * from files where ") + preview);
    // The second file meets the negated type row because it is WAV, so both files are selected.
    EXPECT_EQ(lib.idsBySqlite(row->qsql), QStringLiteral("1 2")); // OR: the second file is no MP3

    auto again = editor();
    again->loadFilter(1);
    EXPECT_EQ(again->currentFilterId(), 1);
    // Reloading and saving again gives the same FDATA text.
    EXPECT_EQ(again->SaveControlState(), state);
    EXPECT_EQ(again->fSQL()->toPlainText(), preview);
    EXPECT_EQ(again->dtI(0)->date(), QDate(2024, 1, 1));
    EXPECT_FALSE(again->ckNOT(8)->isHidden());
    EXPECT_EQ(again->cmbCondition(8)->palette().color(QPalette::Base), QColor(255, 192, 192));
    EXPECT_EQ(again->logLbl()->text(), f->logLbl()->text());

    // Renamed onto a name another filter has: the question names it; "No" keeps the window open.
    ASSERT_TRUE(lib.own.run(QStringLiteral("INSERT INTO MFILTERS (DESCRIPT) VALUES ('Other one')")).ok());
    // The stored name differs only in letter case, and the name lookup ignores case, so it counts
    // as taken.
    again->fltName()->setText(QStringLiteral("OTHER ONE"));
    answer = false;
    // With the answer "No", the save is declined and the window stays open.
    again->okBut_Click();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].contains(QLatin1String("\"OTHER ONE\"")));
    EXPECT_FALSE(again->FilterSaved);
    // Closing keeps what was stored.
    again->closeBut_Click();
    EXPECT_FALSE(again->FilterSaved);
    EXPECT_EQ(tn::test::sqliteOut(lib.dbPath, QStringLiteral("SELECT count(*) FROM MFILTERS;")), QStringLiteral("2"));

    // A stored state naming controls the window does not have, or out-of-range entries, restores the rest.
    auto odd = editor();
    // fltName is not among the FDATA controls, entry 9 does not exist in row 3's list, and noSuch
    // and ckNOT*99 match no control. Only cmbCondition*2 is applied.
    odd->RestoreControlState(QStringLiteral("fltName") + QChar(u'\0') + QStringLiteral("x\r\ncmbCondition*3") +
                             QChar(u'\0') + QStringLiteral("9\r\ncmbCondition*2") + QChar(u'\0') +
                             QStringLiteral("1\r\nnoSuch*1") + QChar(u'\0') + QStringLiteral("1\r\nckNOT*99") +
                             QChar(u'\0') + QStringLiteral("1"));
    EXPECT_EQ(odd->fltName()->text(), QString());
    EXPECT_EQ(odd->cmbCondition(3)->currentIndex(), 0);
    EXPECT_EQ(odd->cmbCondition(2)->currentIndex(), 1);

    // An id without a row leaves a new filter, which OK stores as one.
    auto missing = editor();
    // No row 42 exists, so the window stays a new filter with id 0 and OK inserts a third row.
    missing->loadFilter(42);
    EXPECT_EQ(missing->currentFilterId(), 0);
    missing->fltName()->setText(QStringLiteral("Fresh"));
    missing->okBut_Click();
    EXPECT_TRUE(missing->FilterSaved);
    EXPECT_EQ(tn::test::sqliteOut(lib.dbPath, QStringLiteral("SELECT count(*) FROM MFILTERS;")), QStringLiteral("3"));
}

TEST_F(FilterForm, PicturesForTheRecord) {
    auto f = editor();
    f->fltName()->setText(QStringLiteral("Love from the nineties"));
    f->cmbCondition(0)->setCurrentIndex(2);
    f->fTxt(0)->setText(QStringLiteral("love"));
    f->cmbCondition(3)->setCurrentIndex(4);
    f->fTxt(3)->setText(QStringLiteral("1990-1999"));
    f->cmbCondition(5)->setCurrentIndex(4);
    f->dtI(0)->setDate(QDate(2024, 1, 1));
    f->dtF(0)->setDate(QDate(2024, 6, 30));
    f->cmbCondition(8)->setCurrentIndex(1);
    f->ckNOT(8)->setChecked(true);
    f->cmbCondition(10)->setCurrentIndex(3);
    f->dTxt()->setText(QStringLiteral("00:03:00"));
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    const QString folder = tn::test::binaryDir() + QStringLiteral("/screenshots/desktop-filters");
    QDir().mkpath(folder);
    // Pictures from the xcb platform get their own name, so they do not overwrite the offscreen
    // ones.
    const QString suffix = QGuiApplication::platformName() == u"xcb" ? QStringLiteral("-xcb.png") : QStringLiteral(".png");
    EXPECT_TRUE(f->grab().save(folder + QStringLiteral("/filterform") + suffix));
    f->swMode_Click();
    f->fSQL()->setPlainText(QStringLiteral("md_artist = 'Ann' and bitrate >= 192000"));
    // Lets the window lay out expert mode before it is grabbed.
    QCoreApplication::processEvents();
    EXPECT_TRUE(f->grab().save(folder + QStringLiteral("/filterform-expert") + suffix));
}
