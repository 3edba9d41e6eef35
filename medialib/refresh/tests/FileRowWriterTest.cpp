// The file row writer: which files become rows, what a row holds, and when it is written again.
#include "medialib/refresh/FileRowWriter.h"

#include "medialib/refresh/tests/RefreshFixture.h"
#include "platform/files/Files.h"
#include "platform/vbrt/OleDate.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <ctime>
#include <sys/stat.h>

using tn::medialib::FileRowWriter;
using Outcome = tn::medialib::FileRowWriter::Outcome;

namespace {

// Each test builds its writers on the database of the current library connection.
tn::db::Database& library() {
    return tn::medialib::LibraryConnection::current().database();
}

// Tags and stream facts as mutagen and ffprobe read them.
QJsonObject oracle(const QString& file) {
    // The path goes to the script as sys.argv[1]. Tags EasyID3 cannot read are dropped by the bare
    // except, so a missing tag later reads as an empty string. Rate comes from the first stream
    // ffprobe lists and duration from its format section; a file ffprobe cannot parse makes
    // check_output raise.
    const QByteArray out = tn::test::python(QStringLiteral(R"(
import json, subprocess, sys
from mutagen.easyid3 import EasyID3
path = sys.argv[1]
tags = {}
try:
    t = EasyID3(path)
    for k in ("title", "artist", "album", "date", "tracknumber", "genre"):
        if k in t: tags[k] = t[k][0]
except Exception:
    pass
probe = json.loads(subprocess.check_output(["ffprobe", "-v", "error", "-show_streams", "-show_format",
                                            "-of", "json", path]))
s = probe["streams"][0]
tags["rate"] = int(s["sample_rate"])
tags["duration"] = float(probe["format"]["duration"])
print(json.dumps(tags))
)"),
                                            {file});
    // If the output is not a JSON object, fromJson gives a null document and object() is empty, so
    // every lookup reads as zero or empty and the comparisons fail instead of crashing.
    return QJsonDocument::fromJson(out).object();
}

} // namespace

// An MP3 with six tags goes in through add2Lib. Its single row is then compared column by column
// against the file's size and time, fixed values and the tags the oracle reads back.
TEST(FileRowWriter, RowHoldsTheFilesFactsAndTags) {
    tn::test::AudioTree t;
    // The tags go in through the fixture, but the row is checked against what the oracle reads
    // from the file, not against these strings.
    const QString mp3 =
        t.mp3(QStringLiteral("Album/01 Song.mp3"),
              {QStringLiteral("Yellow Submarine"), QStringLiteral("The Beatles"), QStringLiteral("Revolver"),
               QStringLiteral("1966"), QStringLiteral("7"), QStringLiteral("Rock")});
    FileRowWriter w(library());
    qint32 added = 0, updated = 0;
    // add2Lib reports through the two out-pointers; a path with no row yet counts as one added and
    // none updated.
    ASSERT_TRUE(w.add2Lib(mp3, false, &added, &updated));
    EXPECT_EQ(added, 1);
    EXPECT_EQ(updated, 0);

    const QJsonObject o = oracle(mp3);
    // The columns come back joined by '|', so the expected values below are joined the same way
    // before comparing.
    const QString row = t.sql(QStringLiteral(
        "SELECT FULLPATH, FILENAME, FILETITLE, SIZE, DATETIME, TYPE, FREQUENCY, BITRATE, MD_ALBUM, "
        "MD_ARTIST, "
        "MD_TITLE, MD_GENREID, MD_GENREDESC, MD_YEAR, MD_TRACK, RATING, PLAYCOUNT FROM FILES;"));
    // DATETIME is the file's modification time in the date-helper text. BITRATE and MD_GENREID are
    // fixed expectations for this fixture file rather than oracle values, and RATING and PLAYCOUNT
    // start at zero on a new row.
    const QStringList expected{mp3,
                               QStringLiteral("01 Song.mp3"),
                               QStringLiteral("01 Song"),
                               QString::number(QFileInfo(mp3).size()),
                               tn::vb::dateTimeText(tn::files::modifiedTime(mp3)),
                               QStringLiteral("MP3"),
                               QString::number(o[u"rate"].toInt()),
                               QStringLiteral("32000"),
                               o[u"album"].toString(),
                               o[u"artist"].toString(),
                               o[u"title"].toString(),
                               QStringLiteral("17"),
                               o[u"genre"].toString(),
                               o[u"date"].toString(),
                               o[u"tracknumber"].toString(),
                               QStringLiteral("0"),
                               QStringLiteral("0")};
    EXPECT_EQ(row, expected.join(u'|'));
    // Duration only has to agree with ffprobe's figure to within one second.
    EXPECT_NEAR(t.sql(QStringLiteral("SELECT DURATION FROM FILES;")).toDouble(), o[u"duration"].toDouble(),
                1.0);
    // The words of the file title and of the album, artist and title tags.
    EXPECT_EQ(t.sql(QStringLiteral("SELECT TNKEY || '=' || TNVAL FROM SOUNDEX ORDER BY TNKEY;")),
              QStringLiteral("Revolver=R141|Submarine=S156|Yellow=Y400"));
}

// A WMA made by ffmpeg from the fixture's tone, with three metadata tags, goes through write(),
// which returns an Outcome instead of filling counters.
TEST(FileRowWriter, WmaRowHoldsItsTags) {
    tn::test::AudioTree t;
    const QString wma = t.path(QStringLiteral("clip.wma"));
    tn::test::tool(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), t.tone,
                    QStringLiteral("-c:a"), QStringLiteral("wmav2"), QStringLiteral("-metadata"),
                    QStringLiteral("title=Clair de Lune"), QStringLiteral("-metadata"),
                    QStringLiteral("artist=Claude Debussy"), QStringLiteral("-metadata"),
                    QStringLiteral("album=Suite bergamasque"), wma});
    FileRowWriter w(library());
    ASSERT_EQ(w.write(wma, false), Outcome::Added);
    const QJsonObject o = oracle(wma);
    // FREQUENCY must equal the sample rate ffprobe reports for the file.
    EXPECT_EQ(
        t.sql(QStringLiteral("SELECT TYPE, MD_TITLE, MD_ARTIST, MD_ALBUM, FREQUENCY FROM FILES;")),
        QStringLiteral("WMA|Clair de Lune|Claude Debussy|Suite bergamasque|%1").arg(o[u"rate"].toInt()));
    // The tolerance here is half a second, tighter than the MP3 case.
    EXPECT_NEAR(t.sql(QStringLiteral("SELECT DURATION FROM FILES;")).toDouble(), o[u"duration"].toDouble(),
                0.5);
    // The file title 'clip' gives a key capitalised as 'Clip', like the tag words; 'de' and 'Lune'
    // are not among the expected keys.
    EXPECT_EQ(t.sql(QStringLiteral("SELECT TNKEY FROM SOUNDEX ORDER BY TNKEY;")),
              QStringLiteral("Bergamasque|Clair|Claude|Clip|Debussy|Suite"));
}

// Each path in the table is offered once to add2Lib. True means exactly one row, whose TYPE
// follows the extension in any case of letters, even when the reader found no stream.
TEST(FileRowWriter, WhichFilesBecomeRows) {
    tn::test::AudioTree t;
    t.wav(QStringLiteral("tone.wav"));
    t.mp3(QStringLiteral("song.Mp3"));
    t.wma(QStringLiteral("clip.wma"));
    t.bytes(QStringLiteral("noise.mp3"), QByteArray(3000, '\x55')); // no MPEG frames
    t.bytes(QStringLiteral("empty.wav"), QByteArray());
    t.bytes(QStringLiteral("song.mp"), "x");
    t.bytes(QStringLiteral("song."), "x");
    t.bytes(QStringLiteral("noext"), "x");
    t.bytes(QStringLiteral("song.mp3.txt"), "x");
    // A directory named like an MP3, so the extension alone must not be enough.
    t.dir(QStringLiteral("folder.mp3"));
    // One link to an existing WAV and one to a path that was never created.
    ASSERT_TRUE(QFile::link(t.path(QStringLiteral("tone.wav")), t.path(QStringLiteral("link.wav"))));
    ASSERT_TRUE(QFile::link(t.path(QStringLiteral("gone.wav")), t.path(QStringLiteral("dangling.wav"))));

    // row is the text the query below returns; it is empty when no row may exist for the path.
    struct Case {
        const char* path;
        bool result;
        const char* row;
    };
    // row: TYPE|FILETITLE|MD_GENREID|MD_ALBUM|MD_GENREDESC|FREQUENCY>0
    const Case cases[] = {
        {"tone.wav", true, "WAV|tone|255|||1"},
        {"song.Mp3", true, "MP3|song|255|||1"}, // the extension in any case
        {"clip.wma", true, "WMA|clip|255|||1"},
        {"noise.mp3", true, "MP3|noise|255|||0"}, // no MPEG frames: a row without stream facts
        {"empty.wav", true, "WAV|empty|255|||0"},
        {"link.wav", true, "WAV|link|255|||1"}, // a link to a file
        {"song.mp", false, ""},
        {"song.", false, ""},
        {"noext", false, ""},
        {"song.mp3.txt", false, ""},
        {"folder.mp3", false, ""}, // a folder is no file
        {"dangling.wav", false, ""},
        {"missing.mp3", false, ""},
    };
    // Rows from earlier cases stay in the database, so the query selects by FULLPATH. The counters
    // are fresh locals for every call.
    for (const Case& c : cases) {
        FileRowWriter w(library());
        qint32 added = 0, updated = 0;
        const QString path = t.path(QString::fromUtf8(c.path));
        EXPECT_EQ(w.add2Lib(path, false, &added, &updated), c.result) << c.path;
        EXPECT_EQ(added, c.result ? 1 : 0) << c.path;
        EXPECT_EQ(updated, 0);
        EXPECT_EQ(t.sql(QStringLiteral(
                            "SELECT TYPE || '|' || FILETITLE || '|' || MD_GENREID || '|' || MD_ALBUM || "
                            "'|' || MD_GENREDESC || '|' || (FREQUENCY > 0) FROM FILES WHERE FULLPATH = '%1';")
                            .arg(path)),
                  QString::fromUtf8(c.row))
            << c.path;
    }
}

// A file with a fixed modification time is added, then user columns and an old LAST_REVIEW are
// stamped on its row. Steps then change the time or force a rewrite, and each step checks the
// outcome, the review time, the date and the kept columns.
TEST(FileRowWriter, WritesAgainOnlyWhenTheDateChangesOrWhenForced) {
    tn::test::AudioTree t;
    const QString file = t.mp3(QStringLiteral("a.mp3"), {QStringLiteral("One"), {}, {}, {}, {}, {}});
    // A whole-second time, so a touch to the same second and one a second later can be told apart.
    t.touch(file, 1600000000);
    FileRowWriter w(library());
    ASSERT_EQ(w.write(file, false), Outcome::Added);
    // The user's data and a stale review time, to see what a rewrite keeps and what it sets.
    t.sql(QStringLiteral("UPDATE FILES SET RATING = 4, PLAYCOUNT = 9, LASTPLAY = '2020-01-02 03:04:05', "
                         "DATE_ADDED = '2019-01-01 00:00:00', LAST_REVIEW = '2000-01-01 00:00:00';"));
    // The columns every rewrite must leave as they were: the row's ID and the user's rating, play
    // count, last play and date added.
    const QString keep = QStringLiteral("SELECT ID, RATING, PLAYCOUNT, LASTPLAY, DATE_ADDED FROM FILES;");
    const QString before = t.sql(keep);

    struct Step {
        qint64 touch;
        bool force;
        Outcome outcome;
        bool reviewed;
    };
    // A touch of 0 leaves the file's time alone. Unforced with an unchanged date gives Unchanged,
    // forced gives Updated, and a single second of difference is enough to rewrite.
    const Step steps[] = {
        {0, false, Outcome::Unchanged, false},
        {0, true, Outcome::Updated, true},
        {1600000000, false, Outcome::Unchanged, false}, // the same second again
        {1600000001, false, Outcome::Updated, true},    // one second later
    };
    for (const Step& s : steps) {
        if (s.touch)
            t.touch(file, s.touch);
        // LAST_REVIEW is reset before every call, so the check after it sees only this call's
        // effect: a new review time on Updated and none on Unchanged.
        t.sql(QStringLiteral("UPDATE FILES SET LAST_REVIEW = '2000-01-01 00:00:00';"));
        EXPECT_EQ(w.write(file, s.force), s.outcome) << s.touch << " " << s.force;
        EXPECT_EQ(t.sql(QStringLiteral("SELECT LAST_REVIEW <> '2000-01-01 00:00:00' FROM FILES;")),
                  s.reviewed ? QStringLiteral("1") : QStringLiteral("0"));
        // After every step, whatever its outcome, DATETIME equals the text of the file's current
        // time.
        EXPECT_EQ(t.sql(QStringLiteral("SELECT DATETIME FROM FILES;")),
                  tn::vb::dateTimeText(tn::files::modifiedTime(file)));
        EXPECT_EQ(t.sql(keep), before);
    }
    // Rewrites change the one row in place and never add another.
    EXPECT_EQ(t.sql(QStringLiteral("SELECT count(*) FROM FILES;")), QStringLiteral("1"));
}

// Surrounding spaces are stripped before the lookup, so the padded path and the plain one reach
// the same row. A path that differs only in letter case names no existing file here and is
// rejected.
TEST(FileRowWriter, PathsAreTrimmedOfSpacesButOtherwiseExact) {
    tn::test::AudioTree t;
    const QString file = t.wav(QStringLiteral("Mixed Case/Song.wav"));
    FileRowWriter w(library());
    EXPECT_EQ(w.write(QStringLiteral("  ") + file + QStringLiteral("  "), false), Outcome::Added);
    EXPECT_EQ(w.write(file, false), Outcome::Unchanged);
    EXPECT_EQ(w.write(t.path(QStringLiteral("mixed case/song.wav")), false), Outcome::Rejected);
    EXPECT_EQ(t.sql(QStringLiteral("SELECT FULLPATH FROM FILES;")), file);
}

// Six tracks share album and artist. Their titles end in QChar 'a' plus i, so i = 1 gives 'Track
// Numberb' and i = 6 gives 'Track Numberg'.
TEST(FileRowWriter, WordsOfOneAlbumArePassedOnce) {
    tn::test::AudioTree t;
    QStringList files;
    for (int i = 1; i <= 6; ++i)
        files << t.mp3(QStringLiteral("album/%1.mp3").arg(i),
                       {QStringLiteral("Track Number%1").arg(QChar(u'a' + i)),
                        QStringLiteral("Queen"),
                        QStringLiteral("Innuendo"),
                        {},
                        {},
                        {}});
    FileRowWriter w(library());
    for (const QString& f : files)
        ASSERT_EQ(w.write(f, false), Outcome::Added);
    // Each distinct title once; album and artist once; no second row for a pair.
    EXPECT_EQ(t.sql(QStringLiteral("SELECT count(*) FROM SOUNDEX;")), QStringLiteral("9"));
    EXPECT_EQ(t.sql(QStringLiteral("SELECT TNKEY FROM SOUNDEX WHERE TNKEY LIKE 'Number%' ORDER BY TNKEY;")),
              QStringLiteral("Numberb|Numberc|Numberd|Numbere|Numberf|Numberg"));
}

// With SOUNDEX dropped the word inserts fail, yet write still reports Added and the row keeps its
// title. The failure is kept in lastWordError for the caller.
TEST(FileRowWriter, AFailedWordInsertKeepsTheRow) {
    tn::test::AudioTree t;
    const QString file = t.mp3(QStringLiteral("a.mp3"), {QStringLiteral("Some Title"), {}, {}, {}, {}, {}});
    t.sql(QStringLiteral("DROP TABLE SOUNDEX;"));
    FileRowWriter w(library());
    EXPECT_EQ(w.write(file, false), Outcome::Added);
    EXPECT_TRUE(w.lastWordError().isError());
    EXPECT_EQ(t.sql(QStringLiteral("SELECT MD_TITLE FROM FILES;")), QStringLiteral("Some Title"));
}

// The date text against the C library's own formatting, in zones with summer time (one of half an hour) and
// odd offsets, over every change of offset in a few years and around the edges of the text's range.
TEST(FileRowWriter, DateTextAgreesWithLocaltimeAcrossOffsetChanges) {
    // Both the value of TZ and whether it was set at all are kept, so it can be restored or unset
    // at the end. tzset() follows every change because localtime_r is not required to read TZ
    // again by itself.
    const QByteArray oldZone = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kathmandu",
                             "America/St_Johns"}) {
        qputenv("TZ", zone);
        ::tzset();
        // The reference text comes from localtime_r and strftime in the same layout. If
        // localtime_r fails, the zeroed buffer makes the expected text empty.
        const auto expected = [](qint64 secs) {
            const time_t t = time_t(secs);
            struct tm local;
            char text[32] = {};
            if (localtime_r(&t, &local))
                std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
            return QString::fromLatin1(text);
        };
        int checked = 0;
        // Steps of a little over a quarter hour, so each quarter hour is seen at different seconds.
        for (qint64 secs = 1577836800; secs < 1704067200; secs += 907, ++checked) {
            if (tn::medialib::localDateText(secs) != expected(secs)) {
                ADD_FAILURE() << zone << " " << secs << " " << qPrintable(tn::medialib::localDateText(secs))
                              << " != " << qPrintable(expected(secs));
                break;
            }
        }
        EXPECT_GT(checked, 100000);
        // Edge values: negative times, a second and a day plus a second before zero, zero itself,
        // two adjacent seconds, and a point two days short of 253402300799.
        for (qint64 secs : {qint64(-2208988800), qint64(-86401), qint64(-1), qint64(0), qint64(951868799),
                            qint64(951868800), qint64(253402300799) - 86400 * 2}) {
            EXPECT_EQ(tn::medialib::localDateText(secs), expected(secs)) << zone << " " << secs;
        }
    }
    // Restores the process's zone, or removes TZ if it was never set, then makes the C library
    // read it again.
    if (hadZone)
        qputenv("TZ", oldZone);
    else
        qunsetenv("TZ");
    ::tzset();
}

// For the same instant, localDateText and the vb date helper must give identical text in whatever
// zone the process runs.
TEST(FileRowWriter, DateTextAgreesWithTheDateHelpers) {
    for (qint64 secs : {qint64(0), qint64(951782400), qint64(1600000000), qint64(1711846800),
                        qint64(1730000000), qint64(4102444800)}) {
        EXPECT_EQ(tn::medialib::localDateText(secs),
                  tn::vb::dateTimeText(QDateTime::fromSecsSinceEpoch(secs)))
            << secs;
    }
}

TEST(FileRowWriter, KnownRowsFindEveryRowTheyHoldAsTheyGrow) {
    using tn::medialib::KnownRow;
    using tn::medialib::KnownRows;
    // Ten files per folder name; for example i = 37 gives '/music/artist 3/37.mp3'.
    const auto path = [](int i) -> QByteArray {
        return QByteArray("/music/artist ") + QByteArray::number(i / 10) + "/" + QByteArray::number(i) +
               ".mp3";
    };
    // Rows differ only in facts.size, which is set to i, so every lookup can be checked against
    // the index it was stored under.
    const auto row = [](int i) {
        KnownRow r;
        r.facts.size = i;
        return r;
    };
    // Grown from nothing, one row at a time, and reserved at once: the same rows either way.
    KnownRows grown, reserved;
    // Reserving room at once and growing one insert at a time must give the same lookups.
    reserved.reserve(1000);
    for (int i = 0; i < 1000; ++i) {
        grown.insert(path(i), row(i));
        reserved.insert(path(i), row(i));
    }
    // A path added again replaces its row.
    grown.insert(path(7), row(70000));
    ASSERT_EQ(grown.size(), 1000);
    // Both containers get the same checks; only grown holds the replaced row 7.
    for (const KnownRows* known : {&grown, &reserved}) {
        for (int i = 0; i < 1000; ++i) {
            const KnownRow* r = known->find(path(i));
            ASSERT_NE(r, nullptr) << i;
            EXPECT_EQ(r->facts.size, known == &grown && i == 7 ? 70000 : i);
        }
        // Paths it does not hold: others, prefixes, one byte more.
        for (const QByteArray& other :
             {path(1000), QByteArray("/music/artist 0/1.mp"), QByteArray(path(1) + '3'), QByteArray()})
            EXPECT_EQ(known->find(other), nullptr) << other.constData();
    }
    // A container that never reserved or inserted anything still answers null.
    EXPECT_EQ(KnownRows().find(path(0)), nullptr);
}

// A run reads a file without a row, or one whose row its own look found out of date, taking the file's facts
// as the reader opens it: the same facts a stat gives, the same refusals, and the facts of the file as it is
// when read, not as the run's look found it.
TEST(FileRowWriter, AFileIsReadWithItsFactsFromTheReadersOpen) {
    using tn::medialib::FileFacts;
    using tn::medialib::KnownRow;
    using tn::medialib::KnownRows;
    using tn::medialib::PreparedFile;
    // prepare runs on each path with an empty KnownRows, so every accepted path counts as new
    // (exists is false). Its facts must equal a plain stat, and its media facts must equal those
    // of a fresh reader.
    tn::test::AudioTree t;
    const QString song = t.mp3(QStringLiteral("one/song.mp3"), {QStringLiteral("Title"), {}, {}, {}, {}, {}});
    t.touch(song, 1600000000);
    t.mp3(QStringLiteral("two/other.MP3"));
    t.wav(QStringLiteral("two/tone.wav"));
    t.bytes(QStringLiteral("two/noise.mp3"), QByteArray(3000, '\x55'));
    t.dir(QStringLiteral("two/folder.mp3"));
    ASSERT_TRUE(QFile::link(song, t.path(QStringLiteral("two/link.mp3"))));
    ASSERT_TRUE(QFile::link(t.path(QStringLiteral("gone.mp3")), t.path(QStringLiteral("two/dangling.mp3"))));
    // A pipe that took the place of a file the walk found: refused, never waited on.
    ASSERT_EQ(mkfifo(QFile::encodeName(t.path(QStringLiteral("two/pipe.mp3"))).constData(), 0644), 0);

    struct Case {
        const char* path;
        PreparedFile::State state;
        bool read;
    };
    // One MediaReaders serves every case in order; the last case reads one/song.mp3 again after
    // the files in two.
    const Case cases[] = {
        {"one/song.mp3", PreparedFile::State::Write, true},
        {"two/other.MP3", PreparedFile::State::Write, true},
        {"two/tone.wav", PreparedFile::State::Write, true},
        {"two/noise.mp3", PreparedFile::State::Write, true}, // read, though no audio is there
        {"two/link.mp3", PreparedFile::State::Write, true},
        {"two/folder.mp3", PreparedFile::State::Rejected, false},
        {"two/dangling.mp3", PreparedFile::State::Rejected, false},
        {"two/pipe.mp3", PreparedFile::State::Rejected, false},
        {"two/missing.mp3", PreparedFile::State::Rejected, false},
        {"one/song.mp3", PreparedFile::State::Write, true}, // its folder again, after another
    };
    const KnownRows none;
    tn::medialib::MediaReaders readers;
    for (const Case& c : cases) {
        const QString path = t.path(QString::fromUtf8(c.path));
        // prepare is static and takes the known rows and readers by pointer. Rejected cases skip
        // all fact checks.
        const PreparedFile f = FileRowWriter::prepare(path, false, &none, &readers);
        EXPECT_EQ(f.state, c.state) << c.path;
        if (c.state != PreparedFile::State::Write)
            continue;
        const FileFacts stat = tn::medialib::statPath(path);
        EXPECT_EQ(f.facts.kind, FileFacts::Kind::Regular) << c.path;
        EXPECT_EQ(f.facts.size, stat.size) << c.path;
        EXPECT_EQ(f.facts.modified, stat.modified) << c.path;
        EXPECT_EQ(f.media.read, c.read) << c.path;
        EXPECT_FALSE(f.exists);
        // What the reader on its own gives for the same file.
        const tn::medialib::MediaFacts alone = tn::medialib::MediaReaders().read(f.type, path);
        EXPECT_EQ(f.media.title, alone.title) << c.path;
        EXPECT_EQ(f.media.frequency, alone.frequency) << c.path;
        EXPECT_EQ(f.media.bitrate, alone.bitrate) << c.path;
        EXPECT_EQ(f.media.duration, alone.duration) << c.path;
        EXPECT_EQ(f.media.genreId, alone.genreId) << c.path;
    }
    // Tags come through prepare as well: the title set on song.mp3 reads back.
    EXPECT_EQ(FileRowWriter::prepare(song, false, &none, &readers).media.title, QStringLiteral("Title"));

    // The run's look found the file at one size and date; it has changed since: the row gets the new ones.
    KnownRows known;
    // The known row records size 10 and time 1500000001. The file now differs, and prepare writes
    // with its present facts: the size from QFileInfo and the touched 1600000000.
    KnownRow looked;
    looked.date = tn::medialib::DateText::local(1500000000);
    looked.statted = true;
    looked.facts = {FileFacts::Kind::Regular, 10, 1500000001};
    known.insert(QFile::encodeName(song), looked);
    const PreparedFile changed = FileRowWriter::prepare(song, false, &known, &readers);
    EXPECT_EQ(changed.state, PreparedFile::State::Write);
    EXPECT_TRUE(changed.exists);
    EXPECT_EQ(changed.facts.size, QFileInfo(song).size());
    EXPECT_EQ(changed.facts.modified, 1600000000);
    // Gone since the look: nothing to write.
    known.insert(QFile::encodeName(t.path(QStringLiteral("two/missing.mp3"))), looked);
    EXPECT_EQ(FileRowWriter::prepare(t.path(QStringLiteral("two/missing.mp3")), false, &known, &readers).state,
              PreparedFile::State::Rejected);
}

// A file whose ID3v2 genre is a name outside the genre table gets that name in its row, beside the number
// 255; a table name gets the table's number and spelling.
TEST(FileRowWriter, AGenreOutsideTheTableKeepsItsName) {
    tn::test::AudioTree t;
    const struct {
        const char* genre;
        const char* row;
    } cases[] = {{"Chiptune", "255|Chiptune"}, {"eurodance", "54|Eurodance"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.genre);
        // Each genre gets its own file, so both rows exist together and the query selects by
        // FULLPATH.
        const QString mp3 = t.mp3(QStringLiteral("Album/%1.mp3").arg(QLatin1String(c.genre)));
        // The fixture's tags are replaced by a new ID3 tag holding only one TCON frame with the
        // genre text, saved as version 2.3.
        tn::test::python(QStringLiteral(R"(
import sys
from mutagen.id3 import ID3, TCON
t = ID3()
t.add(TCON(encoding=3, text=sys.argv[2]))
t.save(sys.argv[1], v2_version=3)
)"),
                         {mp3, QLatin1String(c.genre)});
        FileRowWriter w(library());
        ASSERT_TRUE(w.add2Lib(mp3, true));
        EXPECT_EQ(t.sql(QStringLiteral("SELECT MD_GENREID || '|' || MD_GENREDESC FROM FILES WHERE FULLPATH = '%1';")
                            .arg(mp3)),
                  QLatin1String(c.row));
    }
}
