// One library file as an item: looked up by id, path, file name or title, with display texts and file dates.
#include "platform/filenames/FileNames.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/Files.h"
#include "scripting/tests/ScriptFixture.h"

#include <QFile>
#include <QLocale>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tn::scripting;
using namespace tn::scripting::test;

namespace {

// Every member of an item in one run; FileLocation and Id3GenreDesc are wrapped in bars so an
// empty text stays visible. The second line holds the five dates separated by "|".
const char* const kAllMembers =
    "Out.Line i.FileName, \"|\" & i.FileLocation & \"|\", i.FileSize, i.fileSizeDesc, i.FileType, i.Id3Album, "
    "i.Id3Artist, i.Id3Genre, \"|\" & i.Id3GenreDesc & \"|\", i.Id3Title, i.Id3Track, i.Id3Year, i.PlayCount, i.Rating, "
    "i.Bitrate, i.Duration, i.DurationDesc, i.Frequency\n"
    "Out.Line i.DateAdded, \"|\", i.LastReview, \"|\", i.FileDateCreated, \"|\", i.FileDateModified, \"|\", "
    "i.FileDateAccessed\n";

// Dates are expected in the current locale's long format, the form the item members print.
QString longDate(int y, int m, int d) {
    return QLocale().toString(QDate(y, m, d), QLocale::LongFormat);
}

} // namespace

TEST(Item, LookupsByEveryKindOfKey) {
    LibraryFixture lib;
    // A second row is added first, so a lookup must pick the right row and not simply the only
    // one.
    lib.add({.artist = "Other", .title = "Other"});
    const qint64 id = lib.add({.artist = "Queen", .album = "Opera", .title = "Love", .fileTitle = "love-song",
                               .track = "11", .year = "1975", .playCount = 7, .rating = 4, .duration = 219.5});
    auto st = lib.db().query(QStringLiteral("SELECT FULLPATH FROM FILES WHERE ID = ?"), id);
    ASSERT_TRUE(st.ok() && st->next());
    const QString full = st->text(0);
    // A known modification time, looked for later between two bars of the dates line.
    ASSERT_TRUE(tn::files::setModifiedTime(full, QDateTime(QDate(2020, 5, 6), QTime(7, 8, 9))));
    // The folder keeps its trailing slash, as FileLocation is expected to.
    const QString folder = full.left(full.lastIndexOf(u'/') + 1);
    // Keys: the id, the id with spaces around it, the full path, the file name, the file name in
    // upper case, and the file title alone.
    const QString keys[] = {QString::number(id), QStringLiteral(" %1 ").arg(id), full, QStringLiteral("love-song.mp3"),
                            QStringLiteral("LOVE-SONG.MP3"), QStringLiteral("love-song")};
    // 23 is the length of the default contents "ID3 generated test file". An empty genre shows as
    // 255 with an empty description. 128000 bit/s shows as "128 Kbps", 219.5 s as "00:03:40"
    // (rounded to 220 s), and 44100 Hz as "44.10 KHz". DateAdded is the fixture's 2024-01-02, and
    // LastReview is expected as today's date.
    const QString expected =
        QStringLiteral("love-song.mp3 |%1| 23 23 bytes MP3 Opera Queen 255 || Love 11 1975 7 4 128 Kbps 219.5 "
                       "00:03:40 44.10 KHz\n%2 | %3 | ")
            .arg(folder, longDate(2024, 1, 2), QLocale().toString(QDate::currentDate(), QLocale::LongFormat));
    for (const QString& key : keys) {
        ScriptRun r = lib.run(QStringLiteral("Set i = Data.Item(\"%1\")\n").arg(key) + QString::fromLatin1(kAllMembers));
        ASSERT_TRUE(r.ok) << key.toStdString() << " " << r.error.description.toStdString();
        // Only the start is compared, as the file dates after it depend on the file system.
        EXPECT_TRUE(r.out.startsWith(expected)) << key.toStdString() << "\n" << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("| %1 |").arg(longDate(2020, 5, 6)))) << r.out.toStdString();
    }
}

TEST(Item, NoMatchGivesAnEmptyRecord) {
    LibraryFixture lib;
    lib.add({.artist = "A", .title = "Song"});
    // An unknown id, path, file name and title, an empty key and a blank key.
    const char* keys[] = {"999", "/no/such/file.mp3", "nothing.mp3", "nothing", "", "   "};
    // The library's zero date is 1899-12-30.
    const QString zero = longDate(1899, 12, 30);
    for (const char* key : keys) {
        ScriptRun r = lib.run(QStringLiteral("Set i = Data.Item(\"%1\")\n").arg(QString::fromLatin1(key)) +
                              QString::fromLatin1(kAllMembers));
        ASSERT_TRUE(r.ok) << key << " " << r.error.description.toStdString();
        // Every text empty, the numbers 0, the genre 255 (none), the library dates the zero date.
        const QString first = QStringList{"", "||", "0", "", "", "", "", "255", "||", "", "", "", "0", "0", "", "0", "", ""}
                                  .join(u' ');
        // DateAdded and LastReview show the zero date, and the three file dates are empty.
        EXPECT_EQ(r.out, first + QStringLiteral("\n%1 | %1 |  |  | \n").arg(zero)) << key;
    }
}

TEST(Item, GoneFileKeepsRecordButNoDates) {
    LibraryFixture lib;
    const qint64 id = lib.add({.artist = "A", .title = "Gone"});
    auto st = lib.db().query(QStringLiteral("SELECT FULLPATH FROM FILES WHERE ID = ?"), id);
    ASSERT_TRUE(st.ok() && st->next());
    // The row stays while its file is removed.
    ASSERT_TRUE(QFile::remove(st->text(0)));
    ScriptRun r = lib.run(QStringLiteral("Set i = Data.Item(%1)\nOut.Line i.Id3Title, \"[\" & i.FileDateCreated & "
                                         "i.FileDateModified & i.FileDateAccessed & \"]\"\n")
                              .arg(id));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    // The tags still come from the row, while all three file dates are empty texts.
    EXPECT_EQ(r.out, QStringLiteral("Gone []\n"));
}

TEST(Item, FileWithALatin1NameHasItsDatesAndBytes) {
    // The name holds the byte 0xE9, which is not UTF-8: the library keeps it as that byte.
    LibraryFixture lib;
    // The title ends with a lone low surrogate that the library's file names use for a byte that
    // is not UTF-8; the next assertion shows it encodes to 0xE9.
    const QString title = QStringLiteral("caf") + QChar(char16_t(0xDCE9));
    const qint64 id = lib.add({.artist = "A", .title = "Cafe", .fileTitle = title});
    auto st = lib.db().query(QStringLiteral("SELECT FULLPATH FROM FILES WHERE ID = ?"), id);
    ASSERT_TRUE(st.ok() && st->next());
    const QString full = st->text(0);
    ASSERT_TRUE(tn::filenames::encodeName(full).endsWith("/caf\xE9.mp3"));
    // The file is rewritten as three bytes through the platform calls, which take the library's
    // form of the name.
    tn::files::FileDescriptor fd = tn::files::openFile(full, O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_TRUE(fd.valid() && tn::files::writeFull(fd.get(), "abc", 3) && fd.close());
    // UTIME_OMIT leaves the access time alone and only the modification time is set, to 2020-05-06
    // 07:08:09 local time.
    const timespec times[2] = {{0, UTIME_OMIT}, {QDateTime(QDate(2020, 5, 6), QTime(7, 8, 9)).toSecsSinceEpoch(), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, tn::filenames::encodeName(full).constData(), times, 0), 0);
    // For three bytes "abc", UBound is 2, b(0) is 97 and b(2) is 99.
    ScriptRun r = lib.run(QStringLiteral("Set i = Data.Item(%1)\nOut.Line i.FileDateModified, i.FileDateCreated <> \"\"\n"
                                         "b = StreamFile(%1)\nOut.Line UBound(b), b(0), b(2)\n")
                              .arg(id));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    EXPECT_EQ(r.out, longDate(2020, 5, 6) + QStringLiteral(" True\n2 97 99\n"));
}

TEST(Item, WithoutLibraryTheCallFails) {
    // The fixture copies the database but builds no root object; the one made here points at a
    // file that does not exist.
    LibraryFixture lib(false);
    tn::vbs::Ref<Core> core(new Core(lib.home().file(QStringLiteral("missing.tnd"))));
    // runPage is called directly because the fixture's own core was never opened; On Error Resume
    // Next lets the script print Err.Number, which must be 91.
    ScriptRun r = runPage(*core, QStringLiteral("On Error Resume Next\nSet i = Data.Item(1)\nOut.Line Err.Number\n"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.out, QStringLiteral("91\n"));
}
