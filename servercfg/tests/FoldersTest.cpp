// The folders the utility and the server run from, write to and delete in: one of another user's, or one another
// user can write, is refused by both programs before either uses it, and "delete cached files" deletes only plain
// files in the cache folder itself, never through a link. The songs a link points at are the proof.
#include "server/Settings.h"
#include "servercfg/tests/Fixture.h"
#include "shared/registry/RegistryModule.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace tn::servercfg;
using namespace tn::servercfg::test;

namespace {

constexpr uid_t kNobody = 65534;

QString home() {
    return QString::fromUtf8(qgetenv("TUNARO_HOME"));
}

void setMainPath(const QString& main) {
    const QString key = QStringLiteral("Software\\Ovadel\\Tunaro");
    tn::shared::CreateRegKey(tn::shared::HKEY_LOCAL_MACHINE, key);
    tn::shared::SetRegValue(tn::shared::HKEY_LOCAL_MACHINE, key, QStringLiteral("MainPath"), main);
}

// Two songs in a folder of this user's: what a link in the cache's place would lose.
QString music() {
    const QString folder = home() + QStringLiteral("/music");
    tn::test::writeFile(folder + QStringLiteral("/one.mp3"), "first song");
    tn::test::writeFile(folder + QStringLiteral("/two.mp3"), "second song");
    return folder;
}

QStringList songsLeft() {
    return QDir(home() + QStringLiteral("/music")).entryList(QDir::Files, QDir::Name);
}

// Everything at and below `path` given to "nobody"; `mode` for the folders (links keep theirs).
void giveToNobody(const QString& path, mode_t mode) {
    QStringList all{path};
    for (QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        all << it.next();
    for (const QString& p : all) {
        const QByteArray n = QFile::encodeName(p);
        ASSERT_EQ(::lchown(n.constData(), kNobody, kNobody), 0) << n.constData();
        struct stat st {};
        ASSERT_EQ(::lstat(n.constData(), &st), 0);
        if (S_ISDIR(st.st_mode))
            ASSERT_EQ(::chmod(n.constData(), mode), 0);
    }
}

struct ServerRun {
    int status = -1;
    QByteArray err;
};

ServerRun server(const QStringList& arguments) {
    QProcess p;
    p.start(serverProgram(), arguments);
    EXPECT_TRUE(p.waitForStarted(30000));
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(30000);
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardError()};
}

} // namespace

// "/devmode" on a folder another user owns or can write: the window says which folder and why, and ends; the
// server refuses to start and says so in the data folder's log, never in the refused folder; neither makes,
// writes or deletes anything there, and the songs a link of theirs points at stay.
TEST(DevelopmentFolders, AFolderAnotherUserOwnsOrCanWriteIsRefusedByTheWindowAndTheServer) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    struct Case {
        const char* what;
        std::function<void(const QString& main)> setUp;
        const char* says;
    };
    const Case cases[] = {
        {"nobody's copy, writable by all, with nobody's link Server/Cache to this user's songs",
         [](const QString& main) {
             ASSERT_TRUE(QFile::link(music(), main + QStringLiteral("/Server/Cache")));
             giveToNobody(main, 0777);
         },
         "belongs to another user (uid 65534)"},
        {"this user's copy, writable by all",
         [](const QString& main) { ASSERT_EQ(::chmod(QFile::encodeName(main).constData(), 0777), 0); },
         "other users can write it (mode 0777)"},
        {"this user's copy whose web root is nobody's",
         [](const QString& main) { giveToNobody(main + QStringLiteral("/Server/Scripts"), 0755); },
         "Server/Scripts is refused: it belongs to another user"},
        {"this user's copy with a group-writable Server folder holding the link to the songs",
         [](const QString& main) {
             ASSERT_TRUE(QFile::link(music(), main + QStringLiteral("/Server/Cache")));
             ASSERT_EQ(::chmod(QFile::encodeName(main + QStringLiteral("/Server")).constData(), 0775), 0);
         },
         "/Server is refused: other users can write it (mode 0775)"},
        {"this user's copy whose log folder is nobody's, holding a link to the songs",
         [](const QString& main) {
             const QString theirs = main + QStringLiteral("/Server/Logs");
             ASSERT_TRUE(QDir().mkpath(theirs));
             ASSERT_TRUE(QFile::link(music(), theirs + QStringLiteral("/x")));
             giveToNobody(theirs, 0755);
         },
         "Server/Logs is refused: it belongs to another user"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString main = home() + QStringLiteral("/shared%1").arg(++n);
        developmentCopy(main);
        c.setUp(main);
        tn::server::SaveServerSetting(QStringLiteral("AutoStart"), QStringLiteral("0"));
        const auto listing = [&] {
            QStringList out;
            for (QDirIterator it(main, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                 QDirIterator::Subdirectories);
                 it.hasNext();) {
                const QFileInfo f(it.next());
                out << f.filePath() + u' ' + QString::number(f.size()) + u' ' + QString::number(f.ownerId());
            }
            return out;
        };
        const QStringList before = listing();
        {
            Window w;
            EXPECT_FALSE(w.open({"/devmode"}));
            ASSERT_EQ(w.prompter.told.size(), 1);
            EXPECT_EQ(w.prompter.told[0].icon, BoxIcon::Critical);
            EXPECT_TRUE(w.prompter.told[0].text.contains(c.says)) << w.prompter.told[0].text.toStdString();
        }
        const ServerRun r = server({QStringLiteral("/devmode")});
        EXPECT_EQ(r.status, 1) << r.err.constData();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.constData();
        EXPECT_EQ(listing(), before);
        EXPECT_EQ(songsLeft(), (QStringList{"one.mp3", "two.mp3"}));
        QString logs;
        for (const QFileInfo& f : QDir(tn::server::standardFolders().logsPath).entryInfoList(QDir::Files))
            logs += QString::fromUtf8(tn::test::readFile(f.filePath()));
        EXPECT_TRUE(logs.contains(QLatin1String(c.says))) << logs.toStdString();
    }
}

// A main folder that is not there is refused by the server as by the window, and not made.
TEST(DevelopmentFolders, AMissingMainFolderIsRefusedByTheServerAndNotMade) {
    const QString missing = home() + QStringLiteral("/gone/tunaro");
    setMainPath(missing);
    const ServerRun r = server({QStringLiteral("/devmode")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("The folder %1 of the MainPath setting does not exist").arg(missing).toUtf8()))
        << r.err.constData();
    EXPECT_FALSE(QFileInfo::exists(home() + QStringLiteral("/gone")));
}

// "delete cached files" deletes the plain files in the cache folder itself: a link in the cache's place (one this
// user made in a folder of their own, which the server may write through) is not deleted through, and says so;
// a link or a folder inside the cache is left with what it leads to.
TEST(CachedFiles, OnlyPlainFilesInTheCacheFolderItselfAreDeleted) {
    struct Case {
        const char* what;
        QStringList switches;
    };
    const Case cases[] = {{"the data folder's cache", {}}, {"a development folder's cache", {"/devmode"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString main = home() + QStringLiteral("/shared");
        QDir(main).removeRecursively();
        developmentCopy(main);
        const QString cache = c.switches.isEmpty() ? tn::server::standardFolders().cachePath
                                                   : main + QStringLiteral("/Server/Cache");
        const QString songs = music();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(cache).path()));
        QFile::remove(cache);
        QDir(cache).removeRecursively();
        ASSERT_TRUE(QFile::link(songs, cache));
        {
            Window w;
            ASSERT_TRUE(w.open(c.switches));
            QTest::mouseClick(w.child<QPushButton>("delCache"), Qt::LeftButton);
            EXPECT_EQ(songsLeft(), (QStringList{"one.mp3", "two.mp3"}));
            ASSERT_EQ(w.prompter.numbers(), QList<int>{248});
            EXPECT_TRUE(w.prompter.told[0].text.contains("is a symbolic link")) << w.prompter.told[0].text.toStdString();
        }
        ASSERT_TRUE(QFile::remove(cache));
        tn::test::writeFile(cache + QStringLiteral("/^R10x10^picture.jpg"), "a resized copy");
        ASSERT_TRUE(QFile::link(songs + QStringLiteral("/one.mp3"), cache + QStringLiteral("/linked.mp3")));
        ASSERT_TRUE(QFile::link(songs, cache + QStringLiteral("/folder")));
        {
            Window w;
            ASSERT_TRUE(w.open(c.switches));
            QTest::mouseClick(w.child<QPushButton>("delCache"), Qt::LeftButton);
            EXPECT_TRUE(w.prompter.told.isEmpty());
        }
        EXPECT_EQ(QDir(cache).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
                  (QStringList{"folder", "linked.mp3"}));
        EXPECT_EQ(songsLeft(), (QStringList{"one.mp3", "two.mp3"}));
        QDir(cache).removeRecursively();
    }
}

// The log and cache folders the programs make are the user's alone whatever the umask, so a permissive one (002)
// never makes a folder the next start refuses.
TEST(DevelopmentFolders, FoldersTheProgramsMakeAreTheUsersAlone) {
    const QString main = home() + QStringLiteral("/shared");
    developmentCopy(main);
    const mode_t before = ::umask(002);
    for (const QStringList& switches : {QStringList{"/devmode"}, QStringList{}}) {
        SCOPED_TRACE(switches.join(u' ').toStdString());
        Window w;
        ASSERT_TRUE(w.open(switches));
        for (const QString& made : {w.window->state().logsPath, w.window->state().cachePath}) {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(made).constData(), &st), 0) << made.toStdString();
            EXPECT_EQ(st.st_mode & 0777, 0700u) << made.toStdString();
        }
    }
    ::umask(before);
    Window again;
    EXPECT_TRUE(again.open({"/devmode"}));
}
