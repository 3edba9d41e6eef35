// The converter window offscreen: the queue, the option rules, the checks of Next, and whole runs through
// the window with a real library.
#include "desktop/convert/FrmConvert.h"

#include "desktop/convert/tests/ConvertFixture.h"
#include "medialib/library/tests/LibraryFixture.h"
#include "medialib/root/NFMediaLibrary.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "shared/lang/MUI.h"
#include "shared/lang/tests/LangTestUtil.h"
#include "utility/controls/OvProgressBar.h"

#include <QScopeGuard>

using namespace tn::desktop;
using tn::test::TempHome;

namespace {

// Looks the widget up by object name; when it is absent, the failure names it and the caller gets
// nullptr.
template <class T>
T* child(QWidget& w, const QString& name) {
    T* c = w.findChild<T*>(name);
    EXPECT_NE(c, nullptr) << qPrintable(name);
    return c;
}

// Records every message and answers each by its title.
struct Messages {
    QStringList seen; // "title: text"
    // Keyed by message title; a title not listed here is answered with Ok.
    QMap<QString, QMessageBox::StandardButton> answers;
    // Runs after the message is recorded in seen and before it is answered, so a test can read the
    // window's state at the moment each question is put.
    std::function<void()> onAsk;

    frmConvert::Prompts prompts() {
        frmConvert::Prompts p;
        p.message = [this](QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
                           QMessageBox::StandardButtons) {
            seen << title + QStringLiteral(": ") + text;
            if (onAsk)
                onAsk();
            return answers.value(title, QMessageBox::Ok);
        };
        // The doubled slash tests that the window cleans the chosen path: the browse step in
        // DeleteOptionNeedsAnotherFolderOrName expects "/tmp/music/".
        p.browseFolder = [](QWidget*, const QString&) { return QStringLiteral("/tmp//music"); };
        return p;
    }
};

// Loads the language files from the build tree with LCID 1033, so the mui.Text calls in the tests
// give the same texts the expectations spell out.
tn::lang::clsMUI english() {
    tn::lang::clsMUI mui;
    mui.setLangFolder(tn::test::binaryDir() + QStringLiteral("/share/tunaro/Lang"));
    mui.setLCID(1033);
    return mui;
}

bool enabled(QWidget& w, const QString& name) {
    return child<QWidget>(w, name)->isEnabled();
}

} // namespace

// Five additions keep three entries: the repeated a.mp3 and the nonexistent missing.mp3 are
// dropped, while a name without an extension is kept.
TEST(FrmConvert, QueueTakesExistingFilesOnce) {
    TempHome home;
    tn::test::writeFile(home.file("a.mp3"), "x");
    tn::test::writeFile(home.file("b.wma"), "x");
    tn::test::writeFile(home.file("noext"), "x");
    AppSettings settings;
    frmConvert f(nullptr, settings);
    f.AddFile(home.file("a.mp3"));
    f.AddFile(home.file("a.mp3"));
    f.AddFile(home.file("missing.mp3"));
    f.AddFile(home.file("b.wma"));
    f.AddFile(home.file("noext"));
    ASSERT_EQ(f.QueueCount(), 3);
    EXPECT_EQ(f.Queue()[0].FullPath, home.file("a.mp3"));
    // Folder keeps a trailing "/", FileName is the bare name, and Title drops the extension.
    EXPECT_EQ(f.Queue()[0].Folder, home.path() + u'/');
    EXPECT_EQ(f.Queue()[0].FileName, "a.mp3");
    EXPECT_EQ(f.Queue()[0].Title, "a");
    // With no extension the whole name is the title. It sits at index 2 because the two rejected
    // files took no slot.
    EXPECT_EQ(f.Queue()[2].Title, "noext");
}

TEST(FrmConvert, OptionRulesFollowQueueAndOutput) {
    TempHome home;
    AppSettings settings;
    // The same checks run with one file and with three, each time on a new window over the same
    // settings; the three-file pass rewrites song0.mp3 from the first pass.
    for (int files : {1, 3}) {
        SCOPED_TRACE(files);
        frmConvert f(nullptr, settings);
        for (int i = 0; i < files; ++i) {
            tn::test::writeFile(home.file(QStringLiteral("song%1.mp3").arg(i)), "x");
            f.AddFile(home.file(QStringLiteral("song%1.mp3").arg(i)));
        }
        f.show();
        auto* title = child<QLineEdit>(f, "fTitle");
        auto* keep = child<QCheckBox>(f, "chk2");
        auto* opt0 = child<QCheckBox>(f, "opt(0)");
        EXPECT_EQ(child<QComboBox>(f, "fType")->currentText(), "MP3");
        EXPECT_TRUE(child<QCheckBox>(f, "chk1")->isChecked());
        EXPECT_TRUE(keep->isChecked());
        EXPECT_TRUE(child<QCheckBox>(f, "chk5")->isChecked());
        // chk1 starts checked, with the folder box and Browse off; clicking chk1 is what enables
        // fPath in the later tests.
        EXPECT_FALSE(enabled(f, "fPath"));
        EXPECT_FALSE(enabled(f, "browseBUT"));
        EXPECT_FALSE(enabled(f, "cmbGenre"));
        // A single file shows its own title in fTitle and fText(0) and lets opt(0) be chosen.
        // Several files show placeholders and disable the title-related controls.
        if (files == 1) {
            EXPECT_EQ(title->text(), "song0");
            EXPECT_FALSE(title->isEnabled());
            EXPECT_TRUE(opt0->isEnabled());
            EXPECT_EQ(child<QLineEdit>(f, "fText(0)")->text(), "song0");
            keep->click(); // the user types another name
            EXPECT_TRUE(title->isEnabled());
            title->setText("other");
            // Checking chk2 again restores the file's title and drops the typed "other".
            keep->click();
            EXPECT_EQ(title->text(), "song0");
        } else {
            EXPECT_FALSE(opt0->isEnabled());
            EXPECT_FALSE(opt0->isChecked());
            EXPECT_EQ(child<QLineEdit>(f, "fText(0)")->text(), "{file title}");
            EXPECT_FALSE(enabled(f, "fText(0)"));
            EXPECT_FALSE(keep->isEnabled());
            EXPECT_EQ(title->text(), "{multiple files}");
            EXPECT_FALSE(title->isEnabled());
        }
        // A tag option enables its input.
        auto* opt1 = child<QCheckBox>(f, "opt(1)");
        opt1->click();
        EXPECT_TRUE(enabled(f, "fText(1)"));
        child<QCheckBox>(f, "opt(4)")->click();
        EXPECT_TRUE(enabled(f, "cmbGenre"));
        // WAV: every tag option off and disabled, and no encoder settings; back to MP3 they return.
        child<QComboBox>(f, "fType")->setCurrentIndex(2);
        for (int i = 0; i < 5; ++i) {
            EXPECT_FALSE(enabled(f, QStringLiteral("opt(%1)").arg(i)));
            EXPECT_FALSE(child<QCheckBox>(f, QStringLiteral("opt(%1)").arg(i))->isChecked());
        }
        EXPECT_FALSE(enabled(f, "fText(1)"));
        EXPECT_FALSE(enabled(f, "cmbGenre"));
        EXPECT_FALSE(enabled(f, "encSetBut"));
        child<QComboBox>(f, "fType")->setCurrentIndex(0);
        // opt(0) comes back only for a single file, matching its state before WAV was chosen.
        EXPECT_EQ(opt0->isEnabled(), files == 1);
        for (int i = 1; i < 5; ++i)
            EXPECT_TRUE(enabled(f, QStringLiteral("opt(%1)").arg(i)));
        EXPECT_TRUE(enabled(f, "encSetBut"));
    }
}

TEST(FrmConvert, DeleteOptionNeedsAnotherFolderOrName) {
    TempHome home;
    tn::test::writeFile(home.file("a.mp3"), "x");
    AppSettings settings;
    frmConvert f(nullptr, settings);
    f.AddFile(home.file("a.mp3"));
    f.show();
    auto* del = child<QCheckBox>(f, "chk6");
    auto* folder = child<QCheckBox>(f, "chk1");
    auto* keep = child<QCheckBox>(f, "chk2");
    EXPECT_FALSE(del->isEnabled());
    // Each step: the boxes to set, then whether "Delete original files" is enabled and checked; the user
    // checks it whenever it is enabled.
    const struct {
        bool folder, keep, enabled, checked;
    } steps[] = {{false, true, true, false}, {true, true, false, false}, {true, false, true, false},
                 {false, false, true, true}, {true, true, false, false}};
    // Starting from both boxes checked, which disables the option, a different folder or a
    // different name each enables it. Returning to the same folder and name disables and unchecks
    // it. Enabling it again does not restore an earlier check: step 3 finds it unchecked after
    // step 2 cleared it, while step 4 keeps the check made in step 3.
    for (const auto& c : steps) {
        if (folder->isChecked() != c.folder)
            folder->click();
        if (keep->isChecked() != c.keep)
            keep->click();
        EXPECT_EQ(del->isEnabled(), c.enabled) << c.folder << c.keep;
        EXPECT_EQ(del->isChecked(), c.checked) << c.folder << c.keep;
        if (c.enabled && !del->isChecked())
            del->click();
    }
    // Browse puts the chosen folder in the box with a final "/".
    Messages m;
    // A second window with the fake prompts, so Browse takes its folder from browseFolder instead
    // of a real dialog; it needs no queued file for this.
    frmConvert g(nullptr, settings, nullptr, nullptr, m.prompts());
    g.show();
    child<QCheckBox>(g, "chk1")->click();
    child<QPushButton>(g, "browseBUT")->click();
    EXPECT_EQ(child<QLineEdit>(g, "fPath")->text(), "/tmp/music/");
}

TEST(FrmConvert, NextChecksNameAndFolderAndCancelClosesQuietly) {
    TempHome home;
    tn::test::writeFile(home.file("a.wav"), "x");
    AppSettings settings;
    const struct {
        const char* title;     // typed into "Save as"; nullptr keeps the file's title
        const char* folder;    // typed into "Save to"; nullptr keeps the source folder
        const char* message;
    } cases[] = {
        {"bad:name", nullptr, "Save As: Invalid filename."},
        {"sub/name", nullptr, "Save As: Invalid filename."},
        {nullptr, "", "Save To: Invalid target folder."},
        {nullptr, "relative/folder", "Save To: Invalid target folder."},
    };
    // Each case uses a new window, so one case's edits do not carry over, and the joined messages
    // must equal exactly one expected text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Messages m;
        frmConvert f(nullptr, settings, nullptr, nullptr, m.prompts());
        f.AddFile(home.file("a.wav"));
        f.show();
        if (c.title) {
            child<QCheckBox>(f, "chk2")->click();
            child<QLineEdit>(f, "fTitle")->setText(QString::fromLatin1(c.title));
        }
        if (c.folder) {
            child<QCheckBox>(f, "chk1")->click();
            child<QLineEdit>(f, "fPath")->setText(QString::fromLatin1(c.folder));
        }
        child<QPushButton>(f, "nextBUT")->click();
        EXPECT_EQ(m.seen.join(u'|').toStdString(), c.message) << child<QLineEdit>(f, "fTitle")->text().toStdString();
        // A refused Next leaves the options page (Frame1) up and Next usable, so the user can
        // correct the entry.
        EXPECT_TRUE(enabled(f, "nextBUT"));
        EXPECT_TRUE(child<QWidget>(f, "Frame1")->isVisible());
    }
    // Cancel on the options page, before any run, hides the window without asking and marks no
    // library change.
    Messages m;
    frmConvert f(nullptr, settings, nullptr, nullptr, m.prompts());
    f.AddFile(home.file("a.wav"));
    f.show();
    child<QPushButton>(f, "cancelBUT")->click();
    EXPECT_TRUE(f.isHidden());
    EXPECT_TRUE(m.seen.isEmpty());
    EXPECT_FALSE(f.LibraryChanged);
}

TEST(FrmConvert, ARunThroughTheWindowFillsTheLibrary) {
    TempHome home;
    tn::medialib::NFMediaLibrary lib;
    lib.setDatabase(tn::test::copyTemplate(home));
    ASSERT_TRUE(lib.Ready());
    QDir().mkpath(home.file("in"));
    const QString wav = tn::test::makeSource(home.file("in/tone.wav"), 1.0);
    const QString broken = home.file("in/broken.wma");
    // 5000 bytes of 'x' under a .wma name: it is queued like any existing file and fails when the
    // run reaches it.
    tn::test::writeFile(broken, QByteArray(5000, 'x'));
    AppSettings settings;
    Messages m;
    const auto mui = english();
    frmConvert f(&lib, settings, &mui, nullptr, m.prompts());
    f.AddFile(wav);
    f.AddFile(broken);
    f.show();
    // Only the artist option is chosen, so the result must carry that one tag; mutagenTags below
    // expects the other five lines empty.
    child<QCheckBox>(f, "opt(1)")->click();
    child<QLineEdit>(f, "fText(1)")->setText("Only Artist");
    child<QCheckBox>(f, "chk1")->click();
    // newfolder does not exist yet; the run is expected to create it and leave only tone.mp3 in
    // it.
    child<QLineEdit>(f, "fPath")->setText(home.file("newfolder"));
    child<QPushButton>(f, "nextBUT")->click();
    // Right after Next the progress page (Frame2) shows and Next is off. The window hides itself
    // once the run and its closing messages are done, up to 240 s later.
    EXPECT_FALSE(enabled(f, "nextBUT"));
    EXPECT_TRUE(child<QWidget>(f, "Frame2")->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.isHidden(); }, 240000));

    const QString target = home.file("newfolder/tone.mp3");
    // One error question for broken.wma, then the summary counting 1 of 2 failed; the next check
    // pins the composed reason to its English wording.
    EXPECT_EQ(m.seen, QStringList({"Error: The current conversion was not completed successfully.\n\n" +
                                       mui.Text(7150, {QStringLiteral("broken.wma"), mui.Text(7152, {QStringLiteral("WMA")})}),
                                   "Results: Conversion completed with errors: 1 of 2 files failed."}));
    EXPECT_EQ(mui.Text(7150, {QStringLiteral("broken.wma"), mui.Text(7152, {QStringLiteral("WMA")})}),
              QStringLiteral("broken.wma was not converted: it holds no WMA audio that can be decoded."));
    auto* list = child<QTreeWidget>(f, "llist");
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "tone.wav");
    EXPECT_EQ(list->topLevelItem(0)->text(1), "tone.mp3");
    // Column 1 shows the result's name, while its UserRole data holds the full target path.
    EXPECT_EQ(list->topLevelItem(0)->data(1, Qt::UserRole).toString(), target);
    EXPECT_EQ(list->topLevelItem(0)->text(2), "completed");
    // A completed row's status is drawn in grey 64,64,64, and a failed row's name column in red.
    EXPECT_EQ(list->topLevelItem(0)->foreground(2).color(), QColor(64, 64, 64));
    // The row keeps why, beside its file's name, after the question is gone.
    EXPECT_EQ(list->topLevelItem(1)->text(2), "failed: it holds no WMA audio that can be decoded");
    EXPECT_EQ(list->topLevelItem(1)->foreground(0).color(), QColor(255, 0, 0));
    EXPECT_TRUE(f.LibraryChanged);
    // The result was added to the library under its full path, with the artist typed in the
    // window.
    EXPECT_EQ(lib.Item(target).File_.Path, target);
    EXPECT_EQ(lib.Item(target).Id3_.Artist, "Only Artist");
    EXPECT_EQ(tn::test::mutagenTags(target), QStringList({"", "Only Artist", "", "", "", ""}));
    EXPECT_EQ(QDir(home.file("newfolder")).entryList(QDir::Files | QDir::Hidden), QStringList{"tone.mp3"});
}

// A file already bears the target's name: it is left alone, and the row says why its file was not converted
// after the question is gone.
TEST(FrmConvert, ATakenNameIsNamedOnItsRow) {
    TempHome home;
    QDir().mkpath(home.file("in"));
    const QString wav = tn::test::makeSource(home.file("in/tone.wav"), 1.0);
    // A plain file with the target's name in out; its content must survive the run unchanged.
    tn::test::writeFile(home.file("out/tone.mp3"), "someone's file");
    AppSettings settings;
    Messages m;
    const auto mui = english();
    frmConvert f(nullptr, settings, &mui, nullptr, m.prompts());
    f.AddFile(wav);
    f.show();
    QTest::mouseClick(child<QCheckBox>(f, "chk1"), Qt::LeftButton);
    child<QLineEdit>(f, "fPath")->setText(home.file("out"));
    QTest::mouseClick(child<QPushButton>(f, "nextBUT"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.isHidden(); }, 240000));
    // The reason names the source file and ends in a full stop. The row's status below has
    // "failed: " and the bare reason, and the tooltip holds the whole sentence.
    const QString reason = QStringLiteral("tone.wav was not converted: a file of this name is in the folder already.");
    EXPECT_EQ(m.seen, QStringList({"Error: The current conversion was not completed successfully.\n\n" + reason,
                                   "Results: Conversion completed with errors: 1 of 1 files failed."}));
    auto* list = child<QTreeWidget>(f, "llist");
    EXPECT_EQ(list->topLevelItem(0)->text(2), "failed: a file of this name is in the folder already");
    EXPECT_EQ(list->topLevelItem(0)->toolTip(2), reason);
    EXPECT_EQ(tn::test::readFile(home.file("out/tone.mp3")), "someone's file");
}

// "Save to" a folder this program cannot write in: the question after the failed file says so, with the
// system's reason, and the row's status tells it too; nothing joins the library.
TEST(FrmConvert, AFolderThatCannotBeWrittenIsNamed) {
    TempHome home;
    tn::medialib::NFMediaLibrary lib;
    lib.setDatabase(tn::test::copyTemplate(home));
    ASSERT_TRUE(lib.Ready());
    QDir().mkpath(home.file("in"));
    const QString wav = tn::test::makeSource(home.file("in/tone.wav"), 1.0);
    const QString locked = home.file("locked");
    QDir().mkpath(locked);
    // makeUnwritable returns a non-empty explanation when it cannot lock the folder, and the test
    // is then skipped rather than failed.
    if (const QString why = tn::test::makeUnwritable(locked); !why.isEmpty())
        GTEST_SKIP() << "a folder cannot be made read-only here: " << why.toStdString();
    // Restores write access on every exit path after this line, so TempHome can remove the folder.
    const auto restore = qScopeGuard([&] { tn::test::restoreWritable(locked); });
    // The system's own refusal text, expected verbatim inside the parentheses of the reason.
    const QString refusal = tn::test::refusalToWrite(locked);
    ASSERT_FALSE(refusal.isEmpty());
    AppSettings settings;
    Messages m;
    const auto mui = english();
    frmConvert f(&lib, settings, &mui, nullptr, m.prompts());
    f.AddFile(wav);
    f.show();
    QTest::mouseClick(child<QCheckBox>(f, "chk1"), Qt::LeftButton);
    child<QLineEdit>(f, "fPath")->setText(locked);
    QTest::mouseClick(child<QPushButton>(f, "nextBUT"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.isHidden(); }, 240000));
    const QString reason = QStringLiteral("tone.wav was not converted: the target folder cannot be written (%1).").arg(refusal);
    EXPECT_EQ(m.seen, QStringList({"Error: The current conversion was not completed successfully.\n\n" + reason,
                                   "Results: Conversion completed with errors: 1 of 1 files failed."}));
    auto* list = child<QTreeWidget>(f, "llist");
    EXPECT_EQ(list->topLevelItem(0)->text(2), QStringLiteral("failed: the target folder cannot be written (%1)").arg(refusal));
    EXPECT_EQ(list->topLevelItem(0)->toolTip(2), reason);
    EXPECT_FALSE(f.LibraryChanged);
    // Nothing may be left in the locked folder, hidden files included.
    EXPECT_EQ(QDir(locked).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

TEST(FrmConvert, CancelAsksAndStopsTheRun) {
    TempHome home;
    // A 120 s source keeps the encoder busy long enough for Cancel to land while the row says
    // "encoding".
    const QString wav = tn::test::makeSource(home.file("long.wav"), 120.0);
    AppSettings settings;
    // With No, the run goes on and Cancel stays usable until closing the window ends the run; with
    // Yes, Cancel turns off at once. Both paths must end with the same "Canceled" message and no
    // long.wma.
    for (auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        SCOPED_TRACE(answer == QMessageBox::Yes ? "yes" : "no");
        Messages m;
        m.answers[QStringLiteral("Cancel")] = answer;
        frmConvert f(nullptr, settings, nullptr, nullptr, m.prompts());
        f.AddFile(wav);
        f.show();
        // Index 1 is WMA, so the result would be long.wma beside the source, since chk1 stays
        // checked.
        child<QComboBox>(f, "fType")->setCurrentIndex(1);
        child<QPushButton>(f, "nextBUT")->click();
        auto* list = child<QTreeWidget>(f, "llist");
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->topLevelItem(0)->text(2) == "encoding"; }, 60000));
        child<QPushButton>(f, "cancelBUT")->click();
        if (answer == QMessageBox::No) {
            EXPECT_TRUE(enabled(f, "cancelBUT"));
            f.close(); // closing the window counts as a confirmed cancel
        } else {
            EXPECT_FALSE(enabled(f, "cancelBUT"));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.isHidden(); }, 60000));
        EXPECT_EQ(m.seen.last(), "Canceled: Conversion canceled.");
        EXPECT_EQ(list->topLevelItem(0)->text(2), "canceled");
        EXPECT_FALSE(QFile::exists(home.file("long.wma")));
        EXPECT_FALSE(f.LibraryChanged);
    }
}

// A source whose track is stored as "track/total" gives its result the track number, both ways.
TEST(FrmConvert, TrackOfTotalGivesTheResultItsNumber) {
    const struct {
        const char* source;
        const char* sourceKey; // the tag holding the track
        const char* track;
        int output; // fType: 0 MP3, 1 WMA
        const char* result;
    } cases[] = {{"a.wma", "WM/TrackNumber", "2/8", 0, "a.mp3"}, {"b.mp3", "TRCK", "3/12", 1, "b.wma"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        // A new home and library for each case, so the two conversions share nothing.
        TempHome home;
        tn::medialib::NFMediaLibrary lib;
        lib.setDatabase(tn::test::copyTemplate(home));
        ASSERT_TRUE(lib.Ready());
        QDir().mkpath(home.file("in"));
        const QString source = tn::test::makeSource(home.file(QStringLiteral("in/") + QLatin1String(c.source)), 1.0);
        // Overwrites the track tag that makeSource wrote, using argv[2] as the key and argv[3] as
        // the value: an ID3 TRCK frame for MP3, or the named ASF attribute for WMA.
        tn::test::python(QStringLiteral(R"(
import sys, mutagen
from mutagen.id3 import ID3, TRCK
if sys.argv[2] == 'TRCK':
    t = ID3(sys.argv[1]); t.add(TRCK(encoding=3, text=sys.argv[3])); t.save()
else:
    f = mutagen.File(sys.argv[1]); f[sys.argv[2]] = [sys.argv[3]]; f.save()
)"),
                         {source, QLatin1String(c.sourceKey), QLatin1String(c.track)});
        AppSettings settings;
        Messages m;
        frmConvert f(&lib, settings, nullptr, nullptr, m.prompts());
        f.AddFile(source);
        f.show();
        child<QComboBox>(f, "fType")->setCurrentIndex(c.output);
        QTest::mouseClick(child<QPushButton>(f, "nextBUT"), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.isHidden(); }, 240000));
        // No folder is chosen, so the result lands in in/ beside the source.
        const QString result = home.file(QStringLiteral("in/") + QLatin1String(c.result));
        ASSERT_TRUE(QFileInfo::exists(result)) << m.seen.join(u'\n').toStdString();
        const QStringList tags = tn::test::mutagenTags(result);
        EXPECT_EQ(tags.value(4), QString::fromLatin1(c.track).section(u'/', 0, 0));
        // The title written by makeSource must carry over too.
        EXPECT_EQ(tags.value(0), QStringLiteral("Song Title"));
    }
}

// Two files under way when Cancel is confirmed: both rows say "canceled" (neither goes back to "ready"), and the
// overall bar stays where the cancel found it. The status words and the messages are the loaded language's.
TEST(FrmConvert, CancellingTwoFilesUnderWayCancelsBothInTheUsersLanguage) {
    TempHome home;
    const QString lang = home.file("Lang");
    QDir().mkpath(lang);
    tn::lang::test::Entries entries;
    const char* english[] = {"ready", "decoding", "encoding", "completed", "failed", "canceled", "Save As",
                             "Invalid filename.", "Save To", "Invalid target folder.", "Cancel",
                             "Cancel conversion process?", "Error",
                             "The current conversion was not completed successfully.", "Canceled",
                             "Conversion canceled.", "Success", "Conversion completed.", "Results",
                             "Conversion completed with errors: %1 of %2 files failed.", "Select output folder"};
    // Maps ids 7230 to 7250 to the 21 words above with "T-" in front, so id 7232, the third, reads
    // "T-encoding" as the assertion checks.
    for (int i = 0; i < 21; ++i)
        entries << qMakePair(QStringLiteral("$%1").arg(7230 + i), QStringLiteral("T-") + QLatin1String(english[i]));
    tn::lang::test::writeLang(lang + "/test.lng", 1031, QStringLiteral("Test"), entries);
    tn::lang::clsMUI mui;
    mui.setLangFolder(lang);
    mui.setLCID(1031);
    ASSERT_EQ(mui.Text(7232), QStringLiteral("T-encoding"));

    const QString a = tn::test::makeSource(home.file("a.wav"), 120.0);
    const QString b = tn::test::makeSource(home.file("b.wav"), 120.0);
    AppSettings settings;
    Messages m;
    // The answer is keyed by the translated title, so Yes only applies if the question uses the
    // loaded language.
    m.answers[QStringLiteral("T-Cancel")] = QMessageBox::Yes;
    frmConvert f(nullptr, settings, &mui, nullptr, m.prompts());
    // Two files at a time, so both rows reach "T-encoding" together before Cancel.
    f.setParallel(2);
    f.AddFile(a);
    f.AddFile(b);
    f.show();
    child<QComboBox>(f, "fType")->setCurrentIndex(1);
    QTest::mouseClick(child<QPushButton>(f, "nextBUT"), Qt::LeftButton);
    auto* list = child<QTreeWidget>(f, "llist");
    auto* overall = child<tn::controls::OvProgressBar>(f, "pb2");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return list->topLevelItem(0)->text(2) == "T-encoding" && list->topLevelItem(1)->text(2) == "T-encoding"; },
        60000));
    int atCancel = -1;
    // Takes the overall bar's value when the first question, the cancel question, is put; later
    // questions do not overwrite it.
    m.onAsk = [&] {
        if (atCancel < 0)
            atCancel = overall->Value();
    };
    QTest::mouseClick(child<QPushButton>(f, "cancelBUT"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.isHidden(); }, 60000));
    EXPECT_EQ(m.seen, QStringList({"T-Cancel: T-Cancel conversion process?", "T-Canceled: T-Conversion canceled."}));
    EXPECT_EQ(list->topLevelItem(0)->text(2), "T-canceled");
    EXPECT_EQ(list->topLevelItem(1)->text(2), "T-canceled");
    EXPECT_EQ(list->topLevelItem(1)->foreground(0).color(), QColor(255, 0, 0));
    // Cancel came before the end, so the bar was below 100, and it must not move after that, even
    // when both rows turn to canceled.
    EXPECT_LT(atCancel, 100);
    EXPECT_EQ(overall->Value(), atCancel);
    EXPECT_EQ(QDir(home.path()).entryList({"*.wma"}, QDir::Files | QDir::Hidden), QStringList());
}

// A file whose decode fails: when the question about it comes, the current file's bar is back (the "Please
// wait" text under it is covered), and after the run the overall bar stands at 100, the failed file's skipped
// step counted as done.
TEST(FrmConvert, AFailedDecodeLeavesNoWaitingTextAndAFullBar) {
    TempHome home;
    const QString broken = home.file("broken.mp3");
    // 20000 bytes of 'x' named .mp3, so its decode fails.
    tn::test::writeFile(broken, QByteArray(20000, 'x'));
    const QString wav = tn::test::makeSource(home.file("tone.wav"), 1.0);
    AppSettings settings;
    Messages m;
    const auto mui = english();
    frmConvert f(nullptr, settings, &mui, nullptr, m.prompts());
    // One file at a time, so the broken file, added first, fails before tone.wav starts.
    f.setParallel(1);
    f.AddFile(broken);
    f.AddFile(wav);
    f.show();
    // Into another folder: the MP3 source is decoded first.
    QTest::mouseClick(child<QCheckBox>(f, "chk1"), Qt::LeftButton);
    child<QLineEdit>(f, "fPath")->setText(home.file("out"));
    auto* current = child<QWidget>(f, "pb1");
    auto* overall = child<tn::controls::OvProgressBar>(f, "pb2");
    bool barShownAtQuestion = false;
    // seen already holds the error question when this runs, so size 1 means the first question.
    m.onAsk = [&] {
        if (m.seen.size() == 1)
            barShownAtQuestion = current->isVisible();
    };
    QTest::mouseClick(child<QPushButton>(f, "nextBUT"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.isHidden(); }, 240000));
    ASSERT_EQ(m.seen.size(), 2);
    EXPECT_EQ(m.seen[0], "Error: The current conversion was not completed successfully.\n\n" +
                             mui.Text(7150, {QStringLiteral("broken.mp3"), mui.Text(7152, {QStringLiteral("MP3")})}));
    EXPECT_TRUE(barShownAtQuestion);
    // The window is hidden by now, so isVisibleTo checks the bar against the window rather than
    // the screen.
    EXPECT_TRUE(current->isVisibleTo(&f));
    EXPECT_EQ(overall->Value(), 100);
    auto* list = child<QTreeWidget>(f, "llist");
    // The good file still converts after the failure.
    EXPECT_EQ(list->topLevelItem(1)->text(2), "completed");
}
