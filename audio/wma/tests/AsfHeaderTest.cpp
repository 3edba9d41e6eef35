// The ASF header reader on headers built byte by byte: which source wins, how values of each type read, how
// codec descriptions and stream properties become facts, and where a broken walk stops.
#include "audio/wma/AsfHeader.h"
#include "audio/wma/WMAInfo.h"
#include "audio/wma/tests/AsfBytes.h"
#include "platform/files/EditedFile.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

using namespace tn;
using namespace tn::audio;
using namespace tn::audio::asfbytes;

namespace {

// The edit as every tag edit makes it: the loaded file opened and locked, and written through that descriptor.
tn::files::EditResult update(tn::audio::ovWMAInfo& info) {
    // If the file does not open, the edit's own failing result is returned and Update is never
    // called.
    tn::files::EditedFile file(info.WMAFile());
    return file.isOpen() ? info.Update(file) : file.result(false);
}

// The facts come back even when readHeader fails; ok, when given, receives readHeader's result.
asf::Facts read(const QByteArray& bytes, bool* ok = nullptr) {
    MemorySource src(bytes);
    asf::Facts f;
    const bool r = asf::readHeader(src, f);
    if (ok)
        *ok = r;
    return f;
}

} // namespace

// Where both the author and WM/AlbumArtist exist, whichever object comes first gives the artist: A
// in the first case, B in the second. The title comes from the content description either way. A
// NUL inside a text ends it, so the title with an embedded NUL reads as "Ti".
TEST(AsfHeader, FirstSourceWinsForArtistTitleAlbum) {
    struct Case {
        const char* name;
        QByteArray objects;
        QString artist, title, album;
    } cases[] = {
        {"author then album artist",
         content(QStringLiteral("T"), QStringLiteral("A")) +
             extended({text(QStringLiteral("WM/AlbumArtist"), QStringLiteral("B"))}),
         QStringLiteral("A"), QStringLiteral("T"), QString()},
        {"album artist then author",
         extended({text(QStringLiteral("WM/AlbumArtist"), QStringLiteral("B")),
                   text(QStringLiteral("WM/AlbumTitle"), QStringLiteral("Al"))}) +
             content(QStringLiteral("T"), QStringLiteral("A")),
         QStringLiteral("B"), QStringLiteral("T"), QStringLiteral("Al")},
        {"text cut at NUL", content(QStringLiteral("Ti\u0000tle"), QString()), QString(),
         QStringLiteral("Ti"), QString()},
        {"title only", content(QStringLiteral("Only"), QString()), QString(), QStringLiteral("Only"),
         QString()},
        {"author only", content(QString(), QStringLiteral("Auth\u00e9")), QStringLiteral("Auth\u00e9"),
         QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const asf::Facts f = read(header(c.objects));
        EXPECT_EQ(f.artist, c.artist);
        EXPECT_EQ(f.title, c.title);
        EXPECT_EQ(f.album, c.album);
    }
}

// Each descriptor sits alone in an extended content description, so every field it does not set
// keeps its default: empty text, genre 255 and no VBR. Number types read as decimal text, while
// the text "07" stays "07". A byte array for the year gives nothing. The genre number takes "(17)"
// and "-17" as 17 but not "Rock". IsVBR needs a 4-byte value.
TEST(AsfHeader, DescriptorValuesOfEveryType) {
    struct Case {
        const char* name;
        Descriptor d;
        QString year, track;
        qint32 genreId;
        bool vbr;
    } cases[] = {
        {"track dword 7", dword(QStringLiteral("WM/TrackNumber"), 7), {}, QStringLiteral("7"), 255, false},
        {"track text 07",
         text(QStringLiteral("WM/TrackNumber"), QStringLiteral("07")),
         {},
         QStringLiteral("07"),
         255,
         false},
        {"track dword 0", dword(QStringLiteral("WM/TrackNumber"), 0), {}, QStringLiteral("0"), 255, false},
        {"track word 5",
         {QStringLiteral("WM/TrackNumber"), 5, le(5, 2)},
         {},
         QStringLiteral("5"),
         255,
         false},
        {"year qword", {QStringLiteral("WM/Year"), 4, le(2001, 8)}, QStringLiteral("2001"), {}, 255, false},
        {"year text",
         text(QStringLiteral("WM/Year"), QStringLiteral("1999")),
         QStringLiteral("1999"),
         {},
         255,
         false},
        {"year bytes", {QStringLiteral("WM/Year"), 1, QByteArray("\x01\x02")}, {}, {}, 255, false},
        {"genre (17)", text(QStringLiteral("WM/GenreID"), QStringLiteral("(17)")), {}, {}, 17, false},
        {"genre -17", text(QStringLiteral("WM/GenreID"), QStringLiteral("-17")), {}, {}, 17, false},
        {"genre dword 17", dword(QStringLiteral("WM/GenreID"), 17), {}, {}, 17, false},
        {"genre not a number",
         text(QStringLiteral("WM/GenreID"), QStringLiteral("Rock")),
         {},
         {},
         255,
         false},
        {"isvbr bool", {QStringLiteral("IsVBR"), 2, le(1, 4)}, {}, {}, 255, true},
        {"isvbr short value", {QStringLiteral("IsVBR"), 3, le(1, 2)}, {}, {}, 255, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = false;
        const asf::Facts f = read(header(extended({c.d})), &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(f.year, c.year);
        EXPECT_EQ(f.track, c.track);
        EXPECT_EQ(f.genreId, c.genreId);
        EXPECT_EQ(f.vbr, c.vbr);
    }
    // Genre and mood texts are read as they are stored.
    const asf::Facts f = read(header(extended({text(QStringLiteral("WM/Genre"), QStringLiteral("Jazz")),
                                               text(QStringLiteral("WM/Mood"), QStringLiteral("Calm"))})));
    EXPECT_EQ(f.genre, QStringLiteral("Jazz"));
    EXPECT_EQ(f.mood, QStringLiteral("Calm"));
}

// With the expected words, the audio entry's description gives the numbers directly: "128 kbps, 44
// kHz, ..." becomes 128000 and 44000. A four-word description gives nothing, a video entry before
// the audio one is skipped, and a description that fits wins over the stream object.
TEST(AsfHeader, CodecDescriptionsAndStreamProperties) {
    const QString qualityVbr = QStringLiteral("VBR Quality 100, 44 kHz, 2 channel 16 bit 1-pass VBR");
    const QString twoPassVbr = QStringLiteral("192 kbps, 44 kHz, 2 channel 24 bit 2-pass VBR");
    struct Case {
        const char* name;
        QByteArray objects;
        double bitrate, frequency;
        QString bitrateText, frequencyText, mode;
        bool vbr;
    } cases[] = {
        {"seven words", codecList({{2, QStringLiteral("128 kbps, 44 kHz, stereo 1-pass CBR")}}), 128000,
         44000, QStringLiteral("128 kbps"), QStringLiteral("44 kHz"), QStringLiteral("Stereo"), false},
        {"vbr word", codecList({{2, QStringLiteral(" 96 kbps, 48 kHz, STEREO 2-pass VBR ")}}), 96000, 48000,
         QStringLiteral("96 kbps"), QStringLiteral("48 kHz"), QStringLiteral("Stereo"), true},
        {"six words", codecList({{2, QStringLiteral("64 kbps, 22 kHz, mono 1-pass")}}), 64000, 22000,
         QStringLiteral("64 kbps"), QStringLiteral("22 kHz"), QStringLiteral("Mono"), false},
        {"four words", codecList({{2, QStringLiteral("64 kbps, 22 kHz,")}}), 0, 0, {}, {}, {}, false},
        {"video then audio",
         codecList({{1, QStringLiteral("1 2 3 4 5 6 VBR")},
                    {2, QStringLiteral("160 kbps, 44 kHz, stereo 1-pass CBR")}}),
         160000, 44000, QStringLiteral("160 kbps"), QStringLiteral("44 kHz"), QStringLiteral("Stereo"),
         false},
        {"empty description uses the stream", codecList({{2, QString()}}) + streamProps(2, 44100, 16002),
         128016, 44100, QStringLiteral("128 kbps"), QStringLiteral("44.1 kHz"), QStringLiteral("Stereo"),
         false},
        {"description wins over the stream",
         streamProps(1, 22050, 4000) +
             codecList({{2, QStringLiteral("128 kbps, 44 kHz, stereo 1-pass CBR")}}),
         128000, 44000, QStringLiteral("128 kbps"), QStringLiteral("44 kHz"), QStringLiteral("Stereo"),
         false},
        {"mono stream", streamProps(1, 22050, 4000), 32000, 22050, QStringLiteral("32 kbps"),
         QStringLiteral("22.05 kHz"), QStringLiteral("Mono"), false},
        // Shapes real encoders write: what is not where the reading expects it comes from the stream, and a
        // variable rate is the stream's average, not the description's target, in its text as in its number.
        {"quality-based VBR", streamProps(2, 44100, 16000) + codecList({{2, qualityVbr}}), 128000, 44100,
         QStringLiteral("128 kbps"), QStringLiteral("44.1 kHz"), QStringLiteral("Stereo"), true},
        {"channel count and 2-pass VBR", codecList({{2, twoPassVbr}}) + streamProps(2, 44100, 4800), 38400,
         44000, QStringLiteral("38 kbps"), QStringLiteral("44 kHz"), QStringLiteral("Stereo"), true},
        {"mono by count", streamProps(1, 22050, 2500) +
                              codecList({{2, QStringLiteral("20 kbps, 22 kHz, 1 channel 16 bit 1-pass CBR")}}),
         20000, 22000, QStringLiteral("20 kbps"), QStringLiteral("22 kHz"), QStringLiteral("Mono"), false},
        // Without a stream object nothing wrong is taken from the words.
        {"quality-based VBR without a stream", codecList({{2, qualityVbr}}), 0, 0, {}, {}, {}, true},
        {"2-pass VBR without a stream", codecList({{2, twoPassVbr}}), 192000, 44000, QStringLiteral("192 kbps"),
         QStringLiteral("44 kHz"), {}, true},
    };
    // Traced from the stream: 16002 bytes per second times 8 is 128016 bits, whose text rounds to
    // "128 kbps", and 44100 Hz shows as "44.1 kHz". With the 2-pass VBR description, the stream's
    // 4800 bytes give 38400 and "38 kbps", while the frequency stays the description's 44000.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const asf::Facts f = read(header(c.objects));
        EXPECT_DOUBLE_EQ(f.bitrate, c.bitrate);
        EXPECT_DOUBLE_EQ(f.frequency, c.frequency);
        EXPECT_EQ(f.bitrateText, c.bitrateText);
        EXPECT_EQ(f.frequencyText, c.frequencyText);
        EXPECT_EQ(f.channelMode, c.mode);
        EXPECT_EQ(f.vbr, c.vbr);
    }
}

// 2454000000 units of 100 ns is 245.4 s, rounded to 00:04:05. 51000000 units is 5.1 s, and
// subtracting the 3100 ms preroll leaves 2.0 s. 900000000000 units is 90000 s, or 25 hours, shown
// as 01:00:00 because the text wraps at a day. A 3.1 s preroll against 0.0005 s of play is not
// subtracted.
TEST(AsfHeader, DurationsAndTheirTexts) {
    struct Case {
        quint64 play, prerollMs;
        double seconds;
        const char* text;
    } cases[] = {
        {2454000000ULL, 0, 245.4, "00:04:05"},
        {900000000000ULL, 0, 90000, "01:00:00"},
        {31000000ULL + 20000000ULL, 3100, 2.0, "00:00:02"}, // the preroll is not listening time
        {5000, 3100, 0.0005, "00:00:00"},                   // a preroll longer than the play is ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const asf::Facts f = read(header(fileProps(c.play, c.prerollMs)));
        EXPECT_NEAR(f.duration, c.seconds, 1e-9);
        EXPECT_EQ(ovWMAInfo::DurationText(f.duration), QLatin1String(c.text));
    }
}

// The walk stops at an object smaller than 24 bytes or one reaching past the header and keeps what
// it read before, so the later "X" never replaces "T". Counts larger than their objects can hold
// do not stop the content description after them from being read. A header cut to 40 bytes still
// reads, just without a title. Only a wrong identifier, a reserved byte other than 2, or no bytes
// at all fail.
TEST(AsfHeader, BrokenWalksStopWithWhatWasRead) {
    const QByteArray good = content(QStringLiteral("T"), QStringLiteral("A"));
    // A size field of 10, below the 24 bytes that an object's GUID and size take alone.
    QByteArray tooSmall = kCodecList + le(10, 8) + QByteArray(40, '\0');
    // A size of 5000, far past the end of a header this short.
    QByteArray pastHeader = kFileProps + le(5000, 8) + QByteArray(40, '\0');
    QByteArray hugeCount =
        object(kCodecList, QByteArray(16, '\0') + le(0xFFFFFFFF, 4) + le(2, 2) + le(60000, 2));
    QByteArray hugeDescriptors = object(kExtended, le(65535, 2) + le(65535, 2));
    struct Case {
        const char* name;
        QByteArray bytes;
        bool ok;
        QString title;
    } cases[] = {
        {"size below 24", header(good + tooSmall + content(QStringLiteral("X"), {})), true,
         QStringLiteral("T")},
        {"object past the header", header(good + pastHeader), true, QStringLiteral("T")},
        {"counts past the object", header(hugeCount + hugeDescriptors + good), true, QStringLiteral("T")},
        {"cut short", header(good).left(40), true, QString()},
        {"no header identifier", kContent + header(good).mid(16), false, QString()},
        {"reserved byte not 2", header(good).replace(29, 1, "\1"), false, QString()},
        {"empty", QByteArray(), false, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = false;
        const asf::Facts f = read(c.bytes, &ok);
        EXPECT_EQ(ok, c.ok);
        if (ok)
            EXPECT_EQ(f.title, c.title);
    }
}

// A newly built object reports genre 0, and every load attempt, failed or not, clears it to 255
// first. Only a name with the WMA extension, in any case, whose bytes read as ASF loads; the 100
// bytes of 'x' fail the header read.
TEST(WMAInfo, RefusedFilesLeaveTheObjectEmpty) {
    test::TempHome home;
    const QByteArray good = header(content(QStringLiteral("T"), QStringLiteral("A")) + fileProps(10000000));
    struct Case {
        const char* name;
        QByteArray bytes;
        bool loaded;
    } cases[] = {
        {"x.wma", good, true},
        {"UPPER.WMA", good, true},
        {"x.mp3", good, false},
        {"noext", good, false},
        {"bad.wma", QByteArray(100, 'x'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = home.file(QLatin1String(c.name));
        test::writeFile(path, c.bytes);
        ovWMAInfo info;
        EXPECT_EQ(info.ID3v2GenreID(), 0);
        info.setWMAFile(path);
        EXPECT_EQ(info.Loaded(), c.loaded);
        EXPECT_EQ(info.IsWMA(), c.loaded);
        EXPECT_EQ(info.ID3v2GenreID(), 255);
        EXPECT_EQ(info.Title(), c.loaded ? QStringLiteral("T") : QString());
        // The size is the whole file's byte count, here just the built header.
        EXPECT_EQ(info.FileSize(), c.loaded ? good.size() : 0);
        EXPECT_EQ(info.WMAFile(), c.loaded ? path : QString());
    }
    // A missing file does not load, and then the edit fails too, whether because the file cannot
    // be opened or because Update finds nothing loaded.
    ovWMAInfo info;
    info.setWMAFile(home.file(QStringLiteral("missing.wma")));
    EXPECT_FALSE(info.Loaded());
    EXPECT_FALSE(update(info));

    // Genre numbers come from the genre table: 17 is Rock and 0 is Blues. 300 lies outside the
    // table and gives an empty name. The lookup by name finds " rock " as 17 despite its spaces
    // and case.
    info.setID3v2GenreID(17);
    EXPECT_EQ(info.GenreString(), QStringLiteral("Rock"));
    info.setID3v2GenreID(300);
    EXPECT_EQ(info.GenreString(), QString());
    EXPECT_EQ(info.GenreIndex(QStringLiteral(" rock ")), 17);
    EXPECT_EQ(info.GenreDesc(0), QStringLiteral("Blues"));
}
