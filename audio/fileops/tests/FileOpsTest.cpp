/*
 * Tests the file helpers: what counts as existing, the shape and alphabet of random names, path
 * cleaning, and whole replacement of text files.
 */
#include "audio/fileops/FileOps.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

using namespace tn;
using namespace tn::audio;

TEST(FileOps, IsExistingFile) {
    test::TempHome home;
    test::writeFile(home.file("a.mp3"), "x");
    QDir().mkpath(home.file("folder"));
    EXPECT_TRUE(IsExistingFile(home.file("a.mp3")));
    EXPECT_TRUE(IsExistingFile(home.file("folder")));
    EXPECT_FALSE(IsExistingFile(home.file("missing.mp3")));
    // An empty path does not count as existing.
    EXPECT_FALSE(IsExistingFile(QString()));
}

TEST(FileOps, RandomFileNameShapes) {
    struct Case { bool digits; const char* ext; qint16 len; bool noSpecial; const char* pattern; };
    // Lengths 0 and -3 fall back to 8, and an extension that already starts with a dot does not
    // get a second one.
    const Case cases[] = {
        {false, "", 8, true, "^[0-9A-Z]{8}$"},
        {false, "tmp", 0, false, "^[0-9A-Z$#_~-]{8}\\.tmp$"},
        {false, ".tmp", 4, false, "^[0-9A-Z$#_~-]{4}\\.tmp$"},
        {true, "", -3, false, "^[0-9]{8}$"},
        {true, "prx", 12, true, "^[0-9]{12}\\.prx$"},
    };
    for (const auto& c : cases) {
        for (int i = 0; i < 50; ++i) {
            const QString name = RandomFileName(c.digits, QString::fromLatin1(c.ext), c.len, c.noSpecial);
            EXPECT_TRUE(QRegularExpression(QString::fromLatin1(c.pattern)).match(name).hasMatch())
                << name.toStdString() << " vs " << c.pattern;
        }
    }
    // Every character of the 41-character alphabet can come.
    QSet<QChar> seen;
    // 400 names of 16 characters are 6400 draws over 41 characters, enough for every character to
    // appear.
    for (int i = 0; i < 400; ++i)
        for (QChar ch : RandomFileName(false, QString(), 16, false))
            seen.insert(ch);
    EXPECT_EQ(seen.size(), 41);
    // Names drawn one after another differ.
    EXPECT_NE(RandomFileName(false, QString(), 16, true), RandomFileName(false, QString(), 16, true));
}

TEST(FileOps, CleanPath) {
    struct Case { const char* in; bool trailing; const char* out; };
    // A leading "//" collapses like any other run, and "/" without a trailing separator becomes
    // empty.
    const Case cases[] = {
        {"  /tmp//x///  ", false, "/tmp/x"},
        {"  /tmp//x///  ", true, "/tmp/x/"},
        {"//server//share", false, "/server/share"},
        {"   ", true, ""},
        {"rel/dir", true, "rel/dir/"},
        {"/", false, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CleanPath(QString::fromLatin1(c.in), c.trailing), QString::fromLatin1(c.out)) << c.in;
}

TEST(FileOps, WriteTextFileReplacesWholly) {
    test::TempHome home;
    const QString path = home.file("profile.prx");
    test::writeFile(path, "a much longer old contents");
    EXPECT_TRUE(WriteTextFile(path, QStringLiteral("<profile/>")));
    EXPECT_EQ(test::readFile(path), QByteArray("<profile/>"));
    // Empty contents give an empty file, and the call still succeeds because zero bytes match a
    // size of zero.
    EXPECT_TRUE(WriteTextFile(path, QString()));
    EXPECT_EQ(test::readFile(path), QByteArray());
    // A missing folder makes the write fail.
    EXPECT_FALSE(WriteTextFile(home.file("no/such/dir/x"), QStringLiteral("x")));
}
