// Program folder, the library database made from its template, temporary files and the outside player.
#include "desktop/services/AppSettings.h"
#include "desktop/services/ProgramPaths.h"

#include "medialib/library/LibraryConnection.h"
#include "platform/places/Places.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <gtest/gtest.h>

using namespace tn::desktop;

TEST(ProgramPaths, ProgramFolderEndsWithOneSlash) {
    const QString folder = ProgramFolder();
    EXPECT_TRUE(folder.endsWith(u'/'));
    EXPECT_FALSE(folder.endsWith(QStringLiteral("//")));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("deskservices_tests")));
}

TEST(ProgramPaths, DatabaseIsMadeFromTheTemplateOnFirstRun) {
    tn::test::TempHome home;
    ASSERT_TRUE(QFileInfo::exists(tn::medialib::libraryTemplatePath()));
    bool firstRun = false;
    const QString db = DatabasePath(&firstRun);
    EXPECT_TRUE(firstRun);
    EXPECT_EQ(db, tn::medialib::libraryDatabasePath());
    EXPECT_EQ(tn::test::readFile(db), tn::test::readFile(tn::medialib::libraryTemplatePath()));
    // Nothing is left beside it.
    EXPECT_EQ(QDir(QFileInfo(db).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{"data.tnd"});

    // The next start finds it and keeps it as it is.
    tn::test::writeFile(db, "the user's library");
    firstRun = false;
    EXPECT_EQ(DatabasePath(&firstRun), db);
    EXPECT_FALSE(firstRun);
    EXPECT_EQ(tn::test::readFile(db), "the user's library");
}

// A file where the data folder belongs is no data folder: the program ends, saying so, with nothing made.
TEST(ProgramPaths, ADataFolderThatIsAFileEndsTheProgram) {
    tn::test::TempHome home;
    tn::test::writeFile(home.file("data"), "a file where the data folder belongs");
    bool firstRun = false;
    EXPECT_EXIT(DatabasePath(&firstRun), ::testing::ExitedWithCode(1), "data folder .* is refused: it is not a folder");
    EXPECT_EQ(tn::test::readFile(home.file("data")), QByteArray("a file where the data folder belongs"));
}

TEST(ProgramPaths, TemporaryNamesAreNewFilesInTheUsersFolder) {
    tn::test::TempHome home;
    const QRegularExpression form(QStringLiteral("^~[0-9A-F]{7}\\.WAV$"));
    QSet<QString> seen;
    for (int i = 0; i < 40; ++i) {
        QString folder, name;
        const QString path = MakeTempFileName(QStringLiteral(".WAV"), &folder, &name);
        ASSERT_FALSE(path.isEmpty());
        EXPECT_EQ(folder, tn::places::tempDir() + u'/');
        EXPECT_EQ(folder + name, path);
        EXPECT_TRUE(form.match(name).hasMatch()) << name.toStdString();
        EXPECT_TRUE(QFileInfo(path).isFile());
        EXPECT_EQ(QFileInfo(path).size(), 0);
        EXPECT_FALSE(seen.contains(path));
        seen.insert(path);
    }
}

TEST(ProgramPaths, PlayerArgumentVectors) {
    const QStringList files = {"/music/a b.mp3", "  ", "/music/it's \"q\".wma", ""};
    const struct {
        const char* list;
        QStringList expected;
    } cases[] = {
        {"%1", {"/music/a b.mp3", "/music/it's \"q\".wma"}},
        {"-e %1", {"-e", "/music/a b.mp3", "/music/it's \"q\".wma"}},
        {"--add=%1 --play", {"--add=/music/a b.mp3", "--add=/music/it's \"q\".wma", "--play"}},
        {"\"--new window\" %1", {"--new window", "/music/a b.mp3", "/music/it's \"q\".wma"}},
        {"--no-files", {"--no-files"}},
        // A file name is never read as more arguments or as a command.
        {"%1;rm", {"/music/a b.mp3;rm", "/music/it's \"q\".wma;rm"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlayerArguments(QString::fromLatin1(c.list), files), c.expected) << c.list;
    EXPECT_EQ(PlayerArguments(QStringLiteral("%1"), {" ", ""}), QStringList());
}

TEST(ProgramPaths, FilesGoToTheConfiguredPlayer) {
    tn::test::TempHome home;
    // A player that writes its arguments, one a line, and appears only when complete.
    const QString out = home.file("args.txt");
    const QString player = home.file("player.sh");
    tn::test::writeFile(player, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.part' && mv '%1.part' '%1'\n")
                                    .arg(out)
                                    .toUtf8());
    QFile::setPermissions(player, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Not configured to an existing program: nothing found, nothing sent.
    ASSERT_TRUE(WriteAppSetting(QStringLiteral("PlayOptions\\PlayerProgram"), home.file("missing")));
    EXPECT_FALSE(FindOutsidePlayer());
    EXPECT_EQ(OutsidePlayerPath(), QString());
    EXPECT_FALSE(SendToOutsidePlayer(QStringLiteral("/a.mp3"), false));
    // A file that cannot be run is no player either.
    tn::test::writeFile(home.file("plain"), "x");
    ASSERT_TRUE(WriteAppSetting(QStringLiteral("PlayOptions\\PlayerProgram"), home.file("plain")));
    EXPECT_FALSE(FindOutsidePlayer());
    // A bare name is looked up in PATH.
    ASSERT_TRUE(WriteAppSetting(QStringLiteral("PlayOptions\\PlayerProgram"), QStringLiteral("sh")));
    EXPECT_TRUE(FindOutsidePlayer());
    EXPECT_TRUE(QFileInfo(OutsidePlayerPath()).isAbsolute());

    ASSERT_TRUE(WriteAppSetting(QStringLiteral("PlayOptions\\PlayerProgram"), player));
    EXPECT_EQ(ConfiguredPlayer().enqueueArguments, "-e %1"); // the stored defaults
    ASSERT_TRUE(FindOutsidePlayer());
    EXPECT_EQ(OutsidePlayerPath(), player);

    const QString list = QStringLiteral("/m/one.mp3\r\n\r\n  /m/two $(x).mp3  \r\n/m/three.wma");
    const struct {
        bool enqueue;
        QByteArray lines;
    } cases[] = {
        {true, "-e\n/m/one.mp3\n/m/two $(x).mp3\n/m/three.wma\n"},
        {false, "/m/one.mp3\n/m/two $(x).mp3\n/m/three.wma\n"},
    };
    for (const auto& c : cases) {
        QFile::remove(out);
        ASSERT_TRUE(SendToOutsidePlayer(list, c.enqueue));
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(out); }, 10000));
        EXPECT_EQ(tn::test::readFile(out), c.lines);
    }
    EXPECT_FALSE(SendToOutsidePlayer(QStringLiteral("\r\n \r\n"), true));
}
