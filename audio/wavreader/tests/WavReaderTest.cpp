// The WAV sample reader: which files it opens, how blocks come out, and the seek bounds.
#include "audio/wavreader/WavReader.h"
#include "audio/testbytes/TestBytes.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

using namespace tn;
using namespace tn::audio;
using namespace tn::audio::testbytes;

namespace {

// Builds a 16-byte fmt body; for stereo 16-bit, align is 4 and the byte rate is 44100 * 4 =
// 176400.
QByteArray fmtBody(int tag, int channels, int rate, int bits) {
    const int align = channels * bits / 8;
    return le(tag, 2) + le(channels, 2) + le(rate, 4) + le(rate * align, 4) + le(align, 2) + le(bits, 2);
}

// Each sample holds its own index masked to 15 bits, so any block shows where in the data it came
// from.
QByteArray samples(int frames, int channels = 2) {
    QByteArray d;
    for (int i = 0; i < frames * channels; ++i)
        d += le(i & 0x7FFF, 2);
    return d;
}

QByteArray wave(const QByteArray& inner) {
    return chunk("RIFF", QByteArray("WAVE") + inner);
}

// The tag can vary to show that the reader ignores it: tag 3 still opens.
QByteArray stereo16(int frames, int tag = 1) {
    return wave(chunk("fmt ", fmtBody(tag, 2, 44100, 16)) + chunk("data", samples(frames)));
}

// Returns 0 when the open succeeds, otherwise the thrown number, after checking that the failed
// reader is closed and holds no buffer.
int openError(const QString& path) {
    cWavReader r;
    try {
        r.OpenFile(path);
    } catch (const AudioError& e) {
        EXPECT_FALSE(r.isOpen());
        EXPECT_EQ(r.ReadBufferPtr(), nullptr);
        EXPECT_EQ(e.source(), QStringLiteral("OVAFW.cWavePlayer"));
        return e.number();
    }
    return 0;
}

} // namespace

TEST(WavReader, OpenAcceptsOrRefusesByFormat) {
    test::TempHome home;
    struct Case {
        const char* name;
        QByteArray bytes;
        int error;
    } cases[] = {
        {"stereo16", stereo16(10), 0},
        {"float-tag stereo16", stereo16(10, 3), 0},
        {"mono16", wave(chunk("fmt ", fmtBody(1, 1, 22050, 16)) + chunk("data", samples(10, 1))), 0},
        {"stereo8", wave(chunk("fmt ", fmtBody(1, 2, 44100, 8)) + chunk("data", QByteArray(20, 'x'))), 29671},
        {"six channels", wave(chunk("fmt ", fmtBody(1, 6, 44100, 16)) + chunk("data", samples(4, 6))), 29671},
        {"not riff", QByteArray("RIFX") + QByteArray(40, '\0'), 29673},
        {"riff but avi", chunk("RIFF", QByteArray("AVI ") + chunk("fmt ", fmtBody(1, 2, 44100, 16))), 29673},
        {"no fmt", wave(chunk("data", samples(4))), 29674},
        {"short fmt", wave(chunk("fmt ", QByteArray(6, '\1')) + chunk("data", samples(4))), 29675},
        {"data before fmt", wave(chunk("data", samples(4)) + chunk("fmt ", fmtBody(1, 2, 44100, 16))), 29676},
    };
    // The expected numbers are 29670 plus the reader's code: 1 for width or channel count, 3 for
    // no WAVE form, 4 for no fmt, 5 for a fmt body under 16 bytes, 6 for data found only before
    // fmt.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = home.file(QString::fromLatin1(c.name) + QStringLiteral(".wav"));
        test::writeFile(path, c.bytes);
        EXPECT_EQ(openError(path), c.error);
    }
    // A file that cannot be opened raises code 2.
    EXPECT_EQ(openError(home.file(QStringLiteral("missing.wav"))), 29672);
}

TEST(WavReader, BlocksEndWithTheLastReadReturningFalse) {
    test::TempHome home;
    struct Case {
        int frames, block;
        std::vector<std::pair<bool, int>> reads; // result and ReadSize of each Read
    } cases[] = {
        {8, 4, {{true, 4}, {false, 4}, {false, 4}}}, // exact multiple: the last full block says false
        {10, 4, {{true, 4}, {true, 4}, {false, 2}}},
        {3, 4, {{false, 3}}},
        {0, 4, {{false, 0}, {false, 0}}},
    };
    // With 8 frames and 4-frame blocks, the second Read has exactly 16 bytes left, which is not
    // more than the block, so it returns false. The third Read copies nothing, and ReadSize stays
    // 4.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        const QString path = home.file(QStringLiteral("w%1.wav").arg(c.frames));
        test::writeFile(path, stereo16(c.frames));
        cWavReader r;
        r.setReadBufferSize(c.block);
        r.setFileName(path);
        EXPECT_EQ(r.FileName(), path);
        EXPECT_EQ(r.AudioLength(), c.frames);
        EXPECT_EQ(r.ReadSize(), 0);
        int frame = 0;
        for (const auto& [more, size] : c.reads) {
            const qint64 before = r.BufferStartPosition();
            EXPECT_EQ(r.Read(), more);
            EXPECT_EQ(r.ReadSize(), size);
            // An unmoved position means Read copied nothing, so the buffer holds stale samples and
            // is skipped.
            if (r.BufferStartPosition() != before) {
                // The samples are the file's own, in order.
                for (int i = 0; i < size * 2; ++i)
                    EXPECT_EQ(r.ReadBufferPtr()[i], (frame * 2 + i) & 0x7FFF);
                frame += size;
            }
        }
        EXPECT_EQ(frame, c.frames);
    }
}

TEST(WavReader, NamesSizesAndStateRules) {
    test::TempHome home;
    const QString path = home.file(QStringLiteral("a.wav"));
    test::writeFile(path, stereo16(100));
    cWavReader r;
    EXPECT_EQ(r.ReadBufferSize(), 32768);
    try {
        // Reading while closed raises code 6, 29676.
        r.Read();
        ADD_FAILURE();
    } catch (const AudioError& e) {
        EXPECT_EQ(e.number(), 29676);
    }
    // An empty name neither throws nor sets the name.
    r.setFileName(QString());
    EXPECT_FALSE(r.isOpen());
    EXPECT_EQ(r.FileName(), QString());

    r.setFileName(path);
    try {
        // Changing the block size while open raises code 9, 29679, and keeps the old size.
        r.setReadBufferSize(10);
        ADD_FAILURE();
    } catch (const AudioError& e) {
        EXPECT_EQ(e.number(), 29679);
    }
    EXPECT_EQ(r.ReadBufferSize(), 32768);
    // A failed open keeps the old name and leaves the reader closed.
    try {
        r.setFileName(home.file(QStringLiteral("missing.wav")));
    } catch (const AudioError&) {
    }
    EXPECT_EQ(r.FileName(), path);
    EXPECT_FALSE(r.isOpen());
    EXPECT_EQ(r.ReadSize(), 0);
}

TEST(WavReader, SeeksStayInsideTheData) {
    test::TempHome home;
    const QString path = home.file(QStringLiteral("s.wav"));
    test::writeFile(path, stereo16(50));
    cWavReader r;
    r.OpenFile(path);
    struct Case {
        bool absolute;
        qint64 arg;
        qint64 expectFrame; // -1: out of range
    } cases[] = {
        {true, 50, 50},  {true, -1, -1}, {true, 51, -1},  {true, 0, 0},
        {false, -1, -1}, {false, 1, 1},  {false, 49, 50}, {false, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        const qint64 before = r.BufferStartPosition();
        try {
            c.absolute ? r.SeekAbsolute(c.arg) : r.SeekRelative(c.arg);
            EXPECT_EQ(r.BufferStartPosition(), c.expectFrame * 4);
        } catch (const AudioError& e) {
            EXPECT_EQ(c.expectFrame, -1);
            EXPECT_EQ(e.number(), 29678);
            // A refused seek leaves the position where it was.
            EXPECT_EQ(r.BufferStartPosition(), before);
        }
    }
    // Two frames remain (8 bytes), so Read returns false with ReadSize 2; the first sample is 48 *
    // 2 = 96.
    r.SeekAbsolute(48);
    EXPECT_FALSE(r.Read());
    EXPECT_EQ(r.ReadSize(), 2);
    EXPECT_EQ(r.ReadBufferPtr()[0], 96);
}
