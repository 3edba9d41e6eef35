/*
 * Checks parseRanges against a 1000-byte file by flattening each returned ByteRange to a (first,
 * last) pair and comparing the lists. A piece that cannot be read is skipped when another piece is
 * good. A reversed range, or no good piece at all, empties the whole list. Ranges keep their order
 * and overlaps, and ends past the file are cut to byte 999. Limits checks the cap on piece count,
 * the cap on total bytes, and an empty file.
 */
#include "server/Ranges.h"

#include <gtest/gtest.h>

using namespace tn::server;

TEST(Ranges, OfAThousandByteFile) {
    struct Case {
        const char* spec;
        std::vector<std::pair<qint64, qint64>> ranges; // empty: cannot be answered
    };
    // "-100" counts back from the end, so it gives 1000 - 100 = 900 through 999; "-5000" asks for
    // more than the file and gets all of it.
    const Case cases[] = {
        {"0-99", {{0, 99}}},
        {"-100", {{900, 999}}},
        {"500-", {{500, 999}}},
        {"0-9,20-29", {{0, 9}, {20, 29}}},
        {"20-29,0-9", {{20, 29}, {0, 9}}}, // neither sorted
        {"0-9,5-14", {{0, 9}, {5, 14}}},   // nor merged
        {"abc,0-9", {{0, 9}}},
        {"0-9,,x", {{0, 9}}},
        {"990-2000", {{990, 999}}}, // cut to the end
        {"-5000", {{0, 999}}},
        {"999-999", {{999, 999}}},
        {"0-9-20", {{0, 9}}},
        {"10-5", {}},
        {"-", {}},
        {"x-y", {}},
        {"", {}},
        {"5", {}},
        {"1000-", {}},
        {"1000-1005", {}},
        {"-0", {}},
        {"+5-9", {}},
        {" 5-9", {}},
        {"99999999999999999999-", {}},
        {"0-9,10-5", {}},
    };
    for (const Case& c : cases) {
        const QList<ByteRange> got = parseRanges(c.spec, 1000);
        std::vector<std::pair<qint64, qint64>> pairs;
        for (const ByteRange& r : got)
            pairs.emplace_back(r.first, r.last);
        EXPECT_EQ(pairs, c.ranges) << c.spec;
    }
}

TEST(Ranges, Limits) {
    QByteArray sixteen, seventeen;
    for (int i = 0; i < 16; ++i)
        sixteen += (i ? "," : "") + QByteArray::number(i) + '-' + QByteArray::number(i);
    seventeen = sixteen + ",16-16";
    EXPECT_EQ(parseRanges(sixteen, 1000).size(), 16);
    // Seventeen pieces, one over the sixteen allowed, refuse the whole spec rather than keep the
    // first sixteen.
    EXPECT_TRUE(parseRanges(seventeen, 1000).isEmpty());
    // Overlapping ranges may not add up to far more than the file.
    const qint64 big = 10 * 1024 * 1024;
    EXPECT_EQ(parseRanges("0-,0-1000", big).size(), 2);
    // Against 10 MiB, two ranges total about 10 MiB plus 1001 bytes and pass, while three
    // whole-file copies (30 MiB) are refused.
    EXPECT_TRUE(parseRanges("0-,0-,0-", big).isEmpty());
    EXPECT_TRUE(parseRanges("0-0", 0).isEmpty()); // an empty file has no bytes to give
}
