// ID3v2.4 tags whose frame sizes are synchsafe, as the standard writes them, but which a plain reading of the
// sizes also walks from end to end: it lands on frame-like bytes inside a frame (a chapter's own frames, a
// private frame's payload) or behind the padding. They read and edit as readers that go by the standard
// read them: ffprobe, and mutagen held to synchsafe sizes (left alone it counts frames, and reads these
// plain).
#include "audio/id3/Id3Tags.h"
#include "tests/support/TestHome.h"

#include "audio/id3/tests/LameAudio.h"
#include "audio/testbytes/TestBytes.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <iterator>

using namespace tn;
using namespace tn::audio;
using namespace tn::audio::testbytes;

namespace {

QByteArray frame(const char* id, const QByteArray& body) {
    return QByteArray(id, 4) + synchsafe(body.size()) + bytes({0, 0}) + body;
}
// A frame whose size its writer put as a plain number.
QByteArray plainFrame(const char* id, const QByteArray& body) {
    return QByteArray(id, 4) + be32(body.size()) + bytes({0, 0}) + body;
}
QByteArray text(const QByteArray& s) {
    return QByteArray(1, 0) + s;
}
// An ID3v2.4 tag; with flag 0x40 an extended header comes before the frames, with 0x10 a footer after them.
QByteArray tag(const QByteArray& frames, int flags = 0) {
    const QByteArray body = (flags & 0x40 ? synchsafe(6) + bytes({1, 0}) : QByteArray()) + frames;
    const QByteArray head = bytes({4, 0, flags}) + synchsafe(body.size());
    return "ID3" + head + body + (flags & 0x10 ? "3DI" + head : QByteArray());
}
// Where a plain reading of a frame's size ends the frame, counted from the frame's start.
qint64 plainEnd(const QByteArray& frame) {
    return 10 + qint64(endian::be32(frame.constData() + 4));
}
QByteArray chapter(const char* element, quint32 from, quint32 to, const QByteArray& frames) {
    return frame("CHAP", QByteArray(element) + '\0' + be32(from) + be32(to) + be32(0xFFFFFFFF) +
                             be32(0xFFFFFFFF) + frames);
}

// ffprobe's reading: the format's tags, and each chapter's tags as "title|TIT3".
struct Probed {
    QJsonObject tags;
    QStringList chapters;
};
Probed ffprobe(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
             QStringLiteral("format_tags:chapter_tags"), QStringLiteral("-of"), QStringLiteral("json"),
             path});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    const QJsonObject out = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    Probed probed;
    probed.tags = out[u"format"][u"tags"].toObject();
    for (const QJsonValue& c : out[u"chapters"].toArray())
        probed.chapters << c[u"tags"][u"title"].toString() + u'|' + c[u"tags"][u"TIT3"].toString();
    return probed;
}

// mutagen's reading of every frame, chapters with their own frames; held to the standard's synchsafe sizes, or
// left to choose how the sizes read (it counts the frames each reading finds).
enum class Sizes { Standard, MutagensChoice };
QStringList mutagenFrames(const QString& path, Sizes sizes = Sizes::Standard) {
    const QByteArray out = test::python(QStringLiteral(R"(
import hashlib, json, sys
from mutagen.id3 import ID3, BitPaddedInt
import mutagen.id3._tags as tags
if sys.argv[2] == 'standard':
    tags.determine_bpi = lambda data, frames: BitPaddedInt
def show(f):
    if hasattr(f, 'sub_frames'):
        return f.FrameID + ':' + f.element_id + '[' + ' '.join(sorted(show(s) for s in f.sub_frames.values())) + ']'
    desc = f.desc + ':' if getattr(f, 'desc', '') else ''
    if hasattr(f, 'text'):
        return f.FrameID + ':' + desc + '/'.join(str(t) for t in f.text)
    if hasattr(f, 'url'):
        return f.FrameID + ':' + f.url
    data = f._writeData()
    return f.FrameID + ':' + (data.hex() if len(data) <= 300 else str(len(data)) + ':' + hashlib.md5(data).hexdigest())
print(json.dumps(sorted(show(f) for f in ID3(sys.argv[1], load_v1=False, translate=False).values())))
)"),
                                        {path, sizes == Sizes::Standard ? QStringLiteral("standard") : QStringLiteral("own")});
    QStringList frames;
    for (const QJsonValue& v : QJsonDocument::fromJson(out).array())
        frames << v.toString();
    return frames;
}

} // namespace

// (a) A podcast's chapters behind a comment of more than 127 bytes, whose size read plain lands on the second
// chapter's title; (b) two stale frames behind the padding where a comment's size read plain lands, the live
// artist in between; (c) frames in a private frame where a long title's size read plain lands, from which no
// plain reading walks on to the padding; (d) three stale frames where a private frame's size read plain
// lands, inside the padding. The first also behind an extended header, and with a footer in place
// of the padding. Our reader reads each as ffprobe does, and a title edit, which changes no frame a plain
// reading that walks the tag holds either, reads back in ffprobe and in mutagen with every other frame as it
// was.
TEST(Id3Standard, SynchsafeTagsThatAPlainReadingAlsoWalksReadAndEditByTheStandard) {
    test::TempHome home;
    const QByteArray audio = lameAudio();
    ASSERT_GT(audio.size(), 1000);
    const QByteArray title = frame("TIT2", text("Episode"));
    QByteArray commentText("\0eng\0", 5);
    for (int i = 0; commentText.size() < 133; ++i)
        commentText.append(char('a' + i % 26));
    const QByteArray comment = frame("COMM", commentText);

    // (a) The second chapter's frames start where the comment's plain end lies.
    const QByteArray secondChapter =
        chapter("ch1", 1000, 2000,
                frame("TIT2", text("Chapter Two")) + frame("TIT3", text("Second part")) +
                    frame("WXXX", QByteArray("\0\0http://example.com/2", 22)));
    const qint64 firstChapterSize = plainEnd(comment) - comment.size() - 30;
    QByteArray firstTitle("Chapter One");
    firstTitle += QByteArray(firstChapterSize - 41 - firstTitle.size(), ' ');
    const QByteArray firstChapter = chapter("ch0", 0, 1000, frame("TIT2", text(firstTitle)));
    ASSERT_EQ(firstChapter.size(), firstChapterSize);
    const QByteArray chapters = title + comment + firstChapter + secondChapter + frame("TPE1", text("Host")) +
                                frame("CTOC", QByteArray("toc\0\3\2ch0\0ch1\0", 14));

    // (b) The stale frames start where the comment's plain end lies.
    const QByteArray artist = frame("TPE1", text("Live Artist"));
    const QByteArray stale = frame("TALB", text("Old Album")) + frame("TYER", text("1999"));
    const QByteArray staleTag =
        tag(title + comment + artist + QByteArray(plainEnd(comment) - comment.size() - artist.size(), 0) +
            stale + QByteArray(60, 0));

    // (d) Three stale frames behind the padding where a private frame's size read plain lands: the plain
    // reading finds more frames than the synchsafe one, but lands inside the padding.
    QByteArray privateBody("owner@example", 14);
    for (int i = 0; privateBody.size() < 256; ++i)
        privateBody.append(char('a' + i % 26));
    const QByteArray privateFirst = frame("PRIV", privateBody);
    const QByteArray live = privateFirst + title + frame("TPE1", text("Host"));
    const QByteArray staleOnPlainEnd =
        tag(live + QByteArray(plainEnd(privateFirst) - live.size(), 0) + frame("TALB", text("Stale Album")) +
            frame("TYER", text("1999")) + frame("TCON", text("Rock")) + QByteArray(60, 0));

    // (c) Frames inside a private frame where a long title's size read plain lands, and bytes that are no
    // frame behind them: the plain reading finds more frames than the synchsafe one, but walks nowhere.
    const QByteArray longTitle(
        "An episode title long enough to take more than one hundred and twenty seven bytes "
        "of its frame, as the titles of podcasts often do");
    const QByteArray longTitleFrame = frame("TIT2", text(longTitle));
    const QByteArray owner("backup@example", 15);
    const QByteArray privateFrame =
        frame("PRIV",
              owner + QByteArray(plainEnd(longTitleFrame) - longTitleFrame.size() - 10 - owner.size(), 'x') +
                  frame("TALB", text("Old Album")) + frame("TYER", text("1999")) +
                  frame("TCON", text("Rock")) + QByteArray("\x01\x7f\x7f\x7f\x7f\x7f\x7f\x7f", 8));
    const QByteArray unwalkable =
        tag(longTitleFrame + privateFrame + frame("TPE1", text("Host")) + QByteArray(100, 0));

    const struct {
        const char* name;
        QByteArray tag;
        const char* title;
        const char* artist;
        QByteArray kept; // bytes the edited tag holds once, as they stood
    } cases[] = {
        {"podcast chapters", tag(chapters + QByteArray(200, 0)), "Episode", "Host",
         firstChapter + secondChapter},
        {"podcast chapters behind an extended header", tag(chapters + QByteArray(200, 0), 0x40), "Episode",
         "Host", firstChapter + secondChapter},
        {"podcast chapters before a footer", tag(chapters, 0x10), "Episode", "Host",
         firstChapter + secondChapter},
        {"stale frames behind the padding", staleTag, "Episode", "Live Artist", comment + artist},
        {"frames where a plain reading lands that walks on into bytes that are no frame", unwalkable,
         longTitle.constData(), "Host", privateFrame},
        {"three stale frames where a plain reading lands", staleOnPlainEnd, "Episode", "Host", privateFirst},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = home.file(QStringLiteral("episode.mp3"));
        test::writeFile(path, c.tag + audio);
        const Probed before = ffprobe(path);
        const QStringList framesBefore = mutagenFrames(path);
        ASSERT_EQ(before.tags[u"title"].toString(), QString::fromLatin1(c.title));
        ASSERT_EQ(before.tags[u"artist"].toString(), QString::fromLatin1(c.artist));

        const auto ours = [&](const Probed& probed) {
            ID3_TAG_INFO read;
            ASSERT_TRUE(ReadID3v2Tags(path, read));
            EXPECT_EQ(read.title, probed.tags[u"title"].toString());
            EXPECT_EQ(read.artist, probed.tags[u"artist"].toString());
            EXPECT_EQ(read.album, probed.tags[u"album"].toString());
            EXPECT_EQ(read.year, probed.tags[u"date"].toString());
        };
        ours(before);

        ID3_TAG_INFO edit;
        edit.title = QStringLiteral("New Title");
        const tn::files::EditResult result = WriteID3Tags(path, edit, TagTitle, false);
        ASSERT_TRUE(result.written) << result.reason.toStdString();
        const QByteArray data = test::readFile(path);
        const qint64 tagSize =
            10 + qint64(ReadTagNumber(data.constData() + 6, true)) + (data[5] & 0x10 ? 10 : 0);
        EXPECT_EQ(data.left(tagSize).count(c.kept), 1);
        EXPECT_EQ(data.mid(tagSize, audio.size()), audio);

        const Probed after = ffprobe(path);
        QJsonObject expected = before.tags;
        expected[u"title"] = edit.title;
        EXPECT_EQ(after.tags, expected) << QJsonDocument(after.tags).toJson().constData();
        EXPECT_EQ(after.chapters, before.chapters);
        ours(after);
        QStringList framesExpected = framesBefore;
        framesExpected.replaceInStrings(QRegularExpression(QStringLiteral("^TIT2:.*")),
                                        QStringLiteral("TIT2:New Title"));
        framesExpected.sort();
        EXPECT_EQ(mutagenFrames(path), framesExpected) << mutagenFrames(path).join(u'\n').toStdString();
    }
}

// A title frame of 256 bytes whose writer put its size plain, which read synchsafe ends at 128: where zeros
// stand there, the synchsafe reading walks cleanly to the padding and is the tag (the year frame behind the
// zeros, which only a plain reading finds, is no frame: ffprobe reads no year either); where bytes stand there
// that are no frame, the plain reading is the tag, and ffprobe reads the year too. Either takes a year edit,
// read back by ffprobe, mutagen and our reader with the title as it was.
TEST(Id3Standard, SizesThatReadTwoWaysReadAndEditAsFfprobeReadsThem) {
    test::TempHome home;
    const QByteArray audio = lameAudio();
    QByteArray body = text("Plain") + QByteArray(256 - 6, 0);
    const QByteArray zerosAt128 = tag(plainFrame("TIT2", body) + frame("TYER", text("2001")));
    body.replace(128, 8, "\x05\x0c\x13\x1a\x7f\x7f\x7f\x7f");
    const QByteArray junkAt128 = tag(plainFrame("TIT2", body) + frame("TYER", text("2001")));
    const struct {
        const char* name;
        QByteArray tag;
        const char* year;
    } cases[] = {
        {"zeros where the synchsafe reading ends the frame", zerosAt128, ""},
        {"bytes that are no frame there", junkAt128, "2001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = home.file(QStringLiteral("two.mp3"));
        test::writeFile(path, c.tag + audio);
        ID3_TAG_INFO read;
        ASSERT_TRUE(ReadID3v2Tags(path, read));
        EXPECT_EQ(read.title, QStringLiteral("Plain"));
        EXPECT_EQ(read.year, QLatin1String(c.year));
        EXPECT_EQ(ffprobe(path).tags[u"date"].toString(), QLatin1String(c.year));
        ID3_TAG_INFO edit;
        edit.year = QStringLiteral("2024");
        const tn::files::EditResult result = WriteID3Tags(path, edit, TagYear, false);
        ASSERT_TRUE(result.written) << result.reason.toStdString();
        ASSERT_TRUE(ReadID3v2Tags(path, read));
        EXPECT_EQ(read.title, QStringLiteral("Plain"));
        EXPECT_EQ(read.year, QStringLiteral("2024"));
        const Probed probed = ffprobe(path);
        EXPECT_EQ(probed.tags[u"title"].toString(), QStringLiteral("Plain"));
        EXPECT_EQ(probed.tags[u"date"].toString(), QStringLiteral("2024"));
        const QStringList frames = mutagenFrames(path, Sizes::MutagensChoice);
        // The year in the tag's own year frame; the title with what its body holds behind it.
        EXPECT_TRUE(frames.contains(QStringLiteral("TDRC:2024")) || frames.contains(QStringLiteral("TYER:2024")))
            << frames.join(u' ').toStdString();
        EXPECT_EQ(frames.filter(QRegularExpression(QStringLiteral("^TIT2:Plain(/|$)"))).size(), 1)
            << frames.join(u' ').toStdString();
    }
}

namespace {
// Text of n characters that reads as words, so no reader takes part of it for a frame header.
QByteArray words(int n) {
    QByteArray s;
    for (int i = 0; s.size() < n; ++i)
        s += QByteArray("the long name of a band ").mid(0, n - s.size());
    return s;
}
} // namespace

// An ID3v2.4 tag whose writer put plain sizes (a 50,000-byte picture says so: 00 00 C3 50 is no synchsafe
// number) is written back in the standard's synchsafe sizes, frames of more than 127 bytes too, and every
// reader reads every frame after the edit. A private frame of 272 bytes with a plain size holding
// frame-like text, which mutagen and ffprobe both read synchsafe (the frames inside it count), edits as they
// read it. A synchsafe title of more than 127 bytes whose plain end lies on the frames inside a private frame
// (mutagen left alone reads it plain, finding those frames and no private frame; ffprobe by the standard)
// takes title and album edits: after them mutagen too reads the title, the private frame and every other
// frame as the standard reads them, and so does ffprobe.
TEST(Id3Standard, PlainSizesAreWrittenInTheStandardsAndEveryReaderReadsTheEdit) {
    test::TempHome home;
    const QByteArray audio = lameAudio();
    ASSERT_GT(audio.size(), 1000);
    QByteArray picture = QByteArray("\0image/png\0\3\0", 13);
    for (int i = 0; picture.size() < 50000; ++i)
        picture.append(char(i * 7));
    const QByteArray normalisation =
        plainFrame("TXXX", QByteArray("\0iTunNORM\0", 10) + QByteArray(" 00000A2B").repeated(10));
    const QByteArray plainTag = tag(plainFrame("TIT2", text("Title")) + plainFrame("TPE1", text("Artist")) +
                                    plainFrame("APIC", picture) + normalisation +
                                    plainFrame("TALB", text("Album")) + QByteArray(500, 0));
    const QByteArray commented =
        tag(plainFrame("TIT2", text("Title")) + plainFrame("TPE1", text("Artist")) + plainFrame("APIC", picture) +
            plainFrame("COMM", QByteArray("\0eng\0", 5) + words(200)) + normalisation +
            plainFrame("TALB", text("Album")) + QByteArray(500, 0));

    // 144 bytes of the private frame's 272 read synchsafe (00 00 01 10), and behind them album and year
    // frames that end where the plain size ends the private frame.
    const QByteArray owner("backup@example", 15);
    const QByteArray older = frame("TALB", text(QByteArray("Old Album").leftJustified(102, ' '))) +
                             frame("TYER", text("1999"));
    const QByteArray privateFrame = plainFrame("PRIV", owner + QByteArray(144 - owner.size(), 'x') + older);
    ASSERT_EQ(privateFrame.size(), 10 + 272);
    const QByteArray mirror = tag(privateFrame + frame("TPE1", text("Artist")) + frame("TIT2", text("Title")) +
                                  QByteArray(300, 0));

    const QByteArray longTitle = words(130);
    const QByteArray titleFrame = frame("TIT2", text(longTitle));
    const QByteArray olderAtPlainEnd =
        frame("PRIV", owner + QByteArray(plainEnd(titleFrame) - titleFrame.size() - 10 - owner.size(), 'x') +
                          frame("TALB", text("Old Album")) + frame("TYER", text("1999")));
    const QByteArray titleOverPrivate =
        tag(titleFrame + olderAtPlainEnd + frame("TPE1", text("Host")) + QByteArray(100, 0));

    const struct {
        const char* name;
        QByteArray tag;
        unsigned field;
        QString value;
        const char* frame; // the frame mutagen lists the field in, as "TPE1:"
        const char* key;   // ffprobe's key of the field
        Sizes tagSizes;    // the reading of the original that is the tag
    } cases[] = {
        {"plain sizes, an artist of 135 characters", plainTag, TagArtist, QString::fromLatin1(words(135)),
         "TPE1:", "artist", Sizes::MutagensChoice},
        {"plain sizes, a title of 300 characters", commented, TagTitle, QString::fromLatin1(words(300)),
         "TIT2:", "title", Sizes::MutagensChoice},
        {"plain sizes, a short album", plainTag, TagAlbum, QStringLiteral("New"), "TALB:", "album",
         Sizes::MutagensChoice},
        {"a plain private frame holding frame-like text", mirror, TagAlbum, QStringLiteral("New Album"),
         "TALB:", "album", Sizes::MutagensChoice},
        {"a synchsafe title whose plain end lies on frames in a private frame", titleOverPrivate, TagTitle,
         QStringLiteral("New Title"), "TIT2:", "title", Sizes::Standard},
        {"a synchsafe title over a private frame, an album edit", titleOverPrivate, TagAlbum,
         QStringLiteral("New Album"), "TALB:", "album", Sizes::Standard},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = home.file(QStringLiteral("style.mp3"));
        const QByteArray old = c.tag + audio;
        test::writeFile(path, old);
        const QStringList framesBefore = mutagenFrames(path, c.tagSizes);
        const Probed before = ffprobe(path);

        ID3_TAG_INFO edit;
        edit.title = edit.artist = edit.album = c.value;
        const tn::files::EditResult result = WriteID3Tags(path, edit, c.field, false);
        ASSERT_TRUE(result.written) << result.reason.toStdString();
        QStringList framesExpected = framesBefore;
        framesExpected.removeIf([&](const QString& f) { return f.startsWith(QString::fromLatin1(c.frame)); });
        framesExpected << QString::fromLatin1(c.frame) + c.value;
        framesExpected.sort();
        const QStringList framesAfter = mutagenFrames(path, Sizes::MutagensChoice);
        EXPECT_EQ(framesAfter, framesExpected) << framesAfter.join(u'\n').toStdString();
        QJsonObject expected = before.tags;
        expected[QString::fromLatin1(c.key)] = c.value;
        const Probed after = ffprobe(path);
        EXPECT_EQ(after.tags, expected) << QJsonDocument(after.tags).toJson().constData();
        ID3_TAG_INFO read;
        ASSERT_TRUE(ReadID3v2Tags(path, read));
        EXPECT_EQ(c.field == TagTitle ? read.title : c.field == TagArtist ? read.artist : read.album, c.value);
        EXPECT_TRUE(test::readFile(path).chopped(128).endsWith(audio));
    }
}

namespace {
// A tag as mutagen writes it by default (ID3v2.4, synchsafe sizes, its own padding): a title and an artist,
// and with `shape` a 300-character comment, podcast chapters (a table of contents, a chapter of 381 bytes
// with a picture, another chapter) or a private frame of bytes that look like frames.
QByteArray mutagenTag(const QString& shape, const QByteArray& audio) {
    test::TempHome home;
    const QString path = home.file(QStringLiteral("made.mp3"));
    test::writeFile(path, audio);
    test::python(QStringLiteral(R"(
import sys
from mutagen.id3 import ID3, TIT2, TPE1, COMM, CHAP, CTOC, CTOCFlags, APIC, PRIV
shape, path = sys.argv[1], sys.argv[2]
t = ID3()
t.add(TIT2(encoding=3, text='Title'))
t.add(TPE1(encoding=3, text='Artist'))
if shape == 'comment':
    t.add(COMM(encoding=3, lang='eng', desc='', text=('a comment of some length ' * 12)[:300]))
elif shape == 'chapters':
    t.add(CTOC(element_id='toc', flags=CTOCFlags.TOP_LEVEL | CTOCFlags.ORDERED, child_element_ids=['ch0', 'ch1'],
               sub_frames=[TIT2(encoding=3, text='Contents')]))
    picture = APIC(encoding=0, mime='image/png', type=3, desc='', data=bytes(i * 7 % 256 for i in range(321)))
    t.add(CHAP(element_id='ch0', start_time=0, end_time=1000, sub_frames=[TIT2(encoding=3, text='Intro'), picture]))
    t.add(CHAP(element_id='ch1', start_time=1000, end_time=2000, sub_frames=[TIT2(encoding=3, text='Part Two')]))
elif shape == 'private':
    older = b''.join(i + bytes([0, 0, 0, len(v) + 1, 0, 0, 0]) + v for i, v in
                     [(b'TALB', b'Old Album'), (b'TYER', b'1999'), (b'TPE1', b'Old Artist'), (b'TCON', b'Rock')] * 4)
    t.add(PRIV(owner='backup@example', data=older))
t.save(path, v2_version=4)
)"),
                 {shape, path});
    const QByteArray made = test::readFile(path);
    EXPECT_TRUE(made.endsWith(audio));
    return made.chopped(audio.size());
}
} // namespace

// Standard ID3v2.4 tags, the editor's own above all, and tags whose sizes a plain reading also walks into
// the padding or onto stale or embedded frames, take edit after edit; so does a tag whose writer put plain
// sizes, written back in the standard's sizes. After each edit mutagen (left to choose how the sizes read)
// and ffprobe read the new value and every other frame and chapter as before, and so does our reader.
// Each tag is a test of its own: each edit is read by two other programs, and thirteen tags of three edits
// in one test took most of a test's time on a loaded machine.
class Id3StandardEdits : public ::testing::TestWithParam<int> {};
constexpr int kStandardTags = 13;

TEST_P(Id3StandardEdits, StandardTagsTakeEditAfterEdit) {
    test::TempHome home;
    const QByteArray audio = lameAudio();
    ASSERT_GT(audio.size(), 1000);
    const QString cjk = QString(50, QChar(0x66F2));
    const QString longTitle = QString::fromLatin1(words(127));
    // Capitals without a blank: where a plain size read synchsafe ends a frame inside them, ffprobe takes
    // them for the next frame's id.
    QString capitals;
    for (int i = 0; i < 130; ++i)
        capitals += QChar(u'A' + i % 26);

    // A 256-byte private frame with a synchsafe size, which a plain reading takes for 512.
    QByteArray privateBody("owner@example", 14);
    for (int i = 0; privateBody.size() < 256; ++i)
        privateBody.append(char('a' + i % 26));
    const QByteArray priv = frame("PRIV", privateBody);
    const QByteArray title = frame("TIT2", text("Old Title"));
    const QByteArray artist = frame("TPE1", text("Artist"));
    const QByteArray live = priv + title + artist;
    const QByteArray staleOnPlainEnd = tag(live + QByteArray(plainEnd(priv) - live.size(), 0) +
                                           frame("TALB", text("Stale")) + QByteArray(40, 0));
    const QByteArray staleBehindZeros = tag(live + QByteArray(40, 0) + frame("TALB", text("Stale Album")) +
                                            frame("TYER", text("1999")) + QByteArray(600, 0));
    // A private frame of 272 bytes with a plain size: read synchsafe, it ends after 144, where an album and a
    // year frame stand that end where its plain size ends it.
    const QByteArray owner("backup@example", 15);
    const QByteArray older =
        frame("TALB", text(QByteArray("Old Album").leftJustified(102, ' '))) + frame("TYER", text("1999"));
    const QByteArray olderFrames =
        tag(plainFrame("PRIV", owner + QByteArray(144 - owner.size(), 'x') + older) +
            frame("TPE1", text("Artist")) + frame("TIT2", text("Title")) + QByteArray(300, 0));
    QByteArray picture = QByteArray("\0image/png\0\3\0", 13);
    for (int i = 0; picture.size() < 50000; ++i)
        picture.append(char(i * 7));
    const QByteArray plainSizes = tag(
        plainFrame("TIT2", text("Title")) + plainFrame("TPE1", text("Artist")) + plainFrame("APIC", picture) +
        plainFrame("TXXX", QByteArray("\0iTunNORM\0", 10) + QByteArray(" 00000A2B").repeated(10)) +
        plainFrame("COMM", QByteArray("\0eng\0", 5) + words(200)) + plainFrame("TALB", text("Album")) +
        QByteArray(500, 0));

    // A long title whose plain end lies on older frames a private frame holds: mutagen left alone reads it
    // plain, finding those frames and no private frame; ffprobe reads it by the standard.
    const QByteArray owner2("backup@example", 15);
    const QByteArray longTitleFrame = frame("TIT2", text(words(140)));
    const QByteArray olderInside =
        frame("PRIV", owner2 + QByteArray(plainEnd(longTitleFrame) - longTitleFrame.size() - 10 - owner2.size(), 'x') +
                          frame("TALB", text("Old Album")) + frame("TCON", text("Rock")) +
                          frame("TXXX", QByteArray("\0note\0old", 10)) + frame("TDRC", text("1999")));
    const QByteArray titleOverOlder = tag(longTitleFrame + olderInside + frame("TPE1", text("Host")) +
                                          frame("TALB", text("Album")) + QByteArray(300, 0));
    // Another program's leftovers right behind the last frame, then padding.
    const QByteArray leftovers = tag(frame("TPE1", text("Artist")) + frame("TIT2", text("Old")) +
                                     QByteArray("\x01junkjunk") + QByteArray(400, 0));
    // A standard tag: a title, a 98-byte TXXX, a chapter with its title, subtitle and link, a 200-byte private
    // frame and padding.
    QByteArray privateData("owner@example", 14);
    for (int i = 0; privateData.size() < 200; ++i)
        privateData.append(char(i));
    const QByteArray standard =
        tag(frame("TIT2", text("Title")) + frame("TXXX", QByteArray("\0replaygain\0", 12) + QByteArray(76, '1')) +
            chapter("ch0", 0, 1000,
                    frame("TIT2", text("Intro")) + frame("TIT3", text("The start")) +
                        frame("WXXX", QByteArray("\0\0http://example.com/0", 22))) +
            frame("PRIV", privateData) + QByteArray(400, 0));

    // Two private frames with synchsafe sizes, where a plain reading of the first lands on frames the second
    // holds: mutagen left alone reads the original so, finding those frames and not the second private frame.
    // The order of private frames says nothing, so an edit may put the second first.
    QByteArray firstOwner("first@example", 14);
    const QByteArray firstPrivate = frame("PRIV", firstOwner + QByteArray(200 - firstOwner.size(), 'x'));
    const QByteArray secondOwner("second@example", 15);
    const QByteArray secondPrivate = frame(
        "PRIV", secondOwner + QByteArray(plainEnd(firstPrivate) - firstPrivate.size() - 10 - secondOwner.size(), 'y') +
                    frame("TALB", text("Old Album")) + frame("TYER", text("1999")));
    const QByteArray twoPrivates = tag(frame("TIT2", text("Title")) + frame("TPE1", text("Artist")) + firstPrivate +
                                       secondPrivate + QByteArray(100, 0));

    struct Edit {
        unsigned field;
        QString value;
    };
    const auto mutagen = [&audio](const QString& shape) {
        return std::function<QByteArray()>([shape, &audio] { return mutagenTag(shape, audio); });
    };
    const auto fixed = [](const QByteArray& bytes) { return std::function<QByteArray()>([bytes] { return bytes; }); };
    const QList<Edit> titleFirst = {
        {TagTitle, longTitle}, {TagArtist, cjk}, {TagAlbum, QStringLiteral("New Album")}};
    const QString zeds(150, u'Z');
    const struct {
        const char* name;
        std::function<QByteArray()> tag; // none: the editor's own, a title of 50 CJK characters
        QList<Edit> edits;
        Sizes tagSizes = Sizes::MutagensChoice; // the reading of the original that is the tag
        QStringList misread = {}; // what ffprobe finds in the original only by misreading it
        QByteArray kept = {};     // bytes the edited tag holds, as they stood
    } cases[] = {
        {"the editor's own tag",
         {},
         {{TagArtist, QStringLiteral("Someone")}, {TagAlbum, cjk}, {TagTitle, longTitle}}},
        {"mutagen's tag", mutagen(QStringLiteral("bare")), titleFirst},
        {"mutagen's tag with a 300-character comment", mutagen(QStringLiteral("comment")),
         titleFirst},
        {"podcast chapters", mutagen(QStringLiteral("chapters")), titleFirst},
        {"a private frame of frame-like bytes", mutagen(QStringLiteral("private")), titleFirst},
        {"a stale frame where a plain reading lands", fixed(staleOnPlainEnd), titleFirst},
        // ffprobe walks the padding ten bytes at a time and lands on the stale frames.
        {"two stale frames behind the padding's zeros", fixed(staleBehindZeros), titleFirst, Sizes::MutagensChoice,
         {QStringLiteral("album"), QStringLiteral("date")}},
        {"a long title whose plain end lies on older frames in a private frame",
         fixed(titleOverOlder),
         {{TagTitle, QStringLiteral("New Title")}, {TagArtist, QStringLiteral("New Artist")}, {TagTitle, longTitle}},
         Sizes::Standard,
         {},
         olderInside},
        {"leftovers behind the last frame",
         fixed(leftovers),
         {{TagTitle, zeds}, {TagArtist, QStringLiteral("New Artist")}},
         Sizes::MutagensChoice,
         {},
         "\x01junkjunk"},
        {"a standard tag with a chapter and a private frame",
         fixed(standard),
         {{TagTitle, QString::fromLatin1(words(200))}, {TagArtist, cjk}}},
        {"a private frame holding older frames",
         fixed(olderFrames),
         {{TagAlbum, QStringLiteral("New Album")}, {TagTitle, longTitle}, {TagArtist, cjk}}},
        {"two private frames, a plain reading of the first landing on frames inside the second",
         fixed(twoPrivates),
         {{TagTitle, QStringLiteral("Titl")}, {TagTitle, QStringLiteral("T")}, {TagArtist, QStringLiteral("A")}},
         Sizes::Standard},
        {"plain sizes and a 50 KB picture",
         fixed(plainSizes),
         {{TagArtist, cjk}, {TagTitle, capitals}, {TagAlbum, QStringLiteral("New Album")}}},
    };
    static_assert(std::size(cases) == kStandardTags);
    {
        const auto& c = cases[GetParam()];
        SCOPED_TRACE(c.name);
        const QString path = home.file(QStringLiteral("edited.mp3"));
        const QByteArray tag = c.tag ? c.tag() : QByteArray();
        test::writeFile(path, tag + audio);
        if (!c.tag) {
            ID3_TAG_INFO own;
            own.title = cjk;
            ASSERT_TRUE(WriteID3TagsAddingV2(path, own, TagTitle, false));
        }
        QStringList frames = mutagenFrames(path, c.tagSizes);
        Probed probed = ffprobe(path);
        for (const QString& key : c.misread)
            probed.tags.remove(key);
        for (const Edit& e : c.edits) {
            const char* id = e.field == TagTitle ? "TIT2:" : e.field == TagArtist ? "TPE1:" : "TALB:";
            SCOPED_TRACE(id);
            ID3_TAG_INFO edit;
            edit.title = edit.artist = edit.album = e.value;
            const tn::files::EditResult result = WriteID3Tags(path, edit, e.field, false);
            EXPECT_TRUE(result.written) << result.reason.toStdString();
            if (!result.written)
                break;

            frames.removeIf([&](const QString& f) { return f.startsWith(QLatin1String(id)); });
            frames << QLatin1String(id) + e.value;
            frames.sort();
            EXPECT_EQ(mutagenFrames(path, Sizes::MutagensChoice), frames)
                << mutagenFrames(path, Sizes::MutagensChoice).join(u'\n').toStdString();
            const Probed now = ffprobe(path);
            probed.tags[e.field == TagTitle    ? QStringLiteral("title")
                        : e.field == TagArtist ? QStringLiteral("artist")
                                               : QStringLiteral("album")] = e.value;
            EXPECT_EQ(now.tags, probed.tags) << QJsonDocument(now.tags).toJson().constData();
            EXPECT_EQ(now.chapters, probed.chapters);
            ID3_TAG_INFO read;
            EXPECT_TRUE(ReadID3v2Tags(path, read));
            EXPECT_EQ(e.field == TagTitle    ? read.title
                      : e.field == TagArtist ? read.artist
                                             : read.album,
                      e.value);
            EXPECT_EQ(read.title, now.tags[u"title"].toString());
            EXPECT_EQ(read.artist, now.tags[u"artist"].toString());
            EXPECT_EQ(read.album, now.tags[u"album"].toString());
            EXPECT_EQ(read.year, now.tags[u"date"].toString());
            const QByteArray data = test::readFile(path);
            if (!c.kept.isEmpty())
                EXPECT_EQ(data.left(10 + qint64(ReadTagNumber(data.constData() + 6, true))).count(c.kept), 1);
            EXPECT_EQ(data.mid(10 + qint64(ReadTagNumber(data.constData() + 6, true)), audio.size()), audio);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachTag, Id3StandardEdits, ::testing::Range(0, kStandardTags));
