#pragma once
// A desktop on a library in a test's own TUNARO_HOME: rows put in by SQL or real tagged MP3 files added
// through the library, and the main window started on it with answers given by the test.
#include "desktop/engine/tests/EngineGuard.h"
#include "desktop/main/MainForm.h"
#include "desktop/services/AppSettings.h"
#include "desktop/services/ProgramPaths.h"
#include "indexer/engine/EngineProgram.h"
#include "indexer/protocol/ControlProtocol.h"
#include "medialib/root/NFMediaLibrary.h"
#include "platform/db/Database.h"
#include "platform/files/EditedFile.h"
#include "platform/process/Process.h"
#include "platform/services/Services.h"
#include "shared/programhelpers/ProgramHelpers.h"
#include "tests/support/TestHome.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

#include <sys/wait.h>
#include <unistd.h>

namespace tn::test {

// An edit of `song` (a 9000-byte head over its bytes from 5000 on, which moves the audio) killed once `bytes`
// of its new bytes are written, leaving a journal.
inline void editKilledPartWay(const QString& song, qint64 bytes) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        files::testing::setEditHook([bytes](files::testing::EditStep step, qint64 done) {
            if (step == files::testing::EditStep::WritingNew && done >= bytes)
                ::raise(SIGKILL);
        });
        files::EditedFile e(song);
        if (e.isOpen() && e.write(QByteArray(9000, 'n')) && e.append(5000, e.size() - 5000))
            e.commit();
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
}

// Runs the stock sqlite3 tool on the library; its standard output.
inline QString sqlite3(const QString& dbPath, const QString& sql) {
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), dbPath, sql});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// An engine the window starts for the test's home, on a port of the system's choosing (side-by-side tests never
// meet), ended with its record removed at the end.
struct OwnEngine : desktop::test::EngineGuard {
    OwnEngine() { shared::WriteAppSetting(QString::fromLatin1(indexer::kPortSetting), QStringLiteral("0"), true); }
};

struct DeskFixture {
    TempHome home;
    QString dbPath = desktop::DatabasePath();
    db::Database db = db::Database::open(dbPath).value();
    std::unique_ptr<desktop::mainForm> form;
    QStringList messages; // "title|text" of every message box
    bool answer = true;   // the answer to every question
    QStringList asked;    // "title|text" of every question
    int choice = -1;      // the clean-up choice
    std::function<void()> onMessage; // runs inside every message box, as events would while it shows

    DeskFixture() {
        EXPECT_FALSE(dbPath.isEmpty());
        desktop::WriteAppSetting(QStringLiteral("Misc\\ShowLoadWindow"), QStringLiteral("0"));
        desktop::WriteAppSetting(QStringLiteral("Misc\\CheckForUpdates"), QStringLiteral("0"));
    }

    qint64 row(const QString& artist, const QString& album, const QString& path = {}) {
        static int n = 0;
        const QString p = path.isEmpty() ? QStringLiteral("/music/f%1.mp3").arg(++n) : path;
        EXPECT_TRUE(db.run(QStringLiteral("INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE, MD_ARTIST, MD_ALBUM) "
                                          "VALUES (?1, ?2, ?2, 'MP3', ?3, ?4)"),
                           p, QFileInfo(p).fileName(), artist, album)
                        .ok());
        return db.lastInsertId();
    }

    // A real MP3 file with these tags, added to the library; its id.
    qint64 mp3(const QString& name, const QString& artist, const QString& album) {
        const QString folder = home.file(QStringLiteral("music"));
        QDir().mkpath(folder);
        const QString tone = folder + QStringLiteral("/tone.wav");
        if (!QFile::exists(tone))
            run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("22050"),
                                        QStringLiteral("-c"), QStringLiteral("1"), tone, QStringLiteral("synth"),
                                        QStringLiteral("0.2"), QStringLiteral("sine"), QStringLiteral("440")});
        const QString path = folder + u'/' + name;
        QStringList args{QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("32"),
                         QStringLiteral("--tt"), name};
        if (!artist.isEmpty())
            args << QStringLiteral("--ta") << artist;
        if (!album.isEmpty())
            args << QStringLiteral("--tl") << album;
        args << QStringLiteral("--add-id3v2") << tone << path;
        run(QStringLiteral("lame"), args);
        medialib::NFMediaLibrary lib;
        lib.setDatabase(dbPath);
        EXPECT_TRUE(lib.Add(path)) << qPrintable(path);
        return sqlite3(dbPath, QStringLiteral("SELECT ID FROM FILES WHERE FILENAME = '%1'").arg(name)).toLongLong();
    }

    // An empty file in the test's home (its folder made); its path.
    QString emptyFile(const QString& name) {
        const QString path = home.file(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile touch(path);
        EXPECT_TRUE(touch.open(QIODevice::WriteOnly)) << qPrintable(path);
        return path;
    }

    static void run(const QString& program, const QStringList& args) {
        QProcess p;
        p.start(program, args);
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    }

    // Starts the window; false when its start-up ended the program.
    bool start(const QStringList& args = {}, desktop::DeskEngine* engine = nullptr) {
        desktop::MainFormPrompts prompts;
        prompts.message = [this](QWidget*, const QString& text, const QString& title, int) {
            messages << title + u'|' + text;
            if (onMessage)
                onMessage();
        };
        prompts.ask = [this](QWidget*, const QString& text, const QString& title) {
            asked << title + u'|' + text;
            return answer;
        };
        prompts.choose = [this](QWidget*, const QString&, const QStringList&) { return choice; };
        form = std::make_unique<desktop::mainForm>(args, engine, prompts);
        QSignalSpy started(form.get(), &desktop::mainForm::startedUp);
        form->StartUp();
        EXPECT_TRUE(started.wait(30000));
        return !started.isEmpty() && started.first().first().toBool();
    }

    QString column(const char* sql) { return sqlite3(dbPath, QString::fromLatin1(sql)).trimmed(); }

    // ---- the user's hands on the real window ----

    // The window shown and active, so clicks and keys reach its widgets as they reach a user's.
    void showActive() {
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    // Where a node shows in the tree's viewport (scrolled into view as the user would).
    QPoint nodePoint(const QString& key) {
        QTreeWidgetItem* n = node(key);
        EXPECT_NE(n, nullptr) << qPrintable(key);
        if (!n)
            return {};
        form->tv1()->scrollToItem(n);
        return form->tv1()->visualItemRect(n).center();
    }
    void clickNode(const QString& key, Qt::MouseButton button = Qt::LeftButton) {
        const QPoint at = nodePoint(key);
        QTest::mouseClick(form->tv1()->viewport(), button, {}, at);
        if (button == Qt::RightButton) { // the window system's context-menu request that follows the click
            QContextMenuEvent menu(QContextMenuEvent::Mouse, at, form->tv1()->viewport()->mapToGlobal(at));
            QApplication::sendEvent(form->tv1()->viewport(), &menu);
        }
    }
    // A popup entry by its object name, chosen with the mouse in the menu that is open.
    static void clickMenuEntry(const QString& name) {
        QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr) << "no menu is open";
        QAction* entry = menu->findChild<QAction*>(name);
        if (!entry)
            for (QAction* a : menu->actions())
                if (a->objectName() == name)
                    entry = a;
        ASSERT_NE(entry, nullptr) << qPrintable(name);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
    }
    // Runs `act` on the modal dialog of type T once it shows (inside its own event loop); false when no
    // such dialog showed within the time-out.
    // The wait ends with `owner` (the application when none is given).
    template <class T>
    static std::shared_ptr<bool> whenModal(std::function<void(T*)> act, QObject* owner = nullptr) {
        auto done = std::make_shared<bool>(false);
        auto* timer = new QTimer(owner ? owner : QCoreApplication::instance());
        timer->setInterval(20);
        auto waited = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, [timer, act, done, waited] {
            auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
            if (!dialog && ++*waited < 1500)
                return;
            timer->stop();
            timer->deleteLater();
            if (dialog) {
                *done = true;
                act(dialog);
            }
        });
        timer->start();
        return done;
    }
    QTreeWidgetItem* node(const QString& key) { return form->nodeByKey(key); }
    void select(const QString& key) {
        QTreeWidgetItem* n = node(key);
        ASSERT_NE(n, nullptr) << qPrintable(key);
        form->tv1()->setCurrentItem(n);
        form->tv1_NodeClick(n);
    }
};

} // namespace tn::test
