// The pick-a-value, file-name pattern and view configuration dialogs offscreen: what OK takes, when it is
// available, and what each way of closing leaves behind.
#include "desktop/libdialogs/FnameForm.h"
#include "desktop/libdialogs/ListTreeConfig.h"
#include "desktop/libdialogs/SelForm.h"
#include "desktop/services/AppSettings.h"

#include "desktop/libdialogs/tests/DialogRun.h"
#include "shared/lang/MUI.h"
#include "tests/support/TestHome.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace tn::desktop;
using tn::test::execWith;

namespace {

// Looks a push button up by its object name; Qt's findChild gives nullptr when none has that name,
// and callers use the result straight away.
QPushButton* button(QWidget& w, const char* name) {
    return w.findChild<QPushButton*>(QString::fromLatin1(name));
}

void clickRow(QListWidget* list, int row, bool twice = false) {
    // visualItemRect is in viewport coordinates, so the clicks go to the viewport and not the list
    // widget; the row must exist and be on screen.
    const QRect r = list->visualItemRect(list->item(row));
    // A double click is a click followed by the double-click press.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    if (twice)
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, r.center());
}

// The texts in TreeSectionsAndTexts come from the Lang folder of the build tree, and that test
// checks LCID() is above zero before it compares any text.
tn::lang::clsMUI english() {
    tn::lang::clsMUI mui;
    mui.setLangFolder(tn::test::binaryDir() + QStringLiteral("/share/tunaro/Lang"));
    mui.setLCID(1033);
    return mui;
}

void fill(selForm& f) {
    // Two entries differ only in letter case, so a pick of row 1 shows as "blue band" with tag 11
    // and can't be confused with row 0 ("Blue Band", tag 10).
    const char* values[] = {"Blue Band", "blue band", "Red Choir"};
    int n = 10;
    for (const char* v : values) {
        auto* item = new QListWidgetItem(QString::fromLatin1(v), f.sList());
        item->setData(Qt::UserRole, n++);
    }
}

} // namespace

// Each case runs on a fresh dialog whose tag starts at "255", so a tag still at "255" afterwards
// means no pick was taken; a DialogResult of 1 means accepted and 2 means not.
TEST(SelForm, OkWaitsForAPickOrTyping) {
    enum Act { Pick, Type, PickThenType, DoubleClick, ClickEmptyArea, Nothing };
    const struct {
        Act act;
        const char* press; // nullptr: the window's close box
        bool okAvailable;
        int result;
        const char* value;
        const char* tag;
    } cases[] = {
        {Pick, "okBut", true, 1, "blue band", "11"},
        {Type, "okBut", true, 1, "Typed", "255"},
        // The tag tells the last pick, not the typed text.
        {PickThenType, "okBut", true, 1, "Red Choir!", "12"},
        {DoubleClick, nullptr, true, 1, "Red Choir", "12"},
        {ClickEmptyArea, "okBut", false, 2, "", "255"},
        {Nothing, "cancelBUT", false, 2, "", "255"},
        {Pick, "cancelBUT", true, 2, "blue band", "11"},
        {Pick, nullptr, true, 2, "blue band", "11"},
    };
    for (const auto& c : cases) {
        // The case's index in the table names it in failures, e.g. 4 for ClickEmptyArea.
        SCOPED_TRACE(int(&c - cases));
        selForm f;
        fill(f);
        f.setValueTag(QStringLiteral("255"));
        bool okAvailable = false;
        execWith(f, [&] {
            // The value box has the focus and its whole text on the first activation.
            EXPECT_EQ(f.focusWidget(), f.Value());
            EXPECT_EQ(f.Value()->selectedText(), f.Value()->text());
            // OK starts disabled for every case, before anything is picked or typed.
            EXPECT_FALSE(button(f, "okBut")->isEnabled());
            switch (c.act) {
            case Pick:
                clickRow(f.sList(), 1);
                break;
            case Type:
                QTest::keyClicks(f.Value(), QStringLiteral("Typed"));
                break;
            case PickThenType:
                clickRow(f.sList(), 2);
                // Moving the cursor to the end without selecting makes "!" append to the picked
                // "Red Choir", giving "Red Choir!", while the tag keeps the pick's 12.
                f.Value()->end(false);
                QTest::keyClicks(f.Value(), QStringLiteral("!"));
                break;
            case DoubleClick:
                // The case presses nothing, so the double click alone must accept (result 1); if
                // the dialog were still open, execWith's close box would end it with 2.
                clickRow(f.sList(), 2, true);
                break;
            case ClickEmptyArea:
                // Clicks 5 pixels in and 3 above the viewport's bottom edge, below the three rows;
                // the case expects no pick, an empty value and OK still disabled.
                QTest::mouseClick(f.sList()->viewport(), Qt::LeftButton, {},
                                  QPoint(5, f.sList()->viewport()->height() - 3));
                break;
            case Nothing:
                break;
            }
            // Read before any press, because a pressed OK or Cancel closes the dialog.
            okAvailable = button(f, "okBut")->isEnabled();
            // A dialog the double click already closed is not pressed again; a nullptr press
            // leaves the closing to execWith's close box.
            if (c.press && f.isVisible())
                button(f, c.press)->click();
        });
        EXPECT_EQ(okAvailable, c.okAvailable);
        // Read after exec has returned; the dialog is only hidden, so its fields can still be
        // read.
        EXPECT_EQ(f.DialogResult, c.result);
        EXPECT_EQ(f.Value()->text(), QString::fromLatin1(c.value));
        EXPECT_EQ(f.ValueTag(), QString::fromLatin1(c.tag));
    }
}

// Keys as a user presses them: the focus moving into the list makes a row current, and the arrow keys move
// it; neither is a pick, so a typed value stays. Enter on an entry picks it and accepts.
TEST(SelForm, OnlyAClickOrEnterOnAnEntryPicksIt) {
    const struct {
        const char* name;
        bool enterInList;
        const char* value;
        const char* tag;
    } cases[] = {
        {"typed, then through the list to OK", false, "New Artist", "255"},
        {"Enter on the entry the arrow moved to", true, "blue band", "11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        selForm f;
        fill(f);
        f.setValueTag(QStringLiteral("255"));
        execWith(f, [&] {
            // Keyboard focus only moves between widgets once the window is active, so the test
            // waits for that before typing.
            f.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
            QTest::keyClicks(f.Value(), QStringLiteral("New Artist"));
            // Backtab from the value box lands in the list, which the assertion on the next line
            // makes sure of.
            QTest::keyClick(f.Value(), Qt::Key_Backtab);
            ASSERT_EQ(QApplication::focusWidget(), f.sList());
            EXPECT_EQ(f.sList()->currentRow(), 0);
            QTest::keyClick(f.sList(), Qt::Key_Down);
            EXPECT_EQ(f.sList()->currentRow(), 1);
            EXPECT_EQ(f.Value()->text(), QStringLiteral("New Artist"));
            if (c.enterInList) {
                // Return on row 1 takes "blue band" with tag 11 and accepts, replacing the typed
                // text.
                QTest::keyClick(f.sList(), Qt::Key_Return);
            } else {
                // Going back through the list by Tab and then pressing OK keeps "New Artist" with
                // tag 255: the current row was never picked.
                QTest::keyClick(f.sList(), Qt::Key_Tab); // back to the value box
                QTest::mouseClick(button(f, "okBut"), Qt::LeftButton);
            }
        });
        EXPECT_EQ(f.DialogResult, 1);
        EXPECT_EQ(f.Value()->text(), QString::fromLatin1(c.value));
        EXPECT_EQ(f.ValueTag(), QString::fromLatin1(c.tag));
    }
}

TEST(SelForm, DisabledValueStillTakesPicksAndOkStaysOnceAvailable) {
    selForm f;
    f.sList()->addItem(QString());
    f.sList()->item(0)->setData(Qt::UserRole, 255);
    f.sList()->addItem(QStringLiteral("Rock"));
    f.sList()->item(1)->setData(Qt::UserRole, 17);
    // With the value box disabled, only picks can change the value.
    f.Value()->setEnabled(false);
    f.setValueTag(QStringLiteral("255"));
    execWith(f, [&] {
        // The empty entry is a pick too, although the value box already holds its text.
        clickRow(f.sList(), 0);
        EXPECT_TRUE(button(f, "okBut")->isEnabled());
        clickRow(f.sList(), 1);
        EXPECT_EQ(f.Value()->text(), QStringLiteral("Rock"));
        EXPECT_EQ(f.ValueTag(), QStringLiteral("17"));
        QTest::keyClicks(f.Value(), QStringLiteral("x")); // a disabled box takes no typing
        EXPECT_EQ(f.Value()->text(), QStringLiteral("Rock"));
        button(f, "okBut")->click();
    });
    EXPECT_EQ(f.DialogResult, 1);

    // The second dialog never gets a tag set; it shows that OK, once enabled by typing, stays
    // enabled after the box is emptied again.
    selForm g;
    fill(g);
    execWith(g, [&] {
        QTest::keyClicks(g.Value(), QStringLiteral("a"));
        QTest::keyClick(g.Value(), Qt::Key_Backspace);
        EXPECT_TRUE(g.Value()->text().isEmpty());
        EXPECT_TRUE(button(g, "okBut")->isEnabled());
        QTest::keyClick(g.Value(), Qt::Key_Return); // the default button
    });
    EXPECT_EQ(g.DialogResult, 1);
}

TEST(FnameForm, OkNeedsAtLeastOneTag) {
    const struct {
        const char* pattern; // nullptr: the preset pattern as it stands
        bool accepted;
    } cases[] = {
        {nullptr, true},       {"%t", true},           {"Track %n - %b (%y)", true}, {"%Y", true},
        {"Track", false},      {"", false},            {"100% - %x", false},         {"% N", false},
        {"%A%B%N%T%Y", true},  {"%%%", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern ? c.pattern : "(preset)");
        QStringList reports;
        // The third argument takes the place of a message box: each report is recorded as
        // "title|text", and its parent must be the dialog itself.
        fnameForm f(nullptr, nullptr, [&](QWidget* parent, const QString& text, const QString& title) {
            EXPECT_EQ(parent, &f);
            reports << title + u'|' + text;
        });
        // The preset pattern is in place before the dialog is shown.
        EXPECT_EQ(f.Result()->text(), QStringLiteral("%A - %N - %T"));
        bool stayedOpen = false;
        execWith(f, [&] {
            EXPECT_EQ(f.Result()->selectedText(), f.Result()->text());
            if (c.pattern) {
                // Select all and Delete empty the box first, so it holds exactly the case's
                // pattern.
                f.Result()->selectAll();
                QTest::keyClick(f.Result(), Qt::Key_Delete);
                QTest::keyClicks(f.Result(), QString::fromLatin1(c.pattern));
            }
            button(f, "okBut")->click();
            // A rejected pattern leaves the dialog open, so execWith's close box ends it and the
            // result becomes 2.
            stayedOpen = f.isVisible();
        });
        const QString pattern = c.pattern ? QString::fromLatin1(c.pattern) : QStringLiteral("%A - %N - %T");
        EXPECT_EQ(f.Result()->text(), pattern);
        EXPECT_EQ(f.DialogResult, c.accepted ? 1 : 2);
        EXPECT_EQ(stayedOpen, !c.accepted);
        // HasNameTag agrees with the dialog on every case: "%t" and "%Y" count in either letter
        // case, while "%x", "% N" and "%%%" don't.
        EXPECT_EQ(HasNameTag(pattern), c.accepted);
        if (c.accepted)
            EXPECT_TRUE(reports.isEmpty());
        else
            EXPECT_EQ(reports, QStringList{QStringLiteral(
                                   "Tags missing|You must use at least one of the available tags (%N, %T, "
                                   "%A, %B or %Y).")});
    }
}

TEST(FnameForm, CancelAndCloseBoxLeaveTheResultAtTwo) {
    for (const char* press : {"cancelBUT", static_cast<const char*>(nullptr)}) {
        // Any report fails the test, since neither Cancel nor the close box checks the pattern.
        fnameForm f(nullptr, nullptr, [](QWidget*, const QString&, const QString&) { ADD_FAILURE(); });
        execWith(f, [&] {
            // Typing replaces the fully selected preset, so the box holds just "%T" afterwards.
            QTest::keyClicks(f.Result(), QStringLiteral("%T"));
            if (press)
                button(f, press)->click();
        });
        EXPECT_EQ(f.DialogResult, 2);
        EXPECT_EQ(f.Result()->text(), QStringLiteral("%T"));
    }
}

namespace {

// The check states of the list, "1" checked, "0" not.
QString checks(listTreeConfig& d) {
    QString out;
    // One character per row in list order, e.g. "101110001000" for the twelve column rows.
    for (int i = 0; i < d.List1()->count(); ++i)
        out += d.List1()->item(i)->checkState() == Qt::Checked ? u'1' : u'0';
    return out;
}

QString shownColumns(const AppSettings& s) {
    QString out;
    // Reads ListColumns[1] to [12], so column i gives character i-1; index 0 is never read.
    for (int i = 1; i <= 12; ++i)
        out += s.ListColumns[size_t(i)].Show ? u'1' : u'0';
    return out;
}

QString shownSections(const AppSettings& s) {
    QString out;
    // The order matches the tree rows: Library, Filters, Rating, My Virtual Folders.
    for (bool b : {s.ShowLibrarySection, s.ShowFilters, s.ShowRatings, s.ShowVFolders})
        out += b ? u'1' : u'0';
    return out;
}

void toggle(listTreeConfig& d, int row) {
    QListWidgetItem* item = d.List1()->item(row);
    // Sets the check state directly rather than by clicking.
    item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

} // namespace

TEST(ListTreeConfig, ColumnsFollowTheChecksOnlyAfterOk) {
    const struct {
        std::vector<int> toggles;
        const char* press;
        bool okAvailable;
        int result;
        const char* columns;
    } cases[] = {
        // Defaults: columns 3, 4, 5 and 9 shown, and the first one switched off in the settings.
        {{}, "okBut", false, 2, "001110001000"}, // OK unavailable: nothing changes
        {{0}, "okBut", false, 2, "001110001000"}, // the first column cannot be switched off
        {{1, 11}, "okBut", true, 1, "111110001001"},
        {{2, 2}, "okBut", true, 1, "101110001000"}, // toggled back: OK still writes the same values
        {{1, 4, 8}, "cancelBUT", true, 2, "001110001000"},
        {{1}, nullptr, true, 2, "001110001000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(&c - cases));
        AppSettings s;
        // After OK the first column is written as shown whatever was stored: toggling rows 1 and
        // 11 gives "111110001001", and toggling row 2 twice gives "101110001000" against the
        // stored "001110001000".
        s.ListColumns[1].Show = false; // a stored "off" still shows the first column checked
        listTreeConfig d(s);
        bool okAvailable = false;
        execWith(d, [&] {
            EXPECT_EQ(d.List1()->count(), 12);
            EXPECT_EQ(checks(d), QStringLiteral("101110001000"));
            EXPECT_FALSE(button(d, "okBut")->isEnabled());
            for (int row : c.toggles)
                toggle(d, row);
            // Row 0 stays checked after every list of toggles, including one that toggles row 0.
            EXPECT_EQ(d.List1()->item(0)->checkState(), Qt::Checked);
            okAvailable = button(d, "okBut")->isEnabled();
            if (c.press)
                button(d, c.press)->click(); // a disabled OK does nothing
        });
        EXPECT_EQ(okAvailable, c.okAvailable);
        EXPECT_EQ(d.DialogResult, c.result);
        EXPECT_EQ(shownColumns(s), QString::fromLatin1(c.columns));
    }
}

TEST(ListTreeConfig, TreeSectionsAndTexts) {
    const tn::lang::clsMUI mui = english();
    ASSERT_GT(mui.LCID(), 0);
    AppSettings s;
    // Library is stored off too, yet its row shows checked ("1101"); after Filters is unchecked
    // and Rating checked, OK stores "1011".
    s.ShowRatings = false;
    s.ShowLibrarySection = false;
    listTreeConfig d(s, &mui);
    // Only the first call chooses the tree; the calls with 2 and -1 leave SelectionType() at 1.
    d.setSelectionType(1);
    d.setSelectionType(2); // ignored: the tree stays chosen
    d.setSelectionType(-1);
    EXPECT_EQ(d.SelectionType(), 1);
    execWith(d, [&] {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Library Tree"));
        EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("Title"))->text(),
                  QStringLiteral("Select the tree sections to display"));
        QStringList texts;
        for (int i = 0; i < d.List1()->count(); ++i)
            texts << d.List1()->item(i)->text();
        EXPECT_EQ(texts, (QStringList{QStringLiteral("Library"), QStringLiteral("Filters"),
                                      QStringLiteral("Rating"), QStringLiteral("My Virtual Folders")}));
        EXPECT_EQ(checks(d), QStringLiteral("1101"));
        toggle(d, 1);
        toggle(d, 2);
        button(d, "okBut")->click();
    });
    EXPECT_EQ(d.DialogResult, 1);
    EXPECT_EQ(shownSections(s), QStringLiteral("1011"));

    // Without setSelectionType the dialog shows the twelve list columns, and execWith's close box
    // ends it with 2.
    listTreeConfig columns(s, &mui);
    execWith(columns, [&] {
        EXPECT_EQ(columns.windowTitle(), QStringLiteral("List Columns"));
        ASSERT_EQ(columns.List1()->count(), 12);
        EXPECT_EQ(columns.List1()->item(0)->text(), QStringLiteral("Filename"));
        EXPECT_EQ(columns.List1()->item(10)->text(), QStringLiteral("Frequency"));
        EXPECT_FALSE(columns.List1()->item(11)->text().isEmpty());
    });
    EXPECT_EQ(columns.DialogResult, 2);
}
