// The main window on a temporary library: start-up outcomes, renames, virtual folders and filters from the
// tree's popup, drops, engine news, clean-up, exit and layout.
#include "desktop/libdialogs/tests/OtherProgram.h"
#include "desktop/main/DeskEngine.h"
#include "desktop/main/FileListModel.h"
#include "desktop/main/FileListView.h"
#include "desktop/main/tests/DeskFixture.h"
#include "platform/files/EditedFile.h"
#include "platform/places/Places.h"
#include "utility/controls/OvProgressBar.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using tn::desktop::AlbumKey;
using tn::desktop::mainForm;

namespace {

struct MainFormTest : ::testing::Test, tn::test::DeskFixture {
    QStringList children(const QString& key) {
        QStringList texts;
        if (QTreeWidgetItem* n = node(key))
            for (int i = 0; i < n->childCount(); ++i)
                texts << n->child(i)->text(0);
        return texts;
    }
    QString selectedKey() { return mainForm::nodeKey(form->tv1()->currentItem()); }
    // The selected node's label edited to `text`, and the rename's files written and the tree built again.
    void renamed(const QString& text) {
        const int builds = form->treeBuilds();
        form->tv1_AfterLabelEdit(text);
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->treeBuilds() > builds; }, 60000));
    }
};

// An engine whose answers and news the test gives.
class FakeEngine : public tn::desktop::DeskEngine {
public:
    bool started = false, busy = false, accept = true;
    int starts = 0;
    bool Connect() override { return true; }
    bool Start(bool) override {
        ++starts;
        return accept;
    }
    bool Busy() const override { return busy; }
};

// What the window hands to the desktop to open, in place of a browser.
class OpenedDocuments : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls << url; }
};

// The window started as the program starts it, its message boxes answered with OK after their text went to
// stderr; for a death test, as the program ends by itself (status 0 when it did not).
void startUpAcceptingTheBox() {
    tn::desktop::ShowFolderRefusalsInABox();
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                std::fprintf(stderr, "the box says: %s\n", qPrintable(box->text()));
                std::fflush(stderr);
                box->accept();
            }
    });
    look.start(10);
    tn::desktop::mainForm window({}, new tn::desktop::DeskEngine);
    window.StartUp();
    QTimer::singleShot(60000, qApp, &QCoreApplication::quit);
    qApp->exec();
    std::_Exit(0);
}

// A song of 3 MiB (its bytes in `old`) whose edit was killed while its audio moved, leaving a journal; with
// `changed`, a byte the edit was to write is then changed by another program.
void tearSong(const QString& song, QByteArray* old, bool changed = false) {
    QDir().mkpath(QFileInfo(song).path());
    old->resize(3 << 20);
    for (qsizetype i = 0; i < old->size(); ++i)
        (*old)[i] = char((i * 7 + i / 4093) & 0xff);
    {
        QFile f(song);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(*old), old->size());
    }
    ASSERT_NO_FATAL_FAILURE(tn::test::editKilledPartWay(song, 2 << 20));
    if (changed) {
        QFile f(song);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(1 << 20));
        ASSERT_EQ(f.write("x", 1), 1);
    }
}

} // namespace

TEST_F(MainFormTest, StartUpEndsWhenTheLibraryCannotBeOpened) {
    QFile::remove(dbPath);
    QDir().mkpath(dbPath); // a folder where the database should be
    EXPECT_FALSE(start());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("could not be opened")));
}

TEST_F(MainFormTest, RenamingArtistsAndAlbumsReachesEveryFileOfTheNode) {
    mp3(QStringLiteral("a.mp3"), QStringLiteral("Beatles"), QStringLiteral("Help"));
    mp3(QStringLiteral("b.mp3"), QStringLiteral("beatles"), QStringLiteral("help"));
    mp3(QStringLiteral("c.mp3"), QStringLiteral("Stones"), QStringLiteral("Help"));
    mp3(QStringLiteral("d.mp3"), QStringLiteral("Stones"), QStringLiteral("Aftermath"));
    ASSERT_TRUE(start());
    EXPECT_EQ(children(QStringLiteral("_artBeatles")), QStringList{QStringLiteral("Help")});

    // both spellings are renamed, in the library and in the files, and the renamed node is selected
    select(QStringLiteral("_artBeatles"));
    renamed(QStringLiteral("  The Beatles "));
    EXPECT_EQ(column("SELECT group_concat(MD_ARTIST, ',') FROM FILES WHERE FILENAME IN ('a.mp3','b.mp3')"),
              QStringLiteral("The Beatles,The Beatles"));
    EXPECT_EQ(selectedKey(), QStringLiteral("_artThe Beatles"));
    EXPECT_EQ(node(QStringLiteral("_artBeatles")), nullptr);

    // an artist renamed to a present one (in other letter case) merges into it; a shared album is one node
    select(QStringLiteral("_artStones"));
    renamed(QStringLiteral("the beatles"));
    EXPECT_EQ(node(QStringLiteral("_artStones")), nullptr);
    EXPECT_EQ(children(QStringLiteral("_artThe Beatles")),
              (QStringList{QStringLiteral("Aftermath"), QStringLiteral("Help")}));

    // an album renamed to nothing shows under the placeholder
    select(AlbumKey(QStringLiteral("The Beatles"), QStringLiteral("Aftermath")));
    renamed(QStringLiteral("   "));
    EXPECT_EQ(column("SELECT MD_ALBUM FROM FILES WHERE FILENAME = 'd.mp3'"), QString());
    EXPECT_EQ(selectedKey(), AlbumKey(QStringLiteral("The Beatles"), QStringLiteral("Unknown")));

    // the node's query lists what the node shows
    select(QStringLiteral("_artThe Beatles"));
    EXPECT_EQ(form->lastQuery().params.value(0).toString(), QStringLiteral("The Beatles"));
}

// An album dropped on another artist moves the files that take the new artist; one that refuses it (marked
// read-only) is named, and the album stays shown where it is left.
TEST_F(MainFormTest, AnAlbumDroppedOnAnArtistNamesTheFilesItCouldNotMove) {
    mp3(QStringLiteral("a.mp3"), QStringLiteral("Alpha"), QStringLiteral("One"));
    mp3(QStringLiteral("b.mp3"), QStringLiteral("Alpha"), QStringLiteral("One"));
    mp3(QStringLiteral("c.mp3"), QStringLiteral("Beta"), QStringLiteral("Two"));
    const QString b = home.file(QStringLiteral("music/b.mp3"));
    ASSERT_TRUE(QFile::setPermissions(b, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    ASSERT_TRUE(start());
    const QString album = AlbumKey(QStringLiteral("Alpha"), QStringLiteral("One"));
    select(album);
    const int builds = form->treeBuilds();
    form->DropAlbum(node(album), node(QStringLiteral("_artBeta")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->treeBuilds() > builds; }, 60000));
    EXPECT_EQ(column("SELECT group_concat(FILENAME || '=' || MD_ARTIST, ',') FROM (SELECT * FROM FILES ORDER BY FILENAME)"),
              QStringLiteral("a.mp3=Beta,b.mp3=Alpha,c.mp3=Beta"));
    EXPECT_EQ(messages, QStringList{QStringLiteral("Rename|These files could not be written and keep their old "
                                                   "names:\r\n%1: the file is marked read-only")
                                        .arg(b)});
    EXPECT_EQ(selectedKey(), album);
    EXPECT_NE(node(AlbumKey(QStringLiteral("Beta"), QStringLiteral("One"))), nullptr);
}

// Files dropped on an artist or an album take its names; one that refuses them (marked read-only) is named
// and keeps its tags and its row.
TEST_F(MainFormTest, FilesDroppedOnAnArtistOrAlbumNameTheFilesThatRefused) {
    mp3(QStringLiteral("a.mp3"), QStringLiteral("Alpha"), QStringLiteral("One"));
    mp3(QStringLiteral("b.mp3"), QStringLiteral("Alpha"), QStringLiteral("One"));
    mp3(QStringLiteral("c.mp3"), QStringLiteral("Beta"), QStringLiteral("Two"));
    const QString b = home.file(QStringLiteral("music/b.mp3"));
    ASSERT_TRUE(QFile::setPermissions(b, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const QByteArray bBytes = tn::test::readFile(b);
    ASSERT_TRUE(start());
    const QList<qint64> ids{column("SELECT ID FROM FILES WHERE FILENAME = 'a.mp3'").toLongLong(),
                            column("SELECT ID FROM FILES WHERE FILENAME = 'b.mp3'").toLongLong()};
    const QString target = AlbumKey(QStringLiteral("Beta"), QStringLiteral("Two"));
    select(AlbumKey(QStringLiteral("Alpha"), QStringLiteral("One")));
    form->DropFiles(node(target), ids);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.isEmpty(); }, 60000));
    EXPECT_EQ(column("SELECT group_concat(FILENAME || '=' || MD_ARTIST || '/' || MD_ALBUM, ',') FROM "
                     "(SELECT * FROM FILES ORDER BY FILENAME)"),
              QStringLiteral("a.mp3=Beta/Two,b.mp3=Alpha/One,c.mp3=Beta/Two"));
    ASSERT_EQ(messages.size(), 1);
    const QStringList lines = messages[0].split(QRegularExpression(QStringLiteral("\\r?\\n")));
    ASSERT_EQ(lines.size(), 2) << qPrintable(messages[0]);
    EXPECT_EQ(lines[0], QStringLiteral("Tags|These files could not be written and keep their old tags:"));
    EXPECT_TRUE(lines[1].startsWith(b + QStringLiteral(": "))) << qPrintable(messages[0]);
    EXPECT_EQ(tn::test::readFile(b), bBytes);
}

// Files dropped on a rating while another program keeps the library to itself keep theirs, and the user is
// told the rating was not stored, and why.
TEST_F(MainFormTest, ARatingTheLibraryDidNotStoreIsNamedAsSuch) {
    mp3(QStringLiteral("a.mp3"), QStringLiteral("Alpha"), QStringLiteral("One"));
    ASSERT_TRUE(start());
    const qint64 id = column("SELECT ID FROM FILES WHERE FILENAME = 'a.mp3'").toLongLong();
    select(AlbumKey(QStringLiteral("Alpha"), QStringLiteral("One")));
    {
        tn::test::OtherProgram other(tn::test::OtherProgram::WritesLibrary, dbPath);
        form->DropFiles(node(QStringLiteral("_rte3")), {id});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !messages.isEmpty(); }, 60000));
    }
    EXPECT_EQ(messages, QStringList{QStringLiteral("Tags|The rating could not be stored in the library: another program holds the library (it is locked).")});
    EXPECT_EQ(column("SELECT RATING FROM FILES WHERE FILENAME = 'a.mp3'"), QStringLiteral("0"));
}

TEST_F(MainFormTest, PopupEntriesFollowTheNodeKind) {
    row(QStringLiteral("A"), QStringLiteral("B"));
    ASSERT_TRUE(db.run(QStringLiteral("INSERT INTO VFOLDERS (DESCRIPT) VALUES ('V')")).ok());
    ASSERT_TRUE(start());
    const struct {
        QString key;
        QList<int> entries;
    } cases[] = {
        {QStringLiteral("_lib"), {}},
        {QStringLiteral("_rat"), {}},
        {QStringLiteral("_rte4"), {6}},
        {QStringLiteral("_artA"), {3, 5, 6}},
        {AlbumKey(QStringLiteral("A"), QStringLiteral("B")), {3, 5, 6}},
        {QStringLiteral("_flt0"), {1, 2, 3, 4, 5, 6}},
        {QStringLiteral("_fil"), {0}},
        {QStringLiteral("_mfr"), {0}},
        {QStringLiteral("_mvf1"), {3, 4, 5, 6}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(form->popupEntriesFor(node(c.key)), c.entries) << qPrintable(c.key);
    for (const char* key : {"_artA", "_mvf1"})
        EXPECT_TRUE(form->canEditLabel(node(QString::fromLatin1(key))));
    for (const char* key : {"_flt0", "_rte1", "_lib", "_mfr"})
        EXPECT_FALSE(form->canEditLabel(node(QString::fromLatin1(key))));
}

TEST_F(MainFormTest, VirtualFoldersAndFiltersFromThePopup) {
    const qint64 one = row(QStringLiteral("A"), QStringLiteral("B"));
    const qint64 two = row(QStringLiteral("A"), QStringLiteral("C"));
    ASSERT_TRUE(db.run(QStringLiteral("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES ('Bad', 'delete from files')")).ok());
    ASSERT_TRUE(start());

    // new folders get free names; a rename to another folder's name (any case) or to blanks is refused
    select(QStringLiteral("_mfr"));
    form->popAction_Click(0);
    select(QStringLiteral("_mfr"));
    form->popAction_Click(0);
    EXPECT_EQ(children(QStringLiteral("_mfr")), (QStringList{QStringLiteral("New Folder"), QStringLiteral("New Folder1")}));
    form->tv1_AfterLabelEdit(QStringLiteral("Mine"));
    EXPECT_EQ(form->tv1()->currentItem()->text(0), QStringLiteral("Mine"));
    select(QStringLiteral("_mvf1"));
    for (const char* refused : {"MINE", "   "}) {
        form->tv1_AfterLabelEdit(QString::fromLatin1(refused));
        EXPECT_EQ(form->tv1()->currentItem()->text(0), QStringLiteral("New Folder"));
    }

    // files dropped on a folder are added once each, in order; on a rating they take it
    form->DropFiles(node(QStringLiteral("_mvf2")), {two, one, two});
    EXPECT_EQ(column("SELECT group_concat(FL_ID, ',') FROM (SELECT FL_ID FROM VFFILES WHERE VF_ID = 2 ORDER BY FINDEX)"),
              QStringLiteral("%1,%2").arg(two).arg(one));
    form->DropFiles(node(QStringLiteral("_rte4")), {one});
    EXPECT_TRUE(QTest::qWaitFor([&] { return column("SELECT RATING FROM FILES WHERE ID = 1") == QStringLiteral("4"); },
                                60000));

    // deleting a folder takes its node and entries; the built-in filter cannot be deleted
    select(QStringLiteral("_mvf2"));
    form->popAction_Click(4);
    EXPECT_EQ(node(QStringLiteral("_mvf2")), nullptr);
    EXPECT_EQ(column("SELECT count(*) FROM VFFILES"), QStringLiteral("0"));
    messages.clear();
    select(QStringLiteral("_flt0"));
    form->popAction_Click(4);
    EXPECT_EQ(messages.size(), 1);

    // a stored statement that is not a SELECT never runs: the list stays empty with a message
    select(QStringLiteral("_flt1"));
    EXPECT_EQ(column("SELECT count(*) FROM FILES"), QStringLiteral("2"));
    EXPECT_FALSE(form->statusText(1).isEmpty());
    form->popAction_Click(4);
    EXPECT_EQ(node(QStringLiteral("_flt1")), nullptr);
    EXPECT_EQ(column("SELECT count(*) FROM MFILTERS"), QStringLiteral("0"));
}

TEST_F(MainFormTest, HoveringADragExpandsTheNodeAfterMoreThanTwoSeconds) {
    row(QStringLiteral("A"), QStringLiteral("B"));
    row(QStringLiteral("C"), QStringLiteral("D"));
    ASSERT_TRUE(db.run(QStringLiteral("INSERT INTO VFOLDERS (DESCRIPT) VALUES ('V')")).ok());
    ASSERT_TRUE(start());
    qint64 now = 0;
    form->setDragClock([&now] { return now; });
    QTreeWidgetItem *a = node(QStringLiteral("_artA")), *c = node(QStringLiteral("_artC"));
    ASSERT_TRUE(a && c && !a->isExpanded() && !c->isExpanded());
    const auto tick = [&](qint64 at) {
        now = at;
        form->dragTimer_Timer();
    };

    // the wait counts from the rounded second of the highlight (1.6 s gives 2): 3.9 s is not enough
    now = 1600;
    form->tv1_OLEDragOver(a, true);
    EXPECT_EQ(form->dragHighlight(), a);
    EXPECT_TRUE(form->dragTimer()->isActive());
    EXPECT_EQ(form->dragTimer()->interval(), 250);
    tick(3900);
    form->tv1_OLEDragOver(a, true); // the same node again keeps the wait running
    tick(4000);
    EXPECT_FALSE(a->isExpanded());
    tick(4100);
    EXPECT_TRUE(a->isExpanded());
    EXPECT_FALSE(form->dragTimer()->isActive());

    // moving on restarts the wait; an invalid node (the library heading, or a rating for a drag inside the
    // tree) leaves the highlight where it was, and the drop target stays there
    now = 10000;
    form->tv1_OLEDragOver(c, true);
    tick(11000);
    form->tv1_OLEDragOver(node(QStringLiteral("_lib")), true);
    form->tv1_OLEDragOver(node(QStringLiteral("_rte3")), false);
    EXPECT_EQ(form->dragHighlight(), c);
    tick(12000);
    EXPECT_FALSE(c->isExpanded());
    tick(12250);
    EXPECT_TRUE(c->isExpanded());

    // which nodes a drag from the list or from the tree may rest on
    const struct {
        const char* key;
        bool fromList, valid;
    } cases[] = {{"_mvf1", true, true},   {"_rte0", true, true},   {"_lib", true, false}, {"_mfr", true, false},
                 {"_mvf1", false, false}, {"_artA", false, true},  {"_rte0", false, false}};
    for (const auto& k : cases) {
        form->tv1_OLEDragOver(node(QStringLiteral("_artC")), true);
        form->tv1_OLEDragOver(node(QString::fromLatin1(k.key)), k.fromList);
        EXPECT_EQ(form->dragHighlight() == node(QString::fromLatin1(k.key)), k.valid) << k.key << k.fromList;
    }

    // a rebuild that drops the highlighted node stops the timer at its next tick
    form->tv1_OLEDragOver(node(QStringLiteral("_mvf1")), true);
    ASSERT_TRUE(db.run(QStringLiteral("DELETE FROM VFOLDERS")).ok());
    form->BuildLibraryTree(tn::desktop::TS_VFOLDERS);
    tick(60000);
    EXPECT_EQ(form->dragHighlight(), nullptr);
    EXPECT_FALSE(form->dragTimer()->isActive());
}

TEST_F(MainFormTest, EngineNewsRebuildTheTreeOnceAndRefusalsAreShown) {
    row(QStringLiteral("A"), QStringLiteral("B"));
    auto* engine = new FakeEngine;
    ASSERT_TRUE(start({}, engine));
    select(AlbumKey(QStringLiteral("A"), QStringLiteral("B")));

    // the engine changed the library: the tree shows it, and a burst of news builds it once
    row(QStringLiteral("New Artist"), QStringLiteral("X"));
    const int before = form->treeBuilds();
    QSignalSpy built(form.get(), &mainForm::treeBuilt);
    for (int i = 0; i < 5; ++i)
        Q_EMIT engine->IndexCompleted(1, 1, 0, 0);
    ASSERT_TRUE(built.wait(10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(form->treeBuilds(), before + 1);
    EXPECT_NE(node(QStringLiteral("_artNew Artist")), nullptr);
    EXPECT_EQ(selectedKey(), AlbumKey(QStringLiteral("A"), QStringLiteral("B")));

    // progress and state texts
    Q_EMIT engine->IndexProgressChanged(40);
    EXPECT_EQ(form->mainPBar()->Value(), 40);
    Q_EMIT engine->IndexStateChanged(2, QStringLiteral("$143"));
    EXPECT_EQ(form->statusText(1), QStringLiteral("Searching media folders"));

    // a refresh the engine refuses is reported
    engine->accept = false;
    form->smLibrary_Click(tn::desktop::LibraryMenu::RefreshContents);
    EXPECT_EQ(engine->starts, 1);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Library Refresh|")));
}

TEST_F(MainFormTest, CleanUpEmptiesTheLibraryInOneGoAndRefusesDuringARefresh) {
    row(QStringLiteral("A"), QStringLiteral("B"));
    ASSERT_TRUE(db.run(QStringLiteral("INSERT INTO MMFOLDERS (PATH) VALUES ('/music/')")).ok());
    auto* engine = new FakeEngine;
    ASSERT_TRUE(start({}, engine));

    engine->busy = true;
    choice = 1;
    form->smLibrary_Click(tn::desktop::LibraryMenu::CleanUp);
    EXPECT_EQ(column("SELECT count(*) FROM FILES"), QStringLiteral("1"));
    EXPECT_EQ(messages.size(), 1);

    engine->busy = false;
    choice = -1; // Cancel
    form->smLibrary_Click(tn::desktop::LibraryMenu::CleanUp);
    EXPECT_EQ(column("SELECT count(*) FROM FILES"), QStringLiteral("1"));

    select(QStringLiteral("_artA"));
    EXPECT_EQ(form->fileListModel()->rowCount(), 1);
    choice = 0;
    form->smLibrary_Click(tn::desktop::LibraryMenu::CleanUp);
    EXPECT_EQ(column("SELECT count(*) FROM FILES"), QStringLiteral("0"));
    EXPECT_EQ(form->fileListModel()->rowCount(), 0); // the list shows what is left
    EXPECT_EQ(column("SELECT count(*) FROM MMFOLDERS"), QStringLiteral("1"));
    EXPECT_EQ(children(QStringLiteral("_lib")), QStringList());
    choice = 1;
    form->smLibrary_Click(tn::desktop::LibraryMenu::CleanUp);
    EXPECT_EQ(column("SELECT count(*) FROM MMFOLDERS"), QStringLiteral("0"));
    EXPECT_TRUE(QFile::exists(dbPath));
}

// An edit killed part way leaves a journal; its file then renamed, the clean-up does not find it at its name:
// it asks, naming the file, and the journal goes only when the user says so. That question is its own: asked
// whatever the user then answers about the library (Cancel too), and answered without emptying the library.
TEST_F(MainFormTest, CleanUpRemovesAJournalOnlyOnceTheUserIsToldItsFile) {
    row(QStringLiteral("A"), QStringLiteral("B"));
    ASSERT_TRUE(start({}, new FakeEngine));
    const QString song = home.file(QStringLiteral("music/song.mp3"));
    QByteArray old;
    ASSERT_NO_FATAL_FAILURE(tearSong(song, &old));
    const QString renamed = home.file(QStringLiteral("music/renamed.mp3"));
    ASSERT_TRUE(QFile::rename(song, renamed));
    const QDir journals(home.file(QStringLiteral("data/journals")));
    ASSERT_EQ(journals.entryList(QDir::Files).size(), 1);

    answer = false;
    choice = -1; // Cancel
    form->smLibrary_Click(tn::desktop::LibraryMenu::CleanUp);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].contains(song)) << asked[0].toStdString();
    EXPECT_TRUE(asked[0].contains(QLocale().toString(qint64(old.size())))) << asked[0].toStdString();
    EXPECT_EQ(journals.entryList(QDir::Files).size(), 1);

    answer = true;
    form->smLibrary_Click(tn::desktop::LibraryMenu::CleanUp);
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(journals.entryList(QDir::Files), QStringList());
    EXPECT_EQ(column("SELECT count(*) FROM FILES"), QStringLiteral("1"));
}

// An edit killed part way, and then a byte the edit was to write changed by another program: no refresh
// writes over the file. The clean-up asks whether to put its old contents back, naming the file; only the
// user's yes does, and the journal then goes.
TEST_F(MainFormTest, CleanUpPutsATornFileBackOnlyOnTheUsersWord) {
    ASSERT_TRUE(start({}, new FakeEngine));
    const QString song = home.file(QStringLiteral("music/song.mp3"));
    QByteArray old;
    ASSERT_NO_FATAL_FAILURE(tearSong(song, &old, true));
    const QByteArray torn = tn::test::readFile(song);
    const QDir journals(home.file(QStringLiteral("data/journals")));

    answer = false;
    choice = -1;
    form->smLibrary_Click(tn::desktop::LibraryMenu::CleanUp);
    ASSERT_EQ(asked.size(), 2); // put it back? then: remove the journal?
    EXPECT_TRUE(asked[0].contains(song) && asked[0].contains(QStringLiteral("neither"))) << asked[0].toStdString();
    // One byte changed: the sector around it holds neither, said in KB.
    EXPECT_TRUE(asked[0].contains(QStringLiteral(": 1 KB of it"))) << asked[0].toStdString();
    EXPECT_TRUE(tn::test::readFile(song) == torn);
    EXPECT_EQ(journals.entryList(QDir::Files).size(), 1);

    answer = true;
    form->smLibrary_Click(tn::desktop::LibraryMenu::CleanUp);
    EXPECT_EQ(asked.size(), 3);
    EXPECT_TRUE(tn::test::readFile(song) == old);
    EXPECT_EQ(journals.entryList(QDir::Files), QStringList());
}

// The user's yes to putting a torn file's old contents back, where they cannot be written (here its folder is
// read-only): the clean-up says why, in the system's words, and asks nothing more of that file; its journal
// and its bytes stay.
TEST_F(MainFormTest, CleanUpSaysWhyAPutBackFailed) {
    ASSERT_TRUE(start({}, new FakeEngine));
    const QString song = home.file(QStringLiteral("music/song.mp3"));
    QByteArray old;
    ASSERT_NO_FATAL_FAILURE(tearSong(song, &old, true));
    const QByteArray torn = tn::test::readFile(song);
    if (const QString why = tn::test::makeUnwritable(QFileInfo(song).path()); !why.isEmpty())
        GTEST_SKIP() << "the folder cannot be made read-only here: " << why.toStdString();
    const QDir journals(home.file(QStringLiteral("data/journals")));
    answer = true;
    choice = -1;
    form->smLibrary_Click(tn::desktop::LibraryMenu::CleanUp);
    ASSERT_EQ(asked.size(), 1) << asked.join(u'\n').toStdString(); // put it back? and nothing after
    EXPECT_TRUE(asked[0].contains(song) && asked[0].contains(QStringLiteral("neither"))) << asked[0].toStdString();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(song) && messages[0].contains(QString::fromLocal8Bit(std::strerror(EROFS))))
        << messages[0].toStdString();
    EXPECT_TRUE(tn::test::readFile(song) == torn);
    EXPECT_EQ(journals.entryList(QDir::Files).size(), 1);
}

// A journal the clean-up cannot read (damaged, or of an earlier version) is not removed unasked: the question
// names the file it may guard and why it cannot be used, and tells no size it does not know.
TEST_F(MainFormTest, CleanUpAsksBeforeRemovingAJournalItCannotRead) {
    ASSERT_TRUE(start({}, new FakeEngine));
    const QString song = home.file(QStringLiteral("music/song.mp3"));
    QDir().mkpath(QFileInfo(song).path());
    {
        QFile f(song);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(QByteArray(5000, 's')), 5000);
    }
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(song).constData(), &st), 0);
    const ino_t inode = st.st_ino;
    const QDir journals(home.file(QStringLiteral("data/journals")));
    QDir().mkpath(journals.path());
    {
        QFile f(journals.filePath(QString::number(inode, 16) + QStringLiteral("-earlier")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(QByteArray("TNEDIT1\n") + QByteArray(8000, 'x')), 8008);
    }
    answer = false;
    choice = 0;
    form->smLibrary_Click(tn::desktop::LibraryMenu::CleanUp);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].contains(QString::number(inode))) << asked[0].toStdString();
    EXPECT_TRUE(asked[0].contains(QStringLiteral("-earlier"))) << asked[0].toStdString();
    EXPECT_FALSE(asked[0].contains(QStringLiteral(" bytes"))) << asked[0].toStdString();
    EXPECT_EQ(journals.entryList(QDir::Files).size(), 1);

    answer = true;
    form->smLibrary_Click(tn::desktop::LibraryMenu::CleanUp);
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(journals.entryList(QDir::Files), QStringList());
}

// tndesk started from a menu has no terminal for its standard error: a refused folder is said in a message box,
// and the program ends without making anything in it.
TEST(MainFormStartUp, ARefusedFolderIsSaidInAMessageBox) {
    tn::test::TempHome home;
    const QString refused = home.file(QStringLiteral("theirs"));
    ASSERT_TRUE(QDir().mkpath(refused));
    // Another user's folder, open to all (only root can give one away); else a link to the root folder, root's.
    const QByteArray bytes = QFile::encodeName(refused);
    const bool givenAway = ::geteuid() == 0 && ::chown(bytes.constData(), 65534, 65534) == 0 &&
                           ::chmod(bytes.constData(), 0777) == 0;
    if (!givenAway) {
        QDir().rmdir(refused);
        ASSERT_TRUE(QFile::link(QStringLiteral("/"), refused));
    }
    qputenv("TUNARO_HOME", bytes);
    EXPECT_EXIT(startUpAcceptingTheBox(), ::testing::ExitedWithCode(1),
                "the box says: [^\n]*the TUNARO_HOME folder [^\n]* is refused: it belongs to another user");
    if (givenAway) {
        EXPECT_EQ(QDir(refused).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
}

// A data folder that is a link to another user's folder is refused before anything is made: no settings
// folder is left behind, and the other user's folder stays untouched.
TEST(MainFormStartUp, ARefusedDataFolderLeavesNoSettingsWritten) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    tn::test::TempHome home;
    const QString theirs = home.file(QStringLiteral("theirs"));
    ASSERT_TRUE(QDir().mkpath(theirs));
    const QByteArray bytes = QFile::encodeName(theirs);
    ASSERT_EQ(::chown(bytes.constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(bytes.constData(), 0700), 0);
    ASSERT_TRUE(QFile::link(theirs, home.file(QStringLiteral("data"))));
    EXPECT_EXIT(startUpAcceptingTheBox(), ::testing::ExitedWithCode(1),
                "the box says: [^\n]*the data folder [^\n]* is refused: it belongs to another user");
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("config"))));
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("tmp"))));
    EXPECT_EQ(QDir(theirs).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// Help > Server Help opens the server's help page, installed with the programs: the entry shows, and the page
// it opens tells how to start and stop the server, where it listens, and how logins get their passwords.
TEST_F(MainFormTest, ServerHelpOpensThePageInstalledWithThePrograms) {
    OpenedDocuments opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    struct Unset {
        ~Unset() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    } unset;
    ASSERT_TRUE(start());
    showActive();
    QAction* entry = form->menuEntry(QStringLiteral("mmHelp(3)"));
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->isVisible());
    EXPECT_TRUE(form->menuEntry(QStringLiteral("mmHelp(2)"))->isVisible());

    QMenuBar* bar = form->menuBar();
    QMenu* help = form->findChild<QMenu*>(QStringLiteral("mHelp"));
    ASSERT_NE(help, nullptr);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(help->menuAction()).center());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
    clickMenuEntry(QStringLiteral("mmHelp(3)"));
    const QString page = tn::places::resourceDir() + QStringLiteral("/Help/srvhelp.htm");
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(page));
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(u'\n'));

    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    for (const char* told : {"tnserver /stop", "http://127.0.0.1:7007/", "every network interface",
                             "tnsrvcfg /setpassword admin", "Change Password", "Login required"})
        EXPECT_TRUE(text.contains(QLatin1String(told))) << told;
}

TEST_F(MainFormTest, ExitAsksAndShutdownSavesTheLayout) {
    ASSERT_TRUE(start());
    form->show();
    answer = false;
    form->close();
    EXPECT_FALSE(form->isShutDown());
    EXPECT_TRUE(form->isVisible());

    // toolbar off: the left pane moves up; the splitter keeps the pane's minimum width
    form->ShowToolbar(false);
    EXPECT_LE(form->mmPic()->y(), 1);
    for (int i = 0; i < 50; ++i)
        form->splitterMove(-40);
    EXPECT_EQ(form->mmPic()->width(), 2730 / 15);
    form->smView_Click(tn::desktop::ViewMenu::MicroPlayer);
    EXPECT_TRUE(tn::desktop::appSettings().MPVisible);

    answer = true;
    form->close();
    EXPECT_TRUE(form->isShutDown());
    EXPECT_EQ(tn::desktop::ReadAppSetting(QStringLiteral("MainWindow\\ShowToolBar"), {}), QStringLiteral("0"));
    EXPECT_EQ(tn::desktop::ReadAppSetting(QStringLiteral("PlayOptions\\MPVisible"), {}), QStringLiteral("1"));
}

// The program itself on a library the library's own refresh filled: it starts, says so, and on SIGTERM ends
// in order, saving its settings. It starts the indexing engine for its library, which outlives it.
TEST_F(MainFormTest, ProgramStartsOnTheLibraryAndEndsInOrderOnSigterm) {
    tn::test::OwnEngine engineHome;
    mp3(QStringLiteral("a.mp3"), QStringLiteral("Artist"), QStringLiteral("Album"));
    QProcess desk;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    desk.setProcessEnvironment(env);
    desk.start(tn::test::binaryDir() + QStringLiteral("/bin/tndesk"), {});
    ASSERT_TRUE(desk.waitForStarted());
    QByteArray out;
    while (!out.contains('\n') && desk.waitForReadyRead(60000))
        out += desk.readAllStandardOutput();
    EXPECT_EQ(out.trimmed(), "tndesk: showing the library " + dbPath.toUtf8());
    EXPECT_TRUE(tn::indexer::engineRunning());
    desk.terminate();
    ASSERT_TRUE(desk.waitForFinished(60000));
    EXPECT_EQ(desk.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(desk.exitCode(), 0) << desk.readAllStandardError().constData();
    EXPECT_FALSE(tn::desktop::ReadAppSetting(QStringLiteral("MainWindow\\Width"), {}).isEmpty());
    EXPECT_FALSE(tn::desktop::ReadAppSetting(QStringLiteral("Misc\\LastDBDefrag"), {}).isEmpty());
}

// A picture of the window on a small library with an album selected, kept in the build folder's
// screenshots/desktop-main (run under Xvfb by its own test too).
TEST_F(MainFormTest, PictureForTheRecord) {
    const char* rows[][2] = {{"Miles Davis", "Kind of Blue"}, {"Miles Davis", "Bitches Brew"},
                             {"Nina Simone", "Pastel Blues"}, {"", "Field Recordings"},
                             {"The Beatles", "Abbey Road"},   {"The Beatles", ""}};
    for (const auto& r : rows)
        row(QString::fromUtf8(r[0]), QString::fromUtf8(r[1]));
    // Titles, tracks, durations and sizes for the list's columns.
    ASSERT_TRUE(db.run(QStringLiteral("UPDATE FILES SET MD_TITLE = 'Song ' || ID, MD_TRACK = ID, DURATION = 100 + ID * 37, "
                                      "SIZE = ID * 1234567, BITRATE = 192000, FREQUENCY = 44100")).ok());
    for (const char* title : {"So What", "Freddie Freeloader", "Blue in Green", "All Blues"})
        row(QStringLiteral("Miles Davis"), QStringLiteral("Kind of Blue"),
            QStringLiteral("/music/Miles Davis/Kind of Blue/%1.mp3").arg(QString::fromUtf8(title)));
    ASSERT_TRUE(db.run(QStringLiteral("UPDATE FILES SET MD_TITLE = substr(FILENAME, 1, length(FILENAME) - 4), MD_TRACK = ID - 6, "
                                      "DURATION = 300 + ID * 41, SIZE = ID * 987654, BITRATE = 256000, FREQUENCY = 44100 "
                                      "WHERE ID > 6")).ok());
    tn::desktop::WriteAppSetting(QStringLiteral("List\\Columns\\C02Show"), QStringLiteral("1"));
    ASSERT_TRUE(db.run(QStringLiteral("INSERT INTO MFILTERS (DESCRIPT) VALUES ('Everything')")).ok());
    ASSERT_TRUE(db.run(QStringLiteral("INSERT INTO VFOLDERS (DESCRIPT) VALUES ('Road Trip')")).ok());
    tn::desktop::WriteAppSetting(QStringLiteral("PlayOptions\\MPVisible"), QStringLiteral("1"));
    ASSERT_TRUE(start());
    form->show();
    node(QStringLiteral("_artMiles Davis"))->setExpanded(true);
    node(QStringLiteral("_artUnknown"))->setExpanded(true);
    select(AlbumKey(QStringLiteral("Miles Davis"), QStringLiteral("Kind of Blue")));
    form->llist_ColumnClick(1); // by track, with the header's icon
    form->llist()->selectionModel()->select(form->fileListModel()->index(1, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QCoreApplication::processEvents();
    const QString folder = tn::test::binaryDir() + QStringLiteral("/screenshots/desktop-main");
    QDir().mkpath(folder);
    const QString name = QGuiApplication::platformName() == u"xcb" ? QStringLiteral("/mainform-xcb.png")
                                                                    : QStringLiteral("/mainform.png");
    EXPECT_TRUE(form->grab().save(folder + name));
    EXPECT_EQ(form->statusText(3), QStringLiteral("Miles Davis, Kind of Blue"));
    EXPECT_EQ(form->statusText(5), QStringLiteral("5 files"));
    EXPECT_EQ(form->fileListModel()->text(0, 3), QStringLiteral("Song 1"));
}

#include "MainFormTest.moc"
