// Tag edits on generated MP3 and WMA files in a temporary library, read back with mutagen and the stock
// sqlite3 tool.
#include "medialib/metaedit/MetaEdit.h"

#include "audio/id3/ID3InfoClass.h"
#include "audio/id3/Id3Tags.h"
#include "audio/info/MP3Info.h"
#include "audio/wma/tests/AsfFileEdits.h"
#include "medialib/library/FolderIndex.h"
#include "medialib/library/LibraryConnection.h"
#include "medialib/library/RowsBehind.h"
#include "medialib/refresh/FileFacts.h"
#include "medialib/refresh/FileRowWriter.h"
#include "medialib/refresh/FolderDates.h"
#include "medialib/refresh/RefreshRun.h"
#include "medialib/refresh/tests/RefreshFixture.h"
#include "platform/files/EditedFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>

using tn::medialib::clsMetaEdit;
using tn::medialib::GenreListTarget;
using tn::medialib::ID3TAG_ID;
using namespace tn::medialib;

namespace {

// Every tag the file holds, as "where.key" = value: "v1.*" from the raw ID3v1 bytes, "v2.*" from mutagen's
// ID3 reader ("v2" itself is the tag's minor version, "none" without a tag), "asf.*" from mutagen's ASF
// reader.
QMap<QString, QString> fileTags(const QString& path) {
    static const char* script = R"(
import sys
p = sys.argv[1]
out = {}
if p.lower().endswith('.wma'):
    from mutagen.asf import ASF
    for k, vs in ASF(p).tags.items():
        out['asf.' + k] = str(vs[0])
else:
    from mutagen.id3 import ID3, ID3NoHeaderError
    try:
        t = ID3(p, load_v1=False)
        out['v2'] = str(t.version[1])
        for k in ('TIT2', 'TPE1', 'TALB', 'TDRC', 'TYER', 'TRCK', 'TCON', 'COMM::eng', 'TSSE'):
            if k in t:
                out['v2.' + k.split(':')[0]] = str(t[k].text[0])
    except ID3NoHeaderError:
        out['v2'] = 'none'
    d = open(p, 'rb').read()
    if len(d) >= 128 and d[-128:-125] == b'TAG':
        v = d[-128:]
        f = lambda a, b: v[a:b].split(b'\0')[0].rstrip(b' ').decode('latin-1')
        out['v1.title'] = f(3, 33)
        out['v1.artist'] = f(33, 63)
        out['v1.album'] = f(63, 93)
        out['v1.year'] = f(93, 97)
        out['v1.track'] = str(v[126]) if v[125] == 0 else ''
        out['v1.genre'] = str(v[127])
for k in sorted(out):
    sys.stdout.buffer.write((k + '=' + out[k] + '\n').encode('utf-8'))
)";
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script), path});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    QMap<QString, QString> tags;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
        tags.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
    return tags;
}

QByteArray contents(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

struct MetaEditTest : ::testing::Test, tn::test::AudioTree {
    clsMetaEdit edit;
    // A library row for the file, with its path as the stock tool stores it.
    qint64 rowFor(const QString& file, const QString& album = {}, const QString& artist = {}) {
        const qint64 id = row(file);
        sql(QStringLiteral("UPDATE FILES SET MD_ALBUM = '%1', MD_ARTIST = '%2' WHERE ID = %3")
                .arg(album, artist)
                .arg(id));
        return id;
    }
    QString column(qint64 id, const char* columns) {
        return sql(QStringLiteral("SELECT %1 FROM FILES WHERE ID = %2").arg(QLatin1String(columns)).arg(id));
    }
};

const tn::test::Tags fullTags{QStringLiteral("Old Title"), QStringLiteral("Old Artist"),
                              QStringLiteral("Old Album"), QStringLiteral("1990"),
                              QStringLiteral("3"),         QStringLiteral("Blues")};

} // namespace

// An MP3 file with both tags: the edit reaches both, and the row's column(s); untouched fields stay.
TEST_F(MetaEditTest, SetFieldByIdWritesBothTagsOfAnMp3AndTheRow) {
    struct Case {
        ID3TAG_ID tag;
        const char* value;
        const char* v1Key;
        const char* v1;
        const char* v2Key;
        const char* v2;
        const char* columns;
        const char* row;
    } cases[] = {
        {TAG_ARTIST, "New Artist", "v1.artist", "New Artist", "v2.TPE1", "New Artist", "MD_ARTIST",
         "New Artist"},
        {TAG_ALBUM, "New Album", "v1.album", "New Album", "v2.TALB", "New Album", "MD_ALBUM", "New Album"},
        {TAG_YEAR, "1999", "v1.year", "1999", "v2.TDRC", "1999", "MD_YEAR", "1999"},
        {TAG_TRACK, "7", "v1.track", "7", "v2.TRCK", "7", "MD_TRACK", "7"},
        {TAG_TITLE, "New Title", "v1.title", "New Title", "v2.TIT2", "New Title", "MD_TITLE", "New Title"},
        {TAG_GENRE, "17", "v1.genre", "17", "v2.TCON", "Rock", "MD_GENREID, MD_GENREDESC", "17|Rock"},
        {TAG_GENRESTRING, "jazz", "v1.genre", "8", "v2.TCON", "jazz", "MD_GENREID, MD_GENREDESC", "8|jazz"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const QString file = mp3(QStringLiteral("both%1.mp3").arg(n++), fullTags);
        const auto before = fileTags(file);
        ASSERT_EQ(before.value(QStringLiteral("v2")), QStringLiteral("3"));
        const qint64 id = rowFor(file);
        EXPECT_TRUE(edit.SetField(id, c.tag, QString::fromUtf8(c.value)));
        auto after = fileTags(file);
        EXPECT_EQ(after.value(QLatin1String(c.v1Key)), QString::fromUtf8(c.v1));
        // lame writes ID3v2.3 (mutagen shows its year frame as TDRC); the edit keeps the version.
        EXPECT_EQ(after.value(QStringLiteral("v2")), QStringLiteral("3"));
        EXPECT_EQ(after.value(QLatin1String(c.v2Key)), QString::fromUtf8(c.v2));
        EXPECT_EQ(column(id, c.columns), QString::fromUtf8(c.row));
        // Everything else is as it was.
        after.insert(QLatin1String(c.v1Key), before.value(QLatin1String(c.v1Key)));
        after.insert(QLatin1String(c.v2Key), before.value(QLatin1String(c.v2Key)));
        EXPECT_EQ(after, before);
    }
}

// An MP3 file with an ID3v1 tag alone: texts the tag can hold stay there; others also give the file an
// ID3v2.4 tag with every field, and the row holds the whole text.
TEST_F(MetaEditTest, TextsId3v1CannotHoldGiveTheFileAnId3v2Tag) {
    const QString long40 = QStringLiteral("A Title Much Longer Than Thirty Characters");
    const QString greek = QStringLiteral("Ἀθῆναι"), latin = QStringLiteral("Café Noël");
    const QString cjk = QStringLiteral("東京の夜");
    struct Case {
        ID3TAG_ID tag;
        QString value;
        bool v2;
        const char* v1Key;
        QString v1;
        const char* v2Key;
        const char* columns;
        QString row;
    } cases[] = {
        {TAG_TITLE, latin, false, "v1.title", latin, "v2.TIT2", "MD_TITLE", latin},
        {TAG_TITLE, long40, true, "v1.title", long40.left(30).trimmed(), "v2.TIT2", "MD_TITLE", long40},
        // Latin-1 cannot hold these: the ID3v1 field stays empty rather than filled with question marks.
        {TAG_ARTIST, greek, true, "v1.artist", QString(), "v2.TPE1", "MD_ARTIST", greek},
        {TAG_TITLE, cjk, true, "v1.title", QString(), "v2.TIT2", "MD_TITLE", cjk},
        {TAG_YEAR, QStringLiteral("1999-05-01"), true, "v1.year", QStringLiteral("1999"), "v2.TDRC",
         "MD_YEAR", QStringLiteral("1999")}, // the row holds the year, as every refresh reads it
        {TAG_YEAR, QStringLiteral("2023-05"), true, "v1.year", QStringLiteral("2023"), "v2.TDRC", "MD_YEAR",
         QStringLiteral("2023")},
        // ID3v1 has a byte for the track number: it takes the number of a track "of".
        {TAG_TRACK, QStringLiteral("3/12"), true, "v1.track", QStringLiteral("3"), "v2.TRCK", "MD_TRACK",
         QStringLiteral("3/12")},
        {TAG_GENRESTRING, QStringLiteral("Shoegaze"), true, "v1.genre", QStringLiteral("255"), "v2.TCON",
         "MD_GENREID, MD_GENREDESC", QStringLiteral("255|Shoegaze")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        const QString file = path(QStringLiteral("v1only%1.mp3").arg(n++));
        tn::test::tool(QStringLiteral("lame"),
                       {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("32"),
                        QStringLiteral("--id3v1-only"), QStringLiteral("--ta"), QStringLiteral("Old Artist"),
                        QStringLiteral("--tl"), QStringLiteral("Old Album"), tone, file});
        ASSERT_EQ(fileTags(file).value(QStringLiteral("v2")), QStringLiteral("none"));
        const qint64 id = rowFor(file);
        EXPECT_TRUE(edit.SetField(id, c.tag, c.value));
        const auto after = fileTags(file);
        EXPECT_EQ(after.value(QLatin1String(c.v1Key)), c.v1);
        EXPECT_EQ(column(id, c.columns), c.row);
        if (!c.v2) {
            EXPECT_EQ(after.value(QStringLiteral("v2")), QStringLiteral("none"));
            continue;
        }
        EXPECT_EQ(after.value(QStringLiteral("v2")), QStringLiteral("4"));
        EXPECT_EQ(after.value(QLatin1String(c.v2Key)), c.value);
        // The new tag carries the fields the ID3v1 tag had.
        if (c.tag != TAG_ARTIST) {
            EXPECT_EQ(after.value(QStringLiteral("v2.TPE1")), QStringLiteral("Old Artist"));
        }
        EXPECT_EQ(after.value(QStringLiteral("v2.TALB")), QStringLiteral("Old Album"));
    }
}

namespace {

// What id3_shapes.py prints for its arguments.
QJsonDocument shapes(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(TN_ID3_SHAPES)} + args);
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    return QJsonDocument::fromJson(p.readAllStandardOutput());
}

// A JSON value as compact text, so a difference shows in the test's output.
std::string json(const QJsonValue& value) {
    const QJsonArray wrapped{value};
    return QJsonDocument(wrapped).toJson(QJsonDocument::Compact).toStdString();
}

// The entries of a list of [key, ...] whose key is not one of the title's and year's frames.
QJsonArray besidesTitleAndYear(const QJsonArray& entries) {
    static const QStringList edited{QStringLiteral("TIT2"), QStringLiteral("TT2"), QStringLiteral("TYER"),
                                    QStringLiteral("TYE"), QStringLiteral("TDRC")};
    QJsonArray out;
    for (const QJsonValue& e : entries)
        if (!edited.contains(e.toArray().at(0).toString()))
            out.append(e);
    return out;
}

} // namespace

// Tags as other programs write them (ID3v2.2, extended headers, unsynchronisation, compressed frames, a
// damaged ratings frame, two tags, APE and Lyrics3 trailers, an appended tag, with and without padding, a
// program's leftovers at the start of the padding): an edit of title and year keeps the tag's version, every
// other frame byte for byte, the leftovers, and every byte outside the tag. Our reader then gives the new
// texts and what it gave before for the rest.
TEST_F(MetaEditTest, TitleAndYearEditsKeepEveryOtherFrame) {
    const QString audio = path(QStringLiteral("audio.mp3"));
    tn::test::tool(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("32"),
                                            tone, audio});
    const QString dir = path(QStringLiteral("shapes"));
    const QJsonArray names = shapes({QStringLiteral("make"), dir, audio}).array();
    ASSERT_GE(names.size(), 15);
    for (const QJsonValue& name : names) {
        SCOPED_TRACE(name.toString().toStdString());
        const QString file = dir + u'/' + name.toString();
        const QJsonObject before = shapes({QStringLiteral("dump"), file}).object();
        tn::audio::ovMP3Info info;
        info.setMp3File(file);
        const auto was = *info.ID3Info();
        const qint64 id = rowFor(file);
        ASSERT_TRUE(edit.SetField(id, TAG_TITLE, QStringLiteral("New Title")));
        ASSERT_TRUE(edit.SetField(id, TAG_YEAR, QStringLiteral("2024")));
        const QJsonObject after = shapes({QStringLiteral("dump"), file}).object();

        EXPECT_EQ(json(after[u"version"]), json(before[u"version"]));
        EXPECT_EQ(json(after[u"before"]), json(before[u"before"])) << "bytes in front of the tag";
        EXPECT_EQ(json(after[u"after"]), json(before[u"after"])) << "bytes behind the tag";
        EXPECT_EQ(json(after[u"rest"]), json(before[u"rest"])) << "bytes behind the frames";
        EXPECT_EQ(json(after[u"crc"]), json(before[u"crc"])) << "the extended header's CRC matches the frames";
        EXPECT_EQ(json(besidesTitleAndYear(after[u"frames"].toArray())),
                  json(besidesTitleAndYear(before[u"frames"].toArray())));
        EXPECT_EQ(json(besidesTitleAndYear(after[u"mutagen"].toArray())),
                  json(besidesTitleAndYear(before[u"mutagen"].toArray())));
        // mutagen reads no tag appended at the end.
        const QJsonObject texts = after[u"mutagen_text"].toObject();
        if (!before[u"mutagen"].toArray().isEmpty()) {
            EXPECT_EQ(texts[u"TIT2"].toString(), QStringLiteral("New Title"));
            EXPECT_EQ(texts.contains(u"TDRC") ? texts[u"TDRC"].toString() : texts[u"TYER"].toString(),
                      QStringLiteral("2024"));
        }
        // The ID3v1 tag changes in its title and year alone.
        const QByteArray v1Before = QByteArray::fromHex(before[u"v1"].toString().toLatin1());
        const QByteArray v1 = QByteArray::fromHex(after[u"v1"].toString().toLatin1());
        ASSERT_EQ(v1.size(), 128);
        EXPECT_EQ(v1.mid(3, 30), QByteArray("New Title").leftJustified(30, '\0'));
        EXPECT_EQ(v1.mid(93, 4), QByteArray("2024"));
        if (!v1Before.isEmpty()) {
            EXPECT_EQ(v1.mid(33, 60), v1Before.mid(33, 60));
            EXPECT_EQ(v1.mid(97), v1Before.mid(97));
        }

        info.setMp3File(file);
        const auto now = *info.ID3Info();
        EXPECT_EQ(now.Title(), QStringLiteral("New Title"));
        EXPECT_EQ(now.Year(), QStringLiteral("2024"));
        EXPECT_EQ(now.Artist(), was.Artist());
        EXPECT_EQ(now.Album(), was.Album());
        EXPECT_EQ(now.Track(), was.Track());
        EXPECT_EQ(now.Genre(), was.Genre());
        EXPECT_EQ(column(id, "MD_TITLE, MD_YEAR"), QStringLiteral("New Title|2024"));
    }
}

TEST_F(MetaEditTest, SetFieldOnWmaFiles) {
    struct Case {
        ID3TAG_ID tag;
        const char* value;
        const char* key;
        const char* tagValue;
        const char* columns;
        const char* row;
    } cases[] = {
        {TAG_TITLE, "Wma Title", "asf.Title", "Wma Title", "MD_TITLE", "Wma Title"},
        {TAG_ARTIST, "Wma Artist", "asf.Author", "Wma Artist", "MD_ARTIST", "Wma Artist"},
        {TAG_ALBUM, "Wma Album", "asf.WM/AlbumTitle", "Wma Album", "MD_ALBUM", "Wma Album"},
        {TAG_GENRE, "17", "asf.WM/Genre", "Rock", "MD_GENREID, MD_GENREDESC", "17|Rock"},
        {TAG_GENRESTRING, "Shoegaze", "asf.WM/Genre", "Shoegaze", "MD_GENREID, MD_GENREDESC", "255|Shoegaze"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const QString file = wma(QStringLiteral("f%1.wma").arg(n++));
        const qint64 id = rowFor(file);
        EXPECT_TRUE(edit.SetField(id, c.tag, QString::fromUtf8(c.value)));
        EXPECT_EQ(fileTags(file).value(QLatin1String(c.key)), QString::fromUtf8(c.tagValue));
        EXPECT_EQ(column(id, c.columns), QString::fromUtf8(c.row));
    }
}

// Latin-1 names copied from an old disk: the row names the file by its bytes, and the edit reaches that file.
TEST_F(MetaEditTest, FilesNamedInLatin1AreEdited) {
    for (const char* kind : {"mp3", "wma"}) {
        SCOPED_TRACE(kind);
        const QString plain = QString::fromLatin1(kind) == u"mp3" ? mp3(QStringLiteral("cafe.mp3"), fullTags)
                                                                   : wma(QStringLiteral("cafe.wma"));
        const qint64 id = rowFor(plain);
        const qsizetype files = QDir(root).entryList(QDir::Files | QDir::Hidden).size();
        const QByteArray named = QFile::encodeName(plain).replace("cafe.", "caf\xe9.");
        ASSERT_EQ(::rename(QFile::encodeName(plain).constData(), named.constData()), 0);
        sql(QStringLiteral("UPDATE FILES SET FULLPATH = CAST(X'%1' AS TEXT) WHERE ID = %2;")
                .arg(QString::fromLatin1(named.toHex()))
                .arg(id));
        EXPECT_TRUE(edit.SetField(id, TAG_TITLE, QStringLiteral("New Title")));
        EXPECT_EQ(column(id, "MD_TITLE"), QStringLiteral("New Title"));
        // Back under its plain name, for the tag reader's command line.
        ASSERT_EQ(::rename(named.constData(), QFile::encodeName(plain).constData()), 0);
        const auto tags = fileTags(plain);
        EXPECT_EQ(tags.value(QLatin1String(QString::fromLatin1(kind) == u"mp3" ? "v2.TIT2" : "asf.Title")),
                  QStringLiteral("New Title"));
        EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden).size(), files); // nothing written beside
    }
}

// A file that cannot be written keeps its bytes, the row keeps its values, and the call says so.
TEST_F(MetaEditTest, FailedWritesChangeNeitherFileNorRow) {
    const QString readOnly = mp3(QStringLiteral("ro.mp3"), fullTags);
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const QString ok = mp3(QStringLiteral("ok.mp3"), fullTags);
    const QString wave = wav(QStringLiteral("w.wav"));
    const QString missing = path(QStringLiteral("gone.mp3"));
    const QByteArray audio = contents(mp3(QStringLiteral("plain.mp3")));
    const QByteArray frame = QByteArray("TIT2\0\0\0\4\0\0\0Old", 14);
    const QString damagedExtended = bytes(QStringLiteral("ext.mp3"), QByteArray("ID3\4\0\x40\0\0\0\x1e", 10) +
                                                                         QByteArray("\0\0\x7f\x7f\1\0", 6) +
                                                                         frame + QByteArray(10, 0) + audio);
    const QString damagedSize = bytes(QStringLiteral("size.mp3"),
                                      QByteArray("ID3\3\0\0\x7f\x7f\x7f\x7f", 10) + frame + audio);
    // A tag appended at the end whose header does not announce the footer it is found by.
    const QString damagedFooter =
        bytes(QStringLiteral("footer.mp3"), audio + QByteArray("ID3\4\0\0\0\0\0\x0e", 10) + frame +
                                                QByteArray("3DI\4\0\x10\0\0\0\x0e", 10));
    struct Case {
        QString file;
        ID3TAG_ID tag;
        const char* value;
        const char* reason;
    } cases[] = {
        {readOnly, TAG_TITLE, "New", "marked read-only"},
        {readOnly, TAG_GENRE, "17", "marked read-only"},
        {wave, TAG_TITLE, "New", "neither an MP3 nor a WMA file"},
        {missing, TAG_TITLE, "New", "No such file or directory"},
        {ok, TAG_GENRE, "256", "no genre number"},
        {ok, TAG_GENRE, "-1", "no genre number"},
        {ok, TAG_GENRE, "Rock", "no genre number"},
        {ok, TAG_GENRE, "", "no genre number"},
        // ID3v2 tags whose frames cannot be told apart: an extended header longer than the tag, a tag
        // longer than the file, an appended tag whose header and footer disagree.
        {damagedExtended, TAG_TITLE, "New", "ID3v2 tag"},
        {damagedSize, TAG_YEAR, "2024", "no MPEG audio frame"}, // the tag claims the audio too
        {damagedFooter, TAG_TITLE, "New", "ID3v2 tag"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(QFileInfo(c.file).fileName() + u' ' + QString::fromUtf8(c.value)));
        sql(QStringLiteral("DELETE FROM FILES"));
        const qint64 id = rowFor(c.file, QStringLiteral("Row Album"));
        sql(QStringLiteral("UPDATE FILES SET MD_TITLE = 'Row Title', MD_GENREID = 4, MD_GENREDESC = 'Disco' "
                           "WHERE ID = %1")
                .arg(id));
        const QByteArray bytes = QFile::exists(c.file) ? contents(c.file) : QByteArray();
        // Each refusal names the file and why, the system's reason where it has one.
        const auto said = [&] {
            return edit.unwritten().size() == 1 && edit.unwritten()[0].path == c.file &&
                   edit.unwritten()[0].reason.contains(QLatin1String(c.reason));
        };
        EXPECT_FALSE(edit.SetField(id, c.tag, QString::fromUtf8(c.value)));
        EXPECT_TRUE(said()) << edit.unwritten().value(0).reason.toStdString();
        EXPECT_FALSE(edit.SetField(c.file, c.tag, QString::fromUtf8(c.value)));
        EXPECT_TRUE(said()) << edit.unwritten().value(0).reason.toStdString();
        EXPECT_EQ(column(id, "MD_TITLE, MD_GENREID, MD_GENREDESC"), QStringLiteral("Row Title|4|Disco"));
        if (QFile::exists(c.file)) {
            EXPECT_EQ(contents(c.file), bytes);
        }
    }
    EXPECT_FALSE(edit.SetField(qint64(987654), TAG_TITLE, QStringLiteral("x")));
}

TEST_F(MetaEditTest, SetFieldByPathChangesTheFileAlone) {
    const QString file = mp3(QStringLiteral("p.mp3"), fullTags);
    const qint64 id = rowFor(file, QStringLiteral("Row Album"));
    EXPECT_TRUE(edit.SetField(file, TAG_ALBUM, QStringLiteral("Path Album")));
    EXPECT_EQ(fileTags(file).value(QStringLiteral("v2.TALB")), QStringLiteral("Path Album"));
    EXPECT_EQ(column(id, "MD_ALBUM"), QStringLiteral("Row Album"));
}

TEST_F(MetaEditTest, RenamesMatchTrimmedTextWithLetterCase) {
    struct Row {
        const char* album;
        const char* artist;
    } rows[] = {{"Abbey road", "Beatles"},
                {"  Abbey road ", "Beatles"},
                {"Abbey Road", "Beatles"},
                {"Abbey road", "Others"},
                {"Let It Be", "Beatles"}};
    struct Case {
        bool album;
        const char* from;
        const char* to;
        std::optional<QString> only;
        const char* expected; // albums|artists in row order
        bool ignoreCase = false;
    } cases[] = {
        {true, " Abbey road", "Abbey Road (Remaster) ", std::nullopt,
         "Abbey Road (Remaster)/Beatles|Abbey Road (Remaster)/Beatles|Abbey Road/Beatles|"
         "Abbey Road (Remaster)/Others|Let It Be/Beatles"},
        {true, "Abbey road", "X", QStringLiteral(" Others "),
         "Abbey road/Beatles|  Abbey road /Beatles|Abbey Road/Beatles|X/Others|Let It Be/Beatles"},
        {false, "Beatles", "The Beatles", QStringLiteral("Let It Be"),
         "Abbey road/Beatles|  Abbey road /Beatles|Abbey Road/Beatles|Abbey road/Others|Let It Be/The "
         "Beatles"},
        {false, "beatles", "Nobody", std::nullopt,
         "Abbey road/Beatles|  Abbey road /Beatles|Abbey Road/Beatles|Abbey road/Others|Let It Be/Beatles"},
        // asked to ignore letter case, every spelling of the name (and of the restriction) is renamed
        {false, "beatles", "Nobody", std::nullopt,
         "Abbey road/Nobody|  Abbey road /Nobody|Abbey Road/Nobody|Abbey road/Others|Let It Be/Nobody", true},
        {true, "ABBEY ROAD", "Help", QStringLiteral("BEATLES"),
         "Help/Beatles|Help/Beatles|Help/Beatles|Abbey road/Others|Let It Be/Beatles", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        sql(QStringLiteral("DELETE FROM FILES"));
        int n = 0;
        for (const Row& r : rows)
            rowFor(path(QStringLiteral("r%1.mp3").arg(n++)), QString::fromUtf8(r.album),
                   QString::fromUtf8(r.artist));
        const bool result =
            c.album ? edit.renameAlbum(QString::fromUtf8(c.from), QString::fromUtf8(c.to), c.only, false, c.ignoreCase)
                    : edit.renameArtist(QString::fromUtf8(c.from), QString::fromUtf8(c.to), c.only, false,
                                        c.ignoreCase);
        EXPECT_TRUE(result);
        EXPECT_EQ(sql(QStringLiteral("SELECT MD_ALBUM || '/' || MD_ARTIST FROM FILES ORDER BY ID")),
                  QString::fromUtf8(c.expected));
    }
    tn::medialib::LibraryConnection::current().close();
    EXPECT_FALSE(edit.renameAlbum(QStringLiteral("Let It Be"), QStringLiteral("Y")));
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM FILES WHERE MD_ALBUM = 'Y'")), QStringLiteral("0"));
}

// With the files: a file that cannot be written keeps its row; the others change, and the result says a file
// was not written.
TEST_F(MetaEditTest, RenameWithFilesSkipsRowsWhoseFileFails) {
    const QString a = mp3(QStringLiteral("a.mp3"), fullTags), b = mp3(QStringLiteral("b.mp3"), fullTags);
    const QString ro = mp3(QStringLiteral("ro.mp3"), fullTags), w = wav(QStringLiteral("w.wav"));
    ASSERT_TRUE(QFile::setPermissions(ro, QFile::ReadOwner));
    for (const QString& f : {a, b, ro, w})
        rowFor(f, QStringLiteral("Old Album"), QStringLiteral("Old Artist"));
    EXPECT_FALSE(edit.renameAlbum(QStringLiteral("Old Album"), QStringLiteral("Fresh"), std::nullopt, true));
    EXPECT_EQ(sql(QStringLiteral("SELECT MD_ALBUM FROM FILES ORDER BY ID")),
              QStringLiteral("Fresh|Fresh|Old Album|Old Album"));
    for (const QString& f : {a, b}) {
        const auto t = fileTags(f);
        EXPECT_EQ(t.value(QStringLiteral("v1.album")), QStringLiteral("Fresh"));
        EXPECT_EQ(t.value(QStringLiteral("v2.TALB")), QStringLiteral("Fresh"));
    }
    EXPECT_EQ(fileTags(ro).value(QStringLiteral("v2.TALB")), QStringLiteral("Old Album"));
    // Refused by the file itself: no other field of it would be written either.
    ASSERT_EQ(edit.unwritten().size(), 2);
    EXPECT_EQ(edit.unwritten()[0], (UnwrittenFile{ro, QStringLiteral("the file is marked read-only"), true}));
    EXPECT_EQ(edit.unwritten()[1], (UnwrittenFile{w, QStringLiteral("neither an MP3 nor a WMA file"), true}));
    // A value the field cannot take refuses that field alone.
    EXPECT_FALSE(edit.SetFields(a, {{TAG_GENRE, QStringLiteral("x")}}));
    ASSERT_EQ(edit.unwritten().size(), 1);
    EXPECT_EQ(edit.unwritten()[0], (UnwrittenFile{a, QStringLiteral("no genre number: x"), false}));
    // Without the files every row changes.
    EXPECT_TRUE(edit.renameAlbum(QStringLiteral("Old Album"), QStringLiteral("Fresh")));
    EXPECT_TRUE(edit.unwritten().isEmpty());
    EXPECT_EQ(sql(QStringLiteral("SELECT DISTINCT MD_ALBUM FROM FILES")), QStringLiteral("Fresh"));
    EXPECT_EQ(fileTags(ro).value(QStringLiteral("v2.TALB")), QStringLiteral("Old Album"));
}

namespace {
struct RecordingList : GenreListTarget {
    QStringList items;
    QList<int> data;
    int clears = 0;
    void clear() override {
        ++clears;
        items.clear();
        data.clear();
    }
    void addItem(const QString& text) override {
        items << text;
        data << -1;
    }
    void setItemData(int index, int value) override { data[index] = value; }
    QString joined() const {
        QStringList out;
        for (int i = 0; i < items.size(); ++i)
            out << items[i] + u'|' + QString::number(data[i]);
        return out.join(u'|');
    }
};
} // namespace

TEST_F(MetaEditTest, GenreListFollowsTheGenreTable) {
    const QString expected = sql(QStringLiteral("SELECT DESCRIPT, ID FROM ID3_GENRES ORDER BY DESCRIPT"));
    ASSERT_FALSE(expected.isEmpty());
    RecordingList list;
    list.addItem(QStringLiteral("stale"));
    edit.fillGenreList(&list);
    EXPECT_EQ(list.joined(), expected);
    edit.fillGenreList(&list, true);
    EXPECT_EQ(list.joined(), QStringLiteral("|255|") + expected);
    edit.fillGenreList(nullptr, true);

    tn::medialib::LibraryConnection::current().close();
    RecordingList untouched;
    untouched.addItem(QStringLiteral("kept"));
    edit.fillGenreList(&untouched, true);
    EXPECT_EQ(untouched.clears, 0);
    EXPECT_EQ(untouched.items, QStringList{QStringLiteral("kept")});
}

TEST(MetaEditGenres, NamesAndNumbers) {
    const struct {
        qint32 id;
        const char* name;
    } names[] = {{17, "Rock"}, {0, "Blues"}, {147, "SynthPop"}, {148, ""}, {255, ""}, {-1, ""}};
    for (const auto& c : names)
        EXPECT_EQ(clsMetaEdit::genreString(c.id), QString::fromUtf8(c.name)) << c.id;
    const struct {
        const char* name;
        qint32 id;
    } ids[] = {{"rock", 17}, {"  ROCK ", 17}, {"synthpop", 147}, {"Shoegaze", 255}, {"", 255}};
    for (const auto& c : ids)
        EXPECT_EQ(clsMetaEdit::genreID(QString::fromUtf8(c.name)), c.id) << c.name;
}

// Names as long as the file system takes (245 to 255 bytes, as a rip makes them, in several-byte letters too)
// are tag-edited like any other, also when the edit rewrites a hard-linked file in place; nothing is left
// beside them.
TEST_F(MetaEditTest, NamesUpToTheFileSystemsLimitAreEdited) {
    struct Case {
        int bytes;
        const char* kind;
        bool linked;
    } cases[] = {{245, "mp3", false}, {255, "mp3", false}, {255, "mp3", true}, {250, "wma", false},
                 {255, "wma", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + c.kind + (c.linked ? " linked" : ""));
        QDir(root).removeRecursively();
        QDir().mkpath(root);
        const QString ext = u'.' + QLatin1String(c.kind);
        const QString made = ext == u".mp3" ? mp3(QStringLiteral("short.mp3"), fullTags) : wma(QStringLiteral("short.wma"));
        QString name = QStringLiteral("Ünïcödé ");
        while (QFile::encodeName(name + ext).size() < c.bytes)
            name += QFile::encodeName(name + ext).size() + 2 <= c.bytes ? u'é' : u'x';
        name += ext;
        ASSERT_EQ(QFile::encodeName(name).size(), c.bytes);
        const QString path = root + u'/' + name;
        ASSERT_TRUE(QFile::rename(made, path));
        if (c.linked)
            ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(home.file("alias")).constData()), 0);
        const QString title = QStringLiteral("A title longer than the thirty characters of ID3v1");
        EXPECT_TRUE(WriteFileTag(path, TAG_TITLE, title));
        EXPECT_EQ(fileTags(path).value(ext == u".mp3" ? QStringLiteral("v2.TIT2") : QStringLiteral("asf.Title")), title);
        if (c.linked)
            EXPECT_EQ(contents(home.file("alias")), contents(path));
        EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden), QStringList{name});
        QFile::remove(home.file("alias"));
    }
}

// WMA edits of files whose fields other programs left where our reader does not look first: the file holds
// the edit, so the row keeps it when the file is read again; an edit that would leave the file as it was
// reaches neither file nor row.
TEST_F(MetaEditTest, WmaEditsHoldWhenTheFileIsReadAgain) {
    using namespace tn::audio::asffiles;
    const auto albumArtistOnly = [](const QString& file) {
        tn::test::python(QStringLiteral(R"(
import sys
from mutagen.asf import ASF
f = ASF(sys.argv[1])
f.tags['Author'] = ['Old Author']
f.tags['WM/AlbumArtist'] = ['Old AA']
f.save()
)"),
                         {file});
        withoutContentDescription(file);
    };
    const struct {
        const char* name;
        std::function<void(const QString&)> shape;
        ID3TAG_ID tag;
        const char* value;
        const char* columns;
        const char* row;
    } cases[] = {
        {"artist read from the album artist", albumArtistOnly, TAG_ARTIST, "New Artist", "MD_ARTIST", "New Artist"},
        {"album only in the metadata library", onlyInMetadataObjects, TAG_ALBUM, "New Album", "MD_ALBUM", "New Album"},
        {"year only in the metadata object", onlyInMetadataObjects, TAG_YEAR, "2011", "MD_YEAR", "2011"},
        // A date's row holds its year alone, as an MP3's does, so a search by year finds it by its year.
        {"a date for the year", onlyInMetadataObjects, TAG_YEAR, "2023-05", "MD_YEAR", "2023"},
        {"genre only in the metadata library", onlyInMetadataObjects, TAG_GENRE, "17", "MD_GENREID, MD_GENREDESC",
         "17|Rock"},
        {"track as text and as a number", trackAsTextAndNumber, TAG_TRACK, "5/10", "MD_TRACK", "5/10"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = wma(QStringLiteral("held%1.wma").arg(n++));
        c.shape(file);
        const qint64 id = rowFor(file);
        ASSERT_TRUE(edit.SetField(id, c.tag, QString::fromUtf8(c.value)));
        EXPECT_EQ(column(id, c.columns), QString::fromUtf8(c.row));
        tn::medialib::FileRowWriter rows(tn::medialib::LibraryConnection::current().database());
        ASSERT_EQ(rows.write(file, true), tn::medialib::FileRowWriter::Outcome::Updated);
        EXPECT_EQ(column(id, c.columns), QString::fromUtf8(c.row));
    }

    // The number 0 reads as the track 0, as other readers show it: a track edit to 0 finds it there, is
    // written without a byte changed, and the row holds it.
    const QString zero = wma(QStringLiteral("zero.wma"));
    tn::test::python(QStringLiteral(R"(
import sys
from mutagen.asf import ASF, ASFDWordAttribute
f = ASF(sys.argv[1])
f.tags['WM/TrackNumber'] = [ASFDWordAttribute(0)]
f.save()
)"),
                     {zero});
    const qint64 id = rowFor(zero);
    const QByteArray bytes = contents(zero);
    EXPECT_TRUE(edit.SetField(id, TAG_TRACK, QStringLiteral("0")));
    EXPECT_EQ(column(id, "MD_TRACK"), QStringLiteral("0"));
    EXPECT_EQ(contents(zero), bytes);
}

// A written edit brings the row's size and date up to the file: the date only when the row held the file's
// date from before the edit, so a row that was behind its file (changed by another program since the last
// refresh) is still read again by the next refresh. An edit the system refuses names its reason.
TEST_F(MetaEditTest, AWrittenEditBringsTheRowsSizeAndDateUpToTheFile) {
    const auto facts = [](const QString& file) -> QString {
        const FileFacts f = statPath(file);
        return QString::number(f.size) + u'|' + localDateText(f.modified);
    };
    const QString current = mp3(QStringLiteral("current.mp3"), fullTags);
    const QString behind = mp3(QStringLiteral("behind.mp3"), fullTags);
    const QString renamed = mp3(QStringLiteral("renamed.mp3"), fullTags);
    const qint64 one = rowFor(current), two = rowFor(behind),
                 three = rowFor(renamed, QStringLiteral("Old Album"));
    for (const qint64 id : {one, three})
        sql(QStringLiteral("UPDATE FILES SET SIZE = %1, DATETIME = '%2' WHERE ID = %3")
                .arg(facts(id == one ? current : renamed).section(u'|', 0, 0),
                     facts(id == one ? current : renamed).section(u'|', 1))
                .arg(id));
    sql(QStringLiteral("UPDATE FILES SET SIZE = 1, DATETIME = '2001-02-03 04:05:06' WHERE ID = %1").arg(two));
    // The edits land in a later second than the files were made in.
    QThread::msleep(1100);
    const QString longTitle =
        QStringLiteral("A title longer than the padding of the tag ") + QString(300, u'x');
    ASSERT_TRUE(edit.SetField(one, TAG_TITLE, longTitle));
    ASSERT_TRUE(edit.SetField(two, TAG_TITLE, longTitle));
    ASSERT_TRUE(edit.renameAlbum(QStringLiteral("Old Album"), longTitle, std::nullopt, true));
    EXPECT_EQ(column(one, "SIZE, DATETIME"), facts(current));
    EXPECT_EQ(column(two, "SIZE, DATETIME"),
              facts(behind).section(u'|', 0, 0) + QStringLiteral("|2001-02-03 04:05:06"));
    EXPECT_EQ(column(three, "SIZE, DATETIME"), facts(renamed));
    EXPECT_EQ(fileTags(current).value(QStringLiteral("v2.TIT2")), longTitle);

    // A write past the file-size limit of the process (a title that outgrows the tag's padding moves the audio)
    // fails with the system's reason; nothing changes.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const QByteArray before = contents(current);
    const QString rowBefore = column(one, "MD_TITLE, SIZE, DATETIME");
    rlimit low = old;
    low.rlim_cur = rlim_t(before.size() / 2);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    const bool written =
        edit.SetField(one, TAG_TITLE, longTitle + QStringLiteral(" and more") + QString(8000, u'y'));
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_FALSE(written);
    ASSERT_EQ(edit.unwritten().size(), 1);
    EXPECT_TRUE(edit.unwritten()[0].reason.endsWith(QString::fromLocal8Bit(std::strerror(EFBIG))))
        << edit.unwritten()[0].reason.toStdString();
    EXPECT_EQ(contents(current), before);
    EXPECT_EQ(column(one, "MD_TITLE, SIZE, DATETIME"), rowBefore);
    // A file written whose row cannot be updated (the library refuses the write) counts as written: its row
    // keeps the file's old date, so the next refresh reads the file again.
    sql(QStringLiteral(
        "CREATE TRIGGER refuse BEFORE UPDATE ON FILES BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    const QString rowKept = column(one, "MD_TITLE, SIZE, DATETIME");
    EXPECT_TRUE(edit.SetField(one, TAG_TITLE, QStringLiteral("Kept Row")));
    EXPECT_TRUE(edit.unwritten().isEmpty());
    EXPECT_EQ(fileTags(current).value(QStringLiteral("v2.TIT2")), QStringLiteral("Kept Row"));
    EXPECT_EQ(column(one, "MD_TITLE, SIZE, DATETIME"), rowKept);
    sql(QStringLiteral("DROP TRIGGER refuse"));
    // The next refusal gives its own reason, not the one of the edit before it.
    const QString notes = bytes(QStringLiteral("notes.wma"), "These are notes, not a song.\n");
    EXPECT_FALSE(edit.SetField(notes, TAG_TITLE, QStringLiteral("Notes")));
    ASSERT_EQ(edit.unwritten().size(), 1);
    EXPECT_FALSE(edit.unwritten()[0].reason.contains(QString::fromLocal8Bit(std::strerror(EFBIG))));
    EXPECT_FALSE(edit.unwritten()[0].reason.isEmpty());
}

// Another program holds the file locked and changes its artist meanwhile: a title that needs an ID3v2 tag,
// whose new tag carries every field, takes the artist the file holds once the lock is ours, not the one it
// held before.
TEST_F(MetaEditTest, AnEditReadsTheTagUnderItsLock) {
    QByteArray v1 = QByteArray("TAG") + QByteArray(125, '\0');
    v1.replace(33, 10, "Old Artist");
    v1[127] = char(255);
    const QString f = bytes(QStringLiteral("locked.mp3"), contents(mp3(QStringLiteral("plain.mp3"))) + v1);
    ASSERT_EQ(fileTags(f).value(QStringLiteral("v1.artist")), QStringLiteral("Old Artist"));
    ASSERT_FALSE(fileTags(f).contains(QStringLiteral("v2.TPE1")));
    const char* script = R"(
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.flock(fd, fcntl.LOCK_EX)
print('locked', flush=True)
time.sleep(0.7)
size = os.lseek(fd, 0, os.SEEK_END)
os.pwrite(fd, b'Their Artist'.ljust(30, b'\0'), size - 128 + 33)
os.fsync(fd)
)";
    QProcess other;
    other.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script), f});
    ASSERT_TRUE(other.waitForReadyRead(20000));
    const QString title = QStringLiteral("Snow \u2603");
    const tn::files::EditResult written = WriteFileTag(f, TAG_TITLE, title);
    EXPECT_TRUE(written) << written.reason.toStdString();
    ASSERT_TRUE(other.waitForFinished(20000));
    const auto t = fileTags(f);
    EXPECT_EQ(t.value(QStringLiteral("v2.TIT2")), title);
    EXPECT_EQ(t.value(QStringLiteral("v2.TPE1")), QStringLiteral("Their Artist"));
    EXPECT_EQ(t.value(QStringLiteral("v1.artist")), QStringLiteral("Their Artist"));
}

// Tags alone make no song: a file named .mp3 without a single MPEG audio frame is not given any, and says so.
TEST_F(MetaEditTest, AnMp3FileWithoutAudioFramesIsNotGivenTags) {
    const struct {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"empty.mp3", QByteArray()},
        {"notes.mp3", QByteArray("These are notes, not a song.\n").repeated(40)},
        {"tagonly.mp3", QByteArray("TAG") + QByteArray(125, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString f = bytes(QString::fromLatin1(c.name), c.data);
        for (const QString& title : {QStringLiteral("Plain"), QStringLiteral("Snow \u2603")}) {
            const tn::files::EditResult written = WriteFileTag(f, TAG_TITLE, title);
            EXPECT_FALSE(written);
            EXPECT_TRUE(written.reason.contains(QLatin1String("no MPEG audio frame"))) << written.reason.toStdString();
        }
        EXPECT_EQ(contents(f), c.data);
    }
}

// A read-only file of ours gets write permission only once its edit goes ahead: a refused edit leaves its mode.
TEST_F(MetaEditTest, AReadOnlyFileKeepsItsModeWhenItsEditIsRefused) {
    const QString good = mp3(QStringLiteral("ro-good.mp3"), fullTags);
    const QString damaged =
        bytes(QStringLiteral("ro-damaged.mp3"), QByteArray("ID3\3\0\0\x7f\x7f\x7f\x7f", 10) + contents(good).mid(4096));
    tn::audio::ID3_TAG_INFO tag;
    tag.title = QStringLiteral("New Title");
    for (const QString& f : {good, damaged})
        ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), 0444), 0);
    EXPECT_FALSE(tn::audio::WriteID3Tags(damaged, tag, tn::audio::TagTitle, true));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(damaged).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_TRUE(tn::audio::WriteID3Tags(good, tag, tn::audio::TagTitle, true));
    ASSERT_EQ(::stat(QFile::encodeName(good).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(fileTags(good).value(QStringLiteral("v2.TIT2")), QStringLiteral("New Title"));
}

// While another program holds the library, an edit still writes the files and names each one whose row it
// could not store, with the library's reason. The next refresh, a plain one started by a check of the folder
// dates, reads exactly those files again, also where their rows look current, and their notes go with it.
TEST_F(MetaEditTest, RowsTheLibraryDidNotStoreAreNamedAndTheNextRefreshReadsTheirFiles) {
    watch({});
    const QStringList files{mp3(QStringLiteral("held/a.mp3"), fullTags), mp3(QStringLiteral("held/b.mp3"), fullTags),
                            wma(QStringLiteral("held/c.wma"))};
    tn::db::Database& db = LibraryConnection::current().database();
    tn::medialib::RefreshHooks hooks;
    tn::medialib::RefreshRun(db, hooks).run();
    ASSERT_EQ(sql(QStringLiteral("SELECT count(*) FROM FILES")), QStringLiteral("3"));
    ASSERT_TRUE(upgradeLibrary(db).ok());
    ASSERT_TRUE(storeFolderDates(db, collectFolderDates({root})).ok());
    ASSERT_FALSE(foldersChanged(db));
    const qint64 wma = sql(QStringLiteral("SELECT ID FROM FILES WHERE FILENAME = 'c.wma'")).toLongLong();
    QThread::msleep(1100); // the edits land in a later second than the files were made in

    QProcess holder;
    holder.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sqlite3, sys\n"
                                 "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                 "c.execute('BEGIN EXCLUSIVE')\n"
                                 "print('held', flush=True)\n"
                                 "sys.stdin.read()\n"),
                  db.path()});
    ASSERT_TRUE(holder.waitForReadyRead(30000));
    EXPECT_FALSE(edit.renameArtist(QStringLiteral("Old Artist"), QStringLiteral("New Artist"), std::nullopt, true));
    EXPECT_TRUE(edit.unwritten().isEmpty());
    EXPECT_TRUE(edit.libraryError().isEmpty());
    QStringList named;
    for (const UnwrittenFile& f : edit.rowsBehind()) {
        named << f.path;
        EXPECT_EQ(f.reason, libraryHeldReason());
    }
    named.sort();
    EXPECT_EQ(named, files.mid(0, 2));
    EXPECT_TRUE(edit.SetFields(wma, {{TAG_TITLE, QStringLiteral("New Title")}, {TAG_YEAR, QStringLiteral("2024")}}))
        << (edit.unwritten().isEmpty() ? edit.libraryError() : edit.unwritten()[0].reason).toStdString();
    ASSERT_EQ(edit.rowsBehind().size(), 1);
    EXPECT_EQ(edit.rowsBehind()[0].path, files[2]);
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(30000));

    EXPECT_EQ(fileTags(files[0]).value(QStringLiteral("v2.TPE1")), QStringLiteral("New Artist"));
    EXPECT_EQ(fileTags(files[2]).value(QStringLiteral("asf.Title")), QStringLiteral("New Title"));
    EXPECT_EQ(sql(QStringLiteral("SELECT group_concat(ifnull(MD_ARTIST, '') || '/' || ifnull(MD_TITLE, ''), ',') "
                                 "FROM (SELECT * FROM FILES ORDER BY FILENAME)")),
              QStringLiteral("Old Artist/Old Title,Old Artist/Old Title,/"));
    // Rows that hold their files' facts as they are now (an edit in the second of the last refresh, of the
    // same size) would be passed over by their dates alone.
    for (const QString& f : files) {
        const FileFacts now = statPath(f);
        sql(QStringLiteral("UPDATE FILES SET SIZE = %1, DATETIME = '%2' WHERE FULLPATH = '%3'")
                .arg(now.size)
                .arg(localDateText(now.modified), f));
    }
    EXPECT_TRUE(foldersChanged(db));
    tn::medialib::RefreshRun(db, hooks).run();
    EXPECT_EQ(sql(QStringLiteral("SELECT group_concat(ifnull(MD_ARTIST, '') || '/' || ifnull(MD_TITLE, '') || '/' || "
                                 "ifnull(MD_YEAR, ''), ',') FROM (SELECT * FROM FILES ORDER BY FILENAME)")),
              QStringLiteral("New Artist/Old Title/1990,New Artist/Old Title/1990,/New Title/2024"));
    EXPECT_TRUE(rowsBehind(db.path()).isEmpty());
    EXPECT_FALSE(foldersChanged(db));
}

// The child half of the test below: edits the title of library row TN_METAEDIT_CHILD_ID to one that outgrows
// the file's tag, and is killed once the file holds it, before the row is stored.
TEST(MetaEditKilled, Child) {
    const QByteArray db = qgetenv("TN_METAEDIT_CHILD_DB");
    if (db.isEmpty())
        GTEST_SKIP() << "runs only as the child of AnEditKilledBeforeItsRowIsStoredIsReadByTheNextRefresh";
    ASSERT_TRUE(LibraryConnection::current().open(QString::fromUtf8(db)));
    tn::files::testing::setEditHook([](tn::files::testing::EditStep at, qint64) {
        if (at == tn::files::testing::EditStep::NewWritten)
            ::raise(SIGKILL);
    });
    clsMetaEdit edit;
    edit.SetFields(qgetenv("TN_METAEDIT_CHILD_ID").toLongLong(), {{TAG_TITLE, QString(3000, u'N')}});
}

// A program killed between writing a file and storing its row leaves the file noted: the engine's check of
// the folder dates (no folder changed) says a refresh is due, and the refresh reads the file into its row.
TEST_F(MetaEditTest, AnEditKilledBeforeItsRowIsStoredIsReadByTheNextRefresh) {
    watch({});
    const QString song = mp3(QStringLiteral("killed/a.mp3"), fullTags);
    tn::db::Database& db = LibraryConnection::current().database();
    tn::medialib::RefreshHooks hooks;
    tn::medialib::RefreshRun(db, hooks).run();
    ASSERT_TRUE(upgradeLibrary(db).ok());
    ASSERT_TRUE(storeFolderDates(db, collectFolderDates({root})).ok());
    ASSERT_FALSE(foldersChanged(db));
    const qint64 id = sql(QStringLiteral("SELECT ID FROM FILES WHERE FILENAME = 'a.mp3'")).toLongLong();
    ASSERT_GT(id, 0);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TN_METAEDIT_CHILD_DB"), db.path());
    env.insert(QStringLiteral("TN_METAEDIT_CHILD_ID"), QString::number(id));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=MetaEditKilled.Child")});
    ASSERT_TRUE(child.waitForFinished(120000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit)
        << "the edit was not killed: " << child.readAll().constData();

    const QString title(3000, u'N');
    EXPECT_EQ(fileTags(song).value(QStringLiteral("v2.TIT2")), title);
    EXPECT_EQ(column(id, "MD_TITLE"), QStringLiteral("Old Title"));
    EXPECT_TRUE(foldersChanged(db));
    tn::medialib::RefreshRun(db, hooks).run();
    EXPECT_EQ(column(id, "MD_TITLE"), title);
    EXPECT_TRUE(rowsBehind(db.path()).isEmpty());
    EXPECT_FALSE(foldersChanged(db));
}
