/*
 * Tests clsMUI's text table: numbered texts with %n parameters, keys that match regardless of case
 * with later texts replacing earlier ones, access by position, saving, listing a language folder
 * with fallbacks from a wanted LCID, the user's default language from the environment, and the
 * language file of the build. LangFolder gives each test a Lang folder in a temporary home and
 * writeLang fills it. Each test points an engine at it with setLangFolder, then chooses a language
 * with setLCID and reads LCID() to see whether a file was loaded.
 */
#include "shared/lang/MUI.h"
#include "shared/lang/tests/LangTestUtil.h"
#include "platform/places/Places.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace tn;
using namespace tn::lang;
using tn::lang::test::Entries;
using tn::lang::test::writeLang;

namespace {

// A Lang folder in the test's home holding the given files.
struct LangFolder {
    // home must be declared before dir, because dir's initializer asks home for the path and
    // members are built in declaration order.
    tn::test::TempHome home;
    QString dir = home.file(QStringLiteral("Lang"));
    LangFolder() { QDir().mkpath(dir); }
    QString file(const QString& name) const { return dir + u'/' + name; }
};

} // namespace

TEST(MUI, NumberedTextsAndParameters) {
    LangFolder f;
    // Numbered keys are $ and a number; Text(n) ignores leading zeros, so $007 answers 7 and $-001
    // answers -1.
    writeLang(f.file(QStringLiteral("en.lng")), 1033, QStringLiteral("English"),
              {{QStringLiteral("$007"), QStringLiteral("seven")},
               {QStringLiteral("$1234"), QStringLiteral("big")},
               {QStringLiteral("$010"), QStringLiteral("%1 of %2 files")},
               {QStringLiteral("$011"), QStringLiteral("no placeholders")},
               {QStringLiteral("$012"), QStringLiteral("%2 before %1, %1 again, 100%")},
               {QStringLiteral("$013"), QStringLiteral("%1%2%3%4%5%6%7%8%9%10|%01|%0|%")},
               {QStringLiteral("$-001"), QStringLiteral("negative")}});
    clsMUI mui;
    // Before setLangFolder and setLCID there is no table, so every lookup gives an empty string.
    EXPECT_EQ(mui.Text(7), QString()); // nothing loaded yet
    mui.setLangFolder(f.dir);
    mui.setLCID(1033);
    ASSERT_EQ(mui.LCID(), 1033);

    struct Case {
        int number;
        QVariantList params;
        const char* text;
    };
    // Missing parameters leave their placeholder and extra ones are ignored. In case 13 with nine
    // parameters "%10" is %1 then "0", giving "10"; with a tenth parameter %10 takes it, giving
    // "X". %01, %0 and a lone % are never placeholders.
    const Case cases[] = {
        {7, {}, "seven"},
        {1234, {}, "big"},
        {8, {}, ""},
        {-1, {}, "negative"},
        {10, {3, 10}, "3 of 10 files"},
        {10, {3}, "3 of %2 files"},
        {10, {}, "%1 of %2 files"},
        {11, {1, 2, 3}, "no placeholders"},
        {10, {1, 2, 3}, "1 of 2 files"},
        {12, {QStringLiteral("a"), QStringLiteral("b")}, "b before a, a again, 100%"},
        // One pass: a parameter's own placeholders stay as they are.
        {10, {QStringLiteral("%2"), QStringLiteral("%1")}, "%2 of %1 files"},
        {10, {true, 2.5}, "True of 2.5 files"},
        // A value without a text form leaves its placeholder.
        {10, {QVariant(), 4}, "%1 of 4 files"},
        {13, {1, 2, 3, 4, 5, 6, 7, 8, 9}, "12345678910|%01|%0|%"},
        {13, {1, 2, 3, 4, 5, 6, 7, 8, 9, QStringLiteral("X")}, "123456789X|%01|%0|%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mui.Text(c.number, c.params), QString::fromUtf8(c.text)) << c.number;
}

TEST(MUI, KeysIgnoreCaseAndLaterTextsWin) {
    LangFolder f;
    writeLang(f.file(QStringLiteral("en.lng")), 1033, QStringLiteral("English"),
              {{QStringLiteral("mainForm.Caption"), QStringLiteral("first")},
               {QStringLiteral("$001"), QStringLiteral("one")},
               {QStringLiteral("MAINFORM.CAPTION"), QStringLiteral("second")},
               {QStringLiteral("$002"), QStringLiteral("Two||lines")}});
    clsMUI mui;
    mui.setLangFolder(f.dir);
    mui.setLCID(1033);
    ASSERT_EQ(mui.LCID(), 1033);
    // Position order: the replaced key moved to the end.
    EXPECT_EQ(mui.TextObj(1), QStringLiteral("one"));
    EXPECT_EQ(mui.TextObj(2), QStringLiteral("second"));
    // Text 3 is stored with "||" and answered with CR LF.
    EXPECT_EQ(mui.TextObj(3), QStringLiteral("Two\r\nlines"));
    EXPECT_EQ(mui.TextObj(4), QString());
    EXPECT_EQ(mui.TextObj(0), QString());

    // $003 is a new key, so it is appended at position 4, which TextObj(4, {5}) then reads.
    mui.SetText(3, QStringLiteral("three %1"));
    EXPECT_EQ(mui.Text(3, {QStringLiteral("x")}), QStringLiteral("three x"));
    EXPECT_EQ(mui.TextObj(4, {5}), QStringLiteral("three 5"));

    // Written once, at the place of its first line, with the later text; no line break after the last line.
    const QString out = f.file(QStringLiteral("saved.txt"));
    ASSERT_TRUE(mui.SaveLangFile(out, 1033, QStringLiteral("English")));
    // The first spelling "mainForm.Caption" is written with the later text "second", and "||" is
    // written back as it was read, not as CR LF.
    EXPECT_EQ(QString::fromUtf8(tn::test::readFile(out)),
              QStringLiteral("TNLF V1.0$1033$English\r\nmainForm.Caption=second\r\n$001=one\r\n"
                             "$002=Two||lines\r\n$003=three %1"));

    // Without a text table nothing is written and SetText does nothing.
    clsMUI empty;
    empty.SetText(1, QStringLiteral("x"));
    EXPECT_EQ(empty.Text(1), QString());
    EXPECT_FALSE(empty.SaveLangFile(f.file(QStringLiteral("none.txt")), 1033, QStringLiteral("English")));
    EXPECT_FALSE(QFile::exists(f.file(QStringLiteral("none.txt"))));
}

TEST(MUI, ListingAndFallbacks) {
    struct File {
        const char* name;
        int lcid;
        const char* language;
    };
    struct Case {
        const char* what;
        std::vector<File> files;
        int wanted;
        int loaded;
        const char* text;
    };
    // Fallbacks as the cases show: 1046 loads 2070 when present, 1031 loads English, but with only
    // an English file 1046 loads nothing, and without a 1033 file English loads nothing; LCID 0
    // means no file was loaded.
    const std::vector<Case> cases = {
        {"Brazilian falls back to Portuguese",
         {{"pt.lng", 2070, "Portugues"}, {"en.lng", 1033, "English"}},
         1046,
         2070,
         "Portugues"},
        {"German falls back to English",
         {{"pt.lng", 2070, "Portugues"}, {"en.lng", 1033, "English"}},
         1031,
         1033,
         "English"},
        {"English without an English file", {{"pt.lng", 2070, "Portugues"}}, 1033, 0, ""},
        {"Brazilian without Portuguese", {{"en.lng", 1033, "English"}}, 1046, 0, ""},
        {"same LCID: first by name",
         {{"a.lng", 1033, "Zulu English"}, {"b.lng", 1033, "American"}},
         1033,
         1033,
         "American"},
        {"exact match", {{"de.lng", 1031, "Deutsch"}, {"en.lng", 1033, "English"}}, 1031, 1031, "Deutsch"},
    };
    for (const auto& c : cases) {
        LangFolder f;
        for (const auto& file : c.files)
            writeLang(f.file(QString::fromLatin1(file.name)), file.lcid, QString::fromUtf8(file.language),
                      {{QStringLiteral("$001"), QString::fromUtf8(file.language)}});
        clsMUI mui;
        // The folder is listed by setLangFolder, so no language is available before it.
        EXPECT_FALSE(mui.IsAvailable(c.files[0].lcid)) << "before any listing";
        mui.setLangFolder(f.dir);
        mui.setLCID(c.wanted);
        EXPECT_EQ(mui.LCID(), c.loaded) << c.what;
        EXPECT_EQ(mui.Text(1), QString::fromUtf8(c.text)) << c.what;
        EXPECT_TRUE(mui.IsAvailable(c.files[0].lcid)) << c.what;
    }
}

TEST(MUI, ListSortedByNameAndDamagedFilesSkipped) {
    LangFolder f;
    writeLang(f.file(QStringLiteral("1.lng")), 1031, QStringLiteral("deutsch"), {});
    writeLang(f.file(QStringLiteral("2.lng")), 1033, QStringLiteral(" English "), {});
    writeLang(f.file(QStringLiteral("3.lng")), 1036, QStringLiteral("Français"), {});
    // Dropping the $ after the LCID leaves the header with no name; the file is still listed,
    // under its base name "Nameless".
    writeLang(f.file(QStringLiteral("Nameless.lng")),
              tn::lang::test::langText(1046, QString(), {})
                  .replace(QStringLiteral("$1046$"), QStringLiteral("$1046")));
    // An LCID field of "x" is not a number, so 4.lng is not listed.
    writeLang(f.file(QStringLiteral("4.lng")), tn::lang::test::langText(0, QStringLiteral("Bad"), {})
                                                   .replace(QStringLiteral("$0$"), QStringLiteral("$x$")));
    // Neither plain.lng, with no header, nor the truncated broken.lng is listed, and other.txt is
    // passed over for its extension.
    tn::test::writeFile(f.file(QStringLiteral("plain.lng")), QByteArray(2000, 'a'));
    tn::test::writeFile(f.file(QStringLiteral("broken.lng")), QByteArray("TNLF\x01\x00garbage", 12));
    writeLang(f.file(QStringLiteral("other.txt")), 1040, QStringLiteral("Italiano"), {});

    clsMUI mui;
    // Spaces around the folder are trimmed and a slash is appended.
    mui.setLangFolder(QStringLiteral("  ") + f.dir + QStringLiteral("  "));
    EXPECT_EQ(mui.LangFolder(), f.dir + u'/');
    ASSERT_EQ(mui.AvailableLangCount(), 4);
    // Names are trimmed and sorted by character code, so the upper-case names come before
    // "deutsch".
    const QStringList names = {QStringLiteral("English"), QStringLiteral("Français"),
                               QStringLiteral("Nameless"), QStringLiteral("deutsch")};
    const QList<int> lcids = {1033, 1036, 1046, 1031};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(mui.AvailableLangName(i), names[i]);
        EXPECT_EQ(mui.AvailableLCID(i), lcids[i]);
    }
    // An index outside 0 to AvailableLangCount()-1 throws std::out_of_range.
    EXPECT_THROW(mui.AvailableLangName(4), std::out_of_range);
    EXPECT_THROW(mui.AvailableLCID(-1), std::out_of_range);
    EXPECT_TRUE(mui.IsAvailable(1046));
    EXPECT_FALSE(mui.IsAvailable(1040));

    // A file that goes bad after the listing fails to load and keeps the earlier texts.
    writeLang(f.file(QStringLiteral("1.lng")), 1031, QStringLiteral("deutsch"),
              {{QStringLiteral("$001"), QStringLiteral("Hallo")}});
    mui.setLCID(1031);
    ASSERT_EQ(mui.LCID(), 1031);
    // The listing still shows 2.lng as English, but loading it fails: LCID drops to 0 and the
    // German table stays in place.
    tn::test::writeFile(f.file(QStringLiteral("2.lng")), "broken");
    mui.setLCID(1033);
    EXPECT_EQ(mui.LCID(), 0);
    EXPECT_EQ(mui.Text(1), QStringLiteral("Hallo"));
}

TEST(MUI, UserDefaultAndDefaultFolder) {
    LangFolder f;
    writeLang(f.file(QStringLiteral("pt.lng")), 2070, QStringLiteral("Portugues"),
              {{QStringLiteral("$001"), QStringLiteral("Olá")}});
    writeLang(f.file(QStringLiteral("en.lng")), 1033, QStringLiteral("English"),
              {{QStringLiteral("$001"), QStringLiteral("Hello")}});
    // With LC_ALL and LC_MESSAGES unset, LANG alone decides the user default.
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");
    qputenv("LANG", "pt_BR.UTF-8");
    clsMUI mui;
    EXPECT_EQ(mui.UserDefaultLCID(), 1046);
    mui.setLangFolder(f.dir);
    // LCID 0 asks for the user default, 1046, which falls back to the Portuguese file, 2070.
    mui.setLCID(0);
    EXPECT_EQ(mui.LCID(), 2070);
    EXPECT_EQ(mui.Text(1), QStringLiteral("Olá"));

    clsMUI other;
    // An empty folder means resourceDir()/Lang/.
    other.setLangFolder(QString());
    EXPECT_EQ(other.LangFolder(), places::resourceDir() + QStringLiteral("/Lang/"));
}

TEST(MUI, LoadsTheEnglishFileOfTheBuild) {
    clsMUI mui;
    // Uses the Lang folder that the build writes into its binary directory.
    mui.setLangFolder(tn::test::binaryDir() + QStringLiteral("/share/tunaro/Lang"));
    ASSERT_TRUE(mui.IsAvailable(1033));
    mui.setLCID(1033);
    EXPECT_EQ(mui.LCID(), 1033);
    EXPECT_FALSE(mui.Text(145).isEmpty());
}

TEST(MUI, RepeatedKeysKeepOrderThroughManyReplacements) {
    // Keys 1..300 given three times each, in rounds; then key 1 once more. The last text counts, positions
    // follow the last occurrence, and the saved text lists every key once in first-insertion order.
    Entries entries;
    // Each repeated key moves to the end, so after the three rounds the order is 1 to 300 again;
    // the final $001 then moves key 1 to position 300, and keys 2 to 300 shift to positions 1 to
    // 299.
    for (int round = 0; round < 3; ++round)
        for (int k = 1; k <= 300; ++k)
            entries.append({QStringLiteral("$%1").arg(k, 3, 10, QLatin1Char('0')),
                            QStringLiteral("r%1k%2").arg(round).arg(k)});
    entries.append({QStringLiteral("$001"), QStringLiteral("last")});
    LangFolder f;
    writeLang(f.file(QStringLiteral("en.lng")), 1033, QStringLiteral("English"), entries);
    clsMUI mui;
    mui.setLangFolder(f.dir);
    mui.setLCID(1033);
    ASSERT_EQ(mui.LCID(), 1033);
    EXPECT_EQ(mui.Text(1), QStringLiteral("last"));
    EXPECT_EQ(mui.Text(2), QStringLiteral("r2k2"));
    EXPECT_EQ(mui.Text(300), QStringLiteral("r2k300"));
    EXPECT_EQ(mui.TextObj(1), QStringLiteral("r2k2"));
    EXPECT_EQ(mui.TextObj(299), QStringLiteral("r2k300"));
    EXPECT_EQ(mui.TextObj(300), QStringLiteral("last"));
    EXPECT_EQ(mui.TextObj(301), QString());

    const QString out = f.file(QStringLiteral("saved.txt"));
    ASSERT_TRUE(mui.SaveLangFile(out, 1033, QStringLiteral("English")));
    const QStringList lines = QString::fromUtf8(tn::test::readFile(out)).split(QStringLiteral("\r\n"));
    // 301 lines are the header and 300 keys; with no line break after the last, split yields no
    // empty tail.
    ASSERT_EQ(lines.size(), 301);
    EXPECT_EQ(lines[1], QStringLiteral("$001=last"));
    EXPECT_EQ(lines[300], QStringLiteral("$300=r2k300"));
}
