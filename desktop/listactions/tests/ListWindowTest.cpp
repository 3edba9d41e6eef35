// The list actions as a user meets them in the real window: rows picked with the mouse, the List menu's
// Selected Items entries and the Delete key, and the program's own dialogs (no test seams) answered through
// their widgets. What they wrote is read back from the library rows and, with mutagen, from the files.
#include "desktop/listactions/MainListActions.h"

#include "desktop/engine/IndexEngineForm.h"
#include "desktop/main/EngineWiring.h"
#include "shared/lang/MUI.h"

#include "desktop/cdrip/tests/CddbServer.h"
#include "desktop/libdialogs/tests/OtherProgram.h"
#include "desktop/main/FileListModel.h"
#include "desktop/main/FileListView.h"
#include "desktop/main/tests/DeskFixture.h"
#include "desktop/services/AppSettings.h"
#include "desktop/services/Helpers.h"
#include "medialib/library/RowsBehind.h"
#include "medialib/refresh/FileFacts.h"
#include "platform/db/Database.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <functional>
#include <optional>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using tn::desktop::AlbumKey;
using tn::desktop::FileListModel;
using tn::desktop::FileListView;
using tn::desktop::mainForm;

namespace {

// Acts on the modal windows the program opens, in turn, as a user would once each is on screen.
class ModalSteps {
public:
    using Step = std::function<void(QWidget*)>;
    ModalSteps() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w || w == last_ || !w->isVisible() || steps_.isEmpty())
                return;
            last_ = w;
            const Step step = steps_.takeFirst();
            step(w);
            // A step that failed half-way must not leave the program waiting on its window.
            if (last_ && last_->isVisible())
                last_->close();
        });
        timer_.start();
    }
    void then(Step step) { steps_ << std::move(step); }
    bool allTaken() const { return steps_.isEmpty(); }

private:
    QTimer timer_;
    QList<Step> steps_;
    QPointer<QWidget> last_;
};

// The step that types `pattern` into the file-name pattern dialog and confirms it.
ModalSteps::Step typePattern(const QString& pattern) {
    return [pattern](QWidget* w) {
        auto* result = w->findChild<QLineEdit*>(QStringLiteral("Result"));
        ASSERT_NE(result, nullptr);
        result->selectAll();
        QTest::keyClick(result, Qt::Key_Delete);
        QTest::keyClicks(result, pattern);
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("okBut")), Qt::LeftButton);
    };
}

// The step that reads a message box's title and text into `shown` ("title|text") and confirms it.
ModalSteps::Step readMessage(QString* shown) {
    return [shown](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        *shown = box->windowTitle() + u'|' + box->text();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    };
}

struct ListWindowTest : ::testing::Test, tn::test::DeskFixture {
    QString music(const QString& name) const { return home.file(QStringLiteral("music/") + name); }

    tn::desktop::ListActions* actions = nullptr;

    // A loopback CD-database server that knows one disc of three tracks, and four songs of one album, the
    // window started with them listed and selected: their paths in list order.
    std::unique_ptr<tn::test::CddbServer> server;
    QStringList fourSongsForTheCdDatabase() {
        const QStringList names{QStringLiteral("1.mp3"), QStringLiteral("2.mp3"), QStringLiteral("3.mp3"),
                                QStringLiteral("4.mp3")};
        for (const QString& n : names)
            tagged(n, QStringLiteral("Band"), QStringLiteral("Old"));
        server = std::make_unique<tn::test::CddbServer>(
            home, QVector<tn::test::Rule>{
                      {QStringLiteral("cddb query"), QStringLiteral("200 rock 2a00f404 The Artists / The Record\r\n")},
                      {QStringLiteral("cddb read rock 2a00f404"),
                       QStringLiteral("210 rock 2a00f404 entry\r\nTTITLE0=First\r\nTTITLE1=Second\r\n"
                                      "TTITLE2=Third\r\nDYEAR=2003\r\nDGENRE=Rock\r\n.\r\n")}});
        EXPECT_TRUE(startAsTheProgramDoes());
        select(AlbumKey(QStringLiteral("Band"), QStringLiteral("Old")));
        QList<int> rows;
        for (const QString& n : names)
            rows << rowOf(n);
        std::sort(rows.begin(), rows.end());
        clickRows(rows);
        QStringList paths;
        for (int r : rows)
            paths << form->fileListModel()->data(form->fileListModel()->index(r, 0), FileListModel::PathRole).toString();
        return paths;
    }

    // The window with the program's own list actions and dialogs (and the engine services given).
    bool startAsTheProgramDoes(tn::desktop::DeskEngine* engine = nullptr) {
        tn::desktop::MainFormPrompts prompts;
        prompts.message = [this](QWidget*, const QString& text, const QString& title, int) {
            messages << title + u'|' + text;
        };
        form = std::make_unique<mainForm>(QStringList{}, engine, prompts);
        actions = tn::desktop::AttachListActions(*form);
        QSignalSpy started(form.get(), &mainForm::startedUp);
        form->StartUp();
        EXPECT_TRUE(started.wait(30000));
        form->show();
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        return !started.isEmpty() && started.first().first().toBool();
    }

    // The window with a real engine watching the music folder, once the engine has read the folder (and knows
    // its date) and the tree that read's end builds again stands.
    void startWithTheEngine(tn::desktop::WiredDeskEngine*& engine) {
        const QString folder = QFileInfo(music({})).canonicalFilePath() + u'/';
        ASSERT_TRUE(db.run(QStringLiteral("INSERT INTO MMFOLDERS (PATH) VALUES (?)"), folder).ok());
        engine = new tn::desktop::WiredDeskEngine;
        engine->client()->setEnginePath(tn::test::binaryDir() + QStringLiteral("/bin/tnrindex"));
        ASSERT_TRUE(startAsTheProgramDoes(engine));
        QSignalSpy completed(engine, &tn::desktop::DeskEngine::IndexCompleted);
        QAbstractButton* refresh = form->findChild<QAbstractButton*>(QStringLiteral("toolbarBut(1)"));
        ASSERT_NE(refresh, nullptr);
        for (int i = 0; i < 5 && tn::test::sqlite3(dbPath, QStringLiteral("SELECT count(*) FROM MMFINDEX")).trimmed() ==
                                     QLatin1String("0");
             ++i) {
            completed.clear();
            QTest::mouseClick(refresh, Qt::LeftButton);
            ASSERT_TRUE(completed.wait(60000));
        }
        treeSettled();
    }
    // Until the tree is built no more.
    void treeSettled() {
        for (int builds = -1; builds != form->treeBuilds();) {
            builds = form->treeBuilds();
            QTest::qWait(300);
        }
    }

    // A tagged MP3 (title: its name) in the library; `track` as written by lame's --tn ("2/8" too).
    void tagged(const QString& name, const QString& artist, const QString& album, const QString& track = {}) {
        const QString tone = home.file(QStringLiteral("tone.wav"));
        if (!QFile::exists(tone))
            run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("22050"),
                                        QStringLiteral("-c"), QStringLiteral("1"), tone, QStringLiteral("synth"),
                                        QStringLiteral("0.2"), QStringLiteral("sine"), QStringLiteral("440")});
        QDir().mkpath(QFileInfo(music(name)).path());
        QStringList args{QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("32"),
                         QStringLiteral("--tt"), name, QStringLiteral("--ta"), artist, QStringLiteral("--tl"), album};
        if (!track.isEmpty())
            args << QStringLiteral("--tn") << track;
        args << QStringLiteral("--add-id3v2") << tone << music(name);
        run(QStringLiteral("lame"), args);
        tn::medialib::NFMediaLibrary lib;
        lib.setDatabase(dbPath);
        EXPECT_TRUE(lib.Add(music(name)));
    }

    // An untagged WMA file in the library.
    void untaggedWma(const QString& name) {
        QDir().mkpath(music({}));
        run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                       QStringLiteral("lavfi"), QStringLiteral("-i"),
                                       QStringLiteral("sine=frequency=440:duration=0.3"), QStringLiteral("-c:a"),
                                       QStringLiteral("wmav2"), QStringLiteral("-b:a"), QStringLiteral("32k"),
                                       music(name)});
        tn::medialib::NFMediaLibrary lib;
        lib.setDatabase(dbPath);
        EXPECT_TRUE(lib.Add(music(name)));
    }

    // Clicks the rows of the list, the first alone and the others with Ctrl.
    void clickRows(const QList<int>& rows) {
        FileListView* view = form->llist();
        for (int i = 0; i < rows.size(); ++i) {
            const QModelIndex at = form->fileListModel()->index(rows[i], 0);
            view->scrollTo(at);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, i == 0 ? Qt::NoModifier : Qt::ControlModifier,
                              view->visualRect(at).center());
        }
        ASSERT_EQ(view->selectionModel()->selectedRows().size(), rows.size());
    }
    int rowOf(const QString& name) const {
        for (int r = 0; r < form->fileListModel()->rowCount(); ++r)
            if (form->fileListModel()->data(form->fileListModel()->index(r, 0), FileListModel::PathRole).toString() ==
                music(name))
                return r;
        return -1;
    }

    // A click on an entry of the List menu's Selected Items.
    void chooseSelectedItems(int index) {
        QMenu* menu = form->selectedItemsMenu();
        QAction* entry = menu->findChild<QAction*>(QStringLiteral("smList2(%1)").arg(index));
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(entry->isEnabled());
        menu->popup(form->mapToGlobal(QPoint(40, 40)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
    }

    QString tags(const QString& path) {
        return QString::fromUtf8(tn::test::python(QStringLiteral(R"(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1])
print(';'.join(k + '=' + str(t[k]) for k in ['TPE1', 'TALB', 'TIT2', 'TRCK', 'TDRC'] if k in t))
)"),
                                                      {path}))
            .trimmed();
    }
    QString rowOfFile(const QString& name, const char* columns) {
        return tn::test::sqlite3(dbPath, QStringLiteral("SELECT %1 FROM FILES WHERE FILENAME = '%2'")
                                             .arg(QLatin1String(columns), name))
            .trimmed();
    }
};

} // namespace

// A value typed in the pick dialog is what every selected file gets, also when the focus passed through the
// list of offered values on its way to OK.
TEST_F(ListWindowTest, SetArtistWritesTheTypedValue) {
    tagged(QStringLiteral("a.mp3"), QStringLiteral("Band"), QStringLiteral("Old"));
    tagged(QStringLiteral("b.mp3"), QStringLiteral("Band"), QStringLiteral("Old"));
    tagged(QStringLiteral("c.mp3"), QStringLiteral("Band"), QStringLiteral("Old"));
    ASSERT_TRUE(startAsTheProgramDoes());
    select(AlbumKey(QStringLiteral("Band"), QStringLiteral("Old")));
    clickRows({rowOf(QStringLiteral("a.mp3")), rowOf(QStringLiteral("c.mp3"))});

    ModalSteps steps;
    steps.then([](QWidget* w) {
        auto* value = w->findChild<QLineEdit*>(QStringLiteral("Value"));
        auto* values = w->findChild<QListWidget*>(QStringLiteral("sList"));
        ASSERT_TRUE(value && values);
        EXPECT_EQ(values->count(), 1);
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        QTest::keyClicks(value, QStringLiteral("New Artist"));
        QTest::keyClick(value, Qt::Key_Backtab); // into the list of offered values
        ASSERT_EQ(QApplication::focusWidget(), values);
        QTest::keyClick(values, Qt::Key_Tab);
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("okBut")), Qt::LeftButton);
    });
    QSignalSpy written(actions, &tn::desktop::ListActions::tagsWritten);
    chooseSelectedItems(0);
    EXPECT_TRUE(steps.allTaken());
    ASSERT_TRUE(written.wait(60000));

    EXPECT_EQ(rowOfFile(QStringLiteral("a.mp3"), "MD_ARTIST"), QStringLiteral("New Artist"));
    EXPECT_EQ(rowOfFile(QStringLiteral("b.mp3"), "MD_ARTIST"), QStringLiteral("Band"));
    EXPECT_EQ(rowOfFile(QStringLiteral("c.mp3"), "MD_ARTIST"), QStringLiteral("New Artist"));
    EXPECT_TRUE(tags(music(QStringLiteral("a.mp3"))).startsWith(QStringLiteral("TPE1=New Artist;")));
    EXPECT_TRUE(tags(music(QStringLiteral("b.mp3"))).startsWith(QStringLiteral("TPE1=Band;")));
    EXPECT_TRUE(tags(music(QStringLiteral("c.mp3"))).startsWith(QStringLiteral("TPE1=New Artist;")));
}

// The Delete key, the program's clean-up choice "from the library and from disk": a read-only file is left
// on disk and in the library, and named in the message; the others go.
TEST_F(ListWindowTest, DeleteFromDiskLeavesReadOnlyFilesAndNamesThem) {
    tagged(QStringLiteral("a.mp3"), QStringLiteral("Band"), QStringLiteral("Old"));
    tagged(QStringLiteral("locked.mp3"), QStringLiteral("Band"), QStringLiteral("Old"));
    const QString locked = music(QStringLiteral("locked.mp3"));
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const QByteArray lockedBytes = tn::test::readFile(locked);
    ASSERT_TRUE(startAsTheProgramDoes());
    select(AlbumKey(QStringLiteral("Band"), QStringLiteral("Old")));
    clickRows({rowOf(QStringLiteral("a.mp3")), rowOf(QStringLiteral("locked.mp3"))});

    QString shown;
    ModalSteps steps;
    steps.then([](QWidget* w) {
        auto* fromDisk = w->findChild<QRadioButton*>(QStringLiteral("opt(1)"));
        ASSERT_NE(fromDisk, nullptr);
        QTest::mouseClick(fromDisk, Qt::LeftButton);
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("okBut")), Qt::LeftButton);
    });
    steps.then([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        shown = box->text();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    QTest::keyClick(form->llist(), Qt::Key_Delete);
    ASSERT_TRUE(QTest::qWaitFor([&] { return steps.allTaken() && !QApplication::activeModalWidget(); }, 20000));

    EXPECT_FALSE(QFile::exists(music(QStringLiteral("a.mp3"))));
    EXPECT_EQ(rowOfFile(QStringLiteral("a.mp3"), "ID"), QString());
    EXPECT_EQ(tn::test::readFile(locked), lockedBytes);
    EXPECT_NE(rowOfFile(QStringLiteral("locked.mp3"), "ID"), QString());
    EXPECT_TRUE(shown.contains(locked + QStringLiteral(": read-only"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("a.mp3")));
}

// A title edited in the Properties of a list row: the file grows, and its row and the list's Size column show
// its new size and date at once, not only after the next refresh.
TEST_F(ListWindowTest, AnEditInThePropertiesShowsTheFilesNewSizeAndDate) {
    tagged(QStringLiteral("a.mp3"), QStringLiteral("Band"), QStringLiteral("Old"));
    tagged(QStringLiteral("b.mp3"), QStringLiteral("Band"), QStringLiteral("Old"));
    const QString a = music(QStringLiteral("a.mp3"));
    const qint64 sizeBefore = QFileInfo(a).size();
    const QString rowBefore = rowOfFile(QStringLiteral("a.mp3"), "SIZE, DATETIME");
    ASSERT_EQ(rowBefore, QString::number(sizeBefore) + u'|' +
                             tn::medialib::localDateText(QFileInfo(a).lastModified().toSecsSinceEpoch()));
    ASSERT_TRUE(startAsTheProgramDoes());
    select(AlbumKey(QStringLiteral("Band"), QStringLiteral("Old")));
    int row = rowOf(QStringLiteral("a.mp3"));
    clickRows({row});
    ASSERT_EQ(form->fileListModel()->text(row, tn::desktop::FLC_SIZE), tn::desktop::FormatSize(sizeBefore));
    // The edit lands in a later second than the row's date, so the date visibly moves.
    QTest::qWait(1100);

    ModalSteps steps;
    steps.then([](QWidget* w) {
        auto* pages = w->findChild<QTabWidget*>(QStringLiteral("SSTab1"));
        ASSERT_NE(pages, nullptr);
        QTest::mouseClick(pages->tabBar(), Qt::LeftButton, {}, pages->tabBar()->tabRect(1).center());
        auto* title = w->findChild<QLineEdit*>(QStringLiteral("idTitle"));
        ASSERT_NE(title, nullptr);
        QTest::mouseClick(title, Qt::LeftButton);
        QTest::keyClick(title, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(title,
                         QStringLiteral("A title longer than the tag had room for, ") + QString(200, u'x'));
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("okBut")), Qt::LeftButton);
    });
    const QPoint at = form->llist()->visualRect(form->fileListModel()->index(row, 0)).center();
    QTest::mouseClick(form->llist()->viewport(), Qt::RightButton, {}, at);
    clickMenuEntry(QStringLiteral("mLPop(15)"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return steps.allTaken() && !QApplication::activeModalWidget(); }, 20000));

    ASSERT_TRUE(tags(a).contains(QStringLiteral("TIT2=A title longer")));
    const qint64 sizeAfter = QFileInfo(a).size();
    ASSERT_GT(sizeAfter, sizeBefore);
    EXPECT_EQ(rowOfFile(QStringLiteral("a.mp3"), "SIZE, DATETIME"),
              QString::number(sizeAfter) + u'|' +
                  tn::medialib::localDateText(QFileInfo(a).lastModified().toSecsSinceEpoch()));
    row = rowOf(QStringLiteral("a.mp3"));
    ASSERT_GE(row, 0);
    EXPECT_EQ(form->fileListModel()->text(row, tn::desktop::FLC_SIZE), tn::desktop::FormatSize(sizeAfter));
    // The other file and its row are as they were.
    EXPECT_EQ(rowOfFile(QStringLiteral("b.mp3"), "SIZE"),
              QString::number(QFileInfo(music(QStringLiteral("b.mp3"))).size()));
}

// A track stored as "track/total" names the file by its number; the tag and the row keep what the file says.
TEST_F(ListWindowTest, RenameByPatternUsesTheTrackNumberOfTrackOfTotal) {
    tagged(QStringLiteral("x.mp3"), QStringLiteral("Band"), QStringLiteral("Old"), QStringLiteral("2/8"));
    ASSERT_TRUE(startAsTheProgramDoes());
    select(AlbumKey(QStringLiteral("Band"), QStringLiteral("Old")));
    clickRows({rowOf(QStringLiteral("x.mp3"))});

    ModalSteps steps;
    steps.then(typePattern(QStringLiteral("%N - %T")));
    QSignalSpy done(actions, &tn::desktop::ListActions::filesRenamed);
    chooseSelectedItems(8);
    EXPECT_TRUE(steps.allTaken());
    ASSERT_TRUE(done.wait(60000));

    const QString renamed = music(QStringLiteral("02 - x.mp3"));
    EXPECT_TRUE(QFile::exists(renamed));
    EXPECT_FALSE(QFile::exists(music(QStringLiteral("2_8 - x.mp3"))));
    EXPECT_EQ(rowOfFile(QStringLiteral("02 - x.mp3"), "FULLPATH || '|' || MD_TRACK"), renamed + QStringLiteral("|2/8"));
    EXPECT_TRUE(tags(renamed).contains(QStringLiteral("TRCK=2/8")));
}

// The CD-database entry of the menu runs the program's own lookup window against the server of the
// settings (a loopback CDDB server here) and writes what it found.
TEST_F(ListWindowTest, TagsFromTheCdDatabaseComeFromTheServer) {
    const QStringList paths = fourSongsForTheCdDatabase(); // in list order

    QSignalSpy written(actions, &tn::desktop::ListActions::tagsWritten);
    chooseSelectedItems(6);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !written.isEmpty(); }, 60000));
    EXPECT_EQ(server->commands().size(), 2);

    // In list order: three tracks on the disc, so the fourth file keeps its tags.
    QStringList got;
    for (const QString& path : paths)
        got << tags(path);
    EXPECT_EQ(got.mid(0, 3),
              (QStringList{QStringLiteral("TPE1=The Artists;TALB=The Record;TIT2=First;TRCK=1;TDRC=2003"),
                           QStringLiteral("TPE1=The Artists;TALB=The Record;TIT2=Second;TRCK=2;TDRC=2003"),
                           QStringLiteral("TPE1=The Artists;TALB=The Record;TIT2=Third;TRCK=3;TDRC=2003")}));
    EXPECT_TRUE(got.value(3).startsWith(QStringLiteral("TPE1=Band;TALB=Old;"))) << got.value(3).toStdString();
    EXPECT_EQ(tn::test::sqlite3(dbPath, QStringLiteral("SELECT count(*) FROM FILES WHERE MD_ARTIST = 'The Artists' "
                                                       "AND MD_ALBUM = 'The Record' AND MD_YEAR = '2003'"))
                  .trimmed(),
              QStringLiteral("3"));
}

// A file another program holds locked while the CD database's tags are written is named, with that reason,
// after one short wait for it; the window goes on meanwhile, and the other files take their tags.
TEST_F(ListWindowTest, TagsFromTheCdDatabaseNameAFileAnotherProgramHolds) {
    const QStringList paths = fourSongsForTheCdDatabase();
    const QString held = paths[1];
    const QByteArray heldBytes = tn::test::readFile(held);
    tn::test::OtherProgram other(tn::test::OtherProgram::LocksFile, held);

    QSignalSpy written(actions, &tn::desktop::ListActions::tagsWritten);
    QString shown;
    int handledMeanwhile = 0; // while the tags are written and no dialog is up
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal); box && shown.isEmpty()) {
            shown = box->windowTitle() + u'|' + box->text();
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        } else if (!modal && server->commands().size() == 2 && written.isEmpty()) {
            ++handledMeanwhile;
        }
    });
    watch.start(10);
    chooseSelectedItems(6);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !written.isEmpty(); }, 600000));
    watch.stop();
    other.letGo();

    EXPECT_GT(handledMeanwhile, 0);
    const QStringList lines = shown.split(QRegularExpression(QStringLiteral("\r?\n")));
    ASSERT_EQ(lines.size(), 2) << qPrintable(shown);
    EXPECT_EQ(lines[0], QStringLiteral("Tags|These files could not be written and keep their old tags:"));
    EXPECT_EQ(lines[1], held + QStringLiteral(": another program holds it (it is locked)"));
    EXPECT_EQ(tn::test::readFile(held), heldBytes);
    // The disc's first and third tracks went to their files; the fourth file is beyond the disc.
    for (int i : {0, 2})
        EXPECT_TRUE(tags(paths[i]).startsWith(QStringLiteral("TPE1=The Artists;TALB=The Record;"))) << qPrintable(paths[i]);
    EXPECT_EQ(tn::test::sqlite3(dbPath, QStringLiteral("SELECT count(*) FROM FILES WHERE MD_ALBUM = 'The Record'"))
                  .trimmed(),
              QStringLiteral("2"));
}

// The tools that write one field into every selected file name the file that refused it (marked read-only
// here) in a message of their own; the others take the value, the refused one keeps its tag and its row.
TEST_F(ListWindowTest, SelectedItemsToolsNameTheFilesTheyCouldNotWrite) {
    for (const char* name : {"a.mp3", "locked.mp3", "c.mp3"})
        tagged(QString::fromLatin1(name), QStringLiteral("Band"), QStringLiteral("Old"), QStringLiteral("9"));
    const QString locked = music(QStringLiteral("locked.mp3"));
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const QByteArray lockedBytes = tn::test::readFile(locked);
    const char* const columns = "MD_ARTIST || '/' || MD_GENREID || '/' || MD_TRACK";
    const QString lockedRow = rowOfFile(QStringLiteral("locked.mp3"), columns);
    ASSERT_TRUE(startAsTheProgramDoes());
    select(AlbumKey(QStringLiteral("Band"), QStringLiteral("Old")));
    // Tracks are numbered in the list's order, the refused file's number left unused.
    QStringList inListOrder{QStringLiteral("a.mp3"), QStringLiteral("locked.mp3"), QStringLiteral("c.mp3")};
    std::sort(inListOrder.begin(), inListOrder.end(), [&](const QString& x, const QString& y) { return rowOf(x) < rowOf(y); });
    const QString trackA = QString::number(inListOrder.indexOf(QStringLiteral("a.mp3")) + 1);
    const QString trackC = QString::number(inListOrder.indexOf(QStringLiteral("c.mp3")) + 1);

    const auto ok = [](QWidget* w) { QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("okBut")), Qt::LeftButton); };
    const struct {
        const char* tool;
        int entry;
        std::function<void(QWidget*)> dialog; // none: the tool asks nothing
        QString written;                      // the row of a.mp3 and c.mp3 afterwards
    } cases[] = {
        {"Number Tracks", 4, {}, QStringLiteral("Band/255/%1|Band/255/%2").arg(trackA, trackC)},
        {"Set Genre", 3,
         [&](QWidget* w) {
             auto* genres = w->findChild<QListWidget*>(QStringLiteral("sList"));
             ASSERT_NE(genres, nullptr);
             QListWidgetItem* funk = genres->findItems(QStringLiteral("Funk"), Qt::MatchExactly).value(0);
             ASSERT_NE(funk, nullptr);
             genres->scrollToItem(funk);
             QTest::mouseClick(genres->viewport(), Qt::LeftButton, {}, genres->visualItemRect(funk).center());
             ok(w);
         },
         QStringLiteral("Band/5/%1|Band/5/%2").arg(trackA, trackC)},
        {"Set Artist", 0,
         [&](QWidget* w) {
             auto* value = w->findChild<QLineEdit*>(QStringLiteral("Value"));
             ASSERT_NE(value, nullptr);
             QTest::mouseClick(value, Qt::LeftButton);
             QTest::keyClicks(value, QStringLiteral("New Artist"));
             ok(w);
         },
         QStringLiteral("New Artist/5/%1|New Artist/5/%2").arg(trackA, trackC)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        clickRows({rowOf(QStringLiteral("a.mp3")), rowOf(QStringLiteral("locked.mp3")), rowOf(QStringLiteral("c.mp3"))});
        QString shown;
        ModalSteps steps;
        if (c.dialog)
            steps.then(c.dialog);
        steps.then([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            shown = box->windowTitle() + u'|' + box->text();
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        chooseSelectedItems(c.entry);
        ASSERT_TRUE(QTest::qWaitFor([&] { return steps.allTaken() && !QApplication::activeModalWidget(); }, 20000))
            << "no message";
        const QStringList lines = shown.split(QRegularExpression(QStringLiteral("\r?\n")));
        ASSERT_EQ(lines.size(), 2) << qPrintable(shown);
        EXPECT_EQ(lines[0], QStringLiteral("Tags|These files could not be written and keep their old tags:"));
        EXPECT_TRUE(lines[1].startsWith(locked + QStringLiteral(": "))) << qPrintable(shown);
        EXPECT_EQ(QString(rowOfFile(QStringLiteral("a.mp3"), columns) + u'|' + rowOfFile(QStringLiteral("c.mp3"), columns)).toStdString(),
                  c.written.toStdString());
        EXPECT_EQ(rowOfFile(QStringLiteral("locked.mp3"), columns).toStdString(), lockedRow.toStdString());
        EXPECT_EQ(tn::test::readFile(locked), lockedBytes);
    }
    EXPECT_TRUE(tags(music(QStringLiteral("c.mp3"))).startsWith(QStringLiteral("TPE1=New Artist;TALB=Old;TIT2=c.mp3;TRCK=") + trackC))
        << qPrintable(tags(music(QStringLiteral("c.mp3"))));
}

// While another program holds the library, each way of editing tags writes the files and names every file
// whose row it could not store: an F2 rename of an album in the tree, a title in the Properties, Selected
// Items > Set Album on WMA rows and an album dropped on an artist. Once the library is free, Refresh Contents
// reads those files again, though no folder changed, and the rows hold what the files hold.
TEST_F(ListWindowTest, RowsTheLibraryDidNotStoreAreNamedAndRefreshContentsReadsTheirFiles) {
    tn::desktop::WriteAppSetting(QStringLiteral("WMsg\\LibRefreshResults"), QStringLiteral("0"));
    tn::test::OwnEngine engineHome;
    tagged(QStringLiteral("a.mp3"), QStringLiteral("Alpha"), QStringLiteral("One"));
    tagged(QStringLiteral("b.mp3"), QStringLiteral("Alpha"), QStringLiteral("One"));
    tagged(QStringLiteral("c.mp3"), QStringLiteral("Beta"), QStringLiteral("Two"));
    tagged(QStringLiteral("f.mp3"), QStringLiteral("Gamma"), QStringLiteral("Three"));
    untaggedWma(QStringLiteral("d.wma"));
    untaggedWma(QStringLiteral("e.wma"));
    tn::desktop::WiredDeskEngine* engine = nullptr;
    ASSERT_NO_FATAL_FAILURE(startWithTheEngine(engine));
    const auto finish = qScopeGuard([this] { form.reset(); }); // the window goes before its engine is ended
    QSignalSpy completed(engine, &tn::desktop::DeskEngine::IndexCompleted);
    QAbstractButton* refresh = form->findChild<QAbstractButton*>(QStringLiteral("toolbarBut(1)"));
    const QString unknown = form->MUI()->Text(141);

    std::optional<tn::test::OtherProgram> other(std::in_place, tn::test::OtherProgram::WritesLibrary, dbPath);
    const auto said = [this](int count) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return messages.size() >= count; }, 60000));
        return messages.value(count - 1);
    };
    const auto names = [](const QString& text, const QStringList& files) {
        for (const QString& f : files)
            EXPECT_TRUE(text.contains(f + QStringLiteral(": another program holds the library (it is locked)"))) << qPrintable(text);
        EXPECT_TRUE(text.contains(QStringLiteral("the library could not store"))) << qPrintable(text);
    };

    // F2 on the album, a new name, Return.
    clickNode(AlbumKey(QStringLiteral("Alpha"), QStringLiteral("One")));
    ASSERT_EQ(mainForm::nodeKey(form->tv1()->currentItem()), AlbumKey(QStringLiteral("Alpha"), QStringLiteral("One")));
    QTest::keyClick(form->tv1(), Qt::Key_F2);
    QLineEdit* editor = nullptr;
    for (QLineEdit* e : form->tv1()->findChildren<QLineEdit*>())
        if (e->isVisible())
            editor = e;
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, QStringLiteral("Uno"));
    QTest::keyClick(editor, Qt::Key_Return);
    names(said(1), {music(QStringLiteral("a.mp3")), music(QStringLiteral("b.mp3"))});

    // An album dropped on another artist.
    form->DropAlbum(node(AlbumKey(QStringLiteral("Gamma"), QStringLiteral("Three"))), node(QStringLiteral("_artBeta")));
    names(said(2), {music(QStringLiteral("f.mp3"))});

    // A title typed in the Properties, then OK: the window says so and stays, Cancel closes it.
    select(AlbumKey(QStringLiteral("Beta"), QStringLiteral("Two")));
    const int row = rowOf(QStringLiteral("c.mp3"));
    clickRows({row});
    QString properties;
    ModalSteps steps;
    steps.then([](QWidget* w) {
        auto* pages = w->findChild<QTabWidget*>(QStringLiteral("SSTab1"));
        ASSERT_NE(pages, nullptr);
        QTest::mouseClick(pages->tabBar(), Qt::LeftButton, {}, pages->tabBar()->tabRect(1).center());
        auto* title = w->findChild<QLineEdit*>(QStringLiteral("idTitle"));
        ASSERT_NE(title, nullptr);
        QTest::mouseClick(title, Qt::LeftButton);
        QTest::keyClick(title, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(title, QStringLiteral("New Title"));
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("okBut")), Qt::LeftButton);
    });
    steps.then([&properties](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        properties = box->text();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    steps.then([](QWidget* w) { QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("cancelBUT")), Qt::LeftButton); });
    const QPoint at = form->llist()->visualRect(form->fileListModel()->index(row, 0)).center();
    QTest::mouseClick(form->llist()->viewport(), Qt::RightButton, {}, at);
    clickMenuEntry(QStringLiteral("mLPop(15)"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return steps.allTaken() && !QApplication::activeModalWidget(); }, 60000));
    // The reason as it reads on its own, not bracketed once more.
    EXPECT_EQ(properties, QStringLiteral("The changes were written to %1, but the library could not store them: another "
                                         "program holds the library (it is locked). The next refresh reads the file again.")
                              .arg(music(QStringLiteral("c.mp3"))));

    // Selected Items > Set Album on the two WMA rows.
    select(QStringLiteral("_art") + unknown);
    clickRows({rowOf(QStringLiteral("d.wma")), rowOf(QStringLiteral("e.wma"))});
    QString setAlbum;
    ModalSteps pick;
    pick.then([](QWidget* w) {
        auto* value = w->findChild<QLineEdit*>(QStringLiteral("Value"));
        ASSERT_NE(value, nullptr);
        QTest::keyClicks(value, QStringLiteral("Dee"));
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("okBut")), Qt::LeftButton);
    });
    pick.then([&setAlbum](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        setAlbum = box->text();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    chooseSelectedItems(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pick.allTaken() && !QApplication::activeModalWidget(); }, 60000));
    names(setAlbum, {music(QStringLiteral("d.wma")), music(QStringLiteral("e.wma"))});

    // Every file took its edit; no row did.
    const char* const rows = "SELECT group_concat(FILENAME || '=' || ifnull(MD_ARTIST, '') || '/' || "
                             "ifnull(MD_ALBUM, '') || '/' || ifnull(MD_TITLE, ''), ',') FROM "
                             "(SELECT * FROM FILES ORDER BY FILENAME)";
    const QString oldRows = QStringLiteral("a.mp3=Alpha/One/a.mp3,b.mp3=Alpha/One/b.mp3,c.mp3=Beta/Two/c.mp3,d.wma=//,"
                                           "e.wma=//,f.mp3=Gamma/Three/f.mp3");
    EXPECT_EQ(tn::test::sqlite3(dbPath, QString::fromLatin1(rows)).trimmed().toStdString(), oldRows.toStdString());
    const QString newFiles = QStringLiteral("a.mp3=Alpha/Uno/a.mp3,b.mp3=Alpha/Uno/b.mp3,c.mp3=Beta/Two/New Title,"
                                            "d.wma=/Dee/,e.wma=/Dee/,f.mp3=Beta/Three/f.mp3");
    const auto fileTags = [this] {
        return QString::fromUtf8(tn::test::python(QStringLiteral(R"(
import sys, os, mutagen
out = []
for p in sorted(sys.argv[1:]):
    f = mutagen.File(p, easy=True)
    g = lambda k: (f.tags or {}).get(k, [''])[0] if not p.endswith('.wma') else str((f.tags or {}).get(k, [''])[0])
    if p.endswith('.wma'):
        out.append(os.path.basename(p) + '=' + g('Author') + '/' + g('WM/AlbumTitle') + '/' + g('Title'))
    else:
        out.append(os.path.basename(p) + '=' + g('artist') + '/' + g('album') + '/' + g('title'))
print(','.join(out))
)"),
                                                          {music(QStringLiteral("a.mp3")), music(QStringLiteral("b.mp3")),
                                                           music(QStringLiteral("c.mp3")), music(QStringLiteral("d.wma")),
                                                           music(QStringLiteral("e.wma")), music(QStringLiteral("f.mp3"))}))
            .trimmed();
    };
    EXPECT_EQ(fileTags().toStdString(), newFiles.toStdString());

    // The library let go, Refresh Contents: the engine's check finds the files to read again.
    other.reset();
    completed.clear();
    QTest::mouseClick(refresh, Qt::LeftButton);
    ASSERT_TRUE(completed.wait(60000));
    EXPECT_EQ(completed.first().value(2).toInt(), 6); // updated
    EXPECT_EQ(tn::test::sqlite3(dbPath, QString::fromLatin1(rows)).trimmed().toStdString(), newFiles.toStdString());
}

// Another program retags the two songs of the album the list shows (a new artist, album and titles), then
// Library > Refresh Contents: the list shows no row as it was, only rows as the library now holds them.
TEST_F(ListWindowTest, RefreshContentsLeavesNoRowInTheListWithItsOldValues) {
    tn::desktop::WriteAppSetting(QStringLiteral("WMsg\\LibRefreshResults"), QStringLiteral("0"));
    tn::test::OwnEngine engineHome;
    tagged(QStringLiteral("a.mp3"), QStringLiteral("Band"), QStringLiteral("Old"));
    tagged(QStringLiteral("b.mp3"), QStringLiteral("Band"), QStringLiteral("Old"));
    tn::desktop::WiredDeskEngine* engine = nullptr;
    ASSERT_NO_FATAL_FAILURE(startWithTheEngine(engine));
    const auto finish = qScopeGuard([this] { form.reset(); }); // the window goes before its engine is ended
    QSignalSpy completed(engine, &tn::desktop::DeskEngine::IndexCompleted);
    clickNode(AlbumKey(QStringLiteral("Band"), QStringLiteral("Old")));
    ASSERT_EQ(form->fileListModel()->rowCount(), 2);

    tn::test::python(QStringLiteral(R"(
import os, sys, time
from mutagen.id3 import ID3, TIT2, TPE1, TALB
for path in sys.argv[1:]:
    t = ID3(path)
    t.add(TPE1(encoding=3, text='Group'))
    t.add(TALB(encoding=3, text='New'))
    t.add(TIT2(encoding=3, text='Retitled ' + os.path.basename(path)))
    t.save()
# The folder's date moves on, as the engine's check looks at it.
later = time.time() + 5
os.utime(os.path.dirname(sys.argv[1]), (later, later))
)"),
                     {music(QStringLiteral("a.mp3")), music(QStringLiteral("b.mp3"))});

    QMenuBar* bar = form->menuBar();
    QMenu* library = form->findChild<QMenu*>(QStringLiteral("mLibrary"));
    ASSERT_NE(library, nullptr);
    completed.clear();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(library->menuAction()).center());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(library));
    clickMenuEntry(QStringLiteral("smLibrary(0)"));
    ASSERT_TRUE(completed.wait(60000));
    ASSERT_EQ(rowOfFile(QStringLiteral("a.mp3"), "MD_ARTIST || '/' || MD_ALBUM || '/' || MD_TITLE"),
              QStringLiteral("Group/New/Retitled a.mp3"));
    treeSettled();
    const FileListModel* list = form->fileListModel();
    for (int r = 0; r < list->rowCount(); ++r) {
        const QString stored = tn::test::sqlite3(dbPath, QStringLiteral("SELECT MD_ARTIST || '/' || MD_ALBUM || '/' || "
                                                                        "MD_TITLE FROM FILES WHERE ID = %1")
                                                             .arg(list->id(r)))
                                   .trimmed();
        const QString shown = list->text(r, tn::desktop::FLC_ARTIST) + u'/' + list->text(r, tn::desktop::FLC_ALBUM) +
                              u'/' + list->text(r, tn::desktop::FLC_TITLE);
        EXPECT_EQ(shown.toStdString(), stored.toStdString()) << r;
    }
}

// Rename files with ID3 names each file it could not rename, as Delete does: a name an earlier file of the run
// took, and (for a user the folder's mode binds) files in a folder without write permission. The others get
// their names.
TEST_F(ListWindowTest, RenameByPatternNamesTheFilesItCouldNotRename) {
    tagged(QStringLiteral("a.mp3"), QStringLiteral("Band"), QStringLiteral("Old"));
    tagged(QStringLiteral("b.mp3"), QStringLiteral("Band"), QStringLiteral("Old"));
    tagged(QStringLiteral("ro/c.mp3"), QStringLiteral("Other"), QStringLiteral("Old"));
    const bool modeBinds = ::geteuid() != 0;
    ASSERT_EQ(::chmod(QFile::encodeName(music(QStringLiteral("ro"))).constData(), 0555), 0);
    const auto restore = qScopeGuard([this] { ::chmod(QFile::encodeName(music(QStringLiteral("ro"))).constData(), 0755); });
    ASSERT_TRUE(startAsTheProgramDoes());
    select(QStringLiteral("_artBand"));
    ASSERT_EQ(form->fileListModel()->rowCount(), 2);
    clickRows({0, 1});
    QString shown;
    ModalSteps steps;
    steps.then(typePattern(QStringLiteral("%A")));
    steps.then(readMessage(&shown));
    chooseSelectedItems(8);
    ASSERT_TRUE(QTest::qWaitFor([&] { return steps.allTaken() && !QApplication::activeModalWidget(); }, 20000));
    QStringList lines = shown.split(QRegularExpression(QStringLiteral("\r?\n")));
    ASSERT_EQ(lines.size(), 2) << qPrintable(shown);
    EXPECT_EQ(lines[0], QStringLiteral("Rename files|Some of the selected files could not be renamed:"));
    EXPECT_TRUE(lines[1].startsWith(music(QStringLiteral("b.mp3")) + QStringLiteral(": "))) << qPrintable(shown);
    EXPECT_TRUE(QFile::exists(music(QStringLiteral("Band.mp3"))));
    EXPECT_TRUE(QFile::exists(music(QStringLiteral("b.mp3"))));
    // Each move was noted while it could be cut short, and no note outlives its move.
    EXPECT_TRUE(tn::medialib::rowsMoved(dbPath).isEmpty());

    if (!modeBinds)
        return; // the superuser renames in any folder
    shown.clear();
    select(QStringLiteral("_artOther"));
    clickRows({0});
    steps.then(typePattern(QStringLiteral("%A")));
    steps.then([&shown](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        shown = box->text();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    chooseSelectedItems(8);
    ASSERT_TRUE(QTest::qWaitFor([&] { return steps.allTaken() && !QApplication::activeModalWidget(); }, 20000));
    EXPECT_TRUE(shown.contains(music(QStringLiteral("ro/c.mp3")) + QStringLiteral(": "))) << qPrintable(shown);
    EXPECT_TRUE(QFile::exists(music(QStringLiteral("ro/c.mp3"))));
}

// Rename files with ID3 whose rows the library cannot store, the write of its commit refused (the disk takes no
// more: here the process's file size limit): every file goes back to its name, also in a chain renamed last
// first (03 to 04, 02 to 03, 01 to 02), where putting back in the order of renaming finds each old name taken.
// Each row stays on its own song, no note of the moves is left, and each file is named.
TEST_F(ListWindowTest, RenameByPatternWhoseCommitFailsPutsAChainBack) {
    for (int i = 3; i >= 1; --i)
        tagged(QStringLiteral("0%1.mp3").arg(i), QStringLiteral("Band"), QStringLiteral("Old"), QString::number(i + 1));
    tagged(QStringLiteral("other.mp3"), QStringLiteral("Other"), QStringLiteral("Else"));
    ASSERT_TRUE(db.run(QStringLiteral("UPDATE FILES SET RATING = ID, PLAYCOUNT = ID * 10")).ok());
    const char* const rows = "SELECT group_concat(ID || ':' || FILENAME || '=' || MD_TITLE || '/' || RATING || '/' || "
                             "PLAYCOUNT, ',') FROM (SELECT * FROM FILES ORDER BY ID)";
    const QString rowsBefore = tn::test::sqlite3(dbPath, QString::fromLatin1(rows)).trimmed();
    ASSERT_TRUE(startAsTheProgramDoes());
    select(QStringLiteral("_artBand"));
    // The list sorted down by its first column (each file's title is its name), so 03 is renamed first.
    QHeaderView* header = form->llist()->header();
    for (int i = 0; i < 2 && rowOf(QStringLiteral("03.mp3")) != 0; ++i)
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
    ASSERT_EQ(rowOf(QStringLiteral("03.mp3")), 0);
    ASSERT_EQ(rowOf(QStringLiteral("01.mp3")), 2);
    clickRows({0, 1, 2});

    struct rlimit unlimited {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    const auto restore = qScopeGuard([&] {
        ::setrlimit(RLIMIT_FSIZE, &unlimited);
        std::signal(SIGXFSZ, oldSignal);
    });
    QString shown;
    ModalSteps steps;
    steps.then([&](QWidget* w) {
        // Room for the note of the moves, none for a page of the commit (the library's pages are 4 KB; the log
        // of a commit holds each after its header).
        struct rlimit full = unlimited;
        full.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
        typePattern(QStringLiteral("%N"))(w);
    });
    steps.then([&](QWidget* w) {
        ::setrlimit(RLIMIT_FSIZE, &unlimited);
        readMessage(&shown)(w);
    });
    chooseSelectedItems(8);
    ASSERT_TRUE(QTest::qWaitFor([&] { return steps.allTaken() && !QApplication::activeModalWidget(); }, 60000));
    QStringList lines = shown.split(QRegularExpression(QStringLiteral("\r?\n")));
    ASSERT_EQ(lines.size(), 4) << qPrintable(shown);
    EXPECT_FALSE(shown.contains(QStringLiteral("no note"))) << qPrintable(shown);
    EXPECT_EQ(lines.takeFirst(), QStringLiteral("Rename files|Some of the selected files could not be renamed:"));
    lines.sort();
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(lines[i - 1].startsWith(music(QStringLiteral("0%1.mp3").arg(i)) + QStringLiteral(": ")))
            << qPrintable(shown);

    EXPECT_EQ(tn::test::sqlite3(dbPath, QString::fromLatin1(rows)).trimmed().toStdString(), rowsBefore.toStdString());
    for (int i = 1; i <= 3; ++i) {
        const QString name = QStringLiteral("0%1.mp3").arg(i);
        EXPECT_TRUE(tags(music(name)).contains(QStringLiteral("TIT2=") + name)) << qPrintable(name);
    }
    EXPECT_FALSE(QFile::exists(music(QStringLiteral("04.mp3"))));
    EXPECT_TRUE(tn::medialib::rowsMoved(dbPath).isEmpty());

    // The library takes the commit again: the chain is renamed, each row after its file.
    select(QStringLiteral("_artBand"));
    clickRows({0, 1, 2});
    QSignalSpy renamed(actions, &tn::desktop::ListActions::filesRenamed);
    steps.then(typePattern(QStringLiteral("%N")));
    chooseSelectedItems(8);
    ASSERT_TRUE(renamed.wait(60000));
    for (int i = 1; i <= 3; ++i) {
        const QString name = QStringLiteral("0%1.mp3").arg(i + 1);
        EXPECT_TRUE(tags(music(name)).contains(QStringLiteral("TIT2=0%1.mp3").arg(i))) << qPrintable(name);
        EXPECT_EQ(rowOfFile(name, "MD_TITLE"), QStringLiteral("0%1.mp3").arg(i));
    }
}

// The CD database's seven fields go into each file in one edit of it, not one edit per field: each file is
// opened for writing once.
TEST_F(ListWindowTest, TagsFromTheCdDatabaseWriteEachFileOnce) {
    const QStringList paths = fourSongsForTheCdDatabase();
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(music({})).constData(), IN_CLOSE_WRITE), 0);
    QSignalSpy written(actions, &tn::desktop::ListActions::tagsWritten);
    chooseSelectedItems(6);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !written.isEmpty(); }, 120000));
    QMap<QString, int> closes;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(at);
            if (e->len > 0)
                closes[QFile::decodeName(e->name)] += 1;
            at += sizeof(inotify_event) + e->len;
        }
    }
    // Three tracks on the disc: the first three files, once each; the fourth is beyond the disc.
    EXPECT_EQ(closes.value(QStringLiteral("1.mp3")), 1);
    EXPECT_EQ(closes.value(QStringLiteral("2.mp3")), 1);
    EXPECT_EQ(closes.value(QStringLiteral("3.mp3")), 1);
    EXPECT_EQ(closes.value(QStringLiteral("4.mp3")), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(tags(paths[i]).startsWith(QStringLiteral("TPE1=The Artists;TALB=The Record;"))) << qPrintable(paths[i]);
}

// Rename files with ID3 while another program holds the library: the library is waited for once, briefly, off
// the window's thread (the window goes on answering, a click on the tree included), then no file is renamed
// and each is named with the true reason, the library held. Once the library is free, the files are renamed.
TEST_F(ListWindowTest, RenameByPatternWaitsForAHeldLibraryOnceOffTheWindowsThread) {
    QStringList names;
    for (int i = 1; i <= 6; ++i) {
        names << QStringLiteral("%1.mp3").arg(i);
        tagged(names.last(), QStringLiteral("Band"), QStringLiteral("Old"), QString::number(i));
    }
    tagged(QStringLiteral("other.mp3"), QStringLiteral("Other"), QStringLiteral("Else"));
    ASSERT_TRUE(startAsTheProgramDoes());
    select(QStringLiteral("_artBand"));
    ASSERT_EQ(form->fileListModel()->rowCount(), 6);
    clickRows({0, 1, 2, 3, 4, 5});
    const QString rowsBefore =
        tn::test::sqlite3(dbPath, QStringLiteral("SELECT group_concat(FULLPATH, ',') FROM FILES"));

    QSignalSpy renamed(actions, &tn::desktop::ListActions::filesRenamed);
    {
        tn::test::OtherProgram other(tn::test::OtherProgram::WritesLibrary, dbPath);
        // How long the window's events waited, at the most, while the files were being renamed.
        QElapsedTimer sinceTick, run;
        qint64 longestGap = 0;
        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (sinceTick.isValid() && renamed.isEmpty()) {
                longestGap = std::max(longestGap, sinceTick.elapsed());
                ++ticks;
            }
            sinceTick.start();
        });
        QString shown;
        ModalSteps steps;
        steps.then(typePattern(QStringLiteral("%N - %T")));
        steps.then(readMessage(&shown));
        tick.start(20);
        run.start();
        chooseSelectedItems(8);
        // A click on the tree while the library is waited for is answered: the other artist is listed.
        clickNode(QStringLiteral("_artOther"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return form->fileListModel()->rowCount() == 1; }, 5000));
        EXPECT_TRUE(renamed.isEmpty()) << "the library was not waited for";
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return steps.allTaken() && !QApplication::activeModalWidget(); }, 120000));
        tick.stop();

        // One short wait in all, not one a file; the window's events never waited as long as it.
        EXPECT_LT(run.elapsed(), 3 * tn::db::busyTimeoutMs);
        EXPECT_GT(ticks, 10);
        EXPECT_LT(longestGap, tn::db::busyTimeoutMs);
        QStringList lines = shown.split(QRegularExpression(QStringLiteral("\r?\n")));
        ASSERT_EQ(lines.size(), 7) << qPrintable(shown);
        EXPECT_EQ(lines.takeFirst(),
                  QStringLiteral("Rename files|Some of the selected files could not be renamed:"));
        QStringList expected;
        for (const QString& n : names)
            expected << music(n) + QStringLiteral(": another program holds the library (it is locked)");
        lines.sort();
        EXPECT_EQ(lines.join(u'\n').toStdString(), expected.join(u'\n').toStdString());
        for (const QString& n : names)
            EXPECT_TRUE(QFile::exists(music(n))) << qPrintable(n);
    }
    EXPECT_EQ(tn::test::sqlite3(dbPath, QStringLiteral("SELECT group_concat(FULLPATH, ',') FROM FILES")),
              rowsBefore);

    // The library free again: every file and its row take the new name.
    select(QStringLiteral("_artBand"));
    clickRows({0, 1, 2, 3, 4, 5});
    renamed.clear();
    ModalSteps steps;
    steps.then(typePattern(QStringLiteral("%N - %T")));
    chooseSelectedItems(8);
    ASSERT_TRUE(renamed.wait(60000));
    for (int i = 1; i <= 6; ++i) {
        const QString name = QStringLiteral("0%1 - %1.mp3").arg(i);
        EXPECT_TRUE(QFile::exists(music(name))) << qPrintable(name);
        EXPECT_EQ(rowOfFile(name, "FULLPATH"), music(name));
    }
}

// Tags from the CD database that rename the artist the tree shows: the tree shows the new artist, selected,
// with its files listed.
TEST_F(ListWindowTest, TagsFromTheCdDatabaseThatRenameTheShownArtistShowTheNewOne) {
    QStringList names;
    for (int i = 1; i <= 4; ++i) {
        names << QStringLiteral("%1.mp3").arg(i);
        tagged(names.last(), QStringLiteral("Band"), QStringLiteral("Old"));
    }
    tagged(QStringLiteral("other.mp3"), QStringLiteral("Other"), QStringLiteral("Else"));
    server = std::make_unique<tn::test::CddbServer>(
        home,
        QVector<tn::test::Rule>{
            {QStringLiteral("cddb query"), QStringLiteral("200 rock 2a00f404 The Artists / The Record\r\n")},
            {QStringLiteral("cddb read rock 2a00f404"),
             QStringLiteral("210 rock 2a00f404 entry\r\nTTITLE0=First\r\nTTITLE1=Second\r\nTTITLE2=Third\r\n"
                            "TTITLE3=Fourth\r\nDYEAR=2003\r\nDGENRE=Rock\r\n.\r\n")}});
    ASSERT_TRUE(startAsTheProgramDoes());
    clickNode(QStringLiteral("_artBand"));
    ASSERT_EQ(form->fileListModel()->rowCount(), 4);
    clickRows({0, 1, 2, 3});

    QSignalSpy written(actions, &tn::desktop::ListActions::tagsWritten);
    chooseSelectedItems(6);
    ASSERT_TRUE(written.wait(60000));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return form->treeBuilds() > 0 && !node(QStringLiteral("_artBand")); }, 20000));
    QTest::qWait(200); // a rebuild queued behind the one that ran

    QTreeWidgetItem* shown = form->tv1()->currentItem();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(mainForm::nodeKey(shown).toStdString(), "_artThe Artists");
    EXPECT_TRUE(shown->isSelected());
    QStringList listed;
    for (int r = 0; r < form->fileListModel()->rowCount(); ++r)
        listed << QFileInfo(form->fileListModel()
                                ->data(form->fileListModel()->index(r, 0), FileListModel::PathRole)
                                .toString())
                      .fileName();
    listed.sort();
    EXPECT_EQ(listed.join(u',').toStdString(), names.join(u',').toStdString());
}
