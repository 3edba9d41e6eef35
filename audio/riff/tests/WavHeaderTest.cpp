// The WAV header every writer uses: Python's wave module reads what it says, and long data never wraps it.
#include "audio/riff/WavHeader.h"
#include "tests/support/TestHome.h"

#include <QtEndian>
#include <gtest/gtest.h>

using namespace tn;

TEST(WavHeader, PythonReadsItsFormat) {
    test::TempHome home;
    const QString path = home.file(QStringLiteral("t.wav"));
    test::writeFile(path, audio::pcm16WavHeader(22050, 1, 8) + QByteArray(8, '\1'));
    EXPECT_EQ(test::python(QStringLiteral("import sys, wave\nw = wave.open(sys.argv[1])\n"
                                          "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())"),
                           {path}),
              QByteArray("1 2 22050 4\n"));
}

TEST(WavHeader, SizesStayWithin32Bits) {
    const struct {
        qint64 data;
        int channels;
        quint32 riff, dataSize; // as written
    } cases[] = {
        {0, 2, 36, 0},
        {176400, 2, 176436, 176400},
        {qint64(5) << 30, 2, 0xFFFFFFFCu, 0xFFFFFFD8u}, // a 5 GiB track: the largest whole frames that fit
        {qint64(0xFFFFFFFF), 1, 0xFFFFFFFEu, 0xFFFFFFDAu},
        {-5, 2, 36, 0},
    };
    for (const auto& c : cases) {
        const QByteArray h = audio::pcm16WavHeader(44100, c.channels, c.data);
        ASSERT_EQ(h.size(), 44);
        const quint32 riff = qFromLittleEndian<quint32>(h.constData() + 4);
        const quint32 data = qFromLittleEndian<quint32>(h.constData() + 40);
        EXPECT_EQ(data % (2 * c.channels), 0u) << c.data;
        EXPECT_EQ(riff, data + 36) << c.data;
        EXPECT_EQ(data, c.dataSize) << c.data;
        EXPECT_EQ(riff, c.riff) << c.data;
    }
}
