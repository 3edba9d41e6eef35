// The programs refuse settings and data folders (and TUNARO_HOME) that are not the user's own: a clear message,
// exit status 1, and nothing written, checked from outside (find, cmp).
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace {

// A folder at `path` that another user owns, open to everyone, as an earlier install or another user might
// leave it: given to "nobody" when this process is root; else a link to the root folder, which root owns.
void foreignFolder(const QString& path) {
    if (::geteuid() == 0) {
        ASSERT_TRUE(QDir().mkpath(path));
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0777), 0);
    } else {
        ASSERT_TRUE(QFile::link(QStringLiteral("/"), path));
    }
}

// Every name below the folder with its size, mode, owner and, for files, their bytes' digest.
QByteArray snapshot(const QString& dir) {
    QProcess find;
    find.start(QStringLiteral("/bin/sh"),
               {QStringLiteral("-c"),
                QStringLiteral("cd \"$1\" && find . -printf '%p %s %m %u\\n' | sort && find . -type f -exec md5sum {} + | sort"),
                QStringLiteral("sh"), dir});
    EXPECT_TRUE(find.waitForFinished(30000));
    return find.readAllStandardOutput();
}

} // namespace

TEST(RefusedFolders, ProgramsEndWithAMessageAndWriteNothing) {
    tn::test::TempHome home;
    const QString root = home.path(), bin = tn::test::binaryDir() + QStringLiteral("/bin/");
    const QString tnsrvcfg = bin + QStringLiteral("tnsrvcfg"), tnreg = bin + QStringLiteral("tnreg");
    struct Case {
        const char* name;
        std::function<void(QString& tunaroHome)> setUp;
        QString program;
        QStringList args;
        const char* says;
        int status = 1;
    } cases[] = {
        {"a data folder of another user, 0777, with the library in it",
         [&](QString& h) {
             foreignFolder(h + QStringLiteral("/data"));
             if (::geteuid() == 0)
                 ASSERT_TRUE(QFile::copy(bin + QStringLiteral("../share/tunaro/data.blk"), h + QStringLiteral("/data/data.tnd")));
         },
         tnsrvcfg, {QStringLiteral("/setpassword"), QStringLiteral("admin")}, "the data folder"},
        {"TUNARO_HOME of another user, 0777",
         [&](QString& h) {
             h = root + QStringLiteral("/theirs");
             foreignFolder(h);
         },
         tnsrvcfg, {QStringLiteral("/setpassword"), QStringLiteral("admin")}, "the TUNARO_HOME folder"},
        {"a settings folder of another user", [&](QString& h) { foreignFolder(h + QStringLiteral("/config")); },
         tnreg, {QStringLiteral("HKCU")}, "the settings folder"},
        {"a data folder of another user, asked whether a login has a password",
         [&](QString& h) { foreignFolder(h + QStringLiteral("/data")); }, tnsrvcfg,
         {QStringLiteral("/haspassword"), QStringLiteral("admin")}, "the data folder", 2}, // an error, not "no"
        {"a data folder that is a file",
         [&](QString& h) { tn::test::writeFile(h + QStringLiteral("/data"), "not a folder"); }, tnsrvcfg,
         {QStringLiteral("/setpassword"), QStringLiteral("admin")}, "it is not a folder"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString h = root + QStringLiteral("/case%1").arg(++n);
        ASSERT_TRUE(QDir().mkpath(h));
        ASSERT_EQ(::chmod(QFile::encodeName(h).constData(), 0700), 0);
        c.setUp(h);
        const QByteArray before = snapshot(root);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TUNARO_HOME"), h);
        p.setProcessEnvironment(env);
        p.start(c.program, c.args);
        ASSERT_TRUE(p.waitForStarted(30000));
        p.write("a new secret\n");
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished(60000));
        const QByteArray err = p.readAllStandardError();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.status) << err.toStdString();
        EXPECT_TRUE(err.contains(QByteArray(c.says)) && err.contains("is refused")) << err.toStdString();
        EXPECT_EQ(snapshot(root), before);
    }
}
