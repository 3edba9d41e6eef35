// The main window driven as a user drives it: mouse clicks and keys on its real widgets, so that the wiring,
// the focus and the order of events are what is tested. What an edit changed is read back from the library
// with the stock sqlite3 tool and from the files with mutagen.
#include "desktop/libdialogs/ListTreeConfig.h"
#include "desktop/main/DeskEngine.h"
#include "desktop/main/FileListModel.h"
#include "desktop/main/FileListView.h"
#include "desktop/libdialogs/tests/OtherProgram.h"
#include "desktop/main/tests/DeskFixture.h"
#include "desktop/services/ConfigForm.h"
#include "microplayer/uPlayer.h"
#include "utility/controls/OvButton.h"
#include "utility/controls/OvCheckBox.h"

#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

using tn::desktop::AlbumKey;
using tn::desktop::mainForm;

namespace {

// An engine whose news the test gives.
class NewsEngine : public tn::desktop::DeskEngine {
public:
    bool Connect() override { return true; }
};

struct WindowDriveTest : ::testing::Test, tn::test::DeskFixture {
    // The artist tag of each file as mutagen reads it, "name=artist" joined by ",".
    QString fileArtists(const QStringList& names) {
        QStringList paths;
        for (const QString& n : names)
            paths << home.file(QStringLiteral("music/") + n);
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"),
                QStringList{QStringLiteral("-c"),
                            QStringLiteral("import sys, os, mutagen\n"
                                           "print(','.join(os.path.basename(f) + '=' + str(mutagen.File(f)['TPE1']) "
                                           "for f in sys.argv[1:]))")} +
                    paths);
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    QString selectedKey() { return mainForm::nodeKey(form->tv1()->currentItem()); }
    QStringList listedPaths() {
        QStringList out;
        for (int r = 0; r < form->fileListModel()->rowCount(); ++r)
            out << QFileInfo(form->fileListModel()->path(r)).fileName();
        out.sort();
        return out;
    }
    // The in-place editor the tree opened.
    QLineEdit* labelEditor() {
        QLineEdit* editor = nullptr;
        for (QLineEdit* e : form->tv1()->findChildren<QLineEdit*>())
            if (e->isVisible())
                editor = e;
        return editor;
    }
    void typeLabel(const QString& text) {
        QLineEdit* editor = labelEditor();
        ASSERT_NE(editor, nullptr) << "no label editor open";
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, text);
    }
    void waitBuilds(int before) { QTRY_VERIFY_WITH_TIMEOUT(form->treeBuilds() > before, 10000); }
};

} // namespace

// F2 on an artist, a new name typed, and a click on another artist: the edit is the edited artist's; the
// clicked one and its files keep their name. A new virtual folder named the same way keeps its own name.
TEST_F(WindowDriveTest, ALabelEditLeftByClickingAnotherNodeRenamesTheEditedNode) {
    mp3(QStringLiteral("a.mp3"), QStringLiteral("Alpha"), QStringLiteral("One"));
    mp3(QStringLiteral("b.mp3"), QStringLiteral("Beta"), QStringLiteral("Two"));
    mp3(QStringLiteral("c.mp3"), QStringLiteral("Gamma"), QStringLiteral("Three"));
    ASSERT_TRUE(db.run(QStringLiteral("INSERT INTO VFOLDERS (DESCRIPT) VALUES ('Trip')")).ok());
    ASSERT_TRUE(start());
    showActive();

    clickNode(QStringLiteral("_artAlpha"));
    ASSERT_EQ(selectedKey(), QStringLiteral("_artAlpha"));
    QTest::keyClick(form->tv1(), Qt::Key_F2);
    typeLabel(QStringLiteral("Zeta"));
    int builds = form->treeBuilds();
    clickNode(QStringLiteral("_artBeta"));
    waitBuilds(builds);
    EXPECT_EQ(column("SELECT group_concat(FILENAME || '=' || MD_ARTIST, ',') FROM "
                     "(SELECT * FROM FILES ORDER BY FILENAME)"),
              QStringLiteral("a.mp3=Zeta,b.mp3=Beta,c.mp3=Gamma"));
    EXPECT_EQ(fileArtists({QStringLiteral("a.mp3"), QStringLiteral("b.mp3"), QStringLiteral("c.mp3")}),
              QStringLiteral("a.mp3=Zeta,b.mp3=Beta,c.mp3=Gamma"));
    EXPECT_NE(node(QStringLiteral("_artBeta")), nullptr);
    EXPECT_EQ(node(QStringLiteral("_artAlpha")), nullptr);
    // The renamed node is shown, and the list with it.
    EXPECT_EQ(selectedKey(), QStringLiteral("_artZeta"));
    EXPECT_EQ(listedPaths(), QStringList{QStringLiteral("a.mp3")});

    // An edit whose node went before it ended (a rebuild without it) is dropped.
    clickNode(QStringLiteral("_artGamma"));
    QTest::keyClick(form->tv1(), Qt::Key_F2);
    typeLabel(QStringLiteral("Omega"));
    ASSERT_TRUE(db.run(QStringLiteral("UPDATE FILES SET MD_ARTIST = 'Delta' WHERE FILENAME = 'c.mp3'")).ok());
    builds = form->treeBuilds();
    form->requestTreeBuild(tn::desktop::TS_LIBRARY);
    waitBuilds(builds);
    clickNode(QStringLiteral("_artBeta"));
    QTest::qWait(100);
    QCoreApplication::processEvents();
    EXPECT_EQ(column("SELECT group_concat(MD_ARTIST, ',') FROM (SELECT * FROM FILES ORDER BY FILENAME)"),
              QStringLiteral("Zeta,Beta,Delta"));
    EXPECT_EQ(fileArtists({QStringLiteral("b.mp3"), QStringLiteral("c.mp3")}),
              QStringLiteral("b.mp3=Beta,c.mp3=Gamma"));

    // New under My Virtual Folders from the tree's popup, named, then left by clicking another folder.
    clickNode(QStringLiteral("_mfr"), Qt::RightButton);
    clickMenuEntry(QStringLiteral("popAction(0)"));
    QTRY_VERIFY_WITH_TIMEOUT(labelEditor() != nullptr, 5000);
    typeLabel(QStringLiteral("Party"));
    clickNode(QStringLiteral("_mvf1"));
    QTRY_COMPARE_WITH_TIMEOUT(column("SELECT group_concat(DESCRIPT, ',') FROM (SELECT * FROM VFOLDERS ORDER BY ID)"),
                              QStringLiteral("Trip,Party"), 5000);
    EXPECT_EQ(node(QStringLiteral("_mvf1"))->text(0), QStringLiteral("Trip"));
    EXPECT_EQ(node(QStringLiteral("_mvf2"))->text(0), QStringLiteral("Party"));
}

// A rename typed in the tree whose files refuse it (marked read-only) names each file it could not write,
// and the tree keeps showing the node whose files the list shows: the old one while it holds such files.
TEST_F(WindowDriveTest, ARenameThatCannotWriteNamesTheFilesAndTheTreeShowsWhatTheListShows) {
    mp3(QStringLiteral("a.mp3"), QStringLiteral("Alpha"), QStringLiteral("One"));
    mp3(QStringLiteral("b.mp3"), QStringLiteral("Alpha"), QStringLiteral("Two"));
    mp3(QStringLiteral("c.mp3"), QStringLiteral("Beta"), QStringLiteral("Three"));
    mp3(QStringLiteral("d.mp3"), QStringLiteral("Beta"), QStringLiteral("Three"));
    const QString a = home.file(QStringLiteral("music/a.mp3")), b = home.file(QStringLiteral("music/b.mp3"));
    const QString d = home.file(QStringLiteral("music/d.mp3"));
    for (const QString& f : {a, b, d})
        ASSERT_TRUE(QFile::setPermissions(f, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    ASSERT_TRUE(start());
    showActive();
    const auto rename = [this](const QString& key, const QString& to) {
        clickNode(key);
        ASSERT_EQ(selectedKey(), key);
        QTest::keyClick(form->tv1(), Qt::Key_F2);
        typeLabel(to);
        const int builds = form->treeBuilds();
        QTest::keyClick(labelEditor(), Qt::Key_Return);
        waitBuilds(builds);
        QCoreApplication::processEvents();
    };

    struct Case {
        QString key, to;
        QStringList unwritten; // the files the report names
        QString shown;         // the node selected afterwards
        QStringList listed;
        QString artists; // file=artist, in the rows and in the files (mutagen)
    } cases[] = {
        // every file of the artist refuses: nothing changes, and the artist stays shown
        {QStringLiteral("_artAlpha"),
         QStringLiteral("Gamma"),
         {a, b},
         QStringLiteral("_artAlpha"),
         {QStringLiteral("a.mp3"), QStringLiteral("b.mp3")},
         QStringLiteral("a.mp3=Alpha,b.mp3=Alpha")},
        // one of two: the written one moves, the node shown is the one left with the refused file
        {AlbumKey(QStringLiteral("Beta"), QStringLiteral("Three")),
         QStringLiteral("Four"),
         {d},
         AlbumKey(QStringLiteral("Beta"), QStringLiteral("Three")),
         {QStringLiteral("d.mp3")},
         QStringLiteral("c.mp3=Beta,d.mp3=Beta")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.to));
        messages.clear();
        rename(c.key, c.to);
        ASSERT_EQ(messages.size(), 1) << qPrintable(messages.join(u'\n'));
        EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Rename|"))) << qPrintable(messages[0]);
        const QStringList lines = messages[0].split(u'\n');
        for (const QString& f : c.unwritten)
            EXPECT_TRUE(lines.contains(
                f + QStringLiteral(": the file is marked read-only")))
                << qPrintable(messages[0]);
        EXPECT_EQ(lines.size(), 1 + c.unwritten.size()) << qPrintable(messages[0]);
        EXPECT_EQ(selectedKey(), c.shown);
        EXPECT_EQ(listedPaths(), c.listed);
    }
    EXPECT_EQ(column("SELECT group_concat(FILENAME || '=' || MD_ARTIST || '/' || MD_ALBUM, ',') FROM "
                     "(SELECT * FROM FILES ORDER BY FILENAME)"),
              QStringLiteral("a.mp3=Alpha/One,b.mp3=Alpha/Two,c.mp3=Beta/Four,d.mp3=Beta/Three"));
    EXPECT_EQ(fileArtists({QStringLiteral("a.mp3"), QStringLiteral("b.mp3")}),
              QStringLiteral("a.mp3=Alpha,b.mp3=Alpha"));
    EXPECT_NE(node(AlbumKey(QStringLiteral("Beta"), QStringLiteral("Four"))), nullptr);
}

// Arrow keys move through the tree and the list and the status follow; the tree popup's Send To works on the
// node it was opened on, whichever node the list showed before.
TEST_F(WindowDriveTest, KeyboardMovesInTheTreeShowTheNodeAndTreeActionsUseIt) {
    row(QStringLiteral("Alpha"), QStringLiteral("One"), QStringLiteral("/m/a1.mp3"));
    row(QStringLiteral("Alpha"), QStringLiteral("Two"), QStringLiteral("/m/a2.mp3"));
    row(QStringLiteral("Beta"), QStringLiteral("Three"), QStringLiteral("/m/b.mp3"));
    ASSERT_TRUE(start());
    showActive();

    clickNode(QStringLiteral("_artAlpha"));
    EXPECT_EQ(listedPaths(), (QStringList{QStringLiteral("a1.mp3"), QStringLiteral("a2.mp3")}));
    QTest::keyClick(form->tv1(), Qt::Key_Down); // the next artist: Alpha is closed
    EXPECT_EQ(selectedKey(), QStringLiteral("_artBeta"));
    EXPECT_EQ(listedPaths(), QStringList{QStringLiteral("b.mp3")});
    EXPECT_EQ(form->statusText(3), QStringLiteral("Beta (artist)"));
    QTest::keyClick(form->tv1(), Qt::Key_Up);
    QTest::keyClick(form->tv1(), Qt::Key_Right); // opens Alpha
    QTest::keyClick(form->tv1(), Qt::Key_Down);
    EXPECT_EQ(selectedKey(), AlbumKey(QStringLiteral("Alpha"), QStringLiteral("One")));
    EXPECT_EQ(listedPaths(), QStringList{QStringLiteral("a1.mp3")});
    EXPECT_EQ(form->statusText(3), QStringLiteral("Alpha, One"));

    // A right click selects Beta without showing it; Send To then lists and selects Beta's files.
    clickNode(QStringLiteral("_artBeta"), Qt::RightButton);
    EXPECT_EQ(listedPaths(), QStringList{QStringLiteral("a1.mp3")});
    clickMenuEntry(QStringLiteral("popAction(6)"));
    EXPECT_EQ(listedPaths(), QStringList{QStringLiteral("b.mp3")});
    EXPECT_EQ(form->selectedRows(), QList<int>{0});
}

// A rebuild after the library changed (a refresh or a conversion) keeps the selected node, its open
// ancestors and the list on it.
TEST_F(WindowDriveTest, ARebuildKeepsTheSelectedNodeOpenAndShown) {
    row(QStringLiteral("Alpha"), QStringLiteral("One"), QStringLiteral("/m/a1.mp3"));
    row(QStringLiteral("Alpha"), QStringLiteral("Two"), QStringLiteral("/m/a2.mp3"));
    row(QStringLiteral("Beta"), QStringLiteral("Three"), QStringLiteral("/m/b.mp3"));
    auto* engine = new NewsEngine;
    ASSERT_TRUE(start({}, engine));
    showActive();
    clickNode(QStringLiteral("_artAlpha"));
    QTest::keyClick(form->tv1(), Qt::Key_Right);
    QTest::keyClick(form->tv1(), Qt::Key_Down);
    QTest::keyClick(form->tv1(), Qt::Key_Down);
    const QString two = AlbumKey(QStringLiteral("Alpha"), QStringLiteral("Two"));
    ASSERT_EQ(selectedKey(), two);

    // the engine's refresh added a file
    row(QStringLiteral("Alpha"), QStringLiteral("Two"), QStringLiteral("/m/a3.mp3"));
    int builds = form->treeBuilds();
    Q_EMIT engine->IndexCompleted(1, 1, 0, 0);
    waitBuilds(builds);
    QCoreApplication::processEvents();
    EXPECT_EQ(selectedKey(), two);
    EXPECT_TRUE(node(QStringLiteral("_artAlpha"))->isExpanded());
    EXPECT_EQ(listedPaths(), (QStringList{QStringLiteral("a2.mp3"), QStringLiteral("a3.mp3")}));

    // a conversion that added files to the library builds the whole tree
    form->setConverter([this](QWidget*, const QStringList&) {
        row(QStringLiteral("Alpha"), QStringLiteral("Two"), QStringLiteral("/m/a4.wav"));
        return true;
    });
    form->llist()->selectAll();
    builds = form->treeBuilds();
    form->mConvert_Click();
    waitBuilds(builds);
    QCoreApplication::processEvents();
    EXPECT_EQ(selectedKey(), two);
    EXPECT_TRUE(node(QStringLiteral("_artAlpha"))->isExpanded());
    EXPECT_EQ(listedPaths(), (QStringList{QStringLiteral("a2.mp3"), QStringLiteral("a3.mp3"), QStringLiteral("a4.wav")}));
    // and the keyboard goes on from there
    QTest::keyClick(form->tv1(), Qt::Key_Up);
    EXPECT_EQ(selectedKey(), AlbumKey(QStringLiteral("Alpha"), QStringLiteral("One")));
}

// Toolbar button 3 and View, List Columns open the column dialog; what it says is what the list shows.
TEST_F(WindowDriveTest, TheColumnDialogChoosesTheListsColumns) {
    row(QStringLiteral("Alpha"), QStringLiteral("One"), QStringLiteral("/m/a1.mp3"));
    ASSERT_TRUE(start());
    showActive();
    clickNode(QStringLiteral("_artAlpha"));
    auto* button = form->findChild<tn::controls::OvButton*>(QStringLiteral("toolbarBut(3)"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(form->menuEntry(QStringLiteral("smView(5)"))->isEnabled());
    const int before = form->llist()->header()->count();
    const bool artistShown = tn::desktop::appSettings().ListColumns[2].Show;

    // Space on the second entry (the artist column) toggles it; OK applies it.
    auto shown = whenModal<tn::desktop::listTreeConfig>([](tn::desktop::listTreeConfig* dialog) {
        QListWidget* list = dialog->List1();
        list->setFocus();
        list->setCurrentRow(1);
        QTest::keyClick(list, Qt::Key_Space);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("okBut")), Qt::LeftButton);
    }, form.get());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(*shown);
    EXPECT_EQ(tn::desktop::appSettings().ListColumns[2].Show, !artistShown);
    EXPECT_EQ(form->llist()->header()->count(), before + (artistShown ? -1 : 1));
    EXPECT_EQ(form->fileListModel()->rowCount(), 1);

    // The menu entry opens it too; Cancel changes nothing.
    shown = whenModal<tn::desktop::listTreeConfig>([](tn::desktop::listTreeConfig* dialog) {
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("cancelBUT")), Qt::LeftButton);
    }, form.get());
    form->menuEntry(QStringLiteral("smView(5)"))->trigger();
    ASSERT_TRUE(*shown);
    EXPECT_EQ(form->llist()->header()->count(), before + (artistShown ? -1 : 1));
}

// The list shows the faded logo behind its rows while List\ShowLogo is on; Preferences takes it away.
TEST_F(WindowDriveTest, TheListShowsTheLogoUntilPreferencesTurnItOff) {
    row(QStringLiteral("Alpha"), QStringLiteral("One"), QStringLiteral("/m/a1.mp3"));
    ASSERT_TRUE(start());
    showActive();
    clickNode(QStringLiteral("_artAlpha"));
    // Pixels of the lower right corner of the list that differ from its plain background.
    const auto logoPixels = [this] {
        QCoreApplication::processEvents();
        const QImage shot = form->llist()->viewport()->grab().toImage();
        const QRgb plain = shot.pixel(2, shot.height() - 2);
        int n = 0;
        for (int y = shot.height() - 110; y < shot.height(); ++y)
            for (int x = qMax(0, shot.width() - 340); x < shot.width(); ++x)
                n += shot.pixel(x, qMax(0, y)) != plain;
        return n;
    };
    EXPECT_GT(logoPixels(), 500);
    const QString folder = tn::test::binaryDir() + QStringLiteral("/screenshots/desktop-main");
    QDir().mkpath(folder);
    EXPECT_TRUE(form->grab().save(folder + QStringLiteral("/mainform-logo.png")));

    auto shown = whenModal<tn::desktop::configForm>([](tn::desktop::configForm* dialog) {
        // box 6 is the logo's
        QTest::mouseClick(dialog->cfg_opt(6), Qt::LeftButton, {}, QPoint(6, dialog->cfg_opt(6)->height() / 2));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("okBut")), Qt::LeftButton);
    }, form.get());
    QTest::mouseClick(form->findChild<tn::controls::OvButton*>(QStringLiteral("toolbarBut(4)")), Qt::LeftButton);
    ASSERT_TRUE(*shown);
    EXPECT_FALSE(tn::desktop::appSettings().ShowLogo);
    EXPECT_EQ(logoPixels(), 0);
}

// The micro player shown by a double-click stays shown at the next start.
TEST_F(WindowDriveTest, ThePlayerShownByADoubleClickIsRemembered) {
    const QString path = emptyFile(QStringLiteral("m/one.mp3"));
    row(QStringLiteral("Alpha"), QStringLiteral("One"), path);
    tn::desktop::WriteAppSetting(QStringLiteral("PlayOptions\\MPVisible"), QStringLiteral("0"));
    tn::desktop::WriteAppSetting(QStringLiteral("PlayOptions\\MPDefaultPlayer"), QStringLiteral("1"));
    ASSERT_TRUE(start());
    showActive();
    ASSERT_TRUE(form->MicroPlayer()->isHidden());
    clickNode(QStringLiteral("_artAlpha"));
    const QRect row0 = form->llist()->visualRect(form->fileListModel()->index(0, 0));
    QTest::mouseClick(form->llist()->viewport(), Qt::LeftButton, {}, row0.center());
    QTest::mouseDClick(form->llist()->viewport(), Qt::LeftButton, {}, row0.center());
    EXPECT_FALSE(form->MicroPlayer()->isHidden());
    EXPECT_TRUE(form->menuEntry(QStringLiteral("smView(7)"))->isChecked());
    form->Shutdown();
    EXPECT_EQ(tn::desktop::ReadAppSetting(QStringLiteral("PlayOptions\\MPVisible"), {}), QStringLiteral("1"));
}

// An F2 rename whose file another program holds waits for it once, briefly, and names it as held while the
// other program still holds it; the other file of the album takes the new name.
TEST_F(WindowDriveTest, ARenameNamesAFileAnotherProgramHoldsAfterAShortWait) {
    mp3(QStringLiteral("a.mp3"), QStringLiteral("Alpha"), QStringLiteral("One"));
    mp3(QStringLiteral("b.mp3"), QStringLiteral("Alpha"), QStringLiteral("One"));
    const QString held = home.file(QStringLiteral("music/b.mp3"));
    const QByteArray heldBytes = tn::test::readFile(held);
    ASSERT_TRUE(start());
    showActive();
    tn::test::OtherProgram other(tn::test::OtherProgram::LocksFile, held);
    clickNode(AlbumKey(QStringLiteral("Alpha"), QStringLiteral("One")));
    QTest::keyClick(form->tv1(), Qt::Key_F2);
    typeLabel(QStringLiteral("Uno"));
    QTest::keyClick(labelEditor(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.isEmpty(); }, 60000));
    EXPECT_EQ(messages.join(u'#').remove(u'\r').toStdString(),
              QStringLiteral("Rename|These files could not be written and keep their old names:\n%1: another program "
                             "holds it (it is locked)")
                  .arg(held)
                  .toStdString());
    EXPECT_EQ(tn::test::readFile(held), heldBytes);
    other.letGo();
    EXPECT_EQ(column("SELECT group_concat(FILENAME || '=' || MD_ALBUM, ',') FROM (SELECT * FROM FILES ORDER BY FILENAME)"),
              QStringLiteral("a.mp3=Uno,b.mp3=One"));
}
