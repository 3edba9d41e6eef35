// Our readers against independent ones (mutagen and ffprobe) on a corpus that lame, mutagen, Python and sox
// write at test time; the tnaudioinfo tool is what gets compared.
#include "audio/genres/Genres.h"
#include "audio/info/MP3Info.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cmath>

using namespace tn;

namespace {

using Facts = QHash<QString, QString>;

bool haveTools() {
    for (const char* tool : {"lame", "ffprobe", "sox"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return false;
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import mutagen")});
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

QHash<QString, Facts> runTool(const QStringList& files) {
    QProcess p;
    p.start(QStringLiteral(TN_AUDIOINFO_TOOL), files);
    EXPECT_TRUE(p.waitForFinished(120000));
    QHash<QString, Facts> out;
    QString current;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = line.left(eq), value = line.mid(eq + 1);
        if (key == QLatin1String("file"))
            current = QFileInfo(value).fileName();
        else
            out[current][key] = value;
    }
    return out;
}

// Writes the corpus into dir; what mutagen and ffprobe read from it, or an empty object on failure.
QJsonObject makeCorpus(const QString& dir) {
    QProcess gen;
    gen.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TN_CORPUS_SCRIPT), dir});
    if (!gen.waitForFinished(300000) || gen.exitCode() != 0) {
        ADD_FAILURE() << gen.readAllStandardError().constData();
        return {};
    }
    return QJsonDocument::fromJson(gen.readAllStandardOutput()).object();
}

} // namespace

TEST(CrossCheck, AgreesWithMutagenAndFfprobe) {
    if (!haveTools())
        GTEST_SKIP() << "lame, sox, ffprobe or python3-mutagen missing";
    test::TempHome home;
    const QString dir = home.file("corpus");
    const QJsonObject reference = makeCorpus(dir);
    ASSERT_GE(reference.size(), 20);

    QStringList files;
    for (const QString& name : reference.keys())
        files << QDir(dir).filePath(name);
    const QHash<QString, Facts> ours = runTool(files);

    for (const QString& name : reference.keys()) {
        SCOPED_TRACE(name.toStdString());
        const Facts f = ours.value(name);
        ASSERT_EQ(f.value(QStringLiteral("Loaded")), QStringLiteral("1"));
        const QJsonObject ff = reference[name].toObject()[QStringLiteral("ffprobe")].toObject();
        const auto num = [&](const char* key) { return f.value(QString::fromLatin1(key)).toDouble(); };
        const auto ffn = [&](const char* key) { return ff[QString::fromLatin1(key)].toDouble(); };

        if (name.endsWith(QLatin1String(".wav"))) {
            EXPECT_EQ(num("Channels"), ffn("channels"));
            EXPECT_EQ(num("SampleRate"), ffn("sample_rate"));
            EXPECT_EQ(num("SampleSize"), ffn("bits_per_sample"));
            EXPECT_EQ(num("Bitrate"), ffn("bit_rate"));
            // Our length counts the headers too, a few milliseconds at most here.
            EXPECT_NEAR(num("AudioLength"), ffn("duration"), 0.01);
            EXPECT_EQ(num("FileSize"), QFileInfo(QDir(dir).filePath(name)).size());
            continue;
        }

        const QJsonObject m = reference[name].toObject()[QStringLiteral("mutagen")].toObject();
        const auto mn = [&](const char* key) { return m[QString::fromLatin1(key)].toDouble(); };
        const auto ms = [&](const char* key) { return m[QString::fromLatin1(key)].toString(); };
        EXPECT_EQ(num("Frequency"), mn("sample_rate"));
        EXPECT_EQ(num("Frequency"), ffn("sample_rate"));
        EXPECT_EQ(num("Version"), mn("version") == 2.5 ? 3 : mn("version"));
        EXPECT_EQ(num("Layer"), mn("layer"));
        EXPECT_EQ(num("ChannelMode"), mn("mode"));
        EXPECT_EQ(num("ChannelMode") == 3 ? 1 : 2, ffn("channels"));
        EXPECT_NEAR(num("Seconds"), mn("length"), 1.0);
        EXPECT_NEAR(num("Seconds"), ffn("duration"), 1.0);
        const double bitrate = num("Bitrate");
        if (num("VBR") == 0) {
            // Frame-header rates are exact; mutagen's own CBR figure may be one bit/s short.
            EXPECT_NEAR(bitrate, mn("bitrate"), 1.0);
            EXPECT_EQ(bitrate, ffn("bit_rate"));
        } else {
            // Averages from the Xing/Info counts, rounded to whole kbit/s; the others leave out encoder
            // delay.
            EXPECT_NEAR(bitrate, mn("bitrate"), 0.03 * mn("bitrate") + 500);
            EXPECT_NEAR(bitrate, ffn("bit_rate"), 0.05 * ffn("bit_rate") + 500);
        }

        EXPECT_EQ(f.value(QStringLiteral("Title")), ms("title"));
        EXPECT_EQ(f.value(QStringLiteral("Artist")), ms("artist"));
        EXPECT_EQ(f.value(QStringLiteral("Album")), ms("album"));
        EXPECT_EQ(f.value(QStringLiteral("Track")), ms("track"));
        EXPECT_EQ(f.value(QStringLiteral("Year")), ms("year"));
        EXPECT_EQ(f.value(QStringLiteral("GenreDesc")), audio::genreName(audio::genreNumber(ms("genre"))));
        EXPECT_EQ(num("Genre"), audio::genreNumber(ms("genre")));
        const QJsonObject fft = ff[QStringLiteral("tags")].toObject();
        for (const char* key : {"title", "artist", "album"}) {
            const QString theirs = fft[QString::fromLatin1(key)].toString();
            if (!theirs.isEmpty()) {
                QString k = QString::fromLatin1(key);
                k[0] = k[0].toUpper();
                EXPECT_EQ(f.value(k), theirs) << key;
            }
        }
    }
}

// Fields written by UpdateID3 read back the same through mutagen, in the ID3v2 tag where the file has one and
// in the ID3v1 tag.
TEST(CrossCheck, MutagenReadsWhatUpdateWrote) {
    if (!haveTools())
        GTEST_SKIP() << "lame, sox, ffprobe or python3-mutagen missing";
    test::TempHome home;
    const QString dir = home.file("corpus");
    ASSERT_FALSE(makeCorpus(dir).isEmpty());

    const QString script = QStringLiteral(R"(
import json, sys
from mutagen.id3 import ID3
out = {}
for path in sys.argv[1:]:
    v2 = ID3(path, load_v1=False) if open(path, "rb").read(3) == b"ID3" else None
    data = open(path, "rb").read()[-128:]
    get = lambda f: str(v2[f].text[0]) if v2 is not None and f in v2 else ""
    out[path] = {"v2": v2 is not None, "title": get("TIT2"), "artist": get("TPE1"), "album": get("TALB"),
                 "track": get("TRCK"), "year": get("TDRC")[:4], "genre": v2["TCON"].genres[0] if v2 and "TCON" in v2 else "",
                 "v1": data[:3] == b"TAG", "v1title": data[3:33].rstrip(b"\0").decode("latin-1"),
                 "v1track": data[126], "v1genre": data[127]}
print(json.dumps(out))
)");
    const QStringList names = {QStringLiteral("v24_utf16.mp3"), QStringLiteral("v23_latin1.mp3"),
                               QStringLiteral("v22_utf16.mp3"), QStringLiteral("v24_and_v1.mp3"),
                               QStringLiteral("v1_only.mp3"),   QStringLiteral("noinfo.mp3")};
    QStringList paths;
    const QString title = QStringLiteral("Новое имя — new title");
    for (const QString& name : names) {
        const QString path = QDir(dir).filePath(name);
        audio::ovMP3Info info;
        info.setMp3File(path);
        ASSERT_TRUE(info.Loaded()) << name.toStdString();
        const auto t = info.ID3Info();
        t->setTitle(title);
        t->setArtist(QStringLiteral("Someone"));
        t->setAlbum(QStringLiteral("Record"));
        t->setTrack(QStringLiteral("11"));
        t->setYear(QStringLiteral("2010"));
        t->setGenre(52);
        ASSERT_TRUE(info.UpdateID3()) << name.toStdString();
        paths << path;
    }
    QProcess check;
    check.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + paths);
    ASSERT_TRUE(check.waitForFinished(120000));
    ASSERT_EQ(check.exitCode(), 0) << check.readAllStandardError().constData();
    const QJsonObject result = QJsonDocument::fromJson(check.readAllStandardOutput()).object();
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        const QJsonObject r = result[path].toObject();
        const bool hadV2 = QFileInfo(path).fileName().startsWith(QLatin1String("v2"));
        EXPECT_EQ(r[QStringLiteral("v2")].toBool(), hadV2);
        if (hadV2) {
            EXPECT_EQ(r[QStringLiteral("title")].toString(), title);
            EXPECT_EQ(r[QStringLiteral("artist")].toString(), QStringLiteral("Someone"));
            EXPECT_EQ(r[QStringLiteral("album")].toString(), QStringLiteral("Record"));
            EXPECT_EQ(r[QStringLiteral("track")].toString(), QStringLiteral("11"));
            EXPECT_EQ(r[QStringLiteral("year")].toString(), QStringLiteral("2010"));
            EXPECT_EQ(r[QStringLiteral("genre")].toString(), QStringLiteral("Electronic"));
        }
        EXPECT_TRUE(r[QStringLiteral("v1")].toBool());
        EXPECT_EQ(r[QStringLiteral("v1title")].toString(), QStringLiteral("????? ??? ? new title"));
        EXPECT_EQ(r[QStringLiteral("v1track")].toInt(), 11);
        EXPECT_EQ(r[QStringLiteral("v1genre")].toInt(), 52);
        // Our reader agrees: the full title where an ID3v2 tag holds it, the ID3v1 form otherwise.
        const Facts facts = runTool({path}).value(QFileInfo(path).fileName());
        EXPECT_EQ(facts.value(QStringLiteral("Title")),
                  hadV2 ? title : QStringLiteral("????? ??? ? new title"));
        EXPECT_EQ(facts.value(QStringLiteral("Genre")), QStringLiteral("52"));
    }
}
