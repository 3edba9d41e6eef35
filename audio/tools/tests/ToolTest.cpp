// The facts tool as a user runs it: what it prints, and how it reports files it cannot read.
#include "audio/codectest/CodecTest.h"
#include "audio/wma/tests/AsfBytes.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tn;

namespace {

struct ToolRun {
    int exitCode = -1;
    QString out, err;
};

ToolRun runTool(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(TN_AUDIOINFO_TOOL), args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// A few 128 kbit/s MPEG 1 layer 3 frames.
QByteArray frames() {
    QByteArray d;
    for (int i = 0; i < 8; ++i)
        d += QByteArray("\xFF\xFB\x90\x64", 4) + QByteArray(413, 0);
    return d;
}

} // namespace

TEST(Tool, FilesItCannotReadAreReportedOnStderr) {
    test::TempHome home;
    const QString good = home.file("good.mp3");
    test::writeFile(good, frames());
    QDir().mkpath(home.file("folder.mp3"));
    const QString fifo = home.file("pipe.mp3");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString locked = home.file("locked.mp3");
    test::writeFile(locked, frames());
    ::chmod(QFile::encodeName(locked).constData(), 0);
    test::writeFile(home.file("notes.txt"), "text");
    // WAV and WMA files their readers cannot make out: a 64-bit RIFF form, a form without its format chunk,
    // text, an ASF header cut short.
    const QByteArray fmt = QByteArray("fmt \x10\0\0\0\1\0\1\0\x44\xac\0\0\x88\x58\1\0\2\0\x10\0", 24);
    test::writeFile(home.file("rf64.wav"), QByteArray("RF64\xff\xff\xff\xffWAVEds64", 16) + QByteArray(28, 0) + fmt +
                                               QByteArray("data\xff\xff\xff\xff", 8) + QByteArray(400, 1));
    test::writeFile(home.file("chunk.wav"), QByteArray("RIFF\x24\0\0\0WAVEjunk\x18\0\0\0", 20) + QByteArray(24, 0));
    test::writeFile(home.file("text.wav"), "These are notes, not a song.\n");
    test::writeFile(home.file("text.wma"), "These are notes, not a song.\n");
    test::writeFile(home.file("cut.wma"), QByteArray("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16) +
                                              QByteArray("\x10", 1));
    // A fmt chunk of two bytes: a format tag, and no channels, rate or sample size.
    test::writeFile(home.file("shortfmt.wav"),
                    QByteArray("RIFF\x16\x01\0\0WAVEfmt \x02\0\0\0\x01\0data\x00\x01\0\0", 30) + QByteArray(256, 1));
    // An ASF header cut inside its objects: the file ends before the header's stated end.
    {
        using namespace audio::asfbytes;
        const QByteArray whole = header(content(QStringLiteral("Title"), QStringLiteral("Artist")) +
                                            fileProps(30000000) + streamProps(2, 44100, 16000),
                                        3) +
                                 kData + QByteArray(40, 0);
        test::writeFile(home.file("cutheader.wma"), whole.left(whole.size() - 40 - 16 - 60));
    }
    // Files named .mp3 without MPEG audio: nothing at all; a tag and text holding four bytes that look like a
    // frame header, then zeros.
    test::writeFile(home.file("empty.mp3"), QByteArray());
    test::writeFile(home.file("notes.mp3"), QByteArray("ID3\4\0\0\0\0\0\x0f", 10) + "TIT2" +
                                                QByteArray("\0\0\0\5\0\0\0Note", 11) + "Liner notes \xFF\xFB\x90\x64 read" +
                                                QByteArray(3000, 0));

    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"missing.mp3", "No such file"},
        {"folder.mp3", "is a folder"},
        {"pipe.mp3", "not a regular file"},
        {"locked.mp3", "cannot be read"},
        {"notes.txt", "not an .mp3, .wma or .wav file"},
        {"rf64.wav", "not a WAV file it can read"},
        {"chunk.wav", "not a WAV file it can read"},
        {"text.wav", "not a WAV file it can read"},
        {"text.wma", "not a WMA file it can read"},
        {"cut.wma", "not a WMA file it can read"},
        {"cutheader.wma", "not a WMA file it can read"},
        {"shortfmt.wav", "not a WAV file it can read"},
        {"empty.mp3", "not an MP3 file it can read"},
        {"notes.mp3", "not an MP3 file it can read"},
    };
    for (const auto& c : cases) {
        if (QByteArray(c.name) == "locked.mp3" && ::geteuid() == 0)
            continue; // root reads it anyway
        const QString path = home.file(QString::fromLatin1(c.name));
        const ToolRun r = runTool({path});
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_TRUE(r.err.contains(path)) << c.name << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromLatin1(c.message))) << c.name << ": " << r.err.toStdString();
        EXPECT_FALSE(r.out.contains(QStringLiteral("Loaded="))) << c.name;
    }

    // The readable files of a list are still described; the status tells that one failed.
    const ToolRun mixed = runTool({good, home.file("missing.mp3")});
    EXPECT_EQ(mixed.exitCode, 1);
    EXPECT_TRUE(mixed.out.contains(QStringLiteral("file=") + good + QStringLiteral("\nLoaded=1\n")));
    EXPECT_TRUE(mixed.out.contains(QStringLiteral("Bitrate=128000")));
    const ToolRun fine = runTool({good});
    EXPECT_EQ(fine.exitCode, 0);
    EXPECT_TRUE(fine.err.isEmpty());
}

TEST(Tool, DescribesWmaFilesAsMutagenTagsThem) {
    if (!audio::codectest::haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg missing";
    test::TempHome home;
    const QString wav = home.file(QStringLiteral("t.wav"));
    test::writeFile(wav, audio::codectest::wavBytes(44100, 2, 16, audio::codectest::pcmBytes(audio::codectest::tone(44100, 2, 2.0))));
    const QString wma = home.file(QStringLiteral("t.wma"));
    bool ok = false;
    audio::codectest::run("ffmpeg", {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), wav,
                              QStringLiteral("-c:a"), QStringLiteral("wmav2"), QStringLiteral("-b:a"),
                              QStringLiteral("128k"), wma},
                   &ok);
    ASSERT_TRUE(ok);
    test::python(QStringLiteral(R"(
import sys
from mutagen.asf import ASF
f = ASF(sys.argv[1])
f.tags['Title'] = ['Ein Lied']
f.tags['Author'] = ['Jemand']
f.tags['WM/AlbumTitle'] = ['Platte']
f.tags['WM/TrackNumber'] = ['4']
f.save()
)"),
                 {wma});
    const ToolRun r = runTool({wma});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    for (const char* line : {"Loaded=1", "IsWMA=1", "Title=Ein Lied", "Artist=Jemand", "Album=Platte", "Track=4",
                             "Frequency=44100", "ChannelMode=Stereo"})
        EXPECT_TRUE(r.out.contains(QLatin1String("\n") + QLatin1String(line) + QLatin1String("\n")))
            << line << "\n" << r.out.toStdString();
}

// Names are bytes: one that is not UTF-8 (a Latin-1 name from an old disk) is read, and each name is printed
// so that it cannot make a line of its own or pass for another name: a newline, a backslash and a byte that is
// not UTF-8 come out escaped, also in a message on stderr.
TEST(Tool, ReadsAnyNameAndPrintsItOnItsOwnLine) {
    test::TempHome home;
    const QByteArray folder = QFile::encodeName(home.file(QStringLiteral("names")));
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    for (const QByteArray& name : {QByteArray("caf\xe9.mp3"), QByteArray("two\nfile=fake.mp3"), QByteArray("back\\nslash.mp3")}) {
        QFile f;
        const QByteArray path = folder + '/' + name;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << name.constData();
        ASSERT_TRUE(f.open(fd, QIODevice::WriteOnly, QFile::AutoCloseHandle));
        ASSERT_EQ(f.write(frames()), frames().size());
    }
    // The names reach the tool as the shell finds them, byte for byte; the last is missing.
    QProcess p;
    p.setWorkingDirectory(QFile::decodeName(folder));
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec \"$0\" ./*.mp3 \"$(printf './gone\\351.mp3')\""),
                                        QStringLiteral(TN_AUDIOINFO_TOOL)});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 1);
    const QString out = QString::fromUtf8(p.readAllStandardOutput()), err = QString::fromUtf8(p.readAllStandardError());
    QStringList files;
    for (const QString& line : out.split(u'\n'))
        if (line.startsWith(QLatin1String("file=")))
            files << line;
    files.sort();
    EXPECT_EQ(files.join(u'|').toStdString(),
              "file=./back\\\\nslash.mp3|file=./caf\\xe9.mp3|file=./two\\nfile=fake.mp3")
        << out.toStdString();
    EXPECT_EQ(out.count(QLatin1String("\nLoaded=1\n")), 3) << out.toStdString();
    EXPECT_EQ(err.toStdString(), "tnaudioinfo: ./gone\\xe9.mp3: No such file or directory\n");
}
