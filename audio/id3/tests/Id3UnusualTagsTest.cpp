// Tags that are damaged, or standard but unusual: a damaged one is refused for edits and never buries audio;
// an unusual standard one is edited, and what is written reads back in our reader, mutagen and ffprobe with
// every other frame kept.
#include "audio/id3/Id3Tags.h"
#include "audio/info/MP3Info.h"
#include "tests/support/TestHome.h"

#include "audio/id3/tests/LameAudio.h"
#include "audio/input/Bytes.h"
#include "audio/testbytes/TestBytes.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

using namespace tn;
using namespace tn::audio;
using namespace tn::audio::testbytes;
using tn::audio::endian::le;

namespace {

QByteArray frame(const char* id, const QByteArray& body, int major = 4) {
    return QByteArray(id, 4) + (major == 4 ? synchsafe(body.size()) : be32(body.size())) + bytes({0, 0}) +
           body;
}
QByteArray text(const QByteArray& s) {
    return QByteArray(1, 0) + s;
}
// A tag of `major`; with flag 0x10 (ID3v2.4) a footer follows it.
QByteArray tag(int major, const QByteArray& body, int flags = 0) {
    const QByteArray head = bytes({major, 0, flags}) + synchsafe(body.size());
    return "ID3" + head + body + (flags & 0x10 ? "3DI" + head : QByteArray());
}
QByteArray v1Tag(const char* title, int track, int genre) {
    QByteArray t(128, 0);
    t.replace(0, 3, "TAG");
    t.replace(3, int(qstrlen(title)), title);
    t[126] = char(track);
    t[127] = char(genre);
    return t;
}

// ffprobe's reading of a file: its duration and its tags.
QJsonObject ffprobe(const QString& path) {
    return ffprobeFormat(path, QStringLiteral("format=duration:format_tags"));
}

// mutagen's reading: each frame it knows ("ID:text", others "ID:hex"), the frames it keeps unread ("?ID:hex",
// without the zeros at their end), the ID3v1 tag taken in where the ID3v2 tag lacks a frame, and whether it
// read the tag at all ("error": why not).
QJsonObject mutagen(const QString& path) {
    return QJsonDocument::fromJson(test::python(QStringLiteral(R"(
import json, sys
from mutagen.id3 import ID3
try:
    t = ID3(sys.argv[1], translate=False)
except Exception as e:
    print(json.dumps({'error': str(e)}))
    sys.exit(0)
frames = sorted(f.FrameID + ':' + ('/'.join(str(x) for x in f.text) if hasattr(f, 'text') else f._writeData().hex())
                for f in t.values())
print(json.dumps({'frames': frames, 'unknown': sorted('?' + u[:4].decode() + ':' + u[10:].rstrip(b'\0').hex()
                                                   for u in t.unknown_frames)}))
)"),
                                                {path}))
        .object();
}

// A two-second MP3 at 192 kbps whose frames carry a CRC; made once per run.
QByteArray crcAudio() {
    static const QByteArray audio =
        lameTone(2, 44100, 88200,
                 {QStringLiteral("-b"), QStringLiteral("192"), QStringLiteral("-p"), QStringLiteral("-t")});
    return audio;
}

// An APEv2 tag with a title, and a Lyrics3v2 block behind it, as taggers leave them at the end of a file.
QByteArray apeAndLyrics() {
    const QByteArray item = le(5, 4) + le(0, 4) + QByteArray("Title\0Hello", 11);
    const auto apeHeader = [&](quint32 flags) -> QByteArray {
        return QByteArray("APETAGEX") + le(2000, 4) + le(32 + item.size(), 4) + le(1, 4) + le(flags, 4) +
               QByteArray(8, 0);
    };
    QByteArray lyrics("LYRICSBEGININD0000210LYR00005hello");
    lyrics += QByteArray::number(lyrics.size()).rightJustified(6, '0') + "LYRICS200";
    return apeHeader(0xA0000000) + item + apeHeader(0x80000000) + lyrics;
}

} // namespace

// A tag header whose size is no synchsafe number (a byte of 0x80 or more) is damaged: mutagen refuses it,
// ffmpeg does not take it as a tag. Read as a plain number the size ran 40 KB into the audio, where an edit
// wrote zeros over it and a valid header in front of it. So is an ID3v2.4 header that announces a footer
// where none stands: an edit wrote one over the first audio frame's header. Every such header is refused for
// edits, a comment alone (which only the ID3v1 tag holds) too, since where the tag ends is anybody's guess,
// saying the tag is damaged, and the file stays as it was; the reader takes the size's seven-bit groups, as
// ffmpeg does, so the song's length is its length.
TEST(Id3Damaged, ATagWhoseEndCannotBeToldIsRefusedForEditsAndBuriesNoAudio) {
    test::TempHome home;
    const QByteArray audio = crcAudio();
    ASSERT_GT(audio.size(), 40000);
    const QByteArray frames = frame("TIT2", text("Title")) + frame("TPE1", text("Artist"));
    const QByteArray good = tag(4, frames + QByteArray(1260 - frames.size(), 0)) + audio + apeAndLyrics();
    ASSERT_EQ(good.indexOf(audio), 1270);
    const struct {
        const char* name;
        int byte;
        int value; // the byte's new value
        bool mutagenReads;
    } cases[] = {
        {"byte 8 of 0xA0: 41,078 bytes read plain, 4,214 by seven bits", 8, 0xA0, false},
        {"byte 9 with its top bit", 9, uchar(good[9]) | 0x80, false},
        {"byte 6 with its top bit", 6, 0x80, false},
        {"a footer announced, the audio where it would stand", 5, 0x10, true},
    };
    struct Edit {
        unsigned field;
        QString text;
    };
    const Edit edits[] = {{TagTitle, QStringLiteral("New")}, {TagTitle, QString(3000, u'x')},
                          {TagComment, QStringLiteral("A comment")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray file = good;
        file[c.byte] = char(c.value);
        const QString path = home.file(QStringLiteral("damaged.mp3"));
        test::writeFile(path, file);
        for (const Edit& e : edits) {
            SCOPED_TRACE(e.text.left(10).toStdString());
            ID3_TAG_INFO edit;
            edit.title = e.text;
            edit.comment = e.text;
            const files::EditResult written = WriteID3TagsAddingV2(path, edit, e.field, false);
            EXPECT_FALSE(written);
            EXPECT_EQ(written.reason.toStdString(), "its ID3v2 tag is damaged");
            ASSERT_TRUE(test::readFile(path) == file);
        }
        const QJsonObject read = mutagen(path);
        EXPECT_EQ(read.contains(u"error"), !c.mutagenReads);
        if (c.mutagenReads) {
            EXPECT_EQ(strings(read[u"frames"]), (QStringList{QStringLiteral("TIT2:Title"), QStringLiteral("TPE1:Artist")}));
        }
        ovMP3Info mp3;
        mp3.setMp3File(path);
        ASSERT_TRUE(mp3.Loaded());
        const double seconds = ffprobe(path)[u"duration"].toString().toDouble();
        EXPECT_NEAR(seconds, 2.04, 0.05);
        EXPECT_NEAR(mp3.HeaderInfo()->Seconds(), seconds, 0.6);
    }
}

// An ID3v2.4 extended header whose size is no synchsafe number is damaged too (mutagen refuses the tag):
// read as a plain number it chose where the frames begin. Edits are refused and the file stays as it was.
TEST(Id3Damaged, AnExtendedHeaderSizeThatIsNotSynchsafeIsRefusedForEdits) {
    test::TempHome home;
    // 0x86 in its last byte: 134 read plain, no size at all read synchsafe.
    const QByteArray extended = bytes({0, 0, 0, 0x86, 1, 0}) + QByteArray(128, 0);
    const QByteArray frames = frame("TIT2", text("Title")) + frame("TPE1", text("Artist"));
    const QByteArray file = tag(4, extended + frames + QByteArray(200, 0), 0x40) + lameAudio();
    const QString path = home.file(QStringLiteral("extended.mp3"));
    test::writeFile(path, file);
    ID3_TAG_INFO edit;
    edit.title = QStringLiteral("New");
    const files::EditResult written = WriteID3TagsAddingV2(path, edit, TagTitle, false);
    EXPECT_FALSE(written);
    EXPECT_EQ(written.reason.toStdString(), "the extended header of its ID3v2 tag is damaged");
    EXPECT_TRUE(test::readFile(path) == file);
    EXPECT_TRUE(mutagen(path).contains(u"error"));
}

// Standard tags that were refused: (a) frames of the ids the standard keeps for experiments (X...), 200
// bytes each, whose sizes read two ways; (b) padding that begins with text another program left, four
// capitals or digits first ("JUNK junk text", "LAME3.99r"), in an ID3v2.4 and an ID3v2.3 tag. mutagen and
// ffprobe read each whole; a title edit is written, reads back in both and in ours, and keeps every other
// frame, mutagen's unread ones included.
TEST(Id3Unusual, ExperimentalFramesAndTextInThePaddingTakeEdits) {
    test::TempHome home;
    const QByteArray audio = lameAudio();
    const QByteArray experimental = frame("XAAA", QByteArray(200, 'A')) + frame("XAAB", QByteArray(200, 'A'));
    const QByteArray artist4 = frame("TPE1", text("Artist")), artist3 = frame("TPE1", text("Artist"), 3);
    const struct {
        const char* name;
        QByteArray tag;
        QByteArray kept; // bytes the edited tag holds as they stood
    } cases[] = {
        {"experimental frames", tag(4, frame("TIT2", text("Title")) + experimental + QByteArray(300, 0)),
         experimental},
        {"experimental frames before another", tag(4, frame("TIT2", text("Title")) + experimental + artist4),
         experimental + artist4},
        {"JUNK in the padding of an ID3v2.4 tag",
         tag(4, frame("TIT2", text("Title")) + artist4 + QByteArray("JUNK junk text") + QByteArray(300, 0)),
         artist4 + "JUNK junk text"},
        {"LAME in the padding of an ID3v2.4 tag",
         tag(4, frame("TIT2", text("Title")) + artist4 + QByteArray("LAME3.99r") + QByteArray(300, 0)),
         artist4 + "LAME3.99r"},
        {"JUNK in the padding of an ID3v2.3 tag",
         tag(3,
             frame("TIT2", text("Title"), 3) + artist3 + QByteArray("JUNK junk text") + QByteArray(300, 0)),
         artist3 + "JUNK junk text"},
        {"LAME in the padding of an ID3v2.3 tag",
         tag(3, frame("TIT2", text("Title"), 3) + artist3 + QByteArray("LAME3.99r") + QByteArray(300, 0)),
         artist3 + "LAME3.99r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = home.file(QStringLiteral("unusual.mp3"));
        test::writeFile(path, c.tag + audio);
        const QJsonObject before = mutagen(path);
        QStringList frames = strings(before[u"frames"]);
        ASSERT_EQ(frames.first(), QStringLiteral("TIT2:Title"));
        const QString artist = c.tag.contains("TPE1") ? QStringLiteral("Artist") : QString();
        ASSERT_EQ(frames.contains(QStringLiteral("TPE1:Artist")), !artist.isEmpty());
        ASSERT_EQ(ffprobe(path)[u"tags"][u"artist"].toString(), artist);
        ASSERT_EQ(ffprobe(path)[u"tags"][u"title"].toString(), QStringLiteral("Title"));
        frames.first() = QStringLiteral("TIT2:A New Title");
        // mutagen keeps the experimental frames, and the text in the padding, as frames it does not read.
        ASSERT_FALSE(strings(before[u"unknown"]).isEmpty());

        ID3_TAG_INFO edit;
        edit.title = QStringLiteral("A New Title");
        const files::EditResult written = WriteID3Tags(path, edit, TagTitle, false);
        ASSERT_TRUE(written) << written.reason.toStdString();

        const QByteArray data = test::readFile(path);
        EXPECT_EQ(data.count(c.kept), 1);
        const QJsonObject after = mutagen(path);
        EXPECT_EQ(strings(after[u"frames"]), frames);
        EXPECT_EQ(strings(after[u"unknown"]), strings(before[u"unknown"]));
        const QJsonObject probed = ffprobe(path);
        EXPECT_EQ(probed[u"tags"][u"title"].toString(), QStringLiteral("A New Title"));
        EXPECT_EQ(probed[u"tags"][u"artist"].toString(), artist);
        ID3_TAG_INFO ours;
        ASSERT_TRUE(ReadID3v2Tags(path, ours));
        EXPECT_EQ(ours.title, QStringLiteral("A New Title"));
        EXPECT_EQ(ours.artist, artist);
        EXPECT_EQ(data.mid(data.size() - 128 - audio.size(), audio.size()), audio);
    }
}

// A tag appended behind an ID3v1 tag (an ID3v2.4 tag with a footer at the very end): the edit writes the
// fields into both and puts the ID3v1 tag last, where readers look for it, so mutagen and ffprobe read the
// genre and track written, and no older ID3v1 tag stays between the audio and the appended tag.
TEST(Id3Unusual, AnID3v1TagInFrontOfAnAppendedTagGoesLast) {
    test::TempHome home;
    const QByteArray audio = lameAudio();
    const QByteArray appended = tag(4, frame("TIT2", text("Title")) + frame("TPE1", text("Artist")), 0x10);
    const QByteArray oldV1 = v1Tag("Title", 3, 17);
    const QString path = home.file(QStringLiteral("appended.mp3"));
    for (const unsigned fields : {unsigned(TagGenre | TagTrack), unsigned(TagComment)}) {
        SCOPED_TRACE(fields);
        test::writeFile(path, audio + oldV1 + appended);
        ID3_TAG_INFO edit;
        edit.title = QStringLiteral("Title");
        edit.artist = QStringLiteral("Artist");
        edit.genre = QStringLiteral("Jazz");
        edit.track = QStringLiteral("7");
        edit.comment = QStringLiteral("note");
        const files::EditResult written = WriteID3Tags(path, edit, fields, false);
        ASSERT_TRUE(written) << written.reason.toStdString();

        const QByteArray data = test::readFile(path);
        EXPECT_TRUE(data.startsWith(audio));
        EXPECT_EQ(data.count("TAGTitle"), 1);
        EXPECT_TRUE(data.right(128).startsWith("TAGTitle"));
        if (fields == TagComment) {
            // Nothing of the ID3v2 tag changed: it stays byte for byte.
            EXPECT_EQ(data.mid(audio.size(), appended.size()), appended);
            EXPECT_EQ(data.size(), audio.size() + appended.size() + 128);
            EXPECT_TRUE(data.right(128).mid(97).startsWith("note"));
            continue;
        }
        const QJsonObject probed = ffprobe(path);
        EXPECT_EQ(probed[u"tags"][u"genre"].toString(), QStringLiteral("Jazz"));
        EXPECT_EQ(probed[u"tags"][u"track"].toString(), QStringLiteral("7"));
        // mutagen gives the ID3v1 genre's number (8: Jazz).
        const QStringList frames = strings(mutagen(path)[u"frames"]);
        EXPECT_TRUE(frames.contains(QStringLiteral("TCON:8"))) << frames.join(u' ').toStdString();
        EXPECT_TRUE(frames.contains(QStringLiteral("TRCK:7"))) << frames.join(u' ').toStdString();
        ID3_TAG_INFO ours;
        ASSERT_TRUE(ReadID3v2Tags(path, ours));
        EXPECT_EQ(ours.genre, QStringLiteral("Jazz"));
        EXPECT_EQ(ours.track, QStringLiteral("7"));
        EXPECT_EQ(ours.title, QStringLiteral("Title"));
        ID3_TAG_INFO v1;
        ASSERT_TRUE(ReadID3v1Tag(path, v1));
        EXPECT_EQ(v1.genre, QStringLiteral("Jazz"));
        EXPECT_EQ(v1.track, QStringLiteral("7"));
    }
}
