// Real WMA files: made by ffmpeg and tagged by mutagen, read by our reader; tagged by us, read by mutagen.
#include "audio/wma/WMAInfo.h"
#include "audio/id3/Id3Tags.h"
#include "audio/input/ByteSource.h"
#include "platform/files/EditedFile.h"
#include "audio/codectest/CodecTest.h"
#include "audio/wma/tests/AsfFileEdits.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QtEndian>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tn;
using namespace tn::audio;
using namespace tn::audio::codectest;
using namespace tn::audio::asffiles;

namespace {

// The edit as every tag edit makes it: the loaded file opened and locked, and written through that descriptor.
tn::files::EditResult update(tn::audio::ovWMAInfo& info) {
    tn::files::EditedFile file(info.WMAFile());
    return file.isOpen() ? info.Update(file) : file.result(false);
}

bool haveMutagen() {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import mutagen.asf")});
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

// A 3-second WMA file made by ffmpeg, with the given metadata.
QString makeWma(const test::TempHome& home, const QString& name, const QStringList& metadata = {}) {
    const QString wav = home.file(name + QStringLiteral(".wav"));
    test::writeFile(wav, wavBytes(44100, 2, 16, pcmBytes(tone(44100, 2, 3.0))));
    const QString wma = home.file(name);
    QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                     QStringLiteral("-i"), wav};
    for (const QString& m : metadata)
        args << QStringLiteral("-metadata") << m;
    args << QStringLiteral("-c:a") << QStringLiteral("wmav2") << QStringLiteral("-b:a")
         << QStringLiteral("128k") << wma;
    bool ok = false;
    run("ffmpeg", args, &ok);
    EXPECT_TRUE(ok);
    return wma;
}

QJsonObject mutagenTags(const QString& path) {
    const QByteArray out = test::python(QStringLiteral(R"(
import json, sys, mutagen.asf
f = mutagen.asf.ASF(sys.argv[1])
print(json.dumps({k: [str(v) for v in vs] for k, vs in f.tags.items()}))
)"),
                                        {path});
    return QJsonDocument::fromJson(out).object();
}

// The file's tags as ffprobe reads them.
QJsonObject probedTags(const QString& path) {
    return probe(path)[QStringLiteral("format")].toObject()[QStringLiteral("tags")].toObject();
}

QString first(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toArray().first().toString();
}

} // namespace

TEST(WMAInfo, ReadsFfmpegFilesWithRealFacts) {
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg missing";
    test::TempHome home;
    const QString wma = makeWma(home, QStringLiteral("f.wma"),
                                {QStringLiteral("title=Song Title"), QStringLiteral("artist=The Artist"),
                                 QStringLiteral("album=An Album"), QStringLiteral("WM/Year=1998"),
                                 QStringLiteral("track=3"), QStringLiteral("genre=Jazz")});
    ovWMAInfo info;
    info.setWMAFile(wma);
    ASSERT_TRUE(info.Loaded());
    EXPECT_EQ(info.Title(), QStringLiteral("Song Title"));
    EXPECT_EQ(info.Artist(), QStringLiteral("The Artist"));
    EXPECT_EQ(info.Album(), QStringLiteral("An Album"));
    EXPECT_EQ(info.Year(), QStringLiteral("1998"));
    EXPECT_EQ(info.Track(), QStringLiteral("3"));
    EXPECT_EQ(info.GenreString(), QStringLiteral("Jazz"));
    EXPECT_EQ(info.Frequency(), 44100);
    EXPECT_EQ(info.FrequencyDesc(), QStringLiteral("44.1 kHz"));
    EXPECT_EQ(info.ChannelMode(), QStringLiteral("Stereo"));
    const QJsonObject p = probe(wma);
    EXPECT_NEAR(info.Bitrate(),
                p[QStringLiteral("stream")].toObject()[QStringLiteral("bit_rate")].toString().toDouble(),
                1000);
    EXPECT_NEAR(info.Duration(),
                p[QStringLiteral("format")].toObject()[QStringLiteral("duration")].toString().toDouble(),
                0.2);
    EXPECT_NEAR(info.Duration(), 3.0, 0.2);
    EXPECT_EQ(info.DurationDesc(), QStringLiteral("00:00:03"));
    EXPECT_EQ(info.FileSize(), QFileInfo(wma).size());
}

TEST(WMAInfo, ReadsWhatMutagenWrites) {
    if (!haveTool("ffmpeg") || !haveMutagen())
        GTEST_SKIP() << "ffmpeg or mutagen missing";
    test::TempHome home;
    const QString wma = makeWma(home, QStringLiteral("m.wma"));
    test::python(QStringLiteral(R"(
import sys
from mutagen.asf import ASF, ASFDWordAttribute, ASFQWordAttribute, ASFBoolAttribute, ASFUnicodeAttribute
f = ASF(sys.argv[1])
f.tags['Title'] = ['Titel \u00e4']
f.tags['Author'] = ['Autor']
f.tags['WM/AlbumTitle'] = ['Album']
f.tags['WM/TrackNumber'] = [ASFDWordAttribute(12)]
f.tags['WM/Year'] = [ASFQWordAttribute(2004)]
f.tags['WM/GenreID'] = [ASFUnicodeAttribute('(17)')]
f.tags['WM/Mood'] = ['Happy']
f.tags['IsVBR'] = [ASFBoolAttribute(True)]
f.save()
)"),
                 {wma});
    ovWMAInfo info;
    info.setWMAFile(wma);
    ASSERT_TRUE(info.Loaded());
    EXPECT_EQ(info.Title(), QStringLiteral("Titel \u00e4"));
    EXPECT_EQ(info.Artist(), QStringLiteral("Autor"));
    EXPECT_EQ(info.Album(), QStringLiteral("Album"));
    EXPECT_EQ(info.Track(), QStringLiteral("12"));
    EXPECT_EQ(info.Year(), QStringLiteral("2004"));
    EXPECT_EQ(info.ID3v2GenreID(), 17);
    EXPECT_EQ(info.Mood(), QStringLiteral("Happy"));
    EXPECT_TRUE(info.IsVBR());
    EXPECT_EQ(info.Frequency(), 44100);
}

TEST(WMAInfo, UpdateWritesWhatMutagenReadsBack) {
    if (!haveTool("ffmpeg") || !haveMutagen())
        GTEST_SKIP() << "ffmpeg or mutagen missing";
    test::TempHome home;
    const QString wma = makeWma(home, QStringLiteral("u.wma"),
                                {QStringLiteral("title=Old"), QStringLiteral("album=Old Album")});
    const QByteArray before = test::readFile(wma);
    // The file has no track: it gets the text as given.
    struct Case {
        const char* name;
        QString track;
    } cases[] = {{"number track", QStringLiteral("05")}, {"text track", QStringLiteral("A-side")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ovWMAInfo info;
        info.setWMAFile(wma);
        ASSERT_TRUE(info.Loaded());
        info.setTitle(QStringLiteral("Neuer Titel \u00fc"));
        info.setArtist(QStringLiteral("Artist"));
        info.setAlbum(QString());
        info.setYear(QStringLiteral("2011"));
        info.setID3v2GenreID(17);
        info.setMood(QStringLiteral("Dark"));
        info.setTrack(c.track);
        ASSERT_TRUE(update(info));
        const QJsonObject tags = mutagenTags(wma);
        EXPECT_EQ(first(tags, "Title"), QStringLiteral("Neuer Titel \u00fc"));
        EXPECT_EQ(first(tags, "Author"), QStringLiteral("Artist"));
        EXPECT_FALSE(tags.contains(QStringLiteral("WM/AlbumTitle")));
        EXPECT_EQ(first(tags, "WM/Year"), QStringLiteral("2011"));
        EXPECT_EQ(first(tags, "WM/GenreID"), QStringLiteral("17"));
        EXPECT_EQ(first(tags, "WM/Genre"), QStringLiteral("Rock"));
        EXPECT_EQ(first(tags, "WM/Mood"), QStringLiteral("Dark"));
        EXPECT_EQ(first(tags, "WM/TrackNumber"), c.track);

        // Our reader sees the same, and the audio is untouched (ffmpeg still decodes the same samples).
        ovWMAInfo again;
        again.setWMAFile(wma);
        EXPECT_EQ(again.Title(), QStringLiteral("Neuer Titel \u00fc"));
        EXPECT_EQ(again.ID3v2GenreID(), 17);
        EXPECT_EQ(again.Track(), c.track);
        EXPECT_EQ(again.Frequency(), 44100);
    }
    const QString copy = home.file(QStringLiteral("before.wma"));
    test::writeFile(copy, before);
    EXPECT_EQ(ffmpegDecode(copy, 2), ffmpegDecode(wma, 2));
}

// An edit reads the tag through the file it holds open and locked, and writes through it: what another
// program renames over the name after the edit opened it is not what the edit reads.
TEST(WMAInfo, AnEditReadsAndWritesThroughTheFileItHolds) {
    if (!haveTool("ffmpeg") || !haveMutagen())
        GTEST_SKIP() << "ffmpeg or mutagen missing";
    test::TempHome home;
    const QString wma = makeWma(home, QStringLiteral("held.wma"), {QStringLiteral("title=Ours")});
    const QString theirs = makeWma(home, QStringLiteral("theirs.wma"), {QStringLiteral("title=Theirs")});
    {
        files::EditedFile edit(wma);
        ASSERT_TRUE(edit.isOpen()) << edit.errorString().toStdString();
        ASSERT_EQ(::rename(QFile::encodeName(theirs).constData(), QFile::encodeName(wma).constData()), 0);
        FileSource in;
        ASSERT_TRUE(in.open(edit));
        ovWMAInfo held;
        held.setWMAFile(wma, in);
        ASSERT_TRUE(held.Loaded());
        EXPECT_EQ(held.Title(), QStringLiteral("Ours"));
        ovWMAInfo byName;
        byName.setWMAFile(wma);
        EXPECT_EQ(byName.Title(), QStringLiteral("Theirs"));
    }
    files::EditedFile edit(wma);
    ASSERT_TRUE(edit.isOpen()) << edit.errorString().toStdString();
    FileSource in;
    ASSERT_TRUE(in.open(edit));
    ovWMAInfo info;
    info.setWMAFile(wma, in);
    info.setAlbum(QStringLiteral("New Album"));
    const files::EditResult written = info.Update(edit);
    ASSERT_TRUE(written) << written.reason.toStdString();
    const QJsonObject tags = mutagenTags(wma);
    EXPECT_EQ(first(tags, "WM/AlbumTitle"), QStringLiteral("New Album"));
    EXPECT_EQ(first(tags, "Title"), QStringLiteral("Theirs"));
}

TEST(WMAInfo, UpdateOfABrokenFileKeepsIt) {
    test::TempHome home;
    ovWMAInfo info;
    // Readable header, but no data object: the tag writer refuses it and the file stays as it was.
    const QString path = home.file(QStringLiteral("odd.wma"));
    QByteArray bytes = QByteArray::fromHex("3026B2758E66CF11A6D900AA0062CE6C") +
                       QByteArray::fromHex("1e00000000000000") + QByteArray(4, '\0') + QByteArray("\1\2", 2);
    test::writeFile(path, bytes);
    info.setWMAFile(path);
    ASSERT_TRUE(info.Loaded());
    info.setTitle(QStringLiteral("x"));
    EXPECT_FALSE(update(info));
    EXPECT_EQ(test::readFile(path), bytes);
    EXPECT_EQ(QDir(home.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

namespace {
// Puts the extended content description before the content description in the file's header, the order in
// which the reader takes WM/AlbumArtist for the artist.
void extendedDescriptionFirst(const QString& path) {
    editHeaderObjects(path, "ids = [o[:16] for o in objects]\n"
                            "c, e = ids.index(CONTENT), ids.index(EXTENDED)\n"
                            "assert c < e\n"
                            "objects.insert(c, objects.pop(e))");
}

} // namespace

// A title and an author that the file keeps only in its extended content description are edited there and
// written to a new content description, where readers look first: the edit shows, also where the reader took
// the artist from the album artist before, and also when only one of them is edited.
TEST(WMAInfo, ATitleOrAuthorEditShowsWhereTheFileHadNoContentDescription) {
    if (!haveTool("ffmpeg") || !haveMutagen())
        GTEST_SKIP() << "ffmpeg or mutagen missing";
    test::TempHome home;
    const struct {
        const char* name;
        bool title, artist;
    } edits[] = {{"title and artist", true, true}, {"artist alone", false, true}, {"title alone", true, false}};
    for (const QString& albumArtist : {QString(), QStringLiteral("Old AA")}) {
        for (const auto& e : edits) {
            SCOPED_TRACE(albumArtist.isEmpty() ? "no album artist" : "album artist");
            SCOPED_TRACE(e.name);
            QStringList metadata{QStringLiteral("title=Old Title"), QStringLiteral("artist=Old Author")};
            if (!albumArtist.isEmpty())
                metadata << QStringLiteral("album_artist=") + albumArtist;
            const QString wma = makeWma(home, QStringLiteral("a.wma"), metadata);
            withoutContentDescription(wma);
            ovWMAInfo info;
            info.setWMAFile(wma);
            ASSERT_TRUE(info.Title().isEmpty()) << info.Title().toStdString();
            ASSERT_EQ(info.Artist(), albumArtist);
            if (e.title)
                info.setTitle(QStringLiteral("New Title"));
            if (e.artist)
                info.setArtist(QStringLiteral("New Artist"));
            ASSERT_TRUE(update(info));
            const QString title = e.title ? QStringLiteral("New Title") : QString();
            const QString artist = e.artist ? QStringLiteral("New Artist") : albumArtist;
            ovWMAInfo again;
            again.setWMAFile(wma);
            EXPECT_EQ(again.Title(), title);
            EXPECT_EQ(again.Artist(), artist);
            // Every copy of an edited name says the same; the album artist stays.
            const QJsonObject tags = mutagenTags(wma);
            for (const char* key : {"Title", "Author"}) {
                if (QString::fromLatin1(key) == u"Title" ? !e.title : !e.artist)
                    continue;
                const QJsonArray values = tags.value(QLatin1String(key)).toArray();
                EXPECT_FALSE(values.isEmpty()) << key;
                for (const QJsonValue& v : values)
                    EXPECT_EQ(v.toString(), QString::fromLatin1(key) == u"Title" ? title : artist) << key;
            }
            EXPECT_EQ(tags.value(QStringLiteral("WM/AlbumArtist")).toArray(),
                      albumArtist.isEmpty() ? QJsonArray() : QJsonArray{albumArtist});
            const QJsonObject probed = probedTags(wma);
            if (e.artist) {
                EXPECT_EQ(probed[QStringLiteral("artist")].toString(), artist);
            }
            if (e.title) {
                EXPECT_EQ(probed[QStringLiteral("title")].toString(), title);
            }
        }
    }
}

// The album artist is only read: an edit of the artist, or of the title alone, leaves it as it was.
TEST(WMAInfo, EditsNeverWriteTheAlbumArtist) {
    if (!haveTool("ffmpeg") || !haveMutagen())
        GTEST_SKIP() << "ffmpeg or mutagen missing";
    test::TempHome home;
    for (const bool albumArtistFirst : {false, true}) {
        for (const bool artistEdit : {true, false}) {
            SCOPED_TRACE(albumArtistFirst ? "album artist first" : "author first");
            SCOPED_TRACE(artistEdit ? "artist edit" : "title edit");
            const QString wma = makeWma(home, QStringLiteral("a.wma"),
                                        {QStringLiteral("artist=Old Author"), QStringLiteral("album_artist=Old AA")});
            if (albumArtistFirst)
                extendedDescriptionFirst(wma);
            ovWMAInfo info;
            info.setWMAFile(wma);
            ASSERT_EQ(info.Artist(), albumArtistFirst ? QStringLiteral("Old AA") : QStringLiteral("Old Author"));
            if (artistEdit)
                info.setArtist(QStringLiteral("New Artist"));
            else
                info.setTitle(QStringLiteral("New Title"));
            ASSERT_TRUE(update(info));
            const QJsonObject tags = mutagenTags(wma);
            EXPECT_EQ(tags.value(QStringLiteral("WM/AlbumArtist")).toArray(), QJsonArray{QStringLiteral("Old AA")});
            const QString author = artistEdit ? QStringLiteral("New Artist") : QStringLiteral("Old Author");
            // ffmpeg writes the author twice: both copies say the same.
            EXPECT_EQ(tags.value(QStringLiteral("Author")).toArray(), QJsonArray({author, author}));
            ovWMAInfo again;
            again.setWMAFile(wma);
            // The reader takes the first of author and album artist: an edited author goes first.
            EXPECT_EQ(again.Artist(), albumArtistFirst && !artistEdit ? QStringLiteral("Old AA") : author);
        }
    }
}

namespace {

// Adds a metadata object and a metadata library object to the header extension ffmpeg wrote, with copies of
// attributes that are in the other objects too (composer, year, track, album), others of a language or a
// stream, and a cover too large for anything but the metadata library.
void addMetadataObjects(const QString& path) {
    test::python(QStringLiteral(R"(
import os, struct, sys, uuid
def g(s): return uuid.UUID(s).bytes_le
EXT, META = g('5FBF03B5-A92E-11CF-8EE3-00C00C205365'), g('C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA')
LIB, PROPS = g('44231C94-9498-49D1-A141-1D134E457054'), g('8CABDCA1-A947-11CF-8EE4-00C00C205365')
def u(s): return s.encode('utf-16-le') + b'\0\0'
def rec(name, typ, value, lang=0, stream=0):
    n = u(name)
    return struct.pack('<HHHHI', lang, stream, len(n), typ, len(value)) + n + value
def obj(guid, body): return guid + struct.pack('<Q', 24 + len(body)) + body
cover = b'\xff\xd8\xff\xe0' + os.urandom(70000)
picture = bytes([3]) + struct.pack('<I', len(cover)) + u('image/jpeg') + u('') + cover
meta = obj(META, struct.pack('<H', 3) + rec('WM/Composer', 0, u('Meta Composer'), stream=1) +
           rec('WM/Year', 0, u('1998'), stream=1) + rec('WM/TrackNumber', 3, struct.pack('<I', 3), stream=1))
lib = obj(LIB, struct.pack('<H', 5) + rec('WM/Composer', 0, u('Lib Composer')) + rec('WM/Picture', 1, picture) +
          rec('WM/AlbumTitle', 0, u('Old Album'), lang=1) + rec('WM/TrackNumber', 3, struct.pack('<I', 3)) +
          rec('WM/Conductor', 0, u('Conductor'), lang=1))
data = open(sys.argv[1], 'rb').read()
count = struct.unpack_from('<I', data, 24)[0]
objects, at = [], 30
for _ in range(count):
    n = struct.unpack_from('<Q', data, at + 16)[0]
    objects.append(bytearray(data[at:at + n])); at += n
ext = [o for o in objects if o[:16] == EXT][0]
ext += meta + lib
struct.pack_into('<Q', ext, 16, len(ext))
struct.pack_into('<I', ext, 42, len(ext) - 46)
header = b''.join(objects)
out = bytearray(data[:16] + struct.pack('<Q', 30 + len(header)) + data[24:30] + header + data[at:])
struct.pack_into('<Q', out, out.find(PROPS) + 40, len(out))
open(sys.argv[1], 'wb').write(bytes(out))
)"),
                 {path});
}

// The same shapes as mutagen writes them: it moves second copies into the metadata library.
void addAttributesWithMutagen(const QString& path) {
    test::python(QStringLiteral(R"(
import os, sys
from mutagen.asf import ASF, ASFByteArrayAttribute, ASFDWordAttribute, ASFUnicodeAttribute
f = ASF(sys.argv[1])
f.tags['WM/Composer'] = [ASFUnicodeAttribute('C'), ASFUnicodeAttribute('Lib Composer')]
f.tags['WM/Picture'] = [ASFByteArrayAttribute(b'\x03' + os.urandom(70000))]
f.tags['WM/Conductor'] = [ASFUnicodeAttribute('Conductor', language=1)]
f.tags['WM/TrackNumber'] = [ASFDWordAttribute(3), ASFDWordAttribute(3, stream=1)]
f.tags['WM/SharedUserRating'] = [ASFDWordAttribute(50, stream=1)]
f.save()
)"),
                 {path});
}

// mutagen's reading of each attribute object: [name, type, value, language, stream] in file order (bytes as
// their SHA-1).
QJsonObject attributesByObject(const QString& path) {
    return QJsonDocument::fromJson(test::python(QStringLiteral(R"(
import hashlib, json, sys
from mutagen.asf import ASFInfo
from mutagen.asf._objects import (HeaderObject, ContentDescriptionObject, ExtendedContentDescriptionObject,
                                  MetadataObject, MetadataLibraryObject)
class File: pass
f = File(); f._tags = {}; f.info = ASFInfo()
with open(sys.argv[1], 'rb') as fo:
    HeaderObject.parse_full(f, fo)
show = lambda v: hashlib.sha1(v.value).hexdigest() if isinstance(v.value, bytes) else str(v)
out = {}
for key, cls in (('content', ContentDescriptionObject), ('extended', ExtendedContentDescriptionObject),
                 ('metadata', MetadataObject), ('library', MetadataLibraryObject)):
    out[key] = [[n, type(v).__name__, show(v), v.language or 0, v.stream or 0] for n, v in f._tags.get(cls.GUID, [])]
print(json.dumps(out))
)"),
                                                        {path}))
        .object();
}

// The bytes behind the ASF header: the audio.
QByteArray afterHeader(const QByteArray& file) {
    return file.mid(qint64(qFromLittleEndian<quint64>(file.constData() + 16)));
}

} // namespace

// Files made by ffmpeg with many attributes, metadata objects and a cover: an edit sets every copy of each
// attribute it writes, wherever it is, in its type and with its language and stream; it adds an attribute the
// file lacks once; every other attribute keeps its value, its object and its place there; the audio is
// untouched.
TEST(WMAInfo, AnEditSetsEveryCopyAndKeepsEveryOtherAttributeInItsObject) {
    if (!haveTool("ffmpeg") || !haveMutagen())
        GTEST_SKIP() << "ffmpeg or mutagen missing";
    test::TempHome home;
    const QStringList metadata{QStringLiteral("title=Old Title"),    QStringLiteral("artist=Old Artist"),
                               QStringLiteral("album=Old Album"),    QStringLiteral("album_artist=Old AA"),
                               QStringLiteral("composer=C"),         QStringLiteral("WM/Year=1998"),
                               QStringLiteral("track=3"),            QStringLiteral("genre=Jazz"),
                               QStringLiteral("copyright=Cp"),       QStringLiteral("comment=A comment"),
                               QStringLiteral("WM/Publisher=Label")};
    const QMap<QString, QString> written{{QStringLiteral("title"), QStringLiteral("New Title \u00fc")},
                                         {QStringLiteral("author"), QStringLiteral("New Artist")},
                                         {QStringLiteral("wm/albumtitle"), QStringLiteral("New Album")},
                                         {QStringLiteral("wm/year"), QStringLiteral("2011")},
                                         {QStringLiteral("wm/tracknumber"), QStringLiteral("7/12")},
                                         {QStringLiteral("wm/genreid"), QStringLiteral("17")},
                                         {QStringLiteral("wm/genre"), QStringLiteral("Rock")},
                                         {QStringLiteral("wm/mood"), QStringLiteral("Calm")}};
    const struct {
        const char* name;
        void (*shape)(const QString&);
    } shapes[] = {{"ffmpeg's objects and added metadata objects", addMetadataObjects},
                  {"saved again by mutagen", addAttributesWithMutagen}};
    const QStringList objects{QStringLiteral("content"), QStringLiteral("extended"), QStringLiteral("metadata"),
                              QStringLiteral("library")};
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.name);
        const QString wma = makeWma(home, QStringLiteral("many.wma"), metadata);
        s.shape(wma);
        const QJsonObject before = attributesByObject(wma);
        const QByteArray bytesBefore = test::readFile(wma);
        ovWMAInfo info;
        info.setWMAFile(wma);
        ASSERT_TRUE(info.Loaded());
        info.setTitle(written[QStringLiteral("title")]);
        info.setArtist(written[QStringLiteral("author")]);
        info.setAlbum(written[QStringLiteral("wm/albumtitle")]);
        info.setYear(written[QStringLiteral("wm/year")]);
        info.setTrack(written[QStringLiteral("wm/tracknumber")]);
        info.setID3v2GenreID(17);
        info.setMood(written[QStringLiteral("wm/mood")]);
        ASSERT_TRUE(update(info));
        const QJsonObject after = attributesByObject(wma);

        QMap<QString, int> copiesBefore;
        for (const QString& o : objects)
            for (const QJsonValue& a : before[o].toArray())
                copiesBefore[a.toArray().at(0).toString().toLower()] += 1;
        for (const QString& o : objects) {
            SCOPED_TRACE(o.toStdString());
            QJsonArray keptBefore, keptAfter, placesBefore, placesAfter;
            for (const QJsonValue& a : before[o].toArray()) {
                const QJsonArray x = a.toArray();
                if (!written.contains(x.at(0).toString().toLower()))
                    keptBefore.append(x);
                else if (x.at(0).toString().toLower() == u"wm/tracknumber")
                    // No number holds "7/12": a copy that held one holds the text.
                    placesBefore.append(
                        QJsonArray{x.at(0), QStringLiteral("ASFUnicodeAttribute"), x.at(3), x.at(4)});
                else
                    placesBefore.append(QJsonArray{x.at(0), x.at(1), x.at(3), x.at(4)});
            }
            for (const QJsonValue& a : after[o].toArray()) {
                const QJsonArray x = a.toArray();
                const QString name = x.at(0).toString().toLower();
                if (!written.contains(name)) {
                    keptAfter.append(x);
                    continue;
                }
                EXPECT_EQ(x.at(2).toString(), written[name]) << x.at(0).toString().toStdString();
                // An attribute the file lacked is added once, where other programs look for it first.
                if (copiesBefore.value(name) == 0)
                    placesBefore.append(QJsonArray{x.at(0), QStringLiteral("ASFUnicodeAttribute"), 0, 0});
                placesAfter.append(QJsonArray{x.at(0), x.at(1), x.at(3), x.at(4)});
            }
            EXPECT_EQ(keptAfter, keptBefore);
            EXPECT_EQ(placesAfter, placesBefore);
        }
        EXPECT_EQ(after[u"extended"].toArray().size() + after[u"content"].toArray().size(),
                  before[u"extended"].toArray().size() + before[u"content"].toArray().size() + 2);
        EXPECT_EQ(afterHeader(test::readFile(wma)), afterHeader(bytesBefore));
        EXPECT_EQ(probedTags(wma)[QStringLiteral("title")].toString(), written[QStringLiteral("title")]);
    }
}

TEST(WMAInfo, UpdateKeepsLinksOwnerAndMode) {
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg missing";
    test::TempHome home;
    const QString wma = makeWma(home, QStringLiteral("k.wma"));
    const QByteArray fixture = test::readFile(wma);
    const QString dir = home.file(QStringLiteral("music"));
    const QString file = dir + QStringLiteral("/song.wma");
    const struct {
        const char* what;
        QString alias; // the name the edit goes through, a second name of the file, or ""
        bool symbolic;
        bool otherOwner;
    } cases[] = {
        {"symbolic link", dir + QStringLiteral("/link.wma"), true, false},
        {"hard link", dir + QStringLiteral("/alias.wma"), false, false},
        {"another owner and an odd mode", QString(), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(dir).removeRecursively();
        test::writeFile(file, fixture);
        const QByteArray local = QFile::encodeName(file);
        ASSERT_EQ(::chmod(local.constData(), 0640), 0);
        if (c.otherOwner && ::geteuid() == 0) {
            ASSERT_EQ(::chown(local.constData(), 65534, 65534), 0);
        }
        if (!c.alias.isEmpty()) {
            if (c.symbolic)
                ASSERT_TRUE(QFile::link(file, c.alias));
            else
                ASSERT_EQ(::link(local.constData(), QFile::encodeName(c.alias).constData()), 0);
        }
        struct stat before {};
        ASSERT_EQ(::stat(local.constData(), &before), 0);
        ovWMAInfo info;
        info.setWMAFile(c.alias.isEmpty() || !c.symbolic ? file : c.alias);
        ASSERT_TRUE(info.Loaded());
        info.setTitle(QStringLiteral("Edited"));
        ASSERT_TRUE(update(info));
        struct stat after {};
        ASSERT_EQ(::stat(local.constData(), &after), 0);
        EXPECT_EQ(after.st_nlink, before.st_nlink);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (!c.alias.isEmpty()) {
            EXPECT_EQ(QFileInfo(c.alias).isSymLink(), c.symbolic);
            ovWMAInfo other;
            other.setWMAFile(c.alias);
            EXPECT_EQ(other.Title(), QStringLiteral("Edited"));
        }
        ovWMAInfo again;
        again.setWMAFile(file);
        EXPECT_EQ(again.Title(), QStringLiteral("Edited"));
        EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
                  c.alias.isEmpty() ? 1 : 2);
    }
}

namespace {

QStringList sortedValues(const QJsonObject& tags, const char* key) {
    QStringList out;
    for (const QJsonValue& v : tags.value(QLatin1String(key)).toArray())
        out << v.toString();
    out.sort();
    return out;
}

} // namespace

// An edit of a field the file holds only in a metadata object sets it there and also where our reader reads
// it: the edit shows, and a genre edit leaves the genre number with its name.
TEST(WMAInfo, AnEditOfAFieldOnlyInAMetadataObjectShows) {
    if (!haveTool("ffmpeg") || !haveMutagen())
        GTEST_SKIP() << "ffmpeg or mutagen missing";
    test::TempHome home;
    const QString wma = makeWma(home, QStringLiteral("meta.wma"), {QStringLiteral("title=Kept Title")});
    onlyInMetadataObjects(wma);
    ovWMAInfo info;
    info.setWMAFile(wma);
    ASSERT_TRUE(info.Loaded());
    ASSERT_EQ(info.Album() + info.Year() + info.Track() + info.GenreString(), QString());
    info.setAlbum(QStringLiteral("New Album"));
    info.setYear(QStringLiteral("2011"));
    info.setTrack(QStringLiteral("7"));
    info.setID3v2GenreID(17);
    ASSERT_TRUE(update(info));

    ovWMAInfo again;
    again.setWMAFile(wma);
    EXPECT_EQ(again.Album(), QStringLiteral("New Album"));
    EXPECT_EQ(again.Year(), QStringLiteral("2011"));
    EXPECT_EQ(again.Track(), QStringLiteral("7"));
    EXPECT_EQ(again.GenreString(), QStringLiteral("Rock"));
    EXPECT_EQ(again.ID3v2GenreID(), 17);
    EXPECT_EQ(again.Title(), QStringLiteral("Kept Title"));
    // Both copies, the metadata object's and the one added, say the same.
    const QJsonObject tags = mutagenTags(wma);
    EXPECT_EQ(sortedValues(tags, "WM/AlbumTitle"), QStringList({QStringLiteral("New Album"), QStringLiteral("New Album")}));
    EXPECT_EQ(sortedValues(tags, "WM/Year"), QStringList({QStringLiteral("2011"), QStringLiteral("2011")}));
    EXPECT_EQ(sortedValues(tags, "WM/TrackNumber"), QStringList({QStringLiteral("7"), QStringLiteral("7")}));
    EXPECT_EQ(sortedValues(tags, "WM/Genre"), QStringList({QStringLiteral("Rock"), QStringLiteral("Rock")}));
    EXPECT_EQ(sortedValues(tags, "WM/GenreID"), QStringList{QStringLiteral("17")});
    const QJsonObject probed = probedTags(wma);
    EXPECT_EQ(probed[QStringLiteral("album")].toString(), QStringLiteral("New Album"));
    EXPECT_EQ(probed[QStringLiteral("genre")].toString(), QStringLiteral("Rock"));
}

// A track edit writes the text where a copy holds text, a copy holding a number becomes text where no number
// holds the track, and the zero-based WM/Track is one less.
TEST(WMAInfo, TrackEditsWriteTextAndNumbersInTheirForms) {
    if (!haveTool("ffmpeg") || !haveMutagen())
        GTEST_SKIP() << "ffmpeg or mutagen missing";
    test::TempHome home;
    const QString fixture = makeWma(home, QStringLiteral("t.wma"));
    const QString numbered = home.file(QStringLiteral("numbered.wma"));
    QFile::copy(fixture, numbered);
    trackAsTextAndNumber(numbered);
    const struct {
        const char* name;
        QString track;
        QStringList trackNumbers, zeroBased; // as mutagen shows them, sorted
    } cases[] = {
        {"number and count",
         QStringLiteral("5/10"),
         {QStringLiteral("5/10"), QStringLiteral("5/10")},
         {QStringLiteral("4")}},
        {"no number", QStringLiteral("A-side"), {QStringLiteral("A-side"), QStringLiteral("A-side")}, {}},
        {"no track", QString(), {}, {}},
    };
    const QByteArray numberedBytes = test::readFile(numbered);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(numbered, numberedBytes);
        ovWMAInfo info;
        info.setWMAFile(numbered);
        ASSERT_EQ(info.Track(), QStringLiteral("3/12"));
        info.setTrack(c.track);
        ASSERT_TRUE(update(info));
        ovWMAInfo again;
        again.setWMAFile(numbered);
        EXPECT_EQ(again.Track(), c.track);
        const QJsonObject tags = mutagenTags(numbered);
        EXPECT_EQ(sortedValues(tags, "WM/TrackNumber"), c.trackNumbers);
        EXPECT_EQ(sortedValues(tags, "WM/Track"), c.zeroBased);
        EXPECT_EQ(probedTags(numbered)[QStringLiteral("track")].toString(), c.track);
    }
}

// A file whose WM/TrackNumber holds a number, as other taggers write it. A track the number holds exactly
// stays a number; any other becomes text, so our reader, mutagen and ffprobe all read back what was written,
// 0 included; a track the file holds already is written without a byte changed.
TEST(WMAInfo, TrackEditsOfANumberReadBackEverywhere) {
    if (!haveTool("ffmpeg") || !haveMutagen())
        GTEST_SKIP() << "ffmpeg or mutagen missing";
    test::TempHome home;
    const QString fixture = makeWma(home, QStringLiteral("n.wma"));
    const QString path = home.file(QStringLiteral("numbered.wma"));
    const struct {
        const char* name;
        int held;         // the number the file holds
        QString track;    // the edit
        QString readBack; // as every reader reads it after the edit
        const char* type; // the attribute's type after the edit, as mutagen names it
        bool sameBytes;   // the file keeps every byte
    } cases[] = {
        {"track and count", 3, QStringLiteral("5/10"), QStringLiteral("5/10"), "ASFUnicodeAttribute", false},
        {"a leading zero", 9, QStringLiteral("09"), QStringLiteral("09"), "ASFUnicodeAttribute", false},
        {"another number", 3, QStringLiteral("7"), QStringLiteral("7"), "ASFDWordAttribute", false},
        {"zero", 3, QStringLiteral("0"), QStringLiteral("0"), "ASFDWordAttribute", false},
        {"zero held", 0, QStringLiteral("0"), QStringLiteral("0"), "ASFDWordAttribute", true},
        {"the number held, with blanks", 9, QStringLiteral(" 9 "), QStringLiteral("9"), "ASFDWordAttribute",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QFile::remove(path) || !QFile::exists(path));
        ASSERT_TRUE(QFile::copy(fixture, path));
        test::python(QStringLiteral(R"(
import sys
from mutagen.asf import ASF, ASFDWordAttribute
f = ASF(sys.argv[1])
f.tags['WM/TrackNumber'] = [ASFDWordAttribute(int(sys.argv[2]))]
f.save()
)"),
                     {path, QString::number(c.held)});
        const QByteArray before = test::readFile(path);
        ovWMAInfo info;
        info.setWMAFile(path);
        ASSERT_EQ(info.Track(), QString::number(c.held));
        info.setTrack(c.track);
        EXPECT_TRUE(update(info));
        EXPECT_EQ(test::readFile(path) == before, c.sameBytes);
        ovWMAInfo again;
        again.setWMAFile(path);
        EXPECT_EQ(again.Track(), c.readBack);
        EXPECT_EQ(sortedValues(mutagenTags(path), "WM/TrackNumber"), QStringList{c.readBack});
        EXPECT_EQ(probedTags(path)[QStringLiteral("track")].toString(), c.readBack);
        const QJsonArray extended = attributesByObject(path)[u"extended"].toArray();
        const auto track = std::find_if(extended.begin(), extended.end(), [](const QJsonValue& a) {
            return a.toArray().at(0).toString() == u"WM/TrackNumber";
        });
        ASSERT_NE(track, extended.end());
        EXPECT_EQ(track->toArray().at(1).toString(), QLatin1String(c.type));
    }
}

// A text field holds at most 32,766 characters (its length is 16 bits of UTF-16 bytes with the NUL): a
// value of that length is written and read back by mutagen, ffprobe and our reader; one character more is
// refused as too long, naming the field, and the file stays as it was.
TEST(WMAInfo, AValueTooLongForItsFieldIsRefusedAsTooLong) {
    if (!haveTool("ffmpeg") || !haveMutagen())
        GTEST_SKIP() << "ffmpeg or mutagen missing";
    test::TempHome home;
    const struct {
        const char* field;
        void (ovWMAInfo::*set)(const QString&);
        QString (ovWMAInfo::*get)() const;
        const char* attribute; // mutagen's name
        const char* key;       // ffprobe's
    } fields[] = {
        {"title", &ovWMAInfo::setTitle, &ovWMAInfo::Title, "Title", "title"},
        {"album", &ovWMAInfo::setAlbum, &ovWMAInfo::Album, "WM/AlbumTitle", "album"},
    };
    for (const auto& f : fields) {
        for (const int length : {32766, 32767}) {
            SCOPED_TRACE(std::string(f.field) + " of " + std::to_string(length));
            const QString wma = makeWma(home, QStringLiteral("long.wma"), {QStringLiteral("title=Old")});
            const QByteArray old = test::readFile(wma);
            QString value;
            for (int i = 0; value.size() < length; ++i)
                value += QChar(u'a' + i % 26);
            ovWMAInfo info;
            info.setWMAFile(wma);
            ASSERT_TRUE(info.Loaded());
            (info.*f.set)(value);
            const tn::files::EditResult result = update(info);
            if (length > 32766) {
                EXPECT_FALSE(result.written);
                EXPECT_EQ(result.reason.toStdString(),
                          "its " + std::string(f.field) + " is too long for a WMA tag: at most 32766 characters");
                EXPECT_TRUE(test::readFile(wma) == old);
                continue;
            }
            ASSERT_TRUE(result.written) << result.reason.toStdString();
            ovWMAInfo again;
            again.setWMAFile(wma);
            EXPECT_TRUE((again.*f.get)() == value);
            EXPECT_TRUE(first(mutagenTags(wma), f.attribute) == value);
            EXPECT_TRUE(probedTags(wma)[QLatin1String(f.key)].toString() == value);
        }
    }
}

// A year is what an MP3 tag takes as one: every ID3v2.4 timestamp precision is written as given and read
// back by mutagen, ffprobe and our reader; anything else ("99", "c. 1990", a month 13) is refused as the MP3
// edit refuses it, and the file stays as it was.
TEST(WMAInfo, AYearIsWhatAnMp3TagTakesAsOne) {
    if (!haveTool("ffmpeg") || !haveMutagen())
        GTEST_SKIP() << "ffmpeg or mutagen missing";
    test::TempHome home;
    const QString wma = makeWma(home, QStringLiteral("year.wma"), {QStringLiteral("WM/Year=1998")});
    const struct {
        const char* year;
        bool written;
    } years[] = {{"2023", true},  {"2023-05", true}, {"2023-05-06T10:20", true}, {"2023-05-06T10:20:30", true},
                 {"99", false},   {"c. 1990", false}, {"2023-13", false},         {"2023-05-06 10:20", false}};
    for (const auto& y : years) {
        SCOPED_TRACE(y.year);
        const QString year = QString::fromLatin1(y.year);
        const QByteArray before = test::readFile(wma);
        ovWMAInfo info;
        info.setWMAFile(wma);
        ASSERT_TRUE(info.Loaded());
        info.setYear(year);
        const tn::files::EditResult result = update(info);
        EXPECT_EQ(result.written, y.written);
        EXPECT_EQ(bool(CheckYear(year)), y.written);
        if (!y.written) {
            EXPECT_EQ(result.reason.toStdString(), CheckYear(year).reason.toStdString());
            EXPECT_TRUE(test::readFile(wma) == before);
            continue;
        }
        ovWMAInfo again;
        again.setWMAFile(wma);
        EXPECT_EQ(again.Year(), year);
        EXPECT_EQ(first(mutagenTags(wma), "WM/Year"), year);
        EXPECT_EQ(probedTags(wma)[QStringLiteral("WM/Year")].toString(), year);
    }
}
