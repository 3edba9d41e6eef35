/*
 * Pins the display texts of the size, bitrate, frequency and duration formatters under a fixed
 * number format. It then checks path normalising, apostrophe quoting and cutting at NUL. It also
 * checks canonical resolution through links and non-UTF-8 names, and the existence test.
 */
#include "shared/textpath/TextPath.h"
#include "tests/support/TestHome.h"
#include "platform/filenames/FileNames.h"
#include "platform/vbrt/VbRuntime.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tn;
using namespace tn::textpath;

namespace {
// Pins the user's number format to "." and "," for the texts the library shows.
struct EnglishNumbers {
    // Sets the C format for the test's lifetime and resets the user format when the test ends,
    // even when an assertion returns early.
    EnglishNumbers() { vb::NumberFormat::setUser(vb::NumberFormat::c()); }
    ~EnglishNumbers() { vb::NumberFormat::resetUser(); }
};
} // namespace

TEST(TextPath, SizeText) {
    EnglishNumbers en;
    struct Case { qint64 bytes; bool octets; const char* text; };
    // 1048575 bytes is 10239990 ten-thousandths of a KB after rounding, just under the 10240000
    // that would move it to MB, so it shows as "1,024 KB" rather than "1 MB". INT64_MAX stays in
    // TB, the largest unit.
    const Case cases[] = {
        {0, false, "0 bytes"},          {512, false, "512 bytes"},      {1023, false, "1,023 bytes"},
        {1024, false, "1 KB"},          {1536, false, "1.5 KB"},        {1101005, false, "1.05 MB"},
        {1536, true, "1.5 Ko"},         {100, true, "100 octets"},      {1048575, false, "1,024 KB"},
        {1073741824LL * 3, false, "3 GB"}, {1099511627776LL * 5 / 2, false, "2.5 TB"},
        {1099511627776LL * 2048, false, "2,048 TB"}, {INT64_MAX, false, "8,388,608 TB"}, {-5, false, "0 bytes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SizeText(c.bytes, c.octets), QString::fromLatin1(c.text)) << c.bytes;

    // A comma as the decimal sign and a dot as the group sign, as the two expectations below show,
    // check that neither sign is hard-coded.
    vb::NumberFormat::setUser({QLatin1Char(','), QLatin1Char('.'), 3});
    EXPECT_EQ(SizeText(1536), QStringLiteral("1,5 KB"));
    EXPECT_EQ(SizeText(1023), QStringLiteral("1.023 bytes"));
}

TEST(TextPath, BitrateFrequencyDuration) {
    EnglishNumbers en;
    EXPECT_EQ(FormatBitrate(128000), QStringLiteral("128 Kbps"));
    // 1411200 bits per second is 1411.2 Kbps, shown grouped and with no decimals.
    EXPECT_EQ(FormatBitrate(1411200), QStringLiteral("1,411 Kbps"));
    EXPECT_EQ(FormatBitrate(-1), QStringLiteral("0 Kbps"));
    EXPECT_EQ(FormatBitrate(QVariant()), QStringLiteral("0 Kbps"));
    // A non-numeric text converts to 0, as does a null variant.
    EXPECT_EQ(FormatBitrate(QStringLiteral("abc")), QStringLiteral("0 Kbps"));

    EXPECT_EQ(FormatFrequency(44100), QStringLiteral("44.10 KHz"));
    EXPECT_EQ(FormatFrequency(800), QStringLiteral("800.00 Hz"));
    EXPECT_EQ(FormatFrequency(-3), QStringLiteral("0.00 Hz"));
    EXPECT_EQ(FormatFrequency(2.4e9), QStringLiteral("2.40 GHz"));

    struct Case { double seconds; const char* text; };
    // Seconds are rounded before they are split: 59.4 gives 59, and 3599.6 gives 3600, which
    // carries into a full hour.
    const Case durations[] = {{245, "00:04:05"}, {-1, "00:00:00"}, {0, "00:00:00"},
                              {25 * 3600, "25:00:00"}, {59.4, "00:00:59"}, {3599.6, "01:00:00"}};
    for (const auto& c : durations)
        EXPECT_EQ(FormatDuration(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

TEST(TextPath, NormalizePath) {
    struct Case { const char* in; bool trailing; const char* out; };
    const Case cases[] = {
        {"  /music//rock/ ", true, "/music/rock/"},
        {"/music//rock/", false, "/music/rock"},
        {"//server/share/", false, "/server/share"}, // no UNC prefix on POSIX
        {"/a///b", false, "/a//b"},                  // one pass over pairs
        {"", true, "/"},
        {"", false, ""},
        {"/music/My\\Band", false, "/music/My\\Band"}, // a backslash is part of a name
        {"/music/Rock", true, "/music/Rock/"},          // case is kept
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizePath(QString::fromUtf8(c.in), c.trailing), QString::fromUtf8(c.out)) << c.in;
}

TEST(TextPath, SqlQuoteDoublesOnlyTheApostrophe) {
    EXPECT_EQ(SqlQuote(QStringLiteral("Guns N' \"Roses\"")), QStringLiteral("Guns N'' \"Roses\""));
    EXPECT_EQ(SqlQuote(QString()), QString());
}

TEST(TextPath, CutAtNulAndShortPath) {
    EXPECT_EQ(CutAtNul(QStringLiteral("abc")), QStringLiteral("abc"));
    EXPECT_EQ(CutAtNul(QString(QChar(0)) + "abc"), QString());
    EXPECT_EQ(CutAtNul(QStringLiteral("ab") + QChar(0) + "cd"), QStringLiteral("ab"));

    test::TempHome home;
    QDir().mkpath(home.file("real"));
    test::writeFile(home.file("real/f.mp3"), "x");
    QFile::link(home.file("real"), home.file("link"));
    const QString canonical = QDir(home.path()).canonicalPath() + "/real/f.mp3";
    // A link in the path and a "real/.." detour both resolve to the same canonical file.
    EXPECT_EQ(ShortPath(home.file("link/f.mp3")), canonical);
    EXPECT_EQ(ShortPath(home.file("real/../real/f.mp3")), canonical);
    EXPECT_EQ(ShortPath(home.file("missing.mp3")), QString());
    EXPECT_EQ(ShortPath(QString()), QString());
    // A Latin-1 name, as copied from an old disk, resolves to its own bytes.
    const QByteArray latin1 = QFile::encodeName(QDir(home.path()).canonicalPath()) + "/r\xe9" "al";
    // The link's name is raw bytes that are not valid UTF-8; decodeName and encodeName must carry
    // them through ShortPath unchanged.
    ASSERT_EQ(::symlink(QFile::encodeName(home.file("real")).constData(), latin1.constData()), 0);
    EXPECT_EQ(filenames::encodeName(ShortPath(filenames::decodeName(QByteArray(latin1 + "/f.mp3")))),
              QFile::encodeName(canonical));
    // A real folder with such a name, not a link, comes back with its bytes unchanged.
    ASSERT_EQ(::mkdir(QByteArray(latin1 + "2").constData(), 0755), 0);
    EXPECT_EQ(filenames::encodeName(ShortPath(filenames::decodeName(QByteArray(latin1 + "2")))), QByteArray(latin1 + "2"));

    EXPECT_TRUE(FileOrFolderExists(home.file("real")));
    EXPECT_TRUE(FileOrFolderExists(home.file("real/f.mp3")));
    EXPECT_FALSE(FileOrFolderExists(home.file("missing.mp3")));
    // A null variant gives an empty path, which counts as missing.
    EXPECT_FALSE(FileOrFolderExists(QVariant()));
}
