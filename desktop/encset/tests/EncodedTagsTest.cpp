// The tags of a file just encoded go in through the tag edit: every field, read back by mutagen; a file that
// cannot take them says why.
#include "desktop/encset/EncodedTags.h"

#include "tests/support/TestHome.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace tn::desktop;

namespace {

// Generates a 0.3-second 440 Hz sine through ffmpeg's lavfi input, and the arguments add the codec
// and output path. Because the ASSERTs sit in a void helper, a failure returns only from the
// helper; the test goes on to the tag writes, which then fail as well.
void make(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                  QStringLiteral("sine=frequency=440:duration=0.3")} +
                                          args);
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
}

} // namespace

TEST(EncodedTags, EveryFieldGoesInAndAFileThatCannotTakeThemSaysWhy) {
    tn::test::TempHome home;
    const QString mp3 = home.file(QStringLiteral("t.mp3")), wma = home.file(QStringLiteral("t.wma"));
    make({QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), mp3});
    // One file per writer: LAME for the MP3 and the wmav2 encoder for the WMA.
    make({QStringLiteral("-c:a"), QStringLiteral("wmav2"), wma});
    TagValues t;
    // The snowman makes the title non-ASCII, so the read-back also checks that text is kept as
    // Unicode.
    t.Title = QStringLiteral("Title \u2603");
    t.Artist = QStringLiteral("Artist");
    t.Album = QStringLiteral("Album");
    t.Year = QStringLiteral("2004");
    t.Track = QStringLiteral("7");
    t.GenreID = 17;
    t.GenreText = QStringLiteral("Rock and more");
    const tn::files::EditResult mp3Written = WriteMp3Tags(mp3, t), wmaWritten = WriteWmaTags(wma, t);
    EXPECT_TRUE(mp3Written) << mp3Written.reason.toStdString();
    EXPECT_TRUE(wmaWritten) << wmaWritten.reason.toStdString();
    // mutagen reads the MP3 through its easy key names and the WMA through its raw attribute
    // names, one line per file with the six values joined by "|".
    const QByteArray read = tn::test::python(QStringLiteral(R"(
import sys, mutagen
m = mutagen.File(sys.argv[1], easy=True)
print('|'.join(m[k][0] for k in ('title', 'artist', 'album', 'date', 'tracknumber', 'genre')))
w = mutagen.File(sys.argv[2]).tags
print('|'.join(str(w[k][0]) for k in ('Title', 'Author', 'WM/AlbumTitle', 'WM/Year', 'WM/TrackNumber', 'WM/Genre')))
)"),
                                             {mp3, wma});
    // The MP3 genre reads back as the name mutagen gives the stored number, and the WMA genre
    // reads back as GenreText.
    EXPECT_EQ(QString::fromUtf8(read).trimmed().toStdString(),
              QStringLiteral("Title \u2603|Artist|Album|2004|7|Rock\nTitle \u2603|Artist|Album|2004|7|Rock and more")
                  .toStdString());

    const QString notes = home.file(QStringLiteral("notes.mp3"));
    // A text file with an .mp3 name cannot be read as an MP3, so the write is refused and a reason
    // is given.
    tn::test::writeFile(notes, QByteArray("These are notes, not a song.\n").repeated(20));
    const tn::files::EditResult refused = WriteMp3Tags(notes, t);
    EXPECT_FALSE(refused);
    EXPECT_FALSE(refused.reason.isEmpty());
    // A missing file is refused as well; its reason is not checked.
    EXPECT_FALSE(WriteWmaTags(home.file(QStringLiteral("missing.wma")), t));
}
