#include "audio/id3/Id3Tags.h"
#include "audio/genres/Genres.h"
#include "audio/id3/ID3InfoClass.h"
#include "platform/filenames/FileNames.h"
#include "tests/support/TestHome.h"

#include "audio/id3/tests/LameAudio.h"
#include "audio/testbytes/TestBytes.h"
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <tuple>

using namespace tn;
using namespace tn::audio;
using namespace tn::audio::testbytes;

namespace {

// One ID3v2.3/2.4 frame.
QByteArray frame(const char* id, const QByteArray& body, int major = 4, int formatFlags = 0) {
    return QByteArray(id, 4) + (major == 4 ? synchsafe(body.size()) : be32(body.size())) +
           bytes({0, formatFlags}) + body;
}
QByteArray frame22(const char* id, const QByteArray& body) {
    return QByteArray(id, 3) + bytes({0, int((body.size() >> 8) & 255), int(body.size() & 255)}) + body;
}
QByteArray latin1Text(const char* s) {
    return QByteArray(1, 0) + QByteArray(s);
}

QByteArray tag(int major, const QByteArray& frames, int flags = 0) {
    return QByteArray("ID3") + bytes({major, 0, flags}) + synchsafe(frames.size()) + frames;
}

QByteArray v1Tag(const char* title, int byte125, int byte126, int genre) {
    QByteArray t(128, 0);
    t.replace(0, 3, "TAG");
    const QByteArray ti(title);
    t.replace(3, ti.size(), ti);
    t[125] = char(byte125);
    t[126] = char(byte126);
    t[127] = char(genre);
    return t;
}

ID3_TAG_INFO readV2(const QByteArray& data) {
    MemorySource src(data);
    ID3_TAG_INFO info;
    ReadID3v2Tags(src, info);
    return info;
}

} // namespace

TEST(Id3Text, DecodesByEncodingByte) {
    const struct {
        QByteArray body;
        int encoding;
        QString expected;
    } cases[] = {
        {bytes({0xFF, 0xFE, 'A', 0, 'B', 0}), 1, QStringLiteral("AB")},
        {bytes({0xFE, 0xFF, 0, 'A', 0, 'B'}), 1, QStringLiteral("AB")},
        {bytes({0xFE, 0xFF, 0x04, 0x1F, 0x04, 0x40}), 1, QStringLiteral("Пр")},
        {bytes({'A', 0, 'B', 0}), 1, QStringLiteral("AB")}, // no mark: little-endian
        {bytes({0, 'A', 0, 'B'}), 2, QStringLiteral("AB")},
        {QByteArray("caf\xc3\xa9"), 3, QStringLiteral("café")},
        {QByteArray("caf\xe9"), 0, QStringLiteral("café")},
        {QByteArray("one\0two", 7), 0, QStringLiteral("one")},
        {bytes({0xFF, 0xFE, 'A', 0, 0, 0, 'B', 0}), 1, QStringLiteral("A")},
        {QByteArray("a\r\nb"), 0, QStringLiteral("a\nb")},
        {QByteArray("abc"), 4, QString()},
        {bytes({0xFF, 0xFE, 'A'}), 1, QString()}, // odd byte left over
    };
    for (const auto& c : cases)
        EXPECT_EQ(BytesToText(c.body.constData(), c.body.size(), c.encoding, true), c.expected)
            << c.body.toHex().constData();
}

TEST(Id3Text, NumbersUnsyncAndFrameIds) {
    EXPECT_EQ(ReadTagNumber(bytes({0, 0, 2, 1}).constData(), true), 257u);
    EXPECT_EQ(ReadTagNumber(bytes({0, 0, 2, 1}).constData(), false), 513u);
    EXPECT_EQ(ReadTagNumber(bytes({0, 0, 0x81, 0}).constData(), true), 0x8100u); // not synchsafe: plain
    EXPECT_EQ(ReadTagNumber(bytes({0xFF, 0xFF, 0xFF, 0xFF}).constData(), true), 0xFFFFFFFFu);

    QByteArray u = bytes({0xFF, 0x00, 0xE0, 0xFF, 0x00, 0x00, 0xFF});
    EXPECT_EQ(RemoveUnsynchronisation(u.data(), u.size()), 2);
    EXPECT_EQ(u.left(5), bytes({0xFF, 0xE0, 0xFF, 0x00, 0xFF}));

    EXPECT_TRUE(IsValidFrameId("TIT2"));
    EXPECT_TRUE(IsValidFrameId(QByteArray(4, 0).constData()));
    EXPECT_FALSE(IsValidFrameId("tit2"));
    EXPECT_FALSE(IsValidFrameId("TI-2"));
}

TEST(Id3Text, ContentTypes) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"(17)", "Rock"},           {"(17)Rock", "Rock"}, {"(RX)", "Remix"}, {"(CR)", "Cover"},
        {"Eurodance", "Eurodance"}, {"(200)", ""},        {"17", "Rock"},    {"(rx)", "(rx)"},
        {")17(", ")17("},           {"Rock", "Rock"},     {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveContentType(QString::fromLatin1(c.text)), QString::fromLatin1(c.expected)) << c.text;
    EXPECT_EQ(genreNumber(ResolveContentType(QStringLiteral("Eurodance"))), 54);
}

TEST(Id3v1, Reads) {
    const struct {
        QByteArray tag;
        const char* title;
        const char* track;
        const char* genre;
    } cases[] = {
        {v1Tag("Abc   ", 0, 5, 17), "Abc", "5", "Rock"},
        {v1Tag("Abc", 1, 5, 0), "Abc", "", "Blues"},
        {v1Tag("  x y ", 0, 0, 255), "x y", "", ""},
        {v1Tag("caf\xe9", 0, 200, 147), "caf\xc3\xa9", "200", "SynthPop"},
    };
    for (const auto& c : cases) {
        const QByteArray file = QByteArray(300, 'x') + c.tag;
        MemorySource src(file);
        ID3_TAG_INFO info;
        ASSERT_TRUE(ReadID3v1Tag(src, info));
        EXPECT_EQ(info.title, QString::fromUtf8(c.title));
        EXPECT_EQ(info.track, QString::fromLatin1(c.track));
        EXPECT_EQ(info.genre, QString::fromLatin1(c.genre));
    }
    ID3_TAG_INFO info;
    info.title = QStringLiteral("kept");
    const QByteArray shortFile("TAG");
    MemorySource src(shortFile);
    EXPECT_FALSE(ReadID3v1Tag(src, info));
    EXPECT_EQ(info.title, QStringLiteral("kept"));
}

TEST(Id3v1, BuildsTrackGenreAndFieldLimits) {
    const struct {
        const char* track;
        int byte126;
    } tracks[] = {{"12", 12}, {"1/12", 1}, {"3/12", 3}, {" 4 / 9", 4}, {"256", 0},
                  {"1000", 0}, {" 7 ", 7},  {"0", 0},    {"", 0},      {"2.5", 2}};
    for (const auto& t : tracks) {
        ID3_TAG_INFO info;
        info.track = QString::fromLatin1(t.track);
        const QByteArray b = BuildID3v1Tag(info);
        EXPECT_EQ(uchar(b[126]), t.byte126) << t.track;
        EXPECT_EQ(b[125], 0);
    }
    ID3_TAG_INFO info;
    info.title = QString(35, QLatin1Char('T'));
    info.year = QStringLiteral("99");
    info.genre = QStringLiteral("Rock");
    info.comment = QStringLiteral("line\r\nnext");
    const QByteArray b = BuildID3v1Tag(info);
    ASSERT_EQ(b.size(), 128);
    EXPECT_EQ(b.mid(3, 30), QByteArray(30, 'T'));
    EXPECT_EQ(b[33], 0);
    EXPECT_EQ(b.mid(93, 4), QByteArray("99\0\0", 4));
    EXPECT_EQ(b.mid(97, 10), QByteArray("line next\0", 10));
    EXPECT_EQ(uchar(b[127]), 17);
    info.genre = QStringLiteral("Nonsense");
    EXPECT_EQ(uchar(BuildID3v1Tag(info)[127]), 255);
}

TEST(Id3v1, WritesAppendOrReplace) {
    test::TempHome home;
    const QString plain = home.file("plain.mp3");
    test::writeFile(plain, QByteArray(100, 'a'));
    ID3_TAG_INFO info;
    info.title = QStringLiteral("T");
    info.track = QStringLiteral("5");
    ASSERT_TRUE(WriteID3v1Tag(plain, info, true));
    QByteArray data = test::readFile(plain);
    ASSERT_EQ(data.size(), 228);
    EXPECT_EQ(data.left(100), QByteArray(100, 'a'));
    ID3_TAG_INFO back;
    ASSERT_TRUE(ReadID3v1Tag(plain, back));
    EXPECT_EQ(back.title, QStringLiteral("T"));
    EXPECT_EQ(back.track, QStringLiteral("5"));

    info.title = QStringLiteral("Second");
    ASSERT_TRUE(WriteID3v1Tag(plain, info, true));
    EXPECT_EQ(test::readFile(plain).size(), 228);
    ASSERT_TRUE(ReadID3v1Tag(plain, back));
    EXPECT_EQ(back.title, QStringLiteral("Second"));

    EXPECT_FALSE(WriteID3v1Tag(home.file("missing.mp3"), info, true));

    // A read-only file is made writable when asked, and refused otherwise.
    const QByteArray name = QFile::encodeName(plain);
    ::chmod(name.constData(), 0444);
    info.title = QStringLiteral("Second, read-only");
    if (::geteuid() != 0) {
        EXPECT_FALSE(WriteID3v1Tag(plain, info, false));
    }
    EXPECT_TRUE(WriteID3v1Tag(plain, info, true));
    struct stat st;
    ASSERT_EQ(::stat(name.constData(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IWUSR);

    // The same for a Latin-1 name from an old disk, named by its own bytes.
    const QByteArray latin1 = QFile::encodeName(home.file("caf")) + "\xe9.mp3";
    ASSERT_EQ(::rename(name.constData(), latin1.constData()), 0);
    ::chmod(latin1.constData(), 0444);
    info.title = QStringLiteral("Third");
    EXPECT_TRUE(WriteID3v1Tag(filenames::decodeName(latin1), info, true));
    ASSERT_EQ(::stat(latin1.constData(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IWUSR);
}

// A "track/total" text gives the ID3v1 tag its track number, as other programs read it back.
TEST(Id3v1, TrackOfATrackTotalTextAsMutagenReadsIt) {
    test::TempHome home;
    const QString path = home.file("t.mp3");
    test::writeFile(path, QByteArray(200, 'a'));
    ID3_TAG_INFO info;
    info.title = QStringLiteral("T");
    info.track = QStringLiteral("3/12");
    ASSERT_TRUE(WriteID3v1Tag(path, info, false));
    const QByteArray read = test::python(QStringLiteral(R"(
import sys
from mutagen.id3._id3v1 import ParseID3v1
frames = ParseID3v1(open(sys.argv[1], 'rb').read()[-128:])
print(frames['TRCK'].text[0] if 'TRCK' in frames else '')
)"),
                                         {path});
    EXPECT_EQ(read.trimmed(), QByteArray("3"));
}

TEST(Id3v2, FramesOfEachVersion) {
    const struct {
        const char* name;
        QByteArray data;
        const char* title;
        const char* year;
        const char* genre;
    } cases[] = {
        {"v2.3 UTF-16 LE mark", tag(3, frame("TIT2", bytes({1, 0xFF, 0xFE, 'A', 0, 'B', 0}), 3)), "AB", "",
         ""},
        {"v2.3 UTF-16 BE mark", tag(3, frame("TIT2", bytes({1, 0xFE, 0xFF, 0, 'A', 0, 'B'}), 3)), "AB", "",
         ""},
        {"v2.4 UTF-16BE", tag(4, frame("TIT2", bytes({2, 0, 'A', 0, 'B'}))), "AB", "", ""},
        {"v2.4 UTF-8 multi", tag(4, frame("TIT2", QByteArray("\3one\0two", 8))), "one", "", ""},
        {"TDRC", tag(4, frame("TDRC", latin1Text("2004-05-06"))), "", "2004", ""},
        {"TYER", tag(3, frame("TYER", latin1Text("2004"), 3)), "", "2004", ""},
        {"Latin-1 byte-order marks alone are empty",
         tag(3, frame("TYER", bytes({0, 0xFE, 0xFF}), 3) + frame("TIT2", bytes({0, 0xFF, 0xFE, 0}), 3) +
                    frame("TCON", bytes({0, 0xFE, 0xFF, 0, 'x'}), 3)),
         "", "", ""},
        {"Latin-1 text after a mark is kept", tag(3, frame("TIT2", bytes({0, 0xFE, 0xFF, 'A'}), 3)),
         "\xc3\xbe\xc3\xbf" "A", "", ""},
        {"TCON (17)", tag(3, frame("TCON", latin1Text("(17)"), 3)), "", "", "Rock"},
        {"TCON (200)", tag(3, frame("TCON", latin1Text("(200)"), 3)), "", "", ""},
        {"v2.2",
         tag(2, frame22("TT2", latin1Text("Old")) + frame22("TYE", latin1Text("1999")) +
                    frame22("TCO", latin1Text("(RX)"))),
         "Old", "1999", "Remix"},
        {"first of a repeated frame wins",
         tag(4, frame("TIT2", latin1Text("A")) + frame("TIT2", latin1Text("B")) + frame("TCON", latin1Text("(17)")) +
                    frame("TCON", latin1Text("Pop"))),
         "A", "", "Rock"},
        {"padding ends frames",
         tag(4, frame("TIT2", latin1Text("A")) + QByteArray(20, 0) + frame("TYER", latin1Text("1"))), "A", "",
         ""},
        {"damaged compressed frame empties",
         tag(4, frame("TIT2", synchsafe(2) + latin1Text("B"), 4, 0x09) + frame("TIT2", latin1Text("A"))), "", "",
         ""},
        {"grouping byte", tag(4, frame("TIT2", QByteArray("\x07") + latin1Text("G"), 4, 0x40)), "G", "", ""},
        {"data length indicator", tag(4, frame("TIT2", synchsafe(2) + latin1Text("D"), 4, 0x01)), "D", "",
         ""},
        {"frame unsync", tag(4, frame("TIT2", bytes({0, 'x', 0xFF, 0, 'y'}), 4, 0x02)), "x\xc3\xbfy", "", ""},
        {"frame past the tag", tag(4, frame("TIT2", latin1Text("A")).left(11)), "", "", ""},
        {"bad major", QByteArray("ID3") + bytes({5, 0, 0}) + synchsafe(11) + frame("TIT2", latin1Text("A")),
         "", "", ""},
        {"grouping on an empty frame",
         tag(4, frame("TIT2", QByteArray(), 4, 0x41) + frame("TYER", latin1Text("7"))), "", "7", ""},
    };
    for (const auto& c : cases) {
        const ID3_TAG_INFO info = readV2(c.data + QByteArray(64, 0));
        EXPECT_EQ(info.title, QString::fromUtf8(c.title)) << c.name;
        EXPECT_EQ(info.year, QString::fromUtf8(c.year)) << c.name;
        EXPECT_EQ(info.genre, QString::fromUtf8(c.genre)) << c.name;
    }
}

TEST(Id3v2, TagLevelUnsyncAndExtendedHeader) {
    // ID3v2.3: the whole tag is unsynchronised, and an extended header precedes the frames.
    QByteArray frames = frame("TIT2", bytes({0, 'a', 0xFF, 'b'}), 3);
    QByteArray raw = be32(6) + QByteArray(6, 0) + frames;
    QByteArray unsynced;
    for (char c : raw) {
        unsynced.append(c);
        if (uchar(c) == 0xFF)
            unsynced.append(char(0));
    }
    EXPECT_EQ(readV2(tag(3, unsynced, 0x80 | 0x40)).title, QString::fromUtf8("a\xc3\xbf"
                                                                             "b"));

    // ID3v2.4 extended header with the update flag keeps what an earlier tag set.
    ID3_TAG_INFO info;
    info.album = QStringLiteral("Kept");
    const QByteArray ext = synchsafe(6) + bytes({1, 0x40});
    const QByteArray upd = tag(4, ext + frame("TIT2", latin1Text("New")), 0x40);
    MemorySource src(upd);
    ParseID3v2Tag(src, 0, info);
    EXPECT_EQ(info.album, QStringLiteral("Kept"));
    EXPECT_EQ(info.title, QStringLiteral("New"));
    const QByteArray noUpd = tag(4, synchsafe(6) + bytes({1, 0}) + frame("TIT2", latin1Text("New")), 0x40);
    MemorySource src2(noUpd);
    ParseID3v2Tag(src2, 0, info);
    EXPECT_EQ(info.album, QString());
}

TEST(Id3v2, PlainSizeInVersion4) {
    // A 256-byte body whose size was written as a plain big-endian number (00 00 01 00 reads as 128
    // synchsafe).
    QByteArray body = latin1Text("Plain") + QByteArray(256 - 6, 0);
    QByteArray f = QByteArray("TIT2") + be32(256) + bytes({0, 0}) + body;
    // Behind the synchsafe reading (128) lie zero bytes, and a frame behind them: the synchsafe reading walks
    // cleanly to the padding, so it is the tag, and the frame that only the plain reading finds is no frame.
    const ID3_TAG_INFO zeros = readV2(tag(4, f + frame("TYER", latin1Text("1"))));
    EXPECT_EQ(zeros.title, QStringLiteral("Plain"));
    EXPECT_EQ(zeros.year, QString());
    // A synchsafe tag whose plain reading lands in its padding reads synchsafe.
    const QByteArray picture = frame("APIC", QByteArray(300, 'p')) + frame("TIT2", latin1Text("Synchsafe"));
    EXPECT_EQ(readV2(tag(4, picture + QByteArray(600, 0))).title, QStringLiteral("Synchsafe"));
    // Bytes at 128 that are no frame: the tag reads plain likewise.
    body[128] = 'x';
    f = QByteArray("TIT2") + be32(256) + bytes({0, 0}) + body;
    const ID3_TAG_INFO info = readV2(tag(4, f + frame("TYER", latin1Text("1999"))));
    EXPECT_EQ(info.title, QStringLiteral("Plain"));
    EXPECT_EQ(info.year, QStringLiteral("1999"));
}

TEST(Id3v2, SeekChainsAndAppendedTags) {
    // First tag with a SEEK frame to a second tag 5 bytes behind it; the second replaces the fields.
    const QByteArray second = tag(4, frame("TALB", latin1Text("Second")));
    const QByteArray first = tag(4, frame("TIT2", latin1Text("First")) + frame("SEEK", be32(5)));
    ID3_TAG_INFO info = readV2(first + QByteArray(5, 'z') + second + QByteArray(50, 0));
    EXPECT_EQ(info.album, QStringLiteral("Second"));
    EXPECT_EQ(info.title, QString()); // the second tag's start emptied the record

    // SEEK backwards, onto itself or past the end ends the chain.
    for (quint32 offset : {0xFFFFFFF0u, 0x7FFFFFFFu}) {
        const QByteArray looping = tag(4, frame("TIT2", latin1Text("Only")) + frame("SEEK", be32(offset)));
        EXPECT_EQ(readV2(looping + QByteArray(20, 0)).title, QStringLiteral("Only"));
    }

    // An ID3v2.4 tag appended before an ID3v1 tag, with none at the start.
    const QByteArray frames = frame("TPE1", latin1Text("Tail"));
    const QByteArray appended = QByteArray("ID3") + bytes({4, 0, 0x10}) + synchsafe(frames.size()) + frames +
                                QByteArray("3DI") + bytes({4, 0, 0x10}) + synchsafe(frames.size());
    const QByteArray file = QByteArray(500, 'a') + appended + v1Tag("V1", 0, 0, 0);
    MemorySource src(file);
    ID3_TAG_INFO tail;
    EXPECT_TRUE(HasID3v2Tag(src));
    ASSERT_TRUE(ReadID3v2Tags(src, tail));
    EXPECT_EQ(tail.artist, QStringLiteral("Tail"));

    // A footer whose size points before the file start is ignored.
    const QByteArray bogus = QByteArray(20, 'a') + QByteArray("3DI") + bytes({4, 0, 0x10}) + synchsafe(5000);
    MemorySource src2(bogus);
    EXPECT_FALSE(ReadID3v2Tags(src2, tail));
}

TEST(Id3v2, HugeSizesStayInsideTheData) {
    // Sizes far beyond the data: nothing is allocated past it and the reading ends quietly.
    QByteArray t = QByteArray("ID3") + bytes({3, 0, 0}) + bytes({0x7F, 0x7F, 0x7F, 0x7F}) +
                   QByteArray("TIT2") + be32(0xFFFFFFF0) + bytes({0, 0}) + latin1Text("x");
    EXPECT_EQ(readV2(t).title, QString());
    t = QByteArray("ID3") + bytes({4, 0, 0x40}) + synchsafe(20) + bytes({0x7F, 0x7F, 0x7F, 0x7F}) +
        QByteArray(16, 0);
    EXPECT_EQ(readV2(t).title, QString());
}

TEST(Id3v2, CompressedFramesAreInflated) {
    // qCompress gives a big-endian inflated size followed by a zlib stream: the ID3v2.3 layout as it stands.
    const QByteArray text = latin1Text("Zipped title");
    const QByteArray packed = qCompress(text).mid(4);
    QByteArray unsyncedPacked;
    for (char c : packed) {
        unsyncedPacked.append(c);
        if (uchar(c) == 0xFF)
            unsyncedPacked.append(char(0));
    }
    const QByteArray bomb = qCompress(latin1Text("") + QByteArray(4 * 1024 * 1024, 'a'));
    const struct {
        const char* name;
        QByteArray data;
        QString title;
    } cases[] = {
        {"v2.3 zlib", tag(3, frame("TIT2", be32(text.size()) + packed, 3, 0x80)), QStringLiteral("Zipped title")},
        {"v2.4 zlib with length", tag(4, frame("TIT2", synchsafe(text.size()) + packed, 4, 0x09)),
         QStringLiteral("Zipped title")},
        {"v2.4 zlib unsynchronised",
         tag(4, frame("TIT2", synchsafe(text.size()) + unsyncedPacked, 4, 0x0B)), QStringLiteral("Zipped title")},
        {"v2.4 zlib without length", tag(4, frame("TIT2", packed, 4, 0x08)), QString()},
        {"v2.3 encrypted", tag(3, frame("TIT2", be32(text.size()) + packed, 3, 0xC0)), QString()},
        {"v2.3 cut stream", tag(3, frame("TIT2", be32(text.size()) + packed.left(6), 3, 0x80)), QString()},
        {"bomb is cut", tag(3, frame("TIT2", bomb, 3, 0x80)), QString(64 * 1024 - 1, QLatin1Char('a'))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readV2(c.data + QByteArray(16, 0)).title, c.title) << c.name;
}

TEST(Id3v2, UnsynchronisedTagWithALargeFrameBeforeTheText) {
    // A picture of 0xFF bytes doubles when unsynchronised and spans several read blocks.
    const QByteArray frames = frame("APIC", QByteArray(150000, char(0xFF)), 3) + frame("TIT2", latin1Text("After"), 3) +
                              frame("TALB", bytes({0, 'x', 0xFF, 'y'}), 3);
    QByteArray unsynced;
    for (char c : frames) {
        unsynced.append(c);
        if (uchar(c) == 0xFF)
            unsynced.append(char(0));
    }
    const ID3_TAG_INFO info = readV2(tag(3, unsynced, 0x80) + QByteArray(32, 0));
    EXPECT_EQ(info.title, QStringLiteral("After"));
    EXPECT_EQ(info.album, QString::fromUtf8("x\xc3\xbfy"));
}

TEST(Id3v2, ReadingStaysBoundedOnHugeSparseFiles) {
    test::TempHome home;
    const struct {
        const char* name;
        QByteArray head;
        QString title;
    } cases[] = {
        {"bogus tag size", QByteArray("ID3") + bytes({3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}), QString()},
        {"bogus unsynchronised tag size", QByteArray("ID3") + bytes({3, 0, 0x80, 0x7F, 0x7F, 0x7F, 0x7F}),
         QString()},
        {"200 MB title", QByteArray("ID3") + bytes({4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}) + "TIT2" +
                             synchsafe(200 * 1024 * 1024) + bytes({0, 0, 0}) + "Huge",
         QStringLiteral("Huge")},
        {"200 MB unknown frame then a title",
         QByteArray("ID3") + bytes({3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}) + "PRIV" + be32(200 * 1024 * 1024) +
             bytes({0, 0}),
         QString()},
    };
    for (const auto& c : cases) {
        const QString path = home.file(QStringLiteral("sparse.mp3"));
        ASSERT_TRUE(writeSparseFile(path, c.head, qint64(1) << 30));
        FileSource file(path);
        ASSERT_TRUE(file.isOpen());
        CountingSource counting(file);
        ID3_TAG_INFO info;
        EXPECT_TRUE(ReadID3v2Tags(counting, info)) << c.name;
        EXPECT_EQ(info.title, c.title) << c.name;
        EXPECT_LT(counting.read, 1024 * 1024) << c.name;
    }
}

TEST(ID3InfoClass, TrimsTextsAndStartsWithoutGenre) {
    ovID3InfoClass f;
    EXPECT_EQ(f.Genre(), 255);
    f.setTitle(QStringLiteral("  A b  "));
    EXPECT_EQ(f.Title(), QStringLiteral("A b"));
    f.setTrack(QStringLiteral("\t3 "));
    EXPECT_EQ(f.Track(), QStringLiteral("\t3"));
}

namespace {
// Peak resident memory of this process since the last reset, in bytes.
qint64 peakMemory() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).simplified().split(' ').value(0).toLongLong() * 1024;
    return -1;
}
void resetPeakMemory() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}
} // namespace

TEST(Id3Writer, EditsOfFilesOver4GiBStreamAndKeepEveryByte) {
    // A sparse file: a tag, a marked start of audio, a hole past 4 GiB, a marked end of audio and an ID3v1 tag.
    test::TempHome home;
    const QString path = home.file(QStringLiteral("long.mp3"));
    const QByteArray oldTag = tag(3, frame("TIT2", latin1Text("Old"), 3) + QByteArray(200, '\0'));
    const qint64 audio = (qint64(1) << 32) + 4096;
    const QByteArray audioStart("\xFF\xFB\x90\x64" "first audio bytes"), audioEnd("last audio bytes");
    ASSERT_TRUE(writeSparseFile(path, oldTag + audioStart, oldTag.size() + audio + 128));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(oldTag.size() + audio - audioEnd.size()));
        ASSERT_EQ(f.write(audioEnd + v1Tag("Old", 0, 3, 17)), audioEnd.size() + 128);
    }
    ID3_TAG_INFO edit;
    edit.title = QStringLiteral("New title");
    const struct {
        const char* name;
        unsigned fields;
    } cases[] = {{"ID3v2 and ID3v1", TagTitle}, {"ID3v1 alone", TagComment}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetPeakMemory();
        const qint64 before = peakMemory();
        ASSERT_TRUE(WriteID3Tags(path, edit, c.fields, false));
        EXPECT_LT(peakMemory() - before, 64 << 20);

        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray header = f.read(10);
        const qint64 tagSize = 10 + qint64(ReadTagNumber(header.constData() + 6, true));
        EXPECT_EQ(f.size(), tagSize + audio + 128);
        ASSERT_TRUE(f.seek(tagSize));
        EXPECT_EQ(f.read(audioStart.size()), audioStart);
        ASSERT_TRUE(f.seek(tagSize + audio - audioEnd.size()));
        EXPECT_EQ(f.read(audioEnd.size()), audioEnd);
        const QByteArray v1 = f.read(128);
        EXPECT_TRUE(v1.startsWith("TAG"));
        EXPECT_EQ(v1[126], 3); // the track the edit did not touch
        ID3_TAG_INFO v2;
        FileSource file(path);
        ASSERT_TRUE(ReadID3v2Tags(file, v2));
        EXPECT_EQ(v2.title, QStringLiteral("New title")); // written by the first edit, kept by the second
        EXPECT_EQ(v1.mid(3, 9), QByteArray("New title"));
        // The copy kept the hole: the file takes little disk.
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_LT(qint64(st.st_blocks) * 512, 16 << 20);
    }
    EXPECT_EQ(QDir(home.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

namespace {
// mutagen's reading of a file's ID3v2 tag: "frames" lists every frame as stored ("ID:text" for text frames,
// "ID:hex" for others), "date" is the recording date readers make of the year and date frames.
QJsonObject mutagenId3(const QString& path) {
    return QJsonDocument::fromJson(test::python(QStringLiteral(R"(
import json, sys
from mutagen.id3 import ID3
raw = ID3(sys.argv[1], load_v1=False, translate=False)
frames = [f.FrameID + ':' + ('/'.join(str(t) for t in f.text) if hasattr(f, 'text') else f._writeData().hex())
          for f in raw.values()]
read = ID3(sys.argv[1], load_v1=False)
print(json.dumps({'frames': sorted(frames), 'date': str(read['TDRC']) if 'TDRC' in read else ''}))
)"),
                                                        {path}))
        .object();
}

// A frame with the tag-level status flags.
QByteArray flaggedFrame(const char* id, const QByteArray& body, int major, int status) {
    QByteArray f = frame(id, body, major);
    f[8] = char(status);
    return f;
}

const QByteArray kAudio = QByteArray("\xFF\xFB\x90\x64", 4) + QByteArray(400, '\x55');
} // namespace

// A year is any timestamp of the ID3v2.4 standard, from the year alone to the second, written in the tag's
// form: whole in an ID3v2.4 timestamp; in an ID3v2.3 tag as the year frame, a day-and-month frame and a
// time frame (as far as they hold it); in the ID3v1 tag the year. mutagen and ffprobe read it back as
// written, our reader as its year. Anything else ("c. 1990", "99", a month 13, other digits, a blank for the
// T) is refused, saying so, and the file stays as it was, where before an ID3v2.3 year frame lost it for
// mutagen and ffprobe and our reader gave "c. 1".
TEST(Id3Writer, AYearIsWrittenInTheStandardsFormOrRefused) {
    test::TempHome home;
    const QByteArray audio = lameAudio();
    const QByteArray v23 = tag(3, frame("TIT2", latin1Text("Title"), 3) + frame("TYER", latin1Text("1999"), 3) +
                                      frame("TDAT", latin1Text("0101"), 3) + QByteArray(50, 0)) +
                           audio;
    const QByteArray v24 =
        tag(4, frame("TIT2", latin1Text("Title")) + frame("TDRC", latin1Text("1999")) + QByteArray(50, 0)) + audio;
    const QByteArray v1 = audio + v1Tag("Title", 0, 0, 255);
    const struct {
        const char* value;
        const char* v24; // as mutagen and ffprobe read it back from an ID3v2.4 tag ("mutagen|ffprobe")
        const char* v23; // and from an ID3v2.3 one; none: refused
    } years[] = {
        {"0990", "0990|0990", "0990|0990"},
        {"2004-05-06", "2004-05-06|2004-05-06", "2004-05-06|2004-05-06"},
        {"2023-05", "2023-05|2023-05", "2023|2023"},
        {"2023-05-06T10", "2023-05-06 10|2023-05-06T10", "2023-05-06|2023-05-06"},
        {"2023-05-06T10:20", "2023-05-06 10:20|2023-05-06T10:20", "2023-05-06 10:20:00|2023-05-06 10:20"},
        {"2023-05-06T10:20:30", "2023-05-06 10:20:30|2023-05-06T10:20:30", "2023-05-06 10:20:00|2023-05-06 10:20"},
        {"2004-13-01", nullptr, nullptr},
        {"2004-02-30", nullptr, nullptr},
        {"2023-05-06T24:00", nullptr, nullptr},
        {"2023-05-06 10:20", nullptr, nullptr},
        {"2023-5", nullptr, nullptr},
        {"c. 1990", nullptr, nullptr},
        {"99", nullptr, nullptr},
        {"１９９０", nullptr, nullptr},
    };
    for (const auto& y : years) {
        // A file with only an ID3v1 tag gets an ID3v2.4 tag for a date the ID3v1 tag cannot hold.
        for (const auto& [name, file, read] : {std::tuple{"ID3v2.3", v23, y.v23}, std::tuple{"ID3v2.4", v24, y.v24},
                                               std::tuple{"ID3v1 only", v1, y.v24}}) {
            SCOPED_TRACE(std::string(name) + ", " + y.value);
            const QString path = home.file(QStringLiteral("year.mp3"));
            test::writeFile(path, file);
            ID3_TAG_INFO edit;
            edit.year = QString::fromUtf8(y.value);
            // As tag edits do: a text the ID3v1 tag cannot hold gives the file an ID3v2 tag.
            const tn::files::EditResult written = FitsID3v1(TagYear, edit.year)
                                                      ? WriteID3Tags(path, edit, TagYear, false)
                                                      : WriteID3TagsAddingV2(path, edit, TagYear, false);
            if (!read) {
                EXPECT_FALSE(written);
                EXPECT_EQ(written.reason.toStdString(),
                          "a year is four digits, or a date and time such as 1990-05 or 1990-05-06T10:20, not \"" +
                              std::string(y.value) + "\"");
                EXPECT_TRUE(test::readFile(path) == file);
                continue;
            }
            ASSERT_TRUE(written) << written.reason.toStdString();
            ID3_TAG_INFO ours;
            if (!ReadID3v2Tags(path, ours))
                ReadID3v1Tag(path, ours);
            EXPECT_EQ(ours.year, QString::fromLatin1(y.value).left(4));
            ID3_TAG_INFO v1;
            ASSERT_TRUE(ReadID3v1Tag(path, v1));
            EXPECT_EQ(v1.year, QString::fromLatin1(y.value).left(4));
            const QByteArray back = test::python(QStringLiteral(R"(
import json, subprocess, sys
from mutagen.id3 import ID3
probe = json.loads(subprocess.check_output(["ffprobe", "-v", "quiet", "-show_entries", "format_tags=date",
                                            "-of", "json", sys.argv[1]]))
print(str(ID3(sys.argv[1])["TDRC"]) + "|" + probe["format"]["tags"]["date"])
)"),
                                                 {path});
            EXPECT_EQ(back.trimmed().toStdString(), read);
        }
    }
}

// A frame whose id is no valid id is walked past by the reader and kept by the editor, which edits the frames
// behind it; a frame that runs past the tag stops the reader, and the editor refuses the write, as it does for
// a tag whose SEEK frame names a further tag (whose fields our reader would take over the edit).
TEST(Id3Writer, EditsFramesBehindAnInvalidIdAndRefusesWhatItCannotWalk) {
    test::TempHome home;
    const QByteArray odd = QByteArray("xyz1") + be32(5) + bytes({0, 0}) + QByteArray("\1\2\3\4\5");
    const QByteArray odd4 = QByteArray("xyz1") + synchsafe(5) + bytes({0, 0}) + QByteArray("\1\2\3\4\5");
    const QByteArray odd22 = QByteArray("xy1") + bytes({0, 0, 5}) + QByteArray("\1\2\3\4\5");
    const struct {
        const char* name;
        QByteArray tag;
        QByteArray kept; // bytes the edited tag still holds; empty when the write is refused
    } cases[] = {
        {"v2.3", tag(3, frame("TIT2", latin1Text("Title"), 3) + odd + frame("TPE1", latin1Text("Artist"), 3) +
                            QByteArray(64, 0)),
         odd},
        {"v2.4", tag(4, frame("TIT2", latin1Text("Title")) + odd4 + frame("TPE1", latin1Text("Artist")) +
                            QByteArray(64, 0)),
         odd4},
        {"v2.2", tag(2, frame22("TT2", latin1Text("Title")) + odd22 + frame22("TP1", latin1Text("Artist")) +
                            QByteArray(64, 0)),
         odd22},
        {"a frame past the tag",
         tag(3, frame("TIT2", latin1Text("Title"), 3) + QByteArray("TPE1") + be32(500) + bytes({0, 0}) +
                    QByteArray("\0Artist", 7) + QByteArray(20, 0)),
         {}},
        {"a SEEK frame naming a further tag",
         tag(4, frame("TIT2", latin1Text("Title")) + frame("SEEK", be32(0))) +
             tag(4, frame("TPE1", latin1Text("Other Artist"))),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = home.file(QStringLiteral("odd.mp3"));
        test::writeFile(path, c.tag + kAudio);
        ID3_TAG_INFO edit;
        edit.artist = QStringLiteral("New Artist");
        if (c.kept.isEmpty()) {
            EXPECT_FALSE(WriteID3Tags(path, edit, TagArtist, false));
            EXPECT_EQ(test::readFile(path), c.tag + kAudio);
            continue;
        }
        ASSERT_TRUE(WriteID3Tags(path, edit, TagArtist, false));
        const QByteArray data = test::readFile(path);
        EXPECT_EQ(data.count(c.kept), 1);
        const QStringList frames = strings(mutagenId3(path)[u"frames"]);
        EXPECT_TRUE(frames.contains(QStringLiteral("TPE1:New Artist"))) << frames.join(u' ').toStdString();
        EXPECT_TRUE(frames.contains(QStringLiteral("TIT2:Title"))) << frames.join(u' ').toStdString();
        EXPECT_EQ(frames.filter(QStringLiteral("TPE1")).size(), 1) << frames.join(u' ').toStdString();
        EXPECT_EQ(data.mid(data.size() - 128 - kAudio.size(), kAudio.size()), kAudio);
    }
}

// A new year takes the old year's day, month, time and recording dates with it; every other frame stays,
// those flagged "discard when the tag is altered" too (the standard asks that only of frames a program does
// not know, and an edit keeps what it does not change: replay gain, the length); an edit that changes
// nothing keeps every byte.
TEST(Id3Writer, YearEditsDropTheOldDateAndEveryOtherFrameStays) {
    test::TempHome home;
    const QByteArray v23 =
        tag(3, frame("TIT2", latin1Text("Title"), 3) + frame("TYER", latin1Text("1999"), 3) +
                   frame("TDAT", latin1Text("0304"), 3) + frame("TIME", latin1Text("1200"), 3) +
                   frame("TRDA", latin1Text("3rd April 1999"), 3) +
                   flaggedFrame("PRIV", QByteArray("gone@example\0\1", 14), 3, 0x80) +
                   flaggedFrame("PRIV", QByteArray("kept@example\0\2", 14), 3, 0x40) +
                   flaggedFrame("TCOM", latin1Text("Composer"), 3, 0x80) + QByteArray(100, 0));
    const QByteArray v22 = tag(2, frame22("TT2", latin1Text("Title")) + frame22("TYE", latin1Text("1999")) +
                                      frame22("TDA", latin1Text("0304")) + frame22("TIM", latin1Text("1200")) +
                                      QByteArray(100, 0));
    const QByteArray v24 = tag(4, frame("TIT2", latin1Text("Title")) + frame("TDRC", latin1Text("1999-04-03")) +
                                      flaggedFrame("PRIV", QByteArray("gone@example\0\1", 14), 4, 0x40) +
                                      flaggedFrame("TXXX", QByteArray("\0replaygain_track_gain\0-6.50 dB", 32), 4, 0x40) +
                                      flaggedFrame("TLEN", latin1Text("3000"), 4, 0x40) +
                                      frame("TPE1", latin1Text("Artist")) + QByteArray(100, 0));
    const QString priv1 = QStringLiteral("PRIV:") + QString::fromLatin1(QByteArray("gone@example\0\1", 14).toHex());
    const QString priv2 = QStringLiteral("PRIV:") + QString::fromLatin1(QByteArray("kept@example\0\2", 14).toHex());
    const QString gain = QStringLiteral("TXXX:-6.50 dB"), length = QStringLiteral("TLEN:3000");
    const struct {
        const char* name;
        QByteArray tag;
        unsigned field;
        const char* value;
        const char* date;       // as mutagen reads it after the edit
        QStringList gone, kept; // frames as mutagen lists them
    } cases[] = {
        {"v2.3 year", v23, TagYear, "2024", "2024",
         {QStringLiteral("TDAT:0304"), QStringLiteral("TIME:1200"), QStringLiteral("TRDA:3rd April 1999")},
         {QStringLiteral("TYER:2024"), priv1, priv2, QStringLiteral("TCOM:Composer"), QStringLiteral("TIT2:Title")}},
        {"v2.3 title", v23, TagTitle, "New", "1999-04-03 12:00:00", {},
         {QStringLiteral("TDAT:0304"), QStringLiteral("TIME:1200"), QStringLiteral("TRDA:3rd April 1999"), priv1,
          priv2, QStringLiteral("TCOM:Composer")}},
        {"v2.3 date and time", v23, TagYear, "2024-02-29T23:59", "2024-02-29 23:59:00",
         {QStringLiteral("TDAT:0304"), QStringLiteral("TIME:1200"), QStringLiteral("TRDA:3rd April 1999")},
         {QStringLiteral("TYER:2024"), QStringLiteral("TDAT:2902"), QStringLiteral("TIME:2359"), priv1}},
        {"v2.2 year", v22, TagYear, "2024", "2024", {QStringLiteral("TDAT:0304"), QStringLiteral("TIME:1200")},
         {QStringLiteral("TYER:2024")}},
        {"v2.4 year", v24, TagYear, "2024", "2024", {}, {QStringLiteral("TDRC:2024"), priv1, gain, length}},
        {"v2.4 artist", v24, TagArtist, "New Artist", "1999-04-03", {QStringLiteral("TPE1:Artist")},
         {QStringLiteral("TPE1:New Artist"), priv1, gain, length}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = home.file(QStringLiteral("date.mp3"));
        test::writeFile(path, c.tag + kAudio);
        ID3_TAG_INFO edit;
        edit.year = edit.title = edit.artist = QString::fromLatin1(c.value);
        ASSERT_TRUE(WriteID3Tags(path, edit, c.field, false));
        const QJsonObject read = mutagenId3(path);
        EXPECT_EQ(read[u"date"].toString(), QString::fromLatin1(c.date));
        const QStringList frames = strings(read[u"frames"]);
        for (const QString& f : c.gone)
            EXPECT_FALSE(frames.contains(f)) << f.toStdString() << " in " << frames.join(u' ').toStdString();
        for (const QString& f : c.kept)
            EXPECT_TRUE(frames.contains(f)) << f.toStdString() << " not in " << frames.join(u' ').toStdString();
    }
    // The date the tag already has, or the start of it: the date stays whole and the tag byte for byte,
    // flagged frames included.
    for (const auto& [t, year] : {std::pair{v23, "1999"}, std::pair{v24, "1999"}, std::pair{v23, "1999-04-03T12:00"},
                                  std::pair{v24, "1999-04"}}) {
        SCOPED_TRACE(year);
        const QString path = home.file(QStringLiteral("same.mp3"));
        test::writeFile(path, t + kAudio);
        ID3_TAG_INFO edit;
        edit.year = QString::fromLatin1(year);
        ASSERT_TRUE(WriteID3Tags(path, edit, TagYear, false));
        EXPECT_TRUE(test::readFile(path).startsWith(QByteArray(t + kAudio)));
    }
    // A file that ends inside its ID3v2 tag, where the last 128 bytes start with "TAG": that is a frame, not an
    // ID3v1 tag, and the ID3v1 tag goes behind it.
    const QByteArray tagOnly =
        tag(3, frame("TIT2", latin1Text("Title"), 3) +
                   frame("TXXX", QByteArray("\0note\0", 6) + QByteArray("TAG") + QByteArray(125, 'x'), 3));
    const QString path = home.file(QStringLiteral("tagonly.mp3"));
    test::writeFile(path, tagOnly);
    ID3_TAG_INFO edit;
    edit.title = QStringLiteral("Title");
    ASSERT_TRUE(WriteID3Tags(path, edit, TagTitle, false));
    const QByteArray data = test::readFile(path);
    EXPECT_TRUE(data.startsWith(tagOnly));
    EXPECT_EQ(data.size(), tagOnly.size() + 128);
}

namespace {
// ffprobe's reading of a file: its duration and title, artist and album tags.
QJsonObject ffprobeTags(const QString& path) {
    return ffprobeFormat(path, QStringLiteral("format=duration:format_tags=title,artist,album"));
}

// An ID3v2.4 frame whose size its writer put as a plain number.
QByteArray plainFrame(const char* id, const QByteArray& body) {
    return QByteArray(id, 4) + be32(body.size()) + bytes({0, 0}) + body;
}

// An ID3v2.4 frame with its size in the standard's synchsafe form, as an edit writes every frame of the tag.
QByteArray standardSize(const QByteArray& frame) {
    return QByteArray(frame).replace(4, 4, synchsafe(frame.size() - 10));
}

// A 256-byte private frame body; at 128, where a synchsafe reading of its size ends the frame, lie `at128`.
QByteArray privateBody(const QByteArray& at128) {
    QByteArray body = QByteArray("owner@example", 14);
    for (int i = 0; body.size() < 256; ++i)
        body.append(char('a' + i % 26));
    return body.replace(128, at128.size(), at128);
}
} // namespace

// ID3v2.4 tags whose writer put plain numbers into the frame sizes, and ID3v2.3 tags with text another program
// left at the start of the padding: our reader, mutagen and ffprobe read every frame, an edit changes the
// edited frame alone (an ID3v2.4 tag is written back in the standard's sizes, which ffprobe reads too), and
// the bytes left in the padding stay while the frames leave room for them. Where no reading of the sizes
// walks the tag through to its padding, or real frames lie behind such bytes, the edit is refused. A
// synchsafe tag with a stale frame left behind zeros in its padding reads and edits synchsafe, wherever a
// plain reading of its sizes lands in that padding.
TEST(Id3Writer, PlainFrameSizesAndLeftoversInThePadding) {
    test::TempHome home;
    const QByteArray audio = lameAudio();
    ASSERT_GT(audio.size(), 1000);
    const QByteArray zerosAt128 = plainFrame("PRIV", privateBody(QByteArray(10, 0)));
    const QByteArray junkAt128 = plainFrame("PRIV", privateBody("\x05\x0c\x13\x1a\x7f\x7f\x7f\x7f"));
    const QByteArray title = frame("TIT2", latin1Text("Old Title"));
    const QByteArray artist = frame("TPE1", latin1Text("Artist"));
    const QByteArray title3 = frame("TIT2", latin1Text("Old Title"), 3);
    const QByteArray artist3 = frame("TPE1", latin1Text("Artist"), 3);
    const QByteArray album3 = frame("TALB", latin1Text("Album"), 3);
    // A synchsafe frame of 256 bytes, which a plain reading takes for 512.
    const QByteArray synchsafePriv = frame("PRIV", privateBody(QByteArray()));
    const QByteArray album = frame("TALB", latin1Text("Stale Album"));
    const QByteArray leftover("MP3ext V3.3.19(ansi)");
    const QString longTitle = QStringLiteral("a title longer than a synchsafe size byte holds ").repeated(4);
    const auto priv = [](const QByteArray& frame) -> QString { return QStringLiteral("PRIV:") + QString::fromLatin1(frame.mid(10).toHex()); };
    const struct {
        const char* name;
        QByteArray tag;
        QString title;          // the edit's new title
        QList<QByteArray> kept; // bytes the edited tag holds once; none when the edit is refused
        QStringList frames;     // besides the new title, as mutagen lists them
        bool ffprobeReads;      // whether ffprobe reads the title and artist
        bool sameSize;          // the edited tag has the old one's size
    } cases[] = {
        {"v2.4 plain sizes, zeros where a synchsafe size ends",
         tag(4, zerosAt128 + title + artist + QByteArray(64, 0)), QStringLiteral("New Title"),
         {standardSize(zerosAt128), artist}, {priv(zerosAt128), QStringLiteral("TPE1:Artist")}, false, true},
        {"v2.4 plain sizes, a title of more than 127 bytes", tag(4, junkAt128 + title + artist + QByteArray(64, 0)),
         longTitle, {standardSize(junkAt128), artist}, {priv(junkAt128), QStringLiteral("TPE1:Artist")}, true,
         false},
        {"v2.4 synchsafe, a stale frame behind zeros in a large padding the plain reading ends in",
         tag(4, synchsafePriv + title + artist + QByteArray(40, 0) + album + QByteArray(600, 0)),
         QStringLiteral("New Title"), {synchsafePriv, artist, album}, {priv(synchsafePriv), QStringLiteral("TPE1:Artist")},
         true, true},
        {"v2.4 synchsafe, a stale frame behind zeros in a padding the plain reading runs past",
         tag(4, synchsafePriv + title + artist + QByteArray(40, 0) + album + QByteArray(40, 0)),
         QStringLiteral("New Title"), {synchsafePriv, artist, album}, {priv(synchsafePriv), QStringLiteral("TPE1:Artist")},
         true, true},
        {"v2.3 leftovers at the start of the padding",
         tag(3, title3 + artist3 + album3 + leftover + QByteArray(100, 0)), QStringLiteral("New Title"),
         {artist3, album3, leftover}, {QStringLiteral("TPE1:Artist"), QStringLiteral("TALB:Album")}, true, true},
        {"v2.3 leftovers whose room the title needs", tag(3, title3 + artist3 + leftover + QByteArray(4, 0)),
         QStringLiteral("Old Title, now with more words"), {artist3}, {QStringLiteral("TPE1:Artist")}, true, true},
        {"v2.3 zeros, then a frame no reader reaches",
         tag(3, title3 + artist3 + QByteArray(8, 0) + album3 + QByteArray(40, 0)), QStringLiteral("New Title"),
         {artist3, QByteArray(8, 0) + album3}, {QStringLiteral("TPE1:Artist")}, true, true},
        {"v2.4 neither reading walks to the padding",
         tag(4, zerosAt128 + frame("PRIV", QByteArray("x@y\0", 4) + QByteArray(196, 'p')) + artist +
                    QByteArray(20, 0)),
         QStringLiteral("New Title"), {}, {}, false, false},
        {"v2.3 leftovers before a frame", tag(3, title3 + leftover + artist3 + QByteArray(50, 0)),
         QStringLiteral("New Title"), {}, {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = home.file(QStringLiteral("odd.mp3"));
        const QByteArray old = c.tag + audio + v1Tag("Old Title", 0, 0, 255);
        test::writeFile(path, old);
        const QJsonObject probedBefore = ffprobeTags(path);
        ID3_TAG_INFO edit;
        edit.title = c.title;
        if (c.kept.isEmpty()) {
            EXPECT_FALSE(WriteID3Tags(path, edit, TagTitle, false));
            EXPECT_EQ(test::readFile(path), old);
            continue;
        }
        ID3_TAG_INFO read;
        ASSERT_TRUE(ReadID3v2Tags(path, read));
        EXPECT_EQ(read.title, QStringLiteral("Old Title"));
        EXPECT_EQ(read.artist, QStringLiteral("Artist"));

        ASSERT_TRUE(WriteID3Tags(path, edit, TagTitle, false));
        const QByteArray data = test::readFile(path);
        const qint64 tagSize = 10 + qint64(ReadTagNumber(data.constData() + 6, true));
        EXPECT_EQ(tagSize == c.tag.size(), c.sameSize);
        const QByteArray tagBytes = data.left(tagSize);
        for (const QByteArray& kept : c.kept)
            EXPECT_EQ(tagBytes.count(kept), 1) << kept.left(20).toStdString();
        EXPECT_EQ(data.mid(tagSize, audio.size()), audio);
        EXPECT_EQ(data.size(), tagSize + audio.size() + 128);

        ASSERT_TRUE(ReadID3v2Tags(path, read));
        EXPECT_EQ(read.title, c.title);
        EXPECT_EQ(read.artist, QStringLiteral("Artist"));
        const QStringList frames = strings(mutagenId3(path)[u"frames"]);
        EXPECT_EQ(frames.size(), c.frames.size() + 1) << frames.join(u' ').toStdString();
        EXPECT_TRUE(frames.contains(QStringLiteral("TIT2:") + c.title)) << frames.join(u' ').toStdString();
        for (const QString& f : c.frames)
            EXPECT_TRUE(frames.contains(f)) << f.toStdString() << " not in " << frames.join(u' ').toStdString();
        const QJsonObject probed = ffprobeTags(path);
        EXPECT_EQ(probed[u"duration"].toString(), probedBefore[u"duration"].toString());
        if (c.ffprobeReads) {
            EXPECT_EQ(probedBefore[u"tags"][u"artist"].toString(), QStringLiteral("Artist"));
            EXPECT_EQ(probed[u"tags"][u"title"].toString(), c.title);
            EXPECT_EQ(probed[u"tags"][u"artist"].toString(), QStringLiteral("Artist"));
        }
    }
}

// Tags whose frame sizes read two ways: the synchsafe walk wins where it ends cleanly and reads as many
// frames as the plain one, and the plain walk where the synchsafe one runs into a frame's body. Stale frames
// a former tag left behind the zeros of the padding change nothing, even where a plain reading of a size
// lands on one. Our reader, mutagen and ffprobe read each tag alike, and a title edit is written where all
// three read it back, every other frame kept (with its size in the standard's form).
TEST(Id3Writer, FrameSizesReadAndEditedAsOtherReadersDo) {
    test::TempHome home;
    const QByteArray audio = lameAudio();
    ASSERT_GT(audio.size(), 1000);
    // A 256-byte private frame with a synchsafe size, which a plain reading takes for 512.
    const QByteArray priv = frame("PRIV", privateBody(QByteArray()));
    const QByteArray title = frame("TIT2", latin1Text("Old Title"));
    const QByteArray artist = frame("TPE1", latin1Text("Artist"));
    // Where a plain reading of the private frame's size ends it.
    const QByteArray synchsafeTag = priv + title + artist;
    const QByteArray staleAlbum = frame("TALB", latin1Text("Stale"));
    QByteArray atPlainEnd = synchsafeTag + QByteArray(10 + 512 - synchsafeTag.size(), 0) + staleAlbum;
    // A 365-byte comment whose size its writer put as a plain number (00 00 01 6D, synchsafe 237: inside its
    // text).
    QByteArray commentText;
    for (int i = 0; commentText.size() < 360; ++i)
        commentText.append(char('a' + i % 26));
    const QByteArray comment = plainFrame("COMM", QByteArray("\0eng\0", 5) + commentText);
    ASSERT_EQ(comment.size(), 375);
    const QByteArray plainTitle = plainFrame("TIT2", latin1Text("Old Title"));
    const QByteArray plainArtist = plainFrame("TPE1", latin1Text("Artist"));
    // 45 zeros: ffprobe, which steps through zeros 10 bytes at a time, does not reach what lies behind them.
    const QByteArray zeros(45, 0);
    const struct {
        const char* name;
        QByteArray tag;
        const char* title; // as every reader reads it before the edit
        const char* artist;
        QByteArray kept; // a frame the edited tag holds once, as it stood
    } cases[] = {
        {"v2.4 synchsafe, a stale frame where a plain reading of a size lands",
         tag(4, atPlainEnd + QByteArray(40, 0)), "Old Title", "Artist", priv},
        {"v2.4 plain sizes, a stale frame behind the zeros",
         tag(4, comment + plainTitle + plainArtist + zeros + plainFrame("TALB", latin1Text("Stale")) +
                    QByteArray(30, 0)),
         "Old Title", "Artist", standardSize(comment)},
        {"v2.4 plain sizes, a comment alone and a stale title behind the zeros",
         tag(4, comment + zeros + plainFrame("TIT2", latin1Text("Stale Title")) + QByteArray(30, 0)), "", "",
         standardSize(comment)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = home.file(QStringLiteral("sizes.mp3"));
        test::writeFile(path, c.tag + audio);
        const auto readers = [&](const QString& expectedTitle) {
            ID3_TAG_INFO ours;
            ASSERT_TRUE(ReadID3v2Tags(path, ours));
            EXPECT_EQ(ours.title, expectedTitle);
            EXPECT_EQ(ours.artist, QString::fromLatin1(c.artist));
            EXPECT_EQ(ours.album, QString());
            const QStringList frames = strings(mutagenId3(path)[u"frames"]);
            EXPECT_EQ(frames.filter(QStringLiteral("TIT2:")),
                      expectedTitle.isEmpty() ? QStringList()
                                              : QStringList{QStringLiteral("TIT2:") + expectedTitle})
                << frames.join(u' ').toStdString();
            EXPECT_EQ(frames.filter(QStringLiteral("TPE1:")).join(u' '),
                      *c.artist ? QStringLiteral("TPE1:") + QString::fromLatin1(c.artist) : QString());
            EXPECT_EQ(frames.filter(QStringLiteral("TALB:")), QStringList())
                << frames.join(u' ').toStdString();
            const QJsonObject probed = ffprobeTags(path)[u"tags"].toObject();
            EXPECT_EQ(probed[u"title"].toString(), expectedTitle);
            EXPECT_EQ(probed[u"artist"].toString(), QString::fromLatin1(c.artist));
            EXPECT_EQ(probed[u"album"].toString(), QString());
        };
        readers(QString::fromLatin1(c.title));

        ID3_TAG_INFO edit;
        edit.title = QStringLiteral("New Title");
        ASSERT_TRUE(WriteID3Tags(path, edit, TagTitle, false));
        readers(edit.title);
        const QByteArray data = test::readFile(path);
        const qint64 tagSize = 10 + qint64(ReadTagNumber(data.constData() + 6, true));
        EXPECT_EQ(data.left(tagSize).count(c.kept), 1);
        EXPECT_EQ(data.mid(tagSize, audio.size()), audio);
    }
}

// A title is written only as long as a field's text is read back: 40,000 characters in the one byte each of
// Latin-1 are written and read whole, by our reader and by mutagen; where they take two bytes each (the
// UTF-16 of the frame they replace) or three (UTF-8 for CJK), the edit is refused, saying so, and the file
// stays as it was, as it does for a new tag.
TEST(Id3Writer, AFieldTextIsWrittenOnlyAsLongAsItIsReadBack) {
    test::TempHome home;
    const QString latin = QString(40000, u'x');
    const QString cjk = QString(40000, QChar(0x66F2));
    const QByteArray utf16Title = frame("TIT2", bytes({1, 0xFF, 0xFE, 'O', 0, 'l', 0, 'd', 0}), 3);
    const struct {
        const char* name;
        QByteArray tag; // none: the edit adds one
        QString title;
        bool written;
    } cases[] = {
        {"Latin-1 in an ID3v2.4 tag", tag(4, frame("TIT2", latin1Text("Old")) + QByteArray(100, 0)), latin,
         true},
        {"Latin-1 in an ID3v2.3 tag", tag(3, frame("TIT2", latin1Text("Old"), 3) + QByteArray(100, 0)), latin,
         true},
        {"UTF-16 in an ID3v2.3 tag", tag(3, utf16Title + QByteArray(100, 0)), latin, false},
        {"UTF-8 in an ID3v2.4 tag", tag(4, frame("TIT2", latin1Text("Old")) + QByteArray(100, 0)), cjk,
         false},
        {"UTF-8 in a new tag", {}, cjk, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = home.file(QStringLiteral("long.mp3"));
        const QByteArray old = c.tag + kAudio;
        test::writeFile(path, old);
        ID3_TAG_INFO edit;
        edit.title = c.title;
        const files::EditResult result = WriteID3TagsAddingV2(path, edit, TagTitle, false);
        EXPECT_EQ(result.written, c.written) << result.reason.toStdString();
        if (!c.written) {
            EXPECT_TRUE(result.reason.contains(QStringLiteral("longer"))) << result.reason.toStdString();
            EXPECT_EQ(test::readFile(path), old);
            continue;
        }
        ID3_TAG_INFO read;
        ASSERT_TRUE(ReadID3v2Tags(path, read));
        EXPECT_EQ(read.title, c.title);
        EXPECT_TRUE(strings(mutagenId3(path)[u"frames"]).contains(QStringLiteral("TIT2:") + c.title));
    }
}
