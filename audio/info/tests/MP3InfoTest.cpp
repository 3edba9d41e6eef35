/*
 * Tests ovMP3Info end to end on files built byte by byte in a temporary home. Each file is a
 * stream of identical MPEG frames, with hand-built ID3v2.2, 2.3 or 2.4 tags in front and an ID3v1
 * tag at the end. Each test writes a file, loads it through setMp3File, and checks HeaderInfo and
 * ID3Info. Edit tests change fields on ID3Info and write through updateID3, then check the raw
 * bytes and reload the file in a fresh object. A load must come before any edit, and the last test
 * also reads the written genre with mutagen and ffprobe through Python.
 */
#include "audio/info/MP3Info.h"
#include "audio/genres/Genres.h"
#include "audio/id3/Id3Tags.h"
#include "audio/info/MpegHeader.h"
#include "platform/files/EditedFile.h"
#include "tests/support/TestHome.h"

#include "audio/testbytes/TestBytes.h"
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tn;
using namespace tn::audio;
using namespace tn::audio::testbytes;

namespace {

// The edit as every tag edit makes it: the loaded file opened and locked, and written through that descriptor.
tn::files::EditResult updateID3(tn::audio::ovMP3Info& info) {
    // Opens the path the info object last loaded; for an unloaded object that path is empty, and
    // UpdateID3 then fails with a reason, as the genre test expects.
    tn::files::EditedFile file(info.Mp3File());
    return info.UpdateID3(file);
}

// Text frames for v2Tag; a null field writes no frame at all, while an empty string would write an
// empty one.
struct V2 {
    const char* title = nullptr;
    const char* album = nullptr;
    const char* track = nullptr;
    const char* genre = nullptr;
};

QByteArray v2Tag(const V2& v) {
    QByteArray frames;
    const auto add = [&](const char* id, const char* text) {
        if (!text)
            return;
        // Encoding byte 3, which ID3v2.4 defines as UTF-8, then the text with no terminator.
        const QByteArray body = QByteArray(1, 3) + QByteArray(text);
        // Each frame is a four-character id, a synchsafe body size, two zero flag bytes, then the
        // body.
        frames += QByteArray(id, 4) + synchsafe(body.size()) + bytes({0, 0}) + body;
    };
    add("TIT2", v.title);
    add("TALB", v.album);
    add("TRCK", v.track);
    add("TCON", v.genre);
    // Padding of 32 zero bytes, counted in the tag size below.
    frames += QByteArray(32, 0);
    // Ten-byte header: "ID3", version 4.0, no flags, and the synchsafe size of frames plus
    // padding, not counting the header itself.
    return QByteArray("ID3") + bytes({4, 0, 0}) + synchsafe(frames.size()) + frames;
}

// An ID3v2.3 tag (plain frame sizes, Latin-1 text) with a comment frame that edits must keep.
QByteArray v23Tag(const char* title) {
    // Encoding byte 0 (Latin-1), then the title.
    const QByteArray text = QByteArray(1, 0) + QByteArray(title);
    // COMM body: encoding, the language "eng", an empty description ended by its zero byte, then
    // the text the update test looks for after the edit.
    const QByteArray comment = QByteArray(1, 0) + "eng" + QByteArray(1, 0) + "keep me";
    // ID3v2.3 frame sizes are plain big-endian 32-bit numbers; the two high bytes stay zero
    // because these frames are short.
    const auto be = [](qsizetype n) { return bytes({0, 0, int(n >> 8), int(n & 255)}); };
    QByteArray frames = QByteArray("TIT2") + be(text.size()) + bytes({0, 0}) + text + QByteArray("COMM") +
                        be(comment.size()) + bytes({0, 0}) + comment + QByteArray(16, 0);
    // Major version 3 sits in byte 3, which the update test reads back to check that the version
    // survives.
    return QByteArray("ID3") + bytes({3, 0, 0}) + synchsafe(frames.size()) + frames;
}

// An ID3v2.2 tag (three-character frame ids).
QByteArray v22Tag(const char* title) {
    const QByteArray text = QByteArray(1, 0) + QByteArray(title);
    // ID3v2.2 frames have a three-byte id and a three-byte size with no flags; the titles used
    // here fit the size in its last byte.
    const QByteArray frames = QByteArray("TT2") + bytes({0, 0, int(text.size())}) + text + QByteArray(8, 0);
    return QByteArray("ID3") + bytes({2, 0, 0}) + synchsafe(frames.size()) + frames;
}

QByteArray v1Tag(const char* title, const char* album, int track, int genre) {
    // Starting from 128 zero bytes leaves unused text fields empty and byte 125 zero, which marks
    // byte 126 as an ID3v1.1 track number.
    QByteArray t(128, 0);
    // Title at offset 3 and album at 63, each 30 bytes; callers pass at most 30 characters.
    t.replace(0, 3, "TAG");
    t.replace(3, int(strlen(title)), title);
    t.replace(63, int(strlen(album)), album);
    // A track of 0 reads back as no track, as the precedence cases with track 0 and an empty
    // expected track show.
    t[126] = char(track);
    // The genre is the table number; 255 reads back as no genre.
    t[127] = char(genre);
    return t;
}

// A stream of 128 kbit/s MPEG 1 layer 3 frames (417 bytes each, padding aside).
QByteArray frames(int count) {
    // Four header bytes and 413 zero bytes make each frame 417 bytes, so every header sits exactly
    // where the previous frame ends, which FindFrameHeader requires before it accepts one.
    QByteArray d;
    for (int i = 0; i < count; ++i)
        d += bytes({0xFF, 0xFB, 0x90, 0x64}) + QByteArray(413, 0);
    return d;
}

} // namespace

// Only existing regular files whose name ends in .mp3, in any letter case, load; other extensions,
// a folder with that name, a missing file and an empty path do not.
TEST(MP3Info, LoadsOnlyExistingMp3Paths) {
    test::TempHome home;
    const QByteArray data = frames(10);
    for (const char* name : {"a.mp3", "b.MP3", "c.mp2", "d.mp3x"})
        test::writeFile(home.file(QString::fromLatin1(name)), data);
    // A folder whose name passes the extension check but which is not a file.
    QDir().mkpath(home.file("folder.mp3"));
    const struct {
        const char* name;
        bool loads;
    } cases[] = {{"a.mp3", true},        {"b.MP3", true},       {"c.mp2", false}, {"d.mp3x", false},
                 {"missing.mp3", false}, {"folder.mp3", false}, {"", false}};
    for (const auto& c : cases) {
        ovMP3Info info;
        // Before any load there is no header object, but there is always an ID3 object, so callers
        // can read empty tags.
        EXPECT_EQ(info.HeaderInfo(), nullptr);
        ASSERT_NE(info.ID3Info(), nullptr);
        // The empty case passes an empty QString rather than a path inside the temporary home.
        const QString path = *c.name ? home.file(QString::fromLatin1(c.name)) : QString();
        info.setMp3File(path);
        EXPECT_EQ(info.Loaded(), c.loads) << c.name;
        // A failed load leaves the stored path empty rather than keeping the rejected one.
        EXPECT_EQ(info.Mp3File(), c.loads ? path : QString()) << c.name;
        EXPECT_EQ(info.HeaderInfo() != nullptr, c.loads) << c.name;
        if (c.loads) {
            // The frames() stream declares 128 kbit/s, which Bitrate reports in bits per second.
            EXPECT_EQ(info.HeaderInfo()->Bitrate(), 128000) << c.name;
        }
        // The same from the file opened by the caller (a source that could not open loads nothing).
        FileSource file;
        // The result of open is not checked: for the missing, folder and empty cases the source
        // stays unopened, and setMp3File must then load nothing.
        file.open(path);
        ovMP3Info opened;
        opened.setMp3File(path, file);
        EXPECT_EQ(opened.Loaded(), c.loads) << c.name;
        // Both overloads must agree on the stored path, which is empty when nothing loaded.
        EXPECT_EQ(opened.Mp3File(), info.Mp3File()) << c.name;
        if (c.loads)
            EXPECT_EQ(opened.HeaderInfo()->Bitrate(), 128000) << c.name;
    }
}

// Reloading replaces the ID3 and header objects: objects fetched earlier keep the old file's
// values, while the new ones start empty.
TEST(MP3Info, ReloadReplacesObjectsButNotThoseHandedOut) {
    test::TempHome home;
    const QString tagged = home.file("t.mp3");
    // ID3v1 genre 17 gives a known value to compare against the empty default of 255 below.
    test::writeFile(tagged, frames(10) + v1Tag("Title", "", 0, 17));
    ovMP3Info info;
    info.setMp3File(tagged);
    const auto kept = info.ID3Info();
    const auto keptHeader = info.HeaderInfo();
    EXPECT_EQ(kept->Title(), QStringLiteral("Title"));
    info.setMp3File(home.file("missing.mp3"));
    EXPECT_FALSE(info.Loaded());
    EXPECT_EQ(info.ID3Info()->Title(), QString());
    EXPECT_EQ(info.ID3Info()->Genre(), 255);
    EXPECT_EQ(info.HeaderInfo(), nullptr);
    EXPECT_EQ(kept->Title(), QStringLiteral("Title"));
    EXPECT_EQ(keptHeader->Bitrate(), 128000);
}

// Where both tags hold a field the ID3v2 value wins; ID3v1 fills the gaps.
TEST(MP3Info, TagPrecedence) {
    // Each case gives the bytes before and after the frames and the expected title, album, track
    // and genre. ID3v1 genre 0 counts only when there is no ID3v2 tag: "v1 genre 0, v2 without
    // genre" gives 255, while "only v1 Blues" gives 0. An ID3v2 genre is matched to its table
    // number by name or in the "(n)" form. An unknown name lets the ID3v1 genre fill in, so
    // Synthwave with ID3v1 genre 9 gives 9.
    const struct {
        const char* name;
        QByteArray head, tail;
        const char* title;
        const char* album;
        const char* track;
        int genre;
    } cases[] = {
        {"v2 title wins", v2Tag({.title = "B"}), v1Tag("A", "", 0, 17), "B", "", "", 17},
        {"v1 fills title", v2Tag({.album = "C"}), v1Tag("A", "", 0, 17), "A", "C", "", 17},
        {"v2 album fills empty v1", v2Tag({.album = "C"}), v1Tag("A", "", 3, 255), "A", "C", "3", 255},
        {"v2 track", v2Tag({.track = "7"}), v1Tag("A", "", 0, 255), "A", "", "7", 255},
        {"v2 track over v1.1", v2Tag({.track = "7/9"}), v1Tag("A", "", 3, 255), "A", "", "7/9", 255},
        {"v1 genre 0 and v2 Rock", v2Tag({.genre = "Rock"}), v1Tag("", "", 0, 0), "", "", "", 17},
        {"v1 genre 0, v2 without genre", v2Tag({.title = "B"}), v1Tag("", "", 0, 0), "B", "", "", 255},
        {"v1 genre 255 stays", v2Tag({.title = "B"}), v1Tag("", "", 0, 255), "B", "", "", 255},
        {"v1 genre fills", v2Tag({.title = "B"}), v1Tag("", "", 0, 17), "B", "", "", 17},
        {"v2 unknown genre, v1 fills", v2Tag({.genre = "Synthwave"}), v1Tag("", "", 0, 9), "", "", "", 9},
        {"v2 genre number", v2Tag({.genre = "(31)"}), QByteArray(), "", "", "", 31},
        {"v2 other spelling", v2Tag({.genre = "Psychedelic"}), v1Tag("", "", 0, 0), "", "", "", 67},
        {"v2 A Cappella", v2Tag({.genre = "A Cappella"}), QByteArray(), "", "", "", 123},
        {"only v1 Blues", QByteArray(), v1Tag("A", "", 0, 0), "A", "", "", 0},
        {"no tags", QByteArray(), QByteArray(), "", "", "", 255},
        {"v1 cut at 30", v2Tag({.title = "A title much longer than thirty characters"}),
         v1Tag("A title much longer than thirt", "", 0, 255), "A title much longer than thirty characters",
         "", "", 255},
    };
    test::TempHome home;
    for (const auto& c : cases) {
        const QString path = home.file(QStringLiteral("p.mp3"));
        // The same path is overwritten in every round and read by a fresh ovMP3Info, so nothing
        // carries over between cases.
        test::writeFile(path, c.head + frames(20) + c.tail);
        ovMP3Info info;
        info.setMp3File(path);
        ASSERT_TRUE(info.Loaded()) << c.name;
        const auto t = info.ID3Info();
        EXPECT_EQ(t->Title(), QString::fromLatin1(c.title)) << c.name;
        EXPECT_EQ(t->Album(), QString::fromLatin1(c.album)) << c.name;
        EXPECT_EQ(t->Track(), QString::fromLatin1(c.track)) << c.name;
        EXPECT_EQ(t->Genre(), c.genre) << c.name;
        // Tags before or after the audio must not hide the frames from the header search.
        EXPECT_EQ(info.HeaderInfo()->Bitrate(), 128000) << c.name;
    }
}

// Every starting layout gets the same edit; then the raw bytes, the ID3v1 tag and a reload in a
// new object are checked.
TEST(MP3Info, UpdateWritesTheTagItReadsBack) {
    test::TempHome home;
    const struct {
        const char* name;
        QByteArray head, tail;
    } files[] = {
        {"no tag", QByteArray(), QByteArray()},
        {"ID3v1 only", QByteArray(), v1Tag("Old", "Old", 2, 3)},
        {"ID3v2.4 and ID3v1", v2Tag({.title = "Old", .album = "Old", .genre = "Jazz"}),
         v1Tag("Old", "Old", 2, 8)},
        {"ID3v2.4 only", v2Tag({.title = "Old"}), QByteArray()},
        {"ID3v2.3 with a comment", v23Tag("Old"), v1Tag("Old", "", 0, 0)},
        {"ID3v2.2", v22Tag("Old"), QByteArray()},
    };
    for (const auto& f : files) {
        const QString path = home.file(QStringLiteral("u.mp3"));
        // Kept in a variable so the written file can be searched for the unchanged audio bytes.
        const QByteArray audio = frames(30);
        test::writeFile(path, f.head + audio + f.tail);
        ovMP3Info info;
        info.setMp3File(path);
        ASSERT_TRUE(info.Loaded()) << f.name;
        const auto t = info.ID3Info();
        // Cyrillic, a dash and an emoji, over 30 characters: ID3v1 cannot hold this title, so it
        // is stored only in ID3v2.
        t->setTitle(QStringLiteral("Ключ — a title longer than thirty characters 🎵"));
        t->setArtist(QStringLiteral("Artist"));
        // An emptied album must read back empty, so the old "Old" may survive in neither tag,
        // since ID3v1 fills the gaps ID3v2 leaves.
        t->setAlbum(QString());
        t->setTrack(QStringLiteral("5"));
        t->setYear(QStringLiteral("2001"));
        t->setGenre(17);
        ASSERT_TRUE(updateID3(info)) << f.name;

        const QByteArray data = test::readFile(path);
        EXPECT_TRUE(data.contains(audio)) << f.name; // the audio is untouched
        // Only the ID3v2.3 case carries a comment frame, and the rewrite must keep that frame
        // along with the version byte.
        if (f.head.contains("COMM")) {
            EXPECT_TRUE(data.contains("keep me")) << f.name;
            EXPECT_EQ(data[3], 3) << f.name; // still ID3v2.3
        }
        ID3_TAG_INFO v1;
        ASSERT_TRUE(ReadID3v1Tag(path, v1)) << f.name;
        EXPECT_EQ(v1.track, QStringLiteral("5")) << f.name;
        EXPECT_EQ(v1.genre, QStringLiteral("Rock")) << f.name;
        // The last byte of the file is the ID3v1 genre, 17 as set.
        EXPECT_EQ(uchar(data[data.size() - 1]), 17) << f.name;

        // Every tag keeps its version; a file without one gets one for the title ID3v1 cannot hold, and the
        // ID3v1 title stays empty rather than filled with question marks.
        ASSERT_TRUE(data.startsWith("ID3")) << f.name;
        // Byte 3 is the ID3v2 major version: 4 for a newly added tag, otherwise the version the
        // file already had, including 2 and 3.
        EXPECT_EQ(data[3], f.head.isEmpty() ? 4 : f.head[3]) << f.name;
        EXPECT_EQ(v1.title, QString()) << f.name;

        ovMP3Info again;
        again.setMp3File(path);
        const auto r = again.ID3Info();
        // The long title comes back whole from the ID3v2 tag, since the ID3v1 title is left empty.
        EXPECT_EQ(r->Title(), t->Title()) << f.name;
        EXPECT_EQ(r->Artist(), QStringLiteral("Artist")) << f.name;
        EXPECT_EQ(r->Album(), QString()) << f.name;
        EXPECT_EQ(r->Track(), QStringLiteral("5")) << f.name;
        EXPECT_EQ(r->Year(), QStringLiteral("2001")) << f.name;
        EXPECT_EQ(r->Genre(), 17) << f.name;
        EXPECT_EQ(again.HeaderInfo()->Bitrate(), 128000) << f.name;
    }
}

// Covers a genre number that is written to ID3v1 as 255, and two ways a write can fail with a
// reason.
TEST(MP3Info, UpdateGenreOutsideTheTableAndFailures) {
    test::TempHome home;
    const QString path = home.file("g.mp3");
    test::writeFile(path, frames(5));
    ovMP3Info info;
    // Before any load the edit fails with a reason instead of writing.
    const tn::files::EditResult unloaded = updateID3(info);
    EXPECT_FALSE(unloaded);
    EXPECT_TRUE(unloaded.reason.contains(QStringLiteral("no MP3 file loaded"))) << unloaded.reason.toStdString();
    info.setMp3File(path);
    info.ID3Info()->setGenre(200);
    ASSERT_TRUE(updateID3(info));
    QByteArray data = test::readFile(path);
    // Genre 200 comes out as 255 in the last byte, the ID3v1 genre.
    EXPECT_EQ(uchar(data[data.size() - 1]), 255);

    // A file that can no longer be written (its folder is read-only and the file gone) reports failure.
    const QString dir = home.file("ro");
    QDir().mkpath(dir);
    const QString inner = dir + QStringLiteral("/x.mp3");
    test::writeFile(inner, v2Tag({.title = "T"}) + frames(5));
    ovMP3Info v2;
    v2.setMp3File(inner);
    ASSERT_TRUE(v2.Loaded());
    // Removing the file after the load leaves the object holding a path that no longer exists.
    QFile::remove(inner);
    const tn::files::EditResult gone = updateID3(v2);
    EXPECT_FALSE(gone);
    EXPECT_TRUE(gone.reason.contains(QStringLiteral("No such file"))) << gone.reason.toStdString();
    // Skipped as root, because root can write into a folder even when its mode is read-only.
    if (::geteuid() != 0) {
        // The file is written back so that only the folder's mode can make the edit fail.
        test::writeFile(inner, v2Tag({.title = "T"}) + frames(5));
        ::chmod(QFile::encodeName(dir).constData(), 0500);
        // A changed title gives the edit something to write.
        v2.ID3Info()->setTitle(QStringLiteral("New"));
        EXPECT_FALSE(updateID3(v2)); // the ID3v2 write goes through a new file in the folder
        ::chmod(QFile::encodeName(dir).constData(), 0700);
    }
}

// Genre number to name and name to number: 148 has no name, a name lookup ignores case and
// trailing spaces, and a name not in the table gives 255.
TEST(MP3Info, GenreLookups) {
    ovMP3Info info;
    EXPECT_EQ(info.GenreDesc(148), QString());
    EXPECT_EQ(info.GenreDesc(17), QStringLiteral("Rock"));
    EXPECT_EQ(info.GenreIndex(QStringLiteral("rock ")), 17);
    EXPECT_EQ(info.GenreIndex(QStringLiteral("Alternative Rock")), 255);
}

namespace {

// An ID3v2.4 tag with frames a tag edit of one field must leave as they are.
QByteArray richTag() {
    QByteArray frames;
    const auto add = [&](const char* id, const QByteArray& body) {
        frames += QByteArray(id, 4) + synchsafe(body.size()) + bytes({0, 0}) + body;
    };
    // Each text body starts with encoding byte 3.
    add("TIT2", QByteArray("\3Old title"));
    add("TPE1", QByteArray("\3Old artist"));
    add("TCON", QByteArray("\3Chillwave"));
    // The literal is split because a digit right after \3 would be taken into the octal escape and
    // change the encoding byte; the track below is split for the same reason.
    add("TDRC", QByteArray("\3" "2001-05-03"));
    add("TRCK", QByteArray("\3" "4/12"));
    // The explicit length of 16 is needed because the zero byte ending the empty description would
    // otherwise end the array there.
    add("COMM", QByteArray("\3eng\0tag comment", 16));
    // Picture body: encoding 0, a MIME type, picture type 3 and an empty description, followed by
    // bytes that are not a real PNG, which an edit must copy unchanged.
    add("APIC", QByteArray("\0image/png\0\3\0", 14) + QByteArray("\x89PNG fake picture bytes"));
    // A frame id the reader does not know, to show that edits keep unknown frames.
    add("XWHY", QByteArray("unknown frame body"));
    frames += QByteArray(64, 0);
    return QByteArray("ID3") + bytes({4, 0, 0}) + synchsafe(frames.size()) + frames;
}

QByteArray v1WithComment() {
    // The ID3v1 companion of richTag, with every text field filled so the byte comparison catches
    // any field an edit overwrites: artist at 33, year at 93, comment at 97.
    QByteArray t = v1Tag("Old title", "Old album", 4, 17);
    t.replace(33, 10, "Old artist");
    t.replace(93, 4, "2001");
    t.replace(97, 14, "the v1 comment");
    return t;
}

} // namespace

// Each case edits one field, then checks that the other ID3v1 bytes and the text of every other
// ID3v2 frame survive.
TEST(MP3Info, AnEditChangesOnlyTheEditedFields) {
    const struct {
        const char* name;
        QByteArray head;
        void (*edit)(ovID3InfoClass&);
        const char* gone;       // bytes the edit replaces
        const char* added;      // bytes it writes
        int v1From, v1To;       // the ID3v1 bytes it changes
    } cases[] = {
        {"title", richTag(), [](ovID3InfoClass& t) { t.setTitle(QStringLiteral("New title")); }, "Old title",
         "New title", 3, 33},
        {"genre", richTag(), [](ovID3InfoClass& t) { t.setGenre(8); }, "Chillwave", "Jazz", 127, 128},
        {"year", richTag(), [](ovID3InfoClass& t) { t.setYear(QStringLiteral("1999")); }, "2001-05-03", "1999", 93,
         97},
        {"nothing", richTag(), [](ovID3InfoClass&) {}, nullptr, nullptr, 0, 0},
        {"title, ID3v1 only", QByteArray(), [](ovID3InfoClass& t) { t.setTitle(QStringLiteral("New title")); },
         nullptr, nullptr, 3, 33},
    };
    test::TempHome home;
    for (const auto& c : cases) {
        const QString path = home.file(QStringLiteral("edit.mp3"));
        const QByteArray oldV1 = v1WithComment();
        test::writeFile(path, c.head + frames(20) + oldV1);
        ovMP3Info info;
        info.setMp3File(path);
        ASSERT_TRUE(info.Loaded()) << c.name;
        c.edit(*info.ID3Info());
        ASSERT_TRUE(updateID3(info)) << c.name;

        const QByteArray data = test::readFile(path);
        const QByteArray newV1 = data.right(128);
        // The ranges are half-open: the title's bytes 3 to 32, the year's four bytes from 93, the
        // genre byte 127; the "nothing" case uses 0, 0, so every byte must match.
        for (int i = 0; i < 128; ++i) {
            if (i < c.v1From || i >= c.v1To)
                EXPECT_EQ(newV1[i], oldV1[i]) << c.name << " ID3v1 byte " << i;
        }
        // The ID3v1-only case has no ID3v2 frames to compare.
        if (c.head.isEmpty())
            continue;
        for (const char* kept : {"Old title", "Old artist", "Chillwave", "2001-05-03", "4/12", "tag comment",
                                 "fake picture bytes", "XWHY", "unknown frame body"}) {
            // The replaced value is the only one allowed to disappear.
            if (!c.gone || QByteArray(kept) != c.gone)
                EXPECT_TRUE(data.contains(kept)) << c.name << " lost " << kept;
        }
        if (c.gone) {
            // The last 128 bytes are left out: only the part before the ID3v1 tag must no longer
            // hold the old value.
            EXPECT_FALSE(data.left(data.size() - 128).contains(c.gone)) << c.name;
            EXPECT_TRUE(data.contains(c.added)) << c.name;
        }
    }
}

// A file with tags but no frame header still loads; the header object then reports which tags
// exist, with zero bitrate and length, even for 500 bytes of 'x'.
TEST(MP3Info, TagsWithoutAudioAreStillReported) {
    test::TempHome home;
    const struct {
        const char* name;
        QByteArray data;
        bool v1, v2;
    } cases[] = {
        {"both tags", v2Tag({.title = "T"}) + v1Tag("T", "", 1, 0), true, true},
        {"ID3v2 only", v2Tag({.title = "T"}), false, true},
        {"ID3v1 only", v1Tag("T", "", 1, 0), true, false},
        {"neither", QByteArray(500, 'x'), false, false},
    };
    for (const auto& c : cases) {
        const QString path = home.file(QStringLiteral("tags.mp3"));
        test::writeFile(path, c.data);
        ovMP3Info info;
        info.setMp3File(path);
        ASSERT_TRUE(info.Loaded()) << c.name;
        const auto h = info.HeaderInfo();
        EXPECT_EQ(h->ID3V1(), c.v1) << c.name;
        EXPECT_EQ(h->ID3V2(), c.v2) << c.name;
        EXPECT_EQ(h->Bitrate(), 0) << c.name;
        EXPECT_EQ(h->Seconds(), 0) << c.name;
        // The title comes from whichever tag exists.
        EXPECT_EQ(info.ID3Info()->Title(), c.v1 || c.v2 ? QStringLiteral("T") : QString()) << c.name;
    }
}

// A file of 4 GiB (4 << 30 bytes) that is zeros after its head must be searched in under 16 MiB of
// reads, whether or not a header is found.
TEST(MP3Info, HugeSparseFilesAreReadQuickly) {
    test::TempHome home;
    const struct {
        const char* name;
        QByteArray head;
        int kbits;
    } cases[] = {
        {"nothing but zeros", QByteArray(), 0},
        {"a tag, then zeros", v2Tag({.title = "T"}), 0},
        {"frames, then zeros", frames(3), 128},
    };
    for (const auto& c : cases) {
        const QString path = home.file(QStringLiteral("sparse.mp3"));
        ASSERT_TRUE(writeSparseFile(path, c.head, qint64(4) << 30));
        FileSource file(path);
        // CountingSource wraps the file so the test can see how many bytes the header search read.
        CountingSource counting(file);
        MP3_HEADER_INFO record;
        // Only the case with frames finds a header; its first frame is confirmed by the second
        // header, 417 bytes further on.
        EXPECT_EQ(ReadMpegHeader(counting, record), c.kbits > 0) << c.name;
        EXPECT_LT(counting.read, 16 * 1024 * 1024) << c.name;
        ovMP3Info info;
        info.setMp3File(path);
        ASSERT_TRUE(info.Loaded()) << c.name;
        EXPECT_EQ(info.HeaderInfo()->Bitrate(), c.kbits * 1000) << c.name;
        // Each 4 GiB file is removed before the next case writes another.
        QFile::remove(path);
    }
}

// A genre name outside the table is written as the tag's genre text and read back as that name, number 255:
// by our reader, by mutagen and by ffprobe; in a file without an ID3v2 tag (which gets one, as the ID3v1
// byte cannot hold it), and in ID3v2.3 and ID3v2.4 tags. A table name stays the table's number and name.
TEST(MP3Info, AGenreOutsideTheTableReadsBackAsItsName) {
    test::TempHome home;
    const struct {
        const char* name;
        QByteArray tag;
        const char* genre;
        int number;
    } cases[] = {
        {"no tag", {}, "Chiptune", 255},
        {"ID3v2.3", v23Tag("T"), "Chiptune", 255},
        {"ID3v2.4", v2Tag({.title = "T", .genre = "Rock"}), "Chiptune", 255},
        {"ID3v2.4, a table name", v2Tag({.title = "T", .genre = "Chiptune"}), "Eurodance", 54},
    };
    // The last case starts with the genre Chiptune in the tag and sets Eurodance, which must keep
    // its table number, 54.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = home.file("genre.mp3");
        test::writeFile(path, c.tag + frames(20));
        ovMP3Info info;
        info.setMp3File(path);
        ASSERT_TRUE(info.Loaded());
        info.ID3Info()->setGenreText(QString::fromLatin1(c.genre));
        // setGenreText sets the number immediately, so it is checked before anything is written.
        EXPECT_EQ(info.ID3Info()->Genre(), c.number);
        const tn::files::EditResult written = updateID3(info);
        ASSERT_TRUE(written) << written.reason.toStdString();

        ovMP3Info again;
        again.setMp3File(path);
        EXPECT_EQ(again.ID3Info()->GenreText(), QLatin1String(c.genre));
        EXPECT_EQ(again.ID3Info()->Genre(), c.number);
        // Python reads the TCON frame with mutagen, ignoring ID3v1, and the genre tag with
        // ffprobe, then prints both joined by "|".
        const QByteArray read = test::python(QStringLiteral(R"(
import json, subprocess, sys
from mutagen.id3 import ID3
probe = json.loads(subprocess.check_output(["ffprobe", "-v", "quiet", "-show_entries", "format_tags=genre",
                                            "-of", "json", sys.argv[1]]))
print(ID3(sys.argv[1], load_v1=False)["TCON"].genres[0] + "|" + probe["format"]["tags"]["genre"])
)"),
                                             {path});
        // trimmed drops the newline that print adds.
        EXPECT_EQ(read.trimmed(), QByteArray(c.genre) + "|" + c.genre);
    }
}
