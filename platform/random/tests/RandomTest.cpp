/*
 * Checks token lengths, including odd ones, the lower-case hexadecimal alphabet, and empty results
 * for non-positive sizes. It also checks that tokens differ and that a large buffer uses every
 * byte value.
 */
#include "platform/random/Random.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

using namespace tn::random;

TEST(Random, HexTokensHaveTheirLengthAndDiffer) {
    for (int digits : {1, 7, 8, 32, 38, 40}) {
        const QString t = hexToken(digits);
        EXPECT_EQ(t.size(), digits);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]+$")).match(t).hasMatch()) << t.toStdString();
    }
    for (int none : {0, -3}) {
        EXPECT_TRUE(hexToken(none).isEmpty());
        EXPECT_TRUE(bytes(none).isEmpty());
    }
    QSet<QString> seen;
    for (int i = 0; i < 100; ++i)
        seen.insert(hexToken(32));
    // Two 128-bit tokens collide with negligible probability, so 100 draws must all be distinct.
    EXPECT_EQ(seen.size(), 100);
}

TEST(Random, BytesUseEveryValue) {
    // 64 KiB of a real source leaves no byte value unused; a buffer left partly unfilled would.
    const QByteArray b = bytes(64 * 1024);
    ASSERT_EQ(b.size(), 64 * 1024);
    QSet<int> values;
    for (char c : b)
        values.insert(quint8(c));
    // A given byte value is absent from 65536 uniform draws with probability about
    // (255/256)^65536, which is about e^-256.
    EXPECT_EQ(values.size(), 256);
    // Equal first and last 32 bytes would point to a repeating or unfilled buffer.
    EXPECT_NE(b.first(32), b.last(32));
}
