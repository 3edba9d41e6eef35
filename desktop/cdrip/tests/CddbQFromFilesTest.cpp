#include "desktop/cdrip/CddbQFromFiles.h"
#include "utility/cdaudio/tests/CdImage.h"

#include "tests/support/TestHome.h"

#include <QProcess>
#include <QTemporaryFile>

#include <gtest/gtest.h>

using namespace tn::desktop;

namespace {

QString queryFor(const std::vector<double>& lengths) {
    ClearCddbTracks();
    for (double s : lengths)
        EXPECT_TRUE(AddCddbTrack(s));
    return BuildCddbQuery();
}

// The published disc id and query of a disc image, computed by Python from cd-info's table of contents
// (its MSF starts include the 2-second lead-in), with the id written as this program writes it.
QString cdInfoQuery(const QString& cue) {
    QProcess p;
    p.start(QStringLiteral("cd-info"), {QStringLiteral("--no-header"), QStringLiteral("--no-device-info"),
                                        QStringLiteral("--no-disc-mode"), QStringLiteral("--cue-file"), cue});
    EXPECT_TRUE(p.waitForFinished(60000));
    QTemporaryFile f;
    EXPECT_TRUE(f.open());
    f.write(p.readAllStandardOutput());
    f.flush();
    const QString code = QStringLiteral(R"(
import re, sys
text = open(sys.argv[1]).read()
starts, lead = [], None
for m in re.finditer(r'^\s*(\d+): (\d\d):(\d\d):(\d\d)\s+\d+\s+(\w+)', text, re.M):
    f = (int(m.group(2)) * 60 + int(m.group(3))) * 75 + int(m.group(4))
    if m.group(5) == 'leadout': lead = f
    else: starts.append(f)
n = sum(sum(int(c) for c in str(s // 75)) for s in starts)
did = ((n % 255) << 24) | ((lead // 75 - starts[0] // 75) << 8) | len(starts)
print('cddb query %X %d %s %d' % (did, len(starts), ' '.join(str(s) for s in starts), lead // 75))
)");
    return QString::fromUtf8(tn::test::python(code, {f.fileName()})).trimmed();
}

} // namespace

TEST(CddbQFromFiles, QueriesOfKnownTrackLists) {
    struct Case {
        std::vector<double> lengths;
        const char* query;
    };
    const Case cases[] = {
        {{100, 200, 50}, "cddb query 10016203 3 150 7800 22950 356"},
        {{0}, "cddb query 2000001 1 150 2"},
        // Lengths are rounded half to even: 99.5 -> 100, 200.5 -> 200.
        {{99.5, 200.5, 49.6}, "cddb query 10016203 3 150 7800 22950 356"},
        // An id whose top byte is below 16 has fewer than eight digits.
        {{30}, "cddb query 2001E01 1 150 32"},
        {{}, "cddb query 0 0 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(queryFor(c.lengths).toStdString(), c.query);
    }
}

TEST(CddbQFromFiles, DigitSumsWrapModulo255OnLongDiscs) {
    // 99 tracks of 3599 seconds: the digit sums exceed 255.
    ClearCddbTracks();
    int64_t total = 0, digits = 0;
    for (int i = 0; i < 99; ++i) {
        total += 2;
        for (int64_t n = total; n > 0; n /= 10)
            digits += n % 10;
        ASSERT_TRUE(AddCddbTrack(3599));
        total += 3599;
    }
    const uint32_t id = uint32_t((digits % 255) << 24) | uint32_t((total - 2) << 8) | 99u;
    EXPECT_GT(digits, 255);
    EXPECT_EQ(CddbDiscId(), QString::number(id, 16).toUpper());
}

TEST(CddbQFromFiles, TrackLimitTextsAndBadLengths) {
    ClearCddbTracks();
    EXPECT_FALSE(AddCddbTrack(-1));
    EXPECT_FALSE(AddCddbTrack(QStringLiteral("abc")));
    EXPECT_FALSE(AddCddbTrack(QStringLiteral("1:-5")));
    EXPECT_EQ(CddbTrackCount(), 0);
    EXPECT_TRUE(AddCddbTrack(QStringLiteral("1:40")));
    EXPECT_TRUE(AddCddbTrack(QStringLiteral("0:03:20")));
    EXPECT_TRUE(AddCddbTrack(QStringLiteral("50")));
    EXPECT_EQ(BuildCddbQuery(), QStringLiteral("cddb query 10016203 3 150 7800 22950 356"));
    // Without the gap the track starts where the one before ended.
    EXPECT_TRUE(AddCddbTrack(10, true));
    EXPECT_TRUE(BuildCddbQuery().endsWith(QStringLiteral(" 22950 26700 366")));

    ClearCddbTracks();
    for (int i = 0; i < kMaxCddbTracks; ++i)
        ASSERT_TRUE(AddCddbTrack(1));
    const QString full = BuildCddbQuery();
    EXPECT_FALSE(AddCddbTrack(1));
    EXPECT_EQ(BuildCddbQuery(), full);
    // Clearing starts a new disc; old entries are overwritten.
    ClearCddbTracks();
    EXPECT_EQ(queryFor({100, 200, 50}), QStringLiteral("cddb query 10016203 3 150 7800 22950 356"));
}

TEST(CddbQFromFiles, ShiftAndAddStayWithin32Bits) {
    EXPECT_EQ(uint32_t(ShiftLeftLong(0x00800000, 8)), 0x80000000u);
    EXPECT_EQ(ShiftLeftLong(5, 0), 5);
    EXPECT_EQ(ShiftLeftLong(5, 32), 0);
    EXPECT_EQ(uint32_t(ShiftLeftLong(0x12345678, 16)), 0x56780000u);
    EXPECT_EQ(AddNoOverflow(0x7fffffff, 1), int32_t(0x80000000u));
    EXPECT_EQ(DigitSum(0), 0);
    EXPECT_EQ(DigitSum(-7), 0);
    EXPECT_EQ(DigitSum(987), 24);
}

// Files ripped from a disc whose tracks lie 2 seconds apart give that disc's own id and query: the lengths
// fed in are each track's length less the gap before the next one.
TEST(CddbQFromFiles, FileLengthsOfADiscGiveTheDiscsOwnQuery) {
    tn::test::TempHome home;
    const std::vector<std::vector<int>> discs = {{100, 200, 50}, {5, 61, 3600, 7}, {3, 4}};
    int k = 0;
    for (const auto& seconds : discs) {
        QVector<tn::test::ImageTrack> tracks;
        for (size_t i = 0; i < seconds.size(); ++i) {
            const int gap = i + 1 < seconds.size() ? 2 : 0;
            tracks << tn::test::ImageTrack{true, (seconds[i] + gap) * 75, 0.0};
        }
        const QString cue =
            tn::test::writeCdImage(home.file(QStringLiteral("img")), QStringLiteral("disc%1").arg(k++), tracks);
        std::vector<double> lengths(seconds.begin(), seconds.end());
        EXPECT_EQ(queryFor(lengths), cdInfoQuery(cue));
    }
}
