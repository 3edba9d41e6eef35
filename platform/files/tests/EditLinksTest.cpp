// Which links an edit follows, tried as an ordinary user (the superuser is judged otherwise) next to another
// user who may put or move names in shared folders: a link is followed only in a folder no one but us and
// root can write, and our private file is never written through a name another user could have placed.
#include "platform/files/EditedFile.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tn;

namespace {

constexpr uid_t kUs = 4601, kThem = 4602;
constexpr gid_t kShared = 4610; // a group both belong to

QByteArray local(const QString& path) {
    return QFile::encodeName(path);
}

// Runs a program as `uid` (its own group, plus the shared one); the exit code, -1 when it did not end.
int runAs(uid_t uid, const QStringList& command, const QString& home, QByteArray* out = nullptr) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TUNARO_HOME"), home);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=%1").arg(uid),
                                                   QStringLiteral("--regid=%1").arg(uid),
                                                   QStringLiteral("--groups=%1").arg(kShared)} +
                                           command);
    if (!p.waitForFinished(60000))
        return -1;
    if (out)
        *out = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace

TEST(EditLinks, NoLinkAnotherUserCouldHavePutOrMovedIsFollowed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the two users are played through setpriv by the superuser";
    QTemporaryDir top;
    ASSERT_TRUE(top.isValid());
    const QString t = top.path();
    ASSERT_EQ(::chmod(local(t).constData(), 0755), 0);
    const auto folder = [&](const char* name, uid_t owner, gid_t group, mode_t mode) {
        const QString p = t + u'/' + QLatin1String(name);
        ASSERT_TRUE(QDir().mkpath(p));
        ASSERT_EQ(::chown(local(p).constData(), owner, group), 0);
        ASSERT_EQ(::chmod(local(p).constData(), mode), 0);
    };
    folder("home", kUs, kUs, 0700);
    folder("private", kUs, kUs, 0700);
    folder("mine", kUs, kUs, 0755);              // only we write here
    folder("rootonly", 0, 0, 0755);              // only root writes here
    folder("theirs", kThem, kShared, 02775);     // theirs, writable by the group we share
    folder("ourgroup", kUs, kShared, 02775);     // ours, but the group writes here too
    folder("open", 0, 0, 0777);                  // root's, anyone renames here (no sticky bit)
    folder("sticky", 0, 0, 01777);               // root's, anyone makes names here
    const QString secret = t + QStringLiteral("/private/secret");
    test::writeFile(secret, "secret");
    ASSERT_EQ(::chown(local(secret).constData(), kUs, kUs), 0);
    ASSERT_EQ(::chmod(local(secret).constData(), 0600), 0);
    const auto link = [&](const QString& target, const char* name, uid_t owner) {
        const QByteArray at = local(t + u'/' + QLatin1String(name));
        ASSERT_EQ(::symlink(local(target).constData(), at.constData()), 0) << name;
        ASSERT_EQ(::lchown(at.constData(), owner, owner), 0);
    };
    link(secret, "mine/song.mp3", kUs);
    link(secret, "rootonly/song.mp3", 0);
    link(secret, "theirs/song.mp3", kThem); // they replaced our song with a link of theirs
    link(secret, "ourgroup/song.mp3", kUs);
    link(secret, "sticky/song.mp3", kUs);
    link(t + QStringLiteral("/theirs/song.mp3"), "mine/chain.mp3", kUs);
    link(t + QStringLiteral("/theirs"), "mine/way", kUs);
    // In the open folder another user renames a link of ours to the private file over our song's name.
    test::writeFile(t + QStringLiteral("/open/song.mp3"), "a song");
    link(secret, "open/ours", kUs);
    ASSERT_EQ(runAs(kThem, {QStringLiteral("mv"), QStringLiteral("-fT"), t + QStringLiteral("/open/ours"),
                            t + QStringLiteral("/open/song.mp3")},
                    t + QStringLiteral("/home")),
              0);

    const QString content = t + QStringLiteral("/new");
    test::writeFile(content, "edited");
    const struct {
        const char* name;
        bool followed;
    } cases[] = {
        {"mine/song.mp3", true},       // our folder, no one else writes it
        {"rootonly/song.mp3", true},   // root's, no one else writes it
        {"theirs/song.mp3", false},    // the folder's owner's link, in their group-writable folder
        {"ourgroup/song.mp3", false},  // our link, but the group could have put it there
        {"open/song.mp3", false},      // our link, moved over the song by another user
        {"sticky/song.mp3", false},    // anyone makes names here
        {"mine/chain.mp3", false},     // ours, leading to a link in their folder
        {"mine/way/song.mp3", false},  // a link met on the way, in their folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(secret, "secret");
        QByteArray said;
        const int rc = runAs(kUs, {test::binaryDir() + QStringLiteral("/tests/tn_edit_probe"), QStringLiteral("--from"),
                                   content, t + u'/' + QLatin1String(c.name)},
                             t + QStringLiteral("/home"), &said);
        EXPECT_EQ(rc, c.followed ? 0 : 1) << said.constData();
        EXPECT_EQ(test::readFile(secret), c.followed ? QByteArray("edited") : QByteArray("secret"));
        if (!c.followed)
            EXPECT_TRUE(said.contains("symbolic link")) << said.constData();
    }
}

// The superuser follows a link only in a folder no one but root writes, as any user does.
TEST(EditLinks, TheSuperuserFollowsOnlyLinksInFoldersOnlyItWrites) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "run as the superuser";
    QTemporaryDir top;
    const QString t = top.path();
    test::writeFile(t + QStringLiteral("/secret"), "secret");
    ASSERT_TRUE(QDir().mkpath(t + QStringLiteral("/shared")));
    ASSERT_EQ(::chmod(local(t + QStringLiteral("/shared")).constData(), 0777), 0);
    ASSERT_EQ(::symlink(local(t + QStringLiteral("/secret")).constData(), local(t + QStringLiteral("/song.mp3")).constData()), 0);
    ASSERT_EQ(::symlink(local(t + QStringLiteral("/secret")).constData(),
                        local(t + QStringLiteral("/shared/song.mp3")).constData()),
              0);
    files::EditedFile followed(t + QStringLiteral("/song.mp3"));
    EXPECT_TRUE(followed.isOpen());
    files::EditedFile refused(t + QStringLiteral("/shared/song.mp3"));
    EXPECT_FALSE(refused.isOpen());
    EXPECT_TRUE(refused.errorString().contains(QStringLiteral("symbolic link")))
        << refused.errorString().toStdString();
}
