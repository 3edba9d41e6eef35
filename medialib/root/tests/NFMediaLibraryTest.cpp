// The library's root object on a temporary library: items, single fields, album art, filters, removal, and
// refreshes started through it with their events; checked against the stock sqlite3 tool.
#include "medialib/root/NFMediaLibrary.h"

#include "medialib/library/LibraryConnection.h"
#include "medialib/refresh/tests/RefreshFixture.h"
#include "platform/db/Database.h"
#include "platform/vbrt/NumberFormat.h"
#include "shared/textpath/TextPath.h"

#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tn::medialib;

namespace {

struct Library : ::testing::Test, tn::test::AudioTree {
    NFMediaLibrary lib;
    Library() { lib.setDatabase(db); }

    // Adds one FILES row and returns its id. The name is the text after the last "/". The title is
    // the name without its last extension, or the whole name when that is empty: "/music/1999" has
    // no dot, so section(u'.', 0, -2) gives "" and the title is "1999". The extra statements run
    // in the same batch before last_insert_rowid() is read, so an UPDATE there reaches the new
    // row, and with no WHERE every other row too.
    qint64 insert(const QString& fullPath, const QString& extra = {}) {
        const QString name = fullPath.section(u'/', -1);
        const QString title = name.section(u'.', 0, -2).isEmpty() ? name : name.section(u'.', 0, -2);
        return sql(QStringLiteral(
                       "INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE) VALUES ('%1', '%2', "
                       "'%3', 'MP3'); %4 SELECT last_insert_rowid();")
                       .arg(fullPath, name, title, extra))
            .toLongLong();
    }
    // Refreshes finish later and report through signals, so this spins a local event loop until
    // RefreshComplete arrives. The connection is tied to the loop object and ends with it, so each
    // call waits for exactly one completion.
    void waitForCompletion() {
        QEventLoop loop;
        QObject::connect(&lib, &NFMediaLibrary::RefreshComplete, &loop, &QEventLoop::quit);
        loop.exec();
    }
};

} // namespace

TEST_F(Library, OpeningSetsReadyFoldersAndTheFolderIndex) {
    EXPECT_TRUE(lib.Ready());
    EXPECT_EQ(lib.Database(), db);
    ASSERT_NE(lib.virtualFolders(), nullptr);
    ASSERT_NE(lib.mediaFolders(), nullptr);
    ASSERT_NE(lib.DBConnection(), nullptr);
    // Opening also makes sure the MMFINDEX index exists in the schema, which the count over
    // sqlite_master shows as "1".
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'MMFINDEX'")),
              QStringLiteral("1"));

    // A second object of the thread shares the connection; a failed open closes it for both.
    NFMediaLibrary other;
    // setDatabase was never called on other, yet it is ready, because the open connection belongs
    // to the thread rather than to one object.
    EXPECT_TRUE(other.Ready());
    // Three kinds of failure: an empty name, a file that does not exist, and tone, an existing
    // file that is not a library. Each leaves both objects not ready, with no path, no folder
    // objects and no connection.
    for (const QString& bad : {QString(), path(QStringLiteral("missing.tnd")), tone}) {
        lib.setDatabase(bad);
        EXPECT_FALSE(lib.Ready());
        EXPECT_FALSE(other.Ready());
        EXPECT_EQ(lib.Database(), QString());
        EXPECT_EQ(lib.virtualFolders(), nullptr);
        EXPECT_EQ(lib.mediaFolders(), nullptr);
        EXPECT_EQ(lib.DBConnection(), nullptr);
    }
}

TEST_F(Library, ItemFindsARowByIdPathNameOrTitle) {
    const QString file = QStringLiteral("/music/Some Band/Song One.mp3");
    const qint64 id =
        insert(file, QStringLiteral("UPDATE FILES SET SIZE = 3000000, DATETIME = '2020-01-02 03:04:05', "
                                    "BITRATE = 128000, DURATION = 201.5, FREQUENCY = 44100, "
                                    "MD_ALBUM = 'Alb', MD_ARTIST = 'Art', MD_YEAR = '1999', "
                                    "MD_TRACK = '4', MD_GENREID = 17, MD_GENREDESC = 'Rock', "
                                    "MD_TITLE = 'Tit', RATING = 4, PLAYCOUNT = 12, "
                                    "DATE_ADDED = '2021-05-06 07:08:09', LAST_REVIEW = "
                                    "'2022-01-01 00:00:00', LASTPLAY = '2023-03-03 13:14:15';"));
    // A row whose title is all digits and one named like another row's id.
    insert(QStringLiteral("/music/1999"));
    // The keys "1" and "  1 " below rely on this being the first row of a fresh FILES table.
    ASSERT_EQ(id, 1);
    // Keys are trimmed first. Digits alone are taken as an id, a full path must match exactly, and
    // a file name or title must match whole but without regard to case, so "Song" and another
    // extension miss. "99" misses because no row has that id and "1999" is not matched in part.
    const struct {
        QString key;
        bool found;
    } cases[] = {
        {QStringLiteral("1"), true},
        {QStringLiteral("  1 "), true},
        {QStringLiteral("/music/Some Band/Song One.mp3"), true},
        {QStringLiteral("  /music/Some Band/Song One.mp3  "), true},
        {QStringLiteral("song one.MP3"), true},
        {QStringLiteral("SONG ONE"), true},
        // Paths are exact on this system.
        {QStringLiteral("/MUSIC/some band/song one.mp3"), false},
        {QStringLiteral("Song One.wma"), false},
        {QStringLiteral("Song"), false},
        {QString(), false},
        {QStringLiteral("   "), false},
        // Only digits alone are an id.
        {QStringLiteral("+1"), false},
        {QStringLiteral("1e0"), false},
        {QStringLiteral("0x1"), false},
        {QStringLiteral("99"), false},
    };
    // A miss gives an empty item with ID 0 and an empty path, never a nearby row.
    for (const auto& c : cases) {
        const NF_AUDIOITEM item = lib.Item(c.key);
        EXPECT_EQ(item.Lib_.ID, c.found ? 1 : 0) << qPrintable(c.key);
        EXPECT_EQ(item.File_.Path, c.found ? file : QString()) << qPrintable(c.key);
    }
    // The id overload fills every part of the item. Most *Desc texts are compared with the same
    // text helpers called here, so only the duration text is written out.
    const NF_AUDIOITEM item = lib.Item(qint64(1));
    EXPECT_EQ(item.File_.Name, QStringLiteral("Song One.mp3"));
    EXPECT_EQ(item.File_.Title, QStringLiteral("Song One"));
    EXPECT_EQ(item.File_.Type, QStringLiteral("MP3"));
    EXPECT_EQ(item.File_.Size, 3000000);
    EXPECT_EQ(item.File_.SizeDesc, tn::textpath::SizeText(3000000, false));
    EXPECT_EQ(item.File_.DateTime, QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5)));
    EXPECT_EQ(item.Id3_.Album, QStringLiteral("Alb"));
    EXPECT_EQ(item.Id3_.Artist, QStringLiteral("Art"));
    EXPECT_EQ(item.Id3_.Year, QStringLiteral("1999"));
    EXPECT_EQ(item.Id3_.Track, QStringLiteral("4"));
    EXPECT_EQ(item.Id3_.Genre, 17);
    EXPECT_EQ(item.Id3_.GenreDesc, QStringLiteral("Rock"));
    EXPECT_EQ(item.Id3_.Title, QStringLiteral("Tit"));
    EXPECT_EQ(item.Media_.Bitrate, 128000);
    EXPECT_EQ(item.Media_.BitrateDesc, tn::textpath::FormatBitrate(128000));
    EXPECT_DOUBLE_EQ(item.Media_.Duration, 201.5);
    // 201.5 seconds is 3 minutes 21.5 seconds, shown as 22; together with 3725.4 below, the text
    // rounds to the nearest second.
    EXPECT_EQ(item.Media_.DurationDesc, QStringLiteral("00:03:22"));
    EXPECT_EQ(item.Media_.Frequency, 44100);
    EXPECT_EQ(item.Media_.FrequencyDesc, tn::textpath::FormatFrequency(44100));
    EXPECT_EQ(item.Lib_.Rating, 4);
    EXPECT_EQ(item.Lib_.PlayCount, 12);
    EXPECT_EQ(item.Lib_.DateAdded, QDateTime(QDate(2021, 5, 6), QTime(7, 8, 9)));
    EXPECT_EQ(item.Lib_.LastReview, QDateTime(QDate(2022, 1, 1), QTime(0, 0)));
    EXPECT_EQ(item.Lib_.LastPlay, QDateTime(QDate(2023, 3, 3), QTime(13, 14, 15)));
    // The rate texts follow the user's number format from one item to the next.
    tn::vb::NumberFormat comma;
    comma.decimalSeparator = u',';
    comma.groupSeparator = u'.';
    tn::vb::NumberFormat::setUser(comma);
    const NF_AUDIOITEM again = lib.Item(qint64(1));
    // The reset comes straight after the one call and before any check, so a failing check cannot
    // leave the comma format in place for later tests.
    tn::vb::NumberFormat::resetUser();
    EXPECT_EQ(again.Media_.FrequencyDesc, QStringLiteral("44,10 KHz"));
    // Once the user format is gone the next item's text matches the first again, so the format is
    // read anew for each item.
    EXPECT_EQ(lib.Item(qint64(1)).Media_.FrequencyDesc, item.Media_.FrequencyDesc);

    // Empty columns and a genre number outside a byte.
    sql(QStringLiteral(
        "UPDATE FILES SET MD_GENREID = 300, MD_TITLE = NULL, FREQUENCY = NULL, PLAYCOUNT = NULL, BITRATE = 320000, DURATION = 3725.4, "
        "LAST_REVIEW = 'garbage' WHERE ID = 1"));
    const NF_AUDIOITEM empty = lib.Item(qint64(1));
    EXPECT_EQ(empty.Id3_.Genre, 255);
    EXPECT_EQ(empty.Id3_.Title, QString());
    EXPECT_EQ(empty.Media_.Frequency, 0);
    EXPECT_EQ(empty.Media_.FrequencyDesc, tn::textpath::FormatFrequency(0));
    EXPECT_EQ(empty.Media_.BitrateDesc, tn::textpath::FormatBitrate(320000));
    // 3725.4 seconds is 1 hour, 2 minutes and 5.4 seconds, so the text shows 05.
    EXPECT_EQ(empty.Media_.DurationDesc, QStringLiteral("01:02:05"));
    EXPECT_EQ(empty.Lib_.PlayCount, 0);
    EXPECT_EQ(empty.Lib_.LastReview, tn::datetime::zeroDate());

    // A missing id still returns a whole item, with ID 0 and zeroDate() in the date fields checked
    // here.
    const NF_AUDIOITEM none = lib.Item(qint64(42));
    EXPECT_EQ(none.Lib_.ID, 0);
    EXPECT_EQ(none.File_.DateTime, tn::datetime::zeroDate());
    EXPECT_EQ(none.Lib_.LastPlay, tn::datetime::zeroDate());
}

// Statements kept by the object still answer after another object of the thread opened another file.
TEST_F(Library, LookupsFollowTheThreadsConnection) {
    insert(QStringLiteral("/a/one.mp3"));
    EXPECT_EQ(lib.Item(QStringLiteral("one.mp3")).Lib_.ID, 1);
    EXPECT_EQ(lib.LibData(1, LIB_FILENAME), QVariant(QStringLiteral("one.mp3")));
    // A second library file is made from the template and filled with the sqlite3 tool, outside
    // the library code.
    const QString second = tn::test::copyTemplate(home, QStringLiteral("second.tnd"));
    tn::test::sqliteOut(second,
                        QStringLiteral("INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE) VALUES "
                                       "('/b/two.mp3', 'two.mp3', 'two', 'MP3');"));
    // Opening it through a different object switches the thread's shared connection. lib opened
    // nothing new, yet now answers from the second file: "one.mp3" is gone and id 1 is the two.mp3
    // row.
    NFMediaLibrary other;
    other.setDatabase(second);
    EXPECT_EQ(lib.Item(QStringLiteral("one.mp3")).Lib_.ID, 0);
    EXPECT_EQ(lib.Item(qint64(1)).File_.Path, QStringLiteral("/b/two.mp3"));
    EXPECT_EQ(lib.LibData(1, LIB_FILENAME), QVariant(QStringLiteral("two.mp3")));
}

TEST_F(Library, NothingWorksOnAClosedLibrary) {
    const qint64 id = insert(path(QStringLiteral("x.mp3")));
    // The thread's connection is closed directly, without setDatabase, so lib is left with no
    // usable connection.
    LibraryConnection::current().close();
    EXPECT_EQ(lib.Item(id).Lib_.ID, 0);
    EXPECT_EQ(lib.Item(QStringLiteral("x.mp3")).Lib_.ID, 0);
    EXPECT_FALSE(lib.LibData(id, LIB_RATING).isValid());
    EXPECT_FALSE(lib.setLibData(id, LIB_RATING, 3));
    EXPECT_EQ(lib.AlbumArt(id), QString());
    EXPECT_FALSE(lib.Refresh());
    EXPECT_FALSE(lib.Add(tone));
    EXPECT_FALSE(lib.Remove(id));
    EXPECT_FALSE(lib.Remove(QStringLiteral("x.mp3")));
    EXPECT_EQ(lib.FilterID(QStringLiteral("x")), 0);
    // Every call above declined without writing: the row is still there and RATING keeps its value
    // of 0.
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*), RATING FROM FILES")), QStringLiteral("1|0"));
}

TEST_F(Library, LibDataWritesCheckedValues) {
    const qint64 id = insert(path(QStringLiteral("a.mp3")));
    const qint64 other = insert(path(QStringLiteral("b.mp3")));
    // The cases run in order against one row, and stored is the column's text after each call, so
    // a declined write shows the value left by the case before it. Ratings clamp into 0..5 and
    // drop a fraction ("2.5" gives 2). Genres outside 0..255 become 255. 5000000000 is declined as
    // a play count but kept as a file size. Dates alone get midnight, titles are trimmed, and an
    // artist with a quote and a semicolon is stored as given.
    const struct {
        LIB_FIELD field;
        QVariant value;
        bool written;
        const char* column;
        QString stored; // after the call
    } cases[] = {
        {LIB_RATING, 9, true, "RATING", "5"},
        {LIB_RATING, -2, true, "RATING", "0"},
        {LIB_RATING, QStringLiteral(" 3 "), true, "RATING", "3"},
        {LIB_RATING, QStringLiteral("2.5"), true, "RATING", "2"},
        {LIB_RATING, QStringLiteral("lots"), false, "RATING", "2"},
        {LIB_RATING, QString(), false, "RATING", "2"},
        {LIB_GENREID, 300, true, "MD_GENREID", "255"},
        {LIB_GENREID, QStringLiteral("17"), true, "MD_GENREID", "17"},
        {LIB_GENREID, -1, true, "MD_GENREID", "255"},
        {LIB_PLAYCOUNT, 7, true, "PLAYCOUNT", "7"},
        {LIB_PLAYCOUNT, -1, false, "PLAYCOUNT", "7"},
        {LIB_PLAYCOUNT, QStringLiteral("5000000000"), false, "PLAYCOUNT", "7"},
        {LIB_PLAYCOUNT, QStringLiteral("seven"), false, "PLAYCOUNT", "7"},
        {LIB_FILESIZE, QStringLiteral("6000000000"), true, "SIZE", "6000000000"},
        {LIB_DURATION, QStringLiteral("12.25"), true, "DURATION", "12.25"},
        {LIB_DURATION, QStringLiteral("nan"), false, "DURATION", "12.25"},
        {LIB_LASTPLAY, QStringLiteral("2024-02-03 04:05:06"), true, "LASTPLAY", "2024-02-03 04:05:06"},
        {LIB_LASTPLAY, QDateTime(QDate(2025, 1, 1), QTime(9, 8, 7)), true, "LASTPLAY", "2025-01-01 09:08:07"},
        {LIB_LASTPLAY, QStringLiteral("yesterday"), false, "LASTPLAY", "2025-01-01 09:08:07"},
        {LIB_DATEADDED, QStringLiteral("2019-12-31"), true, "DATE_ADDED", "2019-12-31 00:00:00"},
        {LIB_TITLE, QStringLiteral("  Spaced  "), true, "MD_TITLE", "Spaced"},
        {LIB_ARTIST, QStringLiteral("O'Brien; DROP TABLE FILES"), true, "MD_ARTIST",
         "O'Brien; DROP TABLE FILES"},
        {LIB_FILEDATETIME, QDateTime(QDate(2020, 2, 2), QTime(2, 2, 2)), true, "DATETIME",
         "2020-02-02 02:02:02"},
        {LIB_FILEPATH, path(QStringLiteral("b.mp3")), false, "FULLPATH", path(QStringLiteral("a.mp3"))},
        {LIB_FILEPATH, path(QStringLiteral("c.mp3")), true, "FULLPATH", path(QStringLiteral("c.mp3"))},
    };
    // Moving the path onto one another row already holds is declined; a path no row holds is
    // taken.
    for (const auto& c : cases) {
        // The trace names the field number and value, since several cases share a field.
        SCOPED_TRACE(qPrintable(QStringLiteral("%1 %2").arg(c.field).arg(c.value.toString())));
        EXPECT_EQ(lib.setLibData(id, c.field, c.value), c.written);
        EXPECT_EQ(
            sql(QStringLiteral("SELECT %1 FROM FILES WHERE ID = %2").arg(QLatin1String(c.column)).arg(id)),
            c.stored);
    }
    // The declined move onto b.mp3 left the other row's path as it was.
    EXPECT_EQ(sql(QStringLiteral("SELECT FULLPATH FROM FILES WHERE ID = %1").arg(other)),
              path(QStringLiteral("b.mp3")));
    // An unknown id and the field numbers 0 and 22 are declined.
    EXPECT_FALSE(lib.setLibData(999, LIB_RATING, 1));
    EXPECT_FALSE(lib.setLibData(id, LIB_FIELD(0), 1));
    EXPECT_FALSE(lib.setLibData(id, LIB_FIELD(22), 1));
}

TEST_F(Library, LibDataReadsTypedValues) {
    const qint64 id = insert(path(QStringLiteral("a.mp3")),
                             QStringLiteral("UPDATE FILES SET RATING = 4, DURATION = 7.5, FREQUENCY = NULL, "
                                            "PLAYCOUNT = 'many', LASTPLAY = '2024-02-03 04:05:06', "
                                            "LAST_REVIEW = 'garbage', MD_TITLE = NULL, MD_ALBUM = 'Alb';"));
    // Each field comes back as a QVariant of a fixed type, checked through typeId too. Integer
    // fields come back as qint64, with 0 for NULL or text such as 'many'. DURATION comes back as a
    // double. Dates come back as QDateTime, with zeroDate() for 'garbage'. Text comes back as
    // QString, empty for NULL.
    const struct {
        LIB_FIELD field;
        QVariant expected;
    } cases[] = {
        {LIB_RATING, qint64(4)},
        {LIB_DURATION, 7.5},
        {LIB_FREQUENCY, qint64(0)},
        {LIB_PLAYCOUNT, qint64(0)},
        {LIB_LASTPLAY, QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6))},
        {LIB_LASTREVIEW, tn::datetime::zeroDate()},
        {LIB_TITLE, QString()},
        {LIB_ALBUM, QStringLiteral("Alb")},
        {LIB_FILENAME, QStringLiteral("a.mp3")},
    };
    for (const auto& c : cases) {
        const QVariant v = lib.LibData(id, c.field);
        EXPECT_EQ(v, c.expected) << c.field;
        EXPECT_EQ(v.typeId(), c.expected.typeId()) << c.field;
    }
    // No row: the empty value of the field's kind.
    EXPECT_EQ(lib.LibData(999, LIB_RATING), QVariant(qint64(0)));
    EXPECT_EQ(lib.LibData(999, LIB_TITLE), QVariant(QString()));
    // Only an unknown field gives an invalid QVariant.
    EXPECT_FALSE(lib.LibData(id, LIB_FIELD(0)).isValid());
    EXPECT_FALSE(lib.LibData(id, LIB_FIELD(22)).isValid());
}

TEST_F(Library, FilterNames) {
    sql(QStringLiteral("INSERT INTO MFILTERS (DESCRIPT) VALUES ('Rock Hits'), ('Jazz');"));
    // Filter names match without regard to case but are not trimmed, so " Jazz" finds nothing and
    // gives 0; ids 1 and 2 follow the insertion order.
    EXPECT_EQ(lib.FilterID(QStringLiteral("rock hits")), 1);
    EXPECT_EQ(lib.FilterID(QStringLiteral("Jazz")), 2);
    EXPECT_EQ(lib.FilterID(QStringLiteral(" Jazz")), 0);
    EXPECT_EQ(lib.FilterDescription(2), QStringLiteral("Jazz"));
    EXPECT_EQ(lib.FilterDescription(3), QString());
    // A rename is declined when the new name, ignoring case, equals any filter's name, its own
    // included ("ROCK HITS" for filter 1), when it is blank, or when the id does not exist. An
    // accepted name is trimmed. names holds DESCRIPT for every row in id order, which sql joins
    // with "|".
    const struct {
        qint64 id;
        const char* name;
        bool renamed;
        const char* names;
    } cases[] = {
        {1, "ROCK HITS", false, "Rock Hits|Jazz"},   {1, "jazz", false, "Rock Hits|Jazz"},
        {1, "   ", false, "Rock Hits|Jazz"},         {3, "Other", false, "Rock Hits|Jazz"},
        {1, "  Best Rock ", true, "Best Rock|Jazz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lib.setFilterDescription(c.id, QString::fromUtf8(c.name)), c.renamed) << c.name;
        EXPECT_EQ(sql(QStringLiteral("SELECT DESCRIPT FROM MFILTERS ORDER BY ID")),
                  QString::fromUtf8(c.names));
    }
}

TEST_F(Library, AlbumArtBesideTheFile) {
    // Each case lists what sits beside song.mp3 and the one file AlbumArt should pick. cover beats
    // album, the AlbumArt Small name beats Large and front, cover beats folder, and case does not
    // matter. Names starting with "." are ignored and a folder named like an image is passed over.
    // A prefix is accepted before "front.jpg" but not before "cover.jpg", and .bmp or .txt files
    // give nothing.
    const struct {
        QStringList files; // a name ending in "/" is a folder
        const char* expected;
    } cases[] = {
        {{QStringLiteral("cover.png"), QStringLiteral("album.jpg")}, "cover.png"},
        {{QStringLiteral("artist.png")}, "artist.png"},
        {{QStringLiteral("front.jpg"), QStringLiteral("AlbumArt_{X}_Small.JPG"),
          QStringLiteral("AlbumArt_{X}_Large.jpg")},
         "AlbumArt_{X}_Small.JPG"},
        {{QStringLiteral("front.jpg"), QStringLiteral("albumart_{x}_large.jpg")}, "albumart_{x}_large.jpg"},
        {{QStringLiteral("Cover.JPG"), QStringLiteral("folder.jpg")}, "Cover.JPG"},
        {{QStringLiteral(".cover.jpg"), QStringLiteral(".albumart_a_small.jpg")}, ""},
        {{QStringLiteral("cover.jpg/"), QStringLiteral("folder.gif")}, "folder.gif"},
        {{QStringLiteral("zz cover.jpg"), QStringLiteral("my front.jpg")}, "my front.jpg"},
        {{QStringLiteral("cover.bmp"), QStringLiteral("notes.txt")}, ""},
    };
    // Each case gets its own folder art0, art1 and so on, so files from one case cannot be found
    // for another.
    int n = 0;
    for (const auto& c : cases) {
        const QString folder = dir(QStringLiteral("art%1").arg(n++));
        for (const QString& f : c.files) {
            if (f.endsWith(u'/'))
                QDir().mkpath(folder + u'/' + f);
            else
                tn::test::writeFile(folder + u'/' + f, "img");
        }
        const QString file = folder + QStringLiteral("/song.mp3");
        const qint64 id = insert(file);
        // An empty expected name means no art, which AlbumArt reports as an empty string.
        const QString expected = *c.expected ? folder + u'/' + QString::fromUtf8(c.expected) : QString();
        EXPECT_EQ(lib.AlbumArt(id), expected) << qPrintable(c.files.join(u','));
        // The path overload must give the same answer as the id overload.
        EXPECT_EQ(lib.AlbumArt(file), expected);
    }
    EXPECT_EQ(lib.AlbumArt(qint64(999)), QString());
}

TEST_F(Library, RemoveTakesTheRowAndItsVirtualFolderEntries) {
    const qint64 a = insert(path(QStringLiteral("a.mp3"))), b = insert(path(QStringLiteral("b.mp3")));
    const qint64 c = insert(path(QStringLiteral("c.mp3")));
    // There are two virtual folders, each holding a and one other file, so removing a must take
    // entries from both.
    sql(QStringLiteral(
            "INSERT INTO VFOLDERS (DESCRIPT) VALUES ('One'), ('Two'); INSERT INTO VFFILES (VF_ID, FL_ID, "
            "FINDEX) VALUES (1, %1, 1), (1, %2, 2), (2, %1, 1), (2, %3, 2);")
            .arg(a)
            .arg(b)
            .arg(c));
    // The cases run in order on the shrinking table. A trimmed full path removes a, and the same
    // path again finds nothing. "3" is c's id, and "B.MP3" removes b by file name without regard
    // to case. entries lists the remaining VF_ID,FL_ID pairs.
    const struct {
        QString key;
        bool removed;
        const char* files;
        const char* entries;
    } cases[] = {
        {QStringLiteral("  ") + path(QStringLiteral("a.mp3")), true, "2|3", "1,2|2,3"},
        {path(QStringLiteral("a.mp3")), false, "2|3", "1,2|2,3"},
        {QStringLiteral("3"), true, "2", "1,2"},
        {QStringLiteral("B.MP3"), true, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lib.Remove(c.key), c.removed) << qPrintable(c.key);
        EXPECT_EQ(sql(QStringLiteral("SELECT ID FROM FILES ORDER BY ID")), QString::fromUtf8(c.files));
        EXPECT_EQ(sql(QStringLiteral("SELECT VF_ID || ',' || FL_ID FROM VFFILES ORDER BY 1")),
                  QString::fromUtf8(c.entries));
    }
    // Id 0 and an empty key remove nothing.
    EXPECT_FALSE(lib.Remove(qint64(0)));
    EXPECT_FALSE(lib.Remove(QString()));
}

TEST_F(Library, AddWritesOneRowAndSaysWhatHappened) {
    const QString song = mp3(QStringLiteral("add/song.mp3"), {QStringLiteral("Added Song")});
    const QString text = bytes(QStringLiteral("add/notes.txt"), "hello");
    // Only a readable audio file gives a row; a text file, a folder and a missing path are
    // declined, so the table ends with the one song and its tag title.
    const struct {
        QString path;
        bool added;
    } cases[] = {
        {song, true},
        {text, false},
        {dir(QStringLiteral("add")), false},
        {path(QStringLiteral("add/none.mp3")), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lib.Add(c.path), c.added) << qPrintable(c.path);
    EXPECT_EQ(sql(QStringLiteral("SELECT FILENAME, MD_TITLE FROM FILES")),
              QStringLiteral("song.mp3|Added Song"));
    // A second add rewrites the row even though the file did not change.
    sql(QStringLiteral("UPDATE FILES SET MD_TITLE = 'stale'"));
    EXPECT_TRUE(lib.Add(song));
    // There is still one row, and the title was read from the file again, replacing 'stale'.
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*), MD_TITLE FROM FILES")), QStringLiteral("1|Added Song"));
}

TEST_F(Library, RefreshRaisesItsEventsInOrder) {
    for (int i = 0; i < 3; ++i)
        wav(QStringLiteral("music/%1.wav").arg(i));
    // This is the watched folder that the parameterless Refresh scans.
    ASSERT_TRUE(lib.mediaFolders()->add(path(QStringLiteral("music"))));
    QStringList events;
    QDateTime scanSeenAtEnd;
    // Events are recorded as "S" with state and text, "P", and "C" with counts, so their order can
    // be compared as one list.
    QObject::connect(&lib, &NFMediaLibrary::StatusUpdate,
                     [&](int s, const QString& d) { events << QStringLiteral("S%1%2").arg(s).arg(d); });
    // Progress can fire many times; each run of it is folded into a single "P".
    QObject::connect(&lib, &NFMediaLibrary::RefreshProgress, [&](float, qint16&) {
        if (events.isEmpty() || events.last() != QStringLiteral("P"))
            events << QStringLiteral("P");
    });
    QObject::connect(&lib, &NFMediaLibrary::RefreshComplete, [&](qint32 s, qint32 a, qint32 u, qint32 r) {
        events << QStringLiteral("C%1,%2,%3,%4").arg(s).arg(a).arg(u).arg(r);
        // itemLastScan is read inside the handler, so a set date shows the folder list was updated
        // before the signal, not after.
        scanSeenAtEnd = lib.mediaFolders()->itemLastScan(0);
    });

    // A folder that does not exist and a path that is a file are declined before any run starts.
    EXPECT_FALSE(lib.Refresh(path(QStringLiteral("missing"))));
    EXPECT_FALSE(lib.Refresh(tone));
    ASSERT_TRUE(lib.Refresh());
    // Refresh returns at once with the run still going, which is why Busy is true here and
    // completion is awaited through the event loop.
    EXPECT_TRUE(lib.Busy());
    // Busy: everything that writes declines.
    EXPECT_FALSE(lib.Refresh());
    EXPECT_FALSE(lib.Add(tone));
    EXPECT_FALSE(lib.DefragDatabase());
    waitForCompletion();
    EXPECT_FALSE(lib.Busy());
    ASSERT_FALSE(events.isEmpty());
    // The first event is a status with state 1; the last two are a status with state 0 and then
    // the completion.
    EXPECT_EQ(events.first(), QStringLiteral("S1$142"));
    EXPECT_TRUE(events.contains(QStringLiteral("P")));
    // The four counts are what the handler receives as s, a, u and r; the first run reports 3, 3,
    // 0, 0.
    EXPECT_EQ(events.mid(events.size() - 2),
              (QStringList{QStringLiteral("S0$145"), QStringLiteral("C3,3,0,0")}));
    // The folder list was read again before the host heard of the end.
    EXPECT_NE(scanSeenAtEnd, tn::datetime::zeroDate());
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM FILES")), QStringLiteral("3"));
    EXPECT_EQ(lib.Item(QStringLiteral("1.wav")).File_.Path, path(QStringLiteral("music/1.wav")));

    // One folder, forced: every row is rewritten.
    ASSERT_TRUE(lib.Refresh(path(QStringLiteral("music")), true));
    waitForCompletion();
    // Forcing the refresh moves all three files from the second count to the third.
    EXPECT_EQ(events.last(), QStringLiteral("C3,0,3,0"));
    // Once the library is idle again, defragmenting is accepted.
    EXPECT_TRUE(lib.DefragDatabase());
}

// A progress handler that sets Cancel stops the run, which still ends with state 0 and its report. Another
// connection holds the write lock until the handler ran, so the run cannot have written anything before.
TEST_F(Library, CancelFromAProgressHandlerStopsTheRun) {
    for (int i = 0; i < 20; ++i)
        wav(QStringLiteral("music/%1.wav").arg(i));
    ASSERT_TRUE(lib.mediaFolders()->add(path(QStringLiteral("music"))));
    auto other = tn::db::Database::open(db);
    ASSERT_TRUE(other.ok());
    auto lock = other->begin();
    ASSERT_TRUE(lock.ok());
    int progressCalls = 0, completions = 0, lastStatus = -1;
    // Every progress call asks to cancel, and only the first releases the other connection's
    // transaction, so the run can write only after cancel was first set.
    QObject::connect(&lib, &NFMediaLibrary::RefreshProgress, [&](float, qint16& cancel) {
        ++progressCalls;
        cancel = 1;
        if (progressCalls == 1)
            (void)lock->rollback();
    });
    QObject::connect(&lib, &NFMediaLibrary::StatusUpdate, [&](int s, const QString&) { lastStatus = s; });
    // The completion must come after the final status with state 0.
    QObject::connect(&lib, &NFMediaLibrary::RefreshComplete, [&](qint32, qint32, qint32, qint32) {
        ++completions;
        EXPECT_EQ(lastStatus, 0);
    });
    ASSERT_TRUE(lib.Refresh());
    waitForCompletion();
    EXPECT_GE(progressCalls, 1);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(lastStatus, 0);
    // Nothing was written by the cancelled run.
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM FILES")), QStringLiteral("0"));
    // A cancel asked for by nobody leaves the next run alone.
    QObject::disconnect(&lib, &NFMediaLibrary::RefreshProgress, nullptr, nullptr);
    ASSERT_TRUE(lib.Refresh());
    waitForCompletion();
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM FILES")), QStringLiteral("20"));
    // Stopping when no run is going leaves the library idle.
    lib.StopRefresh();
    EXPECT_FALSE(lib.Busy());
}

TEST_F(Library, TheTagEditorWorksOnTheOpenLibrary) {
    const QString song = mp3(QStringLiteral("t/song.mp3"), {QStringLiteral("Before")});
    ASSERT_TRUE(lib.Add(song));
    const qint64 id = lib.Item(song).Lib_.ID;
    ASSERT_GT(id, 0);
    // Id3() gives the tag editor working on the same library, and a title set through it is seen
    // by both Item and LibData.
    EXPECT_TRUE(lib.Id3()->SetField(id, TAG_TITLE, QStringLiteral("After")));
    EXPECT_EQ(lib.Item(id).Id3_.Title, QStringLiteral("After"));
    EXPECT_EQ(lib.LibData(id, LIB_TITLE), QVariant(QStringLiteral("After")));
}

TEST_F(Library, MembersCanBeReplacedAndShared) {
    wav(QStringLiteral("music/a.wav"));
    // The setters take shared pointers, and the getters hand back the raw pointer of the same
    // object.
    auto folders = std::make_shared<WatchedFolders>();
    auto virtualFolders = std::make_shared<VirtualFolders>();
    auto editor = std::make_shared<clsMetaEdit>();
    {
        NFMediaLibrary other;
        other.setMediaFolders(folders);
        other.setVirtualFolders(virtualFolders);
        other.setId3(editor);
        EXPECT_EQ(other.mediaFolders(), folders.get());
        EXPECT_EQ(other.virtualFolders(), virtualFolders.get());
        EXPECT_EQ(other.Id3(), editor.get());
        ASSERT_TRUE(folders->add(path(QStringLiteral("music"))));
        // A finished refresh reads the watched folders set on the library again.
        QEventLoop loop;
        QObject::connect(&other, &NFMediaLibrary::RefreshComplete, &loop, &QEventLoop::quit);
        ASSERT_TRUE(other.Refresh());
        loop.exec();
        EXPECT_NE(folders->itemLastScan(0), tn::datetime::zeroDate());

        // Passing null empties the members; a refresh still starts and completes after that.
        other.setMediaFolders(nullptr);
        other.setId3(nullptr);
        EXPECT_EQ(other.mediaFolders(), nullptr);
        EXPECT_EQ(other.Id3(), nullptr);
        QObject::connect(&other, &NFMediaLibrary::RefreshComplete, &loop, &QEventLoop::quit);
        ASSERT_TRUE(other.Refresh());
        loop.exec(); // without a folder list to read again
    }
    // The caller's objects outlive the library they were set on.
    virtualFolders->refresh();
    // Genre 17 reads as "Rock", the same pairing stored in the item lookup case.
    EXPECT_EQ(editor->genreString(17), QStringLiteral("Rock"));
}
