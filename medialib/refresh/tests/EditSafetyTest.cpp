// Tag edits of real files beside an unkind neighbour, killed part way, on file systems without birth times,
// and two at once; judged by outside readers (mutagen, ffprobe), by every name of the file, and by what is
// left in the music folder and the private data folder after the next refresh.
#include "audio/id3/Id3Tags.h"
#include "audio/codecerror/AudioError.h"
#include "audio/mp3enc/LameEncoder.h"
#include "medialib/refresh/RefreshRun.h"
#include "platform/files/EditedFile.h"
#include "platform/files/Files.h"
#include "platform/files/Journals.h"
#include "platform/files/NewFile.h"

#include "medialib/refresh/tests/RefreshFixture.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace tn;

namespace {

struct Quiet : medialib::RefreshHooks {};

void refreshAll() {
    Quiet hooks;
    medialib::RefreshRun run(medialib::LibraryConnection::current().database(), hooks);
    run.run();
}

// The title as mutagen reads it, after ffprobe has read the stream and ffmpeg decoded all of it without an
// error; "?" otherwise.
QByteArray outsideTitle(const QString& path) {
    return test::python(QStringLiteral("import sys, subprocess\n"
                                       "from mutagen.easyid3 import EasyID3\n"
                                       "subprocess.check_call(['ffprobe', '-v', 'error', sys.argv[1]])\n"
                                       "r = subprocess.run(['ffmpeg', '-v', 'error', '-i', sys.argv[1], '-f', 'null', '-'],"
                                       " capture_output=True)\n"
                                       "ok = r.returncode == 0 and not r.stderr.strip()\n"
                                       "print(EasyID3(sys.argv[1])['title'][0] if ok else '?')\n"),
                        {path})
        .trimmed();
}

QByteArray outsideField(const QString& path, const char* field) {
    return test::python(QStringLiteral("import sys\nfrom mutagen.easyid3 import EasyID3\n"
                                       "print(EasyID3(sys.argv[1])[sys.argv[2]][0])\n"),
                        {path, QLatin1String(field)})
        .trimmed();
}

bool sameBytes(const QString& a, const QString& b) {
    QProcess cmp;
    cmp.start(QStringLiteral("cmp"), {QStringLiteral("-s"), a, b});
    return cmp.waitForFinished(60000) && cmp.exitStatus() == QProcess::NormalExit && cmp.exitCode() == 0;
}

int shell(const QString& script, const QStringList& args = {}) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), script, QStringLiteral("sh")} + args);
    EXPECT_TRUE(p.waitForFinished(120000));
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Every name below a folder, hidden ones too, relative to it, in order.
QStringList listing(const QString& dir) {
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next().mid(dir.size() + 1);
    out.sort();
    return out;
}

// The largest file in the data folder, in bytes.
qint64 largestIn(const QString& dir) {
    qint64 largest = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        largest = std::max(largest, QFileInfo(it.next()).size());
    return largest;
}

// A song of a few megabytes with a small ID3v2 tag: an edit of a long title outgrows its padding and moves
// the audio.
// With `tone`, another tone (another song of the same length and size).
QString makeSong(test::AudioTree& t, const QString& name, const QString& title = QStringLiteral("Old Title"),
                 int tone = 300) {
    const QString wav = t.work + (tone == 300 ? QStringLiteral("/long.wav") : QStringLiteral("/long%1.wav").arg(tone)),
                  mp3 = t.work + u'/' + name;
    if (!QFileInfo::exists(wav))
        test::tool(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                           QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                                           QStringLiteral("16"), wav, QStringLiteral("synth"),
                                           QStringLiteral("150"), QStringLiteral("sine"), QString::number(tone)});
    test::tool(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("160"),
                                        QStringLiteral("--tt"), title, QStringLiteral("--ta"),
                                        QStringLiteral("Old Artist"), QStringLiteral("--add-id3v2"), wav, mp3});
    return mp3;
}

bool editTitle(const QString& path, const QString& title) {
    audio::ID3_TAG_INFO tag;
    tag.title = title;
    return bool(audio::WriteID3Tags(path, tag, audio::TagTitle, false));
}

// A process that edits the title (by default to one that outgrows the tag's padding) and is killed at `step`
// once that many bytes are done.
void editKilledAt(const QString& path, files::testing::EditStep step, qint64 bytes,
                  const QString& title = QString(3000, u'N')) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        files::testing::setEditHook([step, bytes](files::testing::EditStep at, qint64 done) {
            if (at == step && done >= bytes)
                ::raise(SIGKILL);
        });
        editTitle(path, title);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the edit was not killed";
}

} // namespace

// In a shared group-writable folder without the sticky bit, a member of the group keeps swapping our song's
// name with a link of theirs to a private file of ours while we edit the song: only the song is ever written,
// with our content, and nothing the group can read appears.
TEST(EditSafety, ANeighbourSwappingTheSongWithALinkGetsOnlyOurSong) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user is played through setpriv by the superuser";
    test::AudioTree t;
    const QString song = makeSong(t, QStringLiteral("song.mp3"));
    // Outside the home folder, which the programs keep to themselves (0700): the neighbour can reach this one.
    QTemporaryDir top;
    ASSERT_EQ(::chmod(QFile::encodeName(top.path()).constData(), 0755), 0);
    const QString priv = top.path() + QStringLiteral("/private"), shared = top.path() + QStringLiteral("/shared");
    ASSERT_TRUE(QDir().mkpath(priv) && QDir().mkpath(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(priv).constData(), 0700), 0);
    ASSERT_EQ(::chown(QFile::encodeName(shared).constData(), 0, 4242), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 02775), 0);
    const QString secret = priv + QStringLiteral("/secret.mp3"), ours = shared + QStringLiteral("/song.mp3");
    ASSERT_TRUE(QFile::copy(song, secret));
    ASSERT_TRUE(QFile::copy(song, ours));
    ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(ours).constData(), 0644), 0);
    const QString secretCopy = t.work + QStringLiteral("/secret.copy");
    ASSERT_TRUE(QFile::copy(secret, secretCopy));

    QProcess neighbour;
    neighbour.start(QStringLiteral("setpriv"),
                    {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=4242"), QStringLiteral("--clear-groups"),
                     QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                     QStringLiteral("cd \"$1\" || exit 9; while [ ! -e stop ]; do ln -sfn \"$2\" .l; "
                                    "mv -fT song.mp3 .k && mv -fT .l song.mp3 && mv -fT .k song.mp3; done"),
                     QStringLiteral("sh"), shared, secret});
    ASSERT_TRUE(neighbour.waitForStarted());
    int written = 0;
    // Well past the 60 edits a run needs, so the rare unlucky turn of a careless editor shows.
    for (int i = 0; i < 300; ++i) {
        if (editTitle(ours, QStringLiteral("Edit %1 %2").arg(i).arg(QString(i % 3 ? 10 : 400, u'x'))))
            ++written;
    }
    test::writeFile(shared + QStringLiteral("/stop"), "");
    ASSERT_TRUE(neighbour.waitForFinished(30000));
    EXPECT_EQ(neighbour.exitCode(), 0) << neighbour.readAllStandardError().constData();
    QFile::remove(shared + QStringLiteral("/stop"));

    EXPECT_GT(written, 0);
    EXPECT_TRUE(sameBytes(secret, secretCopy)) << "our private file was written";
    EXPECT_EQ(QFileInfo(secret).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    // The song is ours and holds one of our edits, whole.
    EXPECT_FALSE(QFileInfo(ours).isSymLink());
    EXPECT_TRUE(outsideTitle(ours).startsWith("Edit ")) << outsideTitle(ours).constData();
    // Nothing else of ours is in the shared folder: no copy of the private file, no working file.
    for (const QString& name : listing(shared)) {
        const QString path = shared + u'/' + name;
        const QFileInfo fi(path);
        if (fi.isSymLink())
            continue; // the neighbour's own
        EXPECT_EQ(name, QStringLiteral("song.mp3"));
        EXPECT_FALSE(sameBytes(path, secretCopy)) << name.toStdString();
    }
}

// A tag edit of a hard-linked song that outgrows the tag's padding, killed while the audio moves; then its
// folder is renamed, snapshotted with hard links, opened to all, or its disk mounted again with another
// device number, before the next refresh. After that refresh every name reads wholly old, and the next edit
// works; the journal goes with the song found whole at the name it was edited by, and otherwise waits for it.
TEST(EditSafety, AKilledTagEditIsSettledByTheNextRefreshWhateverBefellTheFolder) {
    test::AudioTree t;
    const QString original = makeSong(t, QStringLiteral("original.mp3"));
    const QString music = t.dir(QStringLiteral("music"));
    t.watch(QStringLiteral("music"));
    const struct {
        const char* what;
        QString script; // run with the music folder as $1
        QStringList names; // the song's names afterwards, below the music folder
        bool atItsName = true; // the song is still at the name it was edited by
    } cases[] = {
        {"nothing", QString(), {QStringLiteral("album/song.mp3"), QStringLiteral("album/b.mp3")}},
        {"the album folder renamed",
         QStringLiteral("mv \"$1/album\" \"$1/renamed\""),
         {QStringLiteral("renamed/song.mp3"), QStringLiteral("renamed/b.mp3")},
         false},
        {"a hard-link snapshot of the folder",
         QStringLiteral("cp -al \"$1/album\" \"$1/snapshot\""),
         {QStringLiteral("album/song.mp3"), QStringLiteral("snapshot/song.mp3"),
          QStringLiteral("snapshot/b.mp3")}},
        {"the folder made readable by all",
         QStringLiteral("chmod -R go+r \"$1\""),
         {QStringLiteral("album/song.mp3"), QStringLiteral("album/b.mp3")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(music).removeRecursively();
        t.dir(QStringLiteral("music/album"));
        const QString song = music + QStringLiteral("/album/song.mp3");
        ASSERT_TRUE(QFile::copy(original, song));
        ASSERT_EQ(::link(QFile::encodeName(song).constData(), QFile::encodeName(music + QStringLiteral("/album/b.mp3")).constData()), 0);
        editKilledAt(song, files::testing::EditStep::WritingNew, 1 << 20);
        if (!c.script.isEmpty())
            ASSERT_EQ(shell(c.script, {music}), 0);
        refreshAll();
        for (const QString& name : c.names) {
            EXPECT_TRUE(sameBytes(music + u'/' + name, original)) << name.toStdString();
        }
        EXPECT_EQ(outsideTitle(music + u'/' + c.names[0]), QByteArray("Old Title"));
        EXPECT_EQ(listing(t.home.file(QStringLiteral("data/journals"))).size(), c.atItsName ? 0 : 1);
        // The user's word, told where the song was put back.
        for (const files::KeptJournal& k : files::settleJournals()) {
            EXPECT_TRUE(k.why.contains(QStringLiteral("put back"))) << k.why.toStdString();
            EXPECT_TRUE(files::removeJournal(k.journal));
        }
        // The next edit is written, and every name shows it.
        ASSERT_TRUE(editTitle(music + u'/' + c.names.last(), QStringLiteral("New Title")));
        for (const QString& name : c.names)
            EXPECT_EQ(outsideTitle(music + u'/' + name), QByteArray("New Title")) << name.toStdString();
    }
}

namespace {

// Another program's change in place: the title `was` in the ID3v2 tag (UTF-16, as lame writes it) becomes
// `now` (of its length).
void patchTitle(const QString& path, const QString& was, const QString& now) {
    const auto utf16 = [](const QString& s) {
        return QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
    };
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const qsizetype at = f.readAll().indexOf(utf16(was));
    ASSERT_GE(at, 0);
    ASSERT_TRUE(f.seek(at));
    ASSERT_EQ(f.write(utf16(now)), now.size() * 2);
}

void retitleWithMutagen(const QString& path, const QString& title) {
    test::python(QStringLiteral("import sys\nfrom mutagen.easyid3 import EasyID3\n"
                                "t = EasyID3(sys.argv[1])\nt['title'] = sys.argv[2]\nt.save()\n"),
                 {path, title});
}

// The file's modification time, to the nanosecond.
struct timespec modifiedAt(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_mtim;
}

// The song's bytes, but random wherever the song's are not zero from offset 10 on (past the tag's header):
// a file of its size that shares with it only zeros where the edit wrote.
void sharingOnlyZeros(const QString& song, const QString& path) {
    QByteArray bytes = test::readFile(song);
    quint32 seed = 12345;
    for (qsizetype i = 10; i < bytes.size(); ++i) {
        seed = seed * 1103515245 + 12345;
        const char random = char((seed >> 16) % 255 + 1); // never zero
        if (bytes[i] != 0)
            bytes[i] = random == bytes[i] ? char(random ^ 0x80) : random;
    }
    test::writeFile(path, bytes);
}

} // namespace

// A tag edit of song.mp3 killed once its journal is on disk; then a refresh meets another file that is not
// the song, or the song itself changed by another program where the edit was to write. Nothing of any such
// file is written, refresh after refresh: each keeps its bytes, its times and what another program wrote, and
// the journal stays for the song. Only the song itself, which carries the journal's mark, is named and
// refused (Clean up puts its old bytes back on the user's word); every other file is no business of the
// journal's and is edited as any other.
TEST(EditSafety, AJournalWritesOnlyIntoAVersionOfItsFile) {
    test::AudioTree t;
    const QString original = makeSong(t, QStringLiteral("original.mp3"));
    const QString song = t.path(QStringLiteral("music/album/song.mp3"));
    const struct {
        const char* what;
        files::testing::EditStep killedAt;
        QString file;    // the file the refresh meets, below the tree
        std::function<void(const QString& file)> make;
        QByteArray title; // its title as mutagen reads it after ("": not an MP3 to read)
        const char* named; // refused and named as holding pieces of neither its old nor its new bytes
                           // ("neither"), or as another file ("another file's contents"); none: unnamed
    } cases[] = {
        {"the same track in another album, retitled to one of the same length",
         files::testing::EditStep::WritingNew, QStringLiteral("other/album/song.mp3"),
         [&](const QString& f) {
             ASSERT_TRUE(QFile::copy(original, f));
             patchTitle(f, QStringLiteral("Old Title"), QStringLiteral("Oth Title"));
         },
         "Oth Title", nullptr},
        {"a copy made before the edit, retitled by one letter by another tagger",
         files::testing::EditStep::WritingNew, QStringLiteral("other/backup/song.mp3"),
         [&](const QString& f) {
             ASSERT_TRUE(QFile::copy(original, f));
             retitleWithMutagen(f, QStringLiteral("Old Titlf"));
         },
         "Old Titlf", nullptr},
        {"a duplicate given its own year by our editor", files::testing::EditStep::WritingNew,
         QStringLiteral("other/y.mp3"),
         [&](const QString& f) {
             ASSERT_TRUE(QFile::copy(original, f));
             audio::ID3_TAG_INFO tag;
             tag.year = QStringLiteral("1999");
             ASSERT_TRUE(bool(audio::WriteID3Tags(f, tag, audio::TagYear, false)));
             EXPECT_EQ(outsideField(f, "date"), QByteArray("1999"));
         },
         "Old Title", nullptr},
        {"another file holding the torn song's bytes but for its first ones",
         files::testing::EditStep::WritingNew,
         QStringLiteral("other/torn.mp3"),
         [&](const QString& f) {
             QByteArray bytes = test::readFile(song);
             bytes[4] = char(bytes[4] ^ 1);
             test::writeFile(f, bytes);
         },
         {},
         nullptr},
        {"a file of the song's size sharing only zeros with it where the edit wrote",
         files::testing::EditStep::OldCopied,
         QStringLiteral("other/random.mp3"),
         [&](const QString& f) { sharingOnlyZeros(song, f); },
         {},
         nullptr},
        {"the torn song, still wholly old, changed in its title by another program",
         files::testing::EditStep::OldCopied, QStringLiteral("music/album/song.mp3"),
         [&](const QString& f) { patchTitle(f, QStringLiteral("Old Title"), QStringLiteral("Olx Title")); },
         "Olx Title", "neither"},
        // Less than half of what the edit changed holds the old or the new bytes: another file's contents.
        {"the torn song, still wholly old, its audio changed all through by another program",
         files::testing::EditStep::OldCopied, QStringLiteral("music/album/song.mp3"),
         [&](const QString& f) {
             QByteArray bytes = test::readFile(f);
             for (qsizetype i = 20000; i < bytes.size(); i += 512)
                 bytes[i] = char(bytes[i] ^ 0x10);
             QFile file(f);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             ASSERT_EQ(file.write(bytes), bytes.size());
         },
         "Old Title", "another file's contents"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(t.path(QStringLiteral("music"))).removeRecursively();
        QDir(t.path(QStringLiteral("other"))).removeRecursively();
        QDir(t.home.file(QStringLiteral("data/journals"))).removeRecursively();
        t.sql(QStringLiteral("DELETE FROM MMFOLDERS; DELETE FROM FILES;"));
        t.dir(QStringLiteral("music/album"));
        ASSERT_TRUE(QFile::copy(original, song));
        editKilledAt(song, c.killedAt, c.killedAt == files::testing::EditStep::WritingNew ? 1 << 20 : 0);
        ASSERT_EQ(listing(t.home.file(QStringLiteral("data/journals"))).size(), 1);
        const QString file = t.path(c.file);
        QDir().mkpath(QFileInfo(file).path());
        c.make(file);
        const QString expected = t.work + QStringLiteral("/expected");
        QFile::remove(expected);
        ASSERT_TRUE(QFile::copy(file, expected));
        const struct timespec modified = modifiedAt(file);
        // The refresh of the file's own folder alone, twice.
        t.watch(c.file.section(u'/', 0, 0));
        refreshAll();
        refreshAll();
        EXPECT_TRUE(sameBytes(file, expected)) << "the journal wrote into " << c.file.toStdString();
        EXPECT_EQ(modifiedAt(file).tv_sec, modified.tv_sec);
        EXPECT_EQ(modifiedAt(file).tv_nsec, modified.tv_nsec);
        if (!c.title.isEmpty()) {
            EXPECT_EQ(outsideTitle(file), c.title);
        }
        EXPECT_EQ(listing(t.home.file(QStringLiteral("data/journals"))).size(), 1);
        // What a refresh says of the journal names the file only where it is the song.
        {
            files::PendingEdits edits;
            edits.settle(file);
            const QString said = edits.waiting().join(u'\n');
            for (const char* words : {"neither", "another file's contents"})
                EXPECT_EQ(said.contains(QLatin1String(words)), c.named && std::strcmp(c.named, words) == 0)
                    << said.toStdString();
            EXPECT_TRUE(c.named || !said.contains(file)) << said.toStdString();
        }
        if (c.named) {
            // Nor does an edit write over another program's change; Clean up offers the old bytes back.
            EXPECT_FALSE(editTitle(file, QStringLiteral("New Title")));
            EXPECT_TRUE(sameBytes(file, expected));
            const QList<files::KeptJournal> kept = files::settleJournals();
            ASSERT_EQ(kept.size(), 1);
            // Offered only where at least half of what the edit changed holds the old or the new bytes.
            EXPECT_EQ(kept[0].canPutBack, std::strcmp(c.named, "neither") == 0) << kept[0].why.toStdString();
            EXPECT_TRUE(sameBytes(file, expected));
        } else if (!c.title.isEmpty()) {
            // Another file is edited as any other.
            audio::ID3_TAG_INFO tag;
            tag.title = QStringLiteral("New Title");
            const files::EditResult r = audio::WriteID3Tags(file, tag, audio::TagTitle, false);
            EXPECT_TRUE(r.written) << r.reason.toStdString();
            EXPECT_EQ(outsideTitle(file), QByteArray("New Title"));
        }
        EXPECT_EQ(listing(t.home.file(QStringLiteral("data/journals"))).size(), 1);
    }
}

namespace {

// A small ext2 file system (no birth times) mounted through a loop device of its own; unmounted and detached
// at the end. Mounted in a mount namespace of the test's own: else a namespace another test makes meanwhile
// keeps the disk mounted there after its unmount here, and mounted again it is two mounts of one image whose
// writes undo each other's.
struct LoopDisk {
    QString image, mount, device;
    bool ok = false;

    explicit LoopDisk(const QString& dir) : image(dir + QStringLiteral("/disk.img")), mount(dir + QStringLiteral("/mnt")) {
        QDir().mkpath(mount);
        if (::geteuid() != 0 || !test::privateMounts().isEmpty() ||
            shell(QStringLiteral("truncate -s 48M \"$1\" && mkfs.ext2 -q -F \"$1\""), {image}) != 0)
            return;
        ok = attach();
    }
    ~LoopDisk() { detach(); }
    bool attach() {
        QProcess p;
        p.start(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image});
        if (!p.waitForFinished(30000) || p.exitCode() != 0)
            return false;
        device = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
        return shell(QStringLiteral("mount \"$1\" \"$2\""), {device, mount}) == 0;
    }
    // Mounted again through another loop device: another device number, the same inodes.
    bool remount() {
        const QString old = device;
        if (shell(QStringLiteral("umount \"$1\""), {mount}) != 0 || !attach())
            return false;
        return shell(QStringLiteral("losetup -d \"$1\""), {old}) == 0;
    }
    void detach() {
        if (!device.isEmpty()) {
            shell(QStringLiteral("umount \"$1\"; losetup -d \"$2\""), {mount, device});
            device.clear();
        }
    }
};

quint64 deviceOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_dev) : 0;
}

} // namespace

// On a file system without birth times edits work, and a killed one is settled by the next refresh, also after
// the disk came back with another device number.
TEST(EditSafety, OnAFileSystemWithoutBirthTimesEditsWorkAndAKillIsSettled) {
    test::AudioTree t;
    LoopDisk disk(t.work);
    if (!disk.ok)
        GTEST_SKIP() << "no loop mounts of an ext2 image here";
    const QString original = makeSong(t, QStringLiteral("original.mp3"));
    const QString album = disk.mount + QStringLiteral("/album");
    QDir().mkpath(album);
    t.sql(QStringLiteral("INSERT INTO MMFOLDERS (PATH) VALUES ('%1/');").arg(disk.mount));
    const QString song = album + QStringLiteral("/song.mp3"), alias = album + QStringLiteral("/b.mp3");
    ASSERT_TRUE(QFile::copy(original, song));
    ASSERT_EQ(::link(QFile::encodeName(song).constData(), QFile::encodeName(alias).constData()), 0);
    // Edits that fit and that move the audio both work.
    ASSERT_TRUE(editTitle(song, QStringLiteral("Short")));
    EXPECT_EQ(outsideTitle(alias), QByteArray("Short"));
    ASSERT_TRUE(editTitle(alias, QString(2000, u'L')));
    EXPECT_EQ(outsideTitle(song), QByteArray(2000, 'L'));
    ASSERT_TRUE(editTitle(song, QStringLiteral("Old Title")));
    const QString before = t.work + QStringLiteral("/before.mp3");
    ASSERT_TRUE(QFile::copy(song, before));

    for (const bool remounted : {false, true}) {
        SCOPED_TRACE(remounted ? "mounted again" : "as it was");
        editKilledAt(song, files::testing::EditStep::WritingNew, 1 << 20);
        EXPECT_FALSE(sameBytes(song, before)); // torn
        const quint64 device = deviceOf(song);
        if (remounted) {
            ASSERT_TRUE(disk.remount());
            ASSERT_NE(deviceOf(song), device);
        }
        refreshAll();
        char mark[256] = {};
        EXPECT_LT(::getxattr(QFile::encodeName(song).constData(), "user.tunaro.edit", mark, sizeof mark), 0) << mark;
        EXPECT_TRUE(sameBytes(song, before));
        EXPECT_TRUE(sameBytes(alias, before));
        EXPECT_EQ(outsideTitle(alias), QByteArray("Old Title"));
        EXPECT_EQ(listing(t.home.file(QStringLiteral("data/journals"))), QStringList());
    }
    audio::ID3_TAG_INFO after;
    after.title = QStringLiteral("After");
    const files::EditResult edited = audio::WriteID3Tags(alias, after, audio::TagTitle, false);
    ASSERT_TRUE(edited.written) << edited.reason.toStdString();
    EXPECT_EQ(outsideTitle(song), QByteArray("After"));
    EXPECT_EQ(listing(album), (QStringList{QStringLiteral("b.mp3"), QStringLiteral("song.mp3")}));
}

// A kill at any point of an edit or of the making of a new file leaves, after one refresh, only the music in
// the music folder, and nothing full-size in the data folder for a file that is gone.
TEST(EditSafety, AKillAtAnyPointLeavesOnlyTheMusic) {
    test::AudioTree t;
    const QString original = makeSong(t, QStringLiteral("original.mp3"));
    const qint64 songSize = QFileInfo(original).size();
    const QString music = t.dir(QStringLiteral("music"));
    t.watch(QStringLiteral("music"));
    const QString song = music + QStringLiteral("/song.mp3");
    const QString data = t.home.file(QStringLiteral("data"));
    using files::testing::EditStep;
    const struct {
        EditStep step;
        qint64 bytes;
    } edits[] = {{EditStep::CopyingOld, 1 << 20}, {EditStep::OldCopied, 0}, {EditStep::WritingNew, 4096},
                 {EditStep::WritingNew, 2 << 20}, {EditStep::NewWritten, 0}};
    for (const bool linked : {false, true}) {
        for (const auto& e : edits) {
            SCOPED_TRACE(QStringLiteral("%1 names, step %2 at %3").arg(linked ? 2 : 1).arg(int(e.step)).arg(e.bytes).toStdString());
            QDir(music).removeRecursively();
            t.dir(QStringLiteral("music"));
            ASSERT_TRUE(QFile::copy(original, song));
            QStringList names{QStringLiteral("song.mp3")};
            if (linked) {
                ASSERT_EQ(::link(QFile::encodeName(song).constData(), QFile::encodeName(music + QStringLiteral("/b.mp3")).constData()), 0);
                names.prepend(QStringLiteral("b.mp3"));
            }
            editKilledAt(song, e.step, e.bytes);
            EXPECT_EQ(listing(music), names); // nothing was ever made beside it
            refreshAll();
            EXPECT_EQ(listing(music), names);
            EXPECT_LT(largestIn(data + QStringLiteral("/journals")), 1);
            const QByteArray title = outsideTitle(song);
            EXPECT_TRUE(title == "Old Title" || title == QByteArray(3000, 'N')) << title.left(20).constData();
        }
    }
    // A kill, then every name of the file deleted: a refresh cannot tell a deleted file from one away, so its
    // journal waits until the user, told which file it guards, removes it.
    QDir(music).removeRecursively();
    t.dir(QStringLiteral("music"));
    ASSERT_TRUE(QFile::copy(original, song));
    editKilledAt(song, EditStep::WritingNew, 2 << 20);
    EXPECT_GE(largestIn(data), songSize / 2);
    for (const QString& name : listing(music))
        ASSERT_TRUE(files::removeFile(music + u'/' + name));
    refreshAll();
    EXPECT_GE(largestIn(data + QStringLiteral("/journals")), songSize / 2);
    const QList<files::KeptJournal> kept = files::settleJournals();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].file, song);
    EXPECT_TRUE(files::removeJournal(kept[0].journal));
    EXPECT_LT(largestIn(data + QStringLiteral("/journals")), 1);

    // New files: an encoder's output and a copy, killed part way, also where the file system makes no unnamed
    // files (a noted working name then stands in until the refresh).
    const QString wav = t.work + QStringLiteral("/long.wav");
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "working names");
        for (int writer = 0; writer < 2; ++writer) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                files::testing::forceWorkingNames(!unnamed);
                if (writer == 0) try {
                    audio::cLameEncoder encoder;
                    encoder.setWAVFile(wav);
                    encoder.setMp3File(music + QStringLiteral("/encoded.mp3"));
                    encoder.setProgressHandler([](qint64 done, qint64 total, bool&) {
                        if (done * 2 >= total)
                            ::raise(SIGKILL);
                    });
                    encoder.Encode();
                } catch (const audio::AudioError& e) {
                    std::fprintf(stderr, "encoder: %s\n", qPrintable(e.description()));
                    ::_exit(2);
                } else {
                    files::NewFile copy(music + QStringLiteral("/copy.mp3"));
                    const files::FileDescriptor from = files::openFile(original, O_RDONLY);
                    if (copy.append(from.get(), 0, songSize / 2))
                        ::raise(SIGKILL);
                }
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status)) << "writer " << writer;
        }
        refreshAll();
        EXPECT_EQ(listing(music), QStringList());
    }
}

namespace {

// How many descriptors of the file this process has open.
int descriptorsOf(const QString& path) {
    const std::filesystem::path file = std::filesystem::canonical(QFile::encodeName(path).toStdString());
    int n = 0;
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error))
        n += std::filesystem::read_symlink(fd.path(), error) == file ? 1 : 0;
    return n;
}

} // namespace

// Two edits of one single-name file at once, of different fields: both are written, both read back, and no
// copy stays. First the second edit comes while the first is between its read and its write; then both go on
// at once for a while.
TEST(EditSafety, TwoEditsOfOneFileAtOnceBothLand) {
    test::AudioTree t;
    const QString original = makeSong(t, QStringLiteral("original.mp3"));
    const QString music = t.dir(QStringLiteral("music"));
    const QString song = music + QStringLiteral("/song.mp3");
    ASSERT_TRUE(QFile::copy(original, song));
    const auto edit = [&song](unsigned field, const QString& text) {
        audio::ID3_TAG_INFO tag;
        (field == audio::TagTitle ? tag.title : tag.artist) = text;
        return bool(audio::WriteID3Tags(song, tag, field, false));
    };
    // The first edit stops at its first step, under its lock, until the second has opened the file too (and
    // waits for the lock): so the second comes between the first's read and its write, with all its wait
    // left, however slow the machine.
    std::atomic<bool> paused{false};
    std::thread::id first;
    files::testing::setEditHook([&](files::testing::EditStep, qint64) {
        if (std::this_thread::get_id() == first && !paused.exchange(true)) {
            const int own = descriptorsOf(song);
            for (int i = 0; i < 6000 && descriptorsOf(song) <= own; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    bool titleWritten = false, artistWritten = false;
    std::thread a([&] { titleWritten = edit(audio::TagTitle, QString(1500, u'T')); });
    first = a.get_id();
    while (!paused)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::thread b([&] { artistWritten = edit(audio::TagArtist, QStringLiteral("Second Artist")); });
    a.join();
    b.join();
    files::testing::setEditHook({});
    EXPECT_TRUE(titleWritten && artistWritten);
    EXPECT_EQ(outsideTitle(song), QByteArray(1500, 'T'));
    EXPECT_EQ(outsideField(song, "artist"), QByteArray("Second Artist"));

    std::atomic<int> written{0};
    const auto editor = [&](unsigned field, const QString& prefix) {
        for (int i = 0; i < 10; ++i) {
            // Long and short by turns: some edits move the audio, some fit the padding.
            if (edit(field, prefix + QString::number(i) + QString(i % 2 ? 0 : 1500, u'.')))
                ++written;
        }
    };
    std::thread c(editor, unsigned(audio::TagTitle), QStringLiteral("T")),
        d(editor, unsigned(audio::TagArtist), QStringLiteral("A"));
    c.join();
    d.join();
    EXPECT_EQ(written.load(), 20);
    EXPECT_EQ(outsideTitle(song), QByteArray("T9"));
    EXPECT_EQ(outsideField(song, "artist"), QByteArray("A9"));
    EXPECT_EQ(listing(music), QStringList{QStringLiteral("song.mp3")});
    EXPECT_EQ(listing(t.home.file(QStringLiteral("data/journals"))), QStringList());
}

// A journal of an edit cut short waits for its file through refreshes that do not meet it: the file may be on
// a disk that is away, or outside the watched folders for a while.
TEST(EditSafety, AKilledRewriteAwayForOneRefreshIsSettledOnceBack) {
    test::AudioTree t;
    const QString original = makeSong(t, QStringLiteral("original.mp3"));
    t.watch(QStringLiteral("music"));
    const QString disk = t.work + QStringLiteral("/disk"), unplugged = t.work + QStringLiteral("/unplugged");
    const QString song = t.path(QStringLiteral("music/disk/song.mp3"));
    const QString journals = t.home.file(QStringLiteral("data/journals"));
    const struct {
        const char* what;
        std::function<void()> away, back;
    } cases[] = {
        {"its disk, reached through a link in the watched folder, is away",
         [&] { ASSERT_TRUE(QDir().rename(disk, unplugged)); }, [&] { ASSERT_TRUE(QDir().rename(unplugged, disk)); }},
        {"it is moved out of the watched folders and back",
         [&] { ASSERT_TRUE(QFile::rename(song, t.work + QStringLiteral("/out.mp3"))); },
         [&] { ASSERT_TRUE(QFile::rename(t.work + QStringLiteral("/out.mp3"), song)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(t.path(QStringLiteral("music"))).removeRecursively();
        QDir(disk).removeRecursively();
        QDir(journals).removeRecursively();
        t.dir(QStringLiteral("music"));
        QDir().mkpath(disk);
        ASSERT_EQ(::symlink(QFile::encodeName(disk).constData(),
                            QFile::encodeName(t.path(QStringLiteral("music/disk"))).constData()),
                  0);
        ASSERT_TRUE(QFile::copy(original, song));
        editKilledAt(song, files::testing::EditStep::WritingNew, 4096);
        ASSERT_FALSE(test::readFile(song) == test::readFile(original));

        c.away();
        refreshAll();
        EXPECT_EQ(listing(journals).size(), 1);
        c.back();
        refreshAll();
        EXPECT_TRUE(test::readFile(song) == test::readFile(original));
        EXPECT_EQ(outsideTitle(song), QByteArray("Old Title"));
        EXPECT_EQ(listing(journals), QStringList());
    }
}

// A song in two albums as copies. An edit of the first's title to one of the same length ("Song A" to "Song
// B": the ID3v2 frame near the start and the ID3v1 tag at the end) is killed between its two writes; another
// tagger then makes the same change in the copy's ID3v2 title. The copy carries no mark and is not at the
// journal's name: its old and new pieces may be a tear or another program's work. Refreshes of its folder
// leave it byte for byte and name it, an edit of it is refused, and Clean up puts its old bytes back only on
// the user's word, the journal staying for it meanwhile.
TEST(EditSafety, ACopyWithOldAndNewPiecesIsWrittenOnlyOnTheUsersWord) {
    test::AudioTree t;
    const QString original = makeSong(t, QStringLiteral("original.mp3"), QStringLiteral("Song A"));
    const QString first = t.path(QStringLiteral("music/one/song.mp3")),
                  copy = t.path(QStringLiteral("music/two/song.mp3"));
    const QString journals = t.home.file(QStringLiteral("data/journals"));
    t.dir(QStringLiteral("music/one"));
    t.dir(QStringLiteral("music/two"));
    ASSERT_TRUE(QFile::copy(original, first));
    ASSERT_TRUE(QFile::copy(original, copy));
    editKilledAt(first, files::testing::EditStep::WritingNew, 0, QStringLiteral("Song B"));
    ASSERT_EQ(listing(journals).size(), 1);
    const QByteArray torn = test::readFile(first);
    ASSERT_FALSE(torn == test::readFile(original));
    patchTitle(copy, QStringLiteral("Song A"), QStringLiteral("Song B"));
    const QByteArray expected = test::readFile(copy);
    ASSERT_TRUE(expected == torn) << "the other tagger's change is not the edit's first write";

    t.watch(QStringLiteral("music/two"));
    refreshAll();
    refreshAll();
    EXPECT_TRUE(test::readFile(copy) == expected) << "the journal wrote into the copy";
    EXPECT_EQ(listing(journals).size(), 1);
    {
        files::PendingEdits edits;
        edits.settle(copy);
        const QString said = edits.waiting().join(u'\n');
        EXPECT_TRUE(said.contains(copy + QStringLiteral(" may be a torn copy of ") + first)) << said.toStdString();
    }
    audio::ID3_TAG_INFO tag;
    tag.title = QStringLiteral("Song C");
    const files::EditResult refused = audio::WriteID3Tags(copy, tag, audio::TagTitle, false);
    EXPECT_FALSE(refused.written);
    EXPECT_TRUE(refused.reason.contains(QStringLiteral("may be a torn copy"))) << refused.reason.toStdString();
    EXPECT_TRUE(test::readFile(copy) == expected);

    // Clean up: the copy first, offered; the first song at its name carries the mark and is put back unasked,
    // its journal staying for the copy.
    QList<files::KeptJournal> kept = files::settleJournals();
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0].file, copy);
    EXPECT_EQ(kept[0].copyOf, first);
    EXPECT_TRUE(kept[0].canPutBack);
    EXPECT_EQ(kept[1].file, first);
    EXPECT_FALSE(kept[1].canPutBack);
    EXPECT_TRUE(sameBytes(first, original));
    EXPECT_TRUE(test::readFile(copy) == expected);
    const files::EditResult put = files::putBack(kept[0]);
    EXPECT_TRUE(put.written) << put.reason.toStdString();
    EXPECT_TRUE(sameBytes(copy, original));
    EXPECT_EQ(outsideTitle(copy), QByteArray("Song A"));
    EXPECT_EQ(files::settleJournals().size(), 0);
    EXPECT_EQ(listing(journals), QStringList());
    EXPECT_TRUE(editTitle(copy, QStringLiteral("Song C")));
    EXPECT_EQ(outsideTitle(copy), QByteArray("Song C"));
}

// After a killed edit that grew the tag, another encode of the same size is put at the song's name: copied
// over it (cp keeps the inode, and so our mark) or moved there. Less than half of what the edit changed holds
// the song's old or new bytes: it is another file, never written, never offered a put-back, and named as
// such, its journal kept.
TEST(EditSafety, AnotherSongAtTheNameIsNeverOfferedAPutBack) {
    test::AudioTree t;
    const QString original = makeSong(t, QStringLiteral("original.mp3"));
    const QString other = makeSong(t, QStringLiteral("other.mp3"), QStringLiteral("Old Title"), 500);
    ASSERT_EQ(QFileInfo(other).size(), QFileInfo(original).size());
    ASSERT_FALSE(sameBytes(other, original));
    const QString song = t.path(QStringLiteral("music/album/song.mp3"));
    const QString journals = t.home.file(QStringLiteral("data/journals"));
    t.watch(QStringLiteral("music"));
    const struct {
        const char* what;
        QString script; // with the other song as $1 and ours as $2
        const char* said;
    } cases[] = {
        {"copied over it", QStringLiteral("cp \"$1\" \"$2\""), "holds another file's contents"},
        {"moved to its name", QStringLiteral("cp \"$1\" \"$2.new\" && mv \"$2.new\" \"$2\""),
         "another file is at its name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(t.path(QStringLiteral("music"))).removeRecursively();
        QDir(journals).removeRecursively();
        t.dir(QStringLiteral("music/album"));
        ASSERT_TRUE(QFile::copy(original, song));
        editKilledAt(song, files::testing::EditStep::WritingNew, 1 << 20);
        ASSERT_EQ(shell(c.script, {other, song}), 0);
        ASSERT_TRUE(sameBytes(song, other));
        const struct timespec modified = modifiedAt(song);
        refreshAll();
        EXPECT_TRUE(sameBytes(song, other));
        const QList<files::KeptJournal> kept = files::settleJournals();
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(kept[0].file, song);
        EXPECT_FALSE(kept[0].canPutBack) << kept[0].why.toStdString();
        EXPECT_TRUE(kept[0].why.contains(QLatin1String(c.said))) << kept[0].why.toStdString();
        EXPECT_TRUE(sameBytes(song, other));
        EXPECT_EQ(modifiedAt(song).tv_nsec, modified.tv_nsec);
        EXPECT_EQ(listing(journals).size(), 1);
        EXPECT_EQ(outsideTitle(song), QByteArray("Old Title"));
    }
}

// A torn song whose journal is gone (its mark ours, no journal here) is named by Clean up once any refresh has
// met it, not only after an edit was refused; the user's word lets it be edited as it is.
TEST(EditSafety, ATornSongWhoseJournalIsGoneIsNamedOnceARefreshMeetsIt) {
    test::AudioTree t;
    const QString original = makeSong(t, QStringLiteral("original.mp3"));
    const QString song = t.path(QStringLiteral("music/album/song.mp3"));
    const QString journals = t.home.file(QStringLiteral("data/journals"));
    t.dir(QStringLiteral("music/album"));
    t.watch(QStringLiteral("music"));
    ASSERT_TRUE(QFile::copy(original, song));
    editKilledAt(song, files::testing::EditStep::WritingNew, 1 << 20);
    ASSERT_EQ(listing(journals).size(), 1);
    char mark[256];
    if (::getxattr(QFile::encodeName(song).constData(), "user.tunaro.edit", mark, sizeof mark) <= 0)
        GTEST_SKIP() << "this file system keeps no extended attributes";
    ASSERT_TRUE(QFile::remove(journals + u'/' + listing(journals).value(0)));
    const QByteArray torn = test::readFile(song);
    refreshAll();
    EXPECT_TRUE(test::readFile(song) == torn);
    const QList<files::KeptJournal> kept = files::settleJournals();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].file, song);
    EXPECT_TRUE(kept[0].repairGone);
    EXPECT_TRUE(files::removeJournal(kept[0].journal));
    EXPECT_EQ(files::settleJournals().size(), 0);
    EXPECT_TRUE(editTitle(song, QStringLiteral("New Title")));
}

// A torn copy (cp, no mark) of a song whose journal another of our processes holds (a refresh or Clean up
// settling another file; here a lock held for 2 s, then for longer than an edit waits): the edit of the copy
// waits for the journal and is then judged, and refused as a copy that may be torn; or, the journal still
// held, refused as held. Never written unjudged.
TEST(EditSafety, AnEditOfATornCopyWaitsForItsHeldJournal) {
    test::AudioTree t;
    const QString original = makeSong(t, QStringLiteral("original.mp3"));
    const QString song = t.path(QStringLiteral("music/album/song.mp3")),
                  copy = t.path(QStringLiteral("music/copy/song.mp3"));
    const QString journals = t.home.file(QStringLiteral("data/journals"));
    t.dir(QStringLiteral("music/album"));
    t.dir(QStringLiteral("music/copy"));
    ASSERT_TRUE(QFile::copy(original, song));
    editKilledAt(song, files::testing::EditStep::WritingNew, 1 << 20);
    ASSERT_EQ(listing(journals).size(), 1);
    ASSERT_EQ(shell(QStringLiteral("cp \"$1\" \"$2\""), {song, copy}), 0);
    const QByteArray torn = test::readFile(copy);
    const QString journal = journals + u'/' + listing(journals).value(0);
    const struct {
        const char* what;
        int heldMs;
        const char* said;
    } cases[] = {
        {"held for 2 s", 2000, "may be a torn copy"},
        {"held longer than an edit waits", 8000, "holds the journal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        files::FileDescriptor held = files::openFile(journal, O_RDONLY);
        ASSERT_TRUE(held.valid());
        ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
        std::thread holder([&held, ms = c.heldMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            held.close();
        });
        audio::ID3_TAG_INFO tag;
        tag.title = QStringLiteral("New Title");
        const files::EditResult r = audio::WriteID3Tags(copy, tag, audio::TagTitle, false);
        holder.join();
        EXPECT_FALSE(r.written);
        EXPECT_TRUE(r.reason.contains(QLatin1String(c.said))) << r.reason.toStdString();
        EXPECT_TRUE(test::readFile(copy) == torn);
        EXPECT_EQ(listing(journals).size(), 1);
    }
}

// Another user's edit of their 0664 song in a shared 2775 folder is killed: the song carries their mark. Our
// refresh leaves it alone, our edits refuse it and name its owner, and Clean up neither lists it nor takes
// their mark off, whatever the user answers; their own refresh then puts it back.
TEST(EditSafety, AnotherUsersTornSongIsLeftToThem) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user is played by the superuser";
    test::AudioTree t;
    const QString original = makeSong(t, QStringLiteral("original.mp3"));
    QTemporaryDir top;
    ASSERT_EQ(::chmod(QFile::encodeName(top.path()).constData(), 0755), 0);
    const QString shared = top.path() + QStringLiteral("/shared"), theirs = top.path() + QStringLiteral("/theirs");
    const QString song = shared + QStringLiteral("/song.mp3");
    ASSERT_TRUE(QDir().mkpath(shared) && QDir().mkpath(theirs));
    ASSERT_EQ(::chown(QFile::encodeName(shared).constData(), 0, 4242), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 02775), 0);
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 4242), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(theirs).constData(), 0700), 0);
    ASSERT_TRUE(QFile::copy(original, song));
    ASSERT_EQ(::chown(QFile::encodeName(song).constData(), 65534, 4242), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(song).constData(), 0664), 0);
    // `work` as that user, with their own private folders; its exit status.
    const auto asThem = [&](const std::function<int()>& work) {
        const pid_t child = ::fork();
        if (child == 0) {
            qputenv("TUNARO_HOME", QFile::encodeName(theirs));
            if (::setgroups(0, nullptr) != 0 || ::setresgid(4242, 4242, 4242) != 0 ||
                ::setresuid(65534, 65534, 65534) != 0)
                ::_exit(9);
            ::_exit(work());
        }
        int status = -1;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        return status;
    };
    const int killed = asThem([&] {
        files::testing::setEditHook([](files::testing::EditStep at, qint64 done) {
            if (at == files::testing::EditStep::WritingNew && done >= (1 << 20))
                ::raise(SIGKILL);
        });
        editTitle(song, QString(3000, u'N'));
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(killed)) << killed;
    char mark[256] = {};
    if (::getxattr(QFile::encodeName(song).constData(), "user.tunaro.edit", mark, sizeof mark) <= 0)
        GTEST_SKIP() << "this file system keeps no extended attributes";
    ASSERT_TRUE(QByteArray(mark).startsWith("65534/")) << mark;
    const QByteArray torn = test::readFile(song);

    t.sql(QStringLiteral("INSERT INTO MMFOLDERS (PATH) VALUES ('%1/');").arg(shared));
    refreshAll();
    EXPECT_TRUE(test::readFile(song) == torn);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        audio::ID3_TAG_INFO tag;
        tag.title = QStringLiteral("Ours");
        const files::EditResult r = audio::WriteID3Tags(song, tag, audio::TagTitle, false);
        EXPECT_FALSE(r.written);
        EXPECT_TRUE(r.reason.contains(QStringLiteral("user 65534"))) << r.reason.toStdString();
        // The user says yes to everything Clean up asks.
        for (const files::KeptJournal& k : files::settleJournals()) {
            ADD_FAILURE() << "listed: " << k.file.toStdString() << ": " << k.why.toStdString();
            files::removeJournal(k.journal);
        }
        EXPECT_TRUE(test::readFile(song) == torn);
        char still[256] = {};
        EXPECT_GT(::getxattr(QFile::encodeName(song).constData(), "user.tunaro.edit", still, sizeof still), 0);
        EXPECT_EQ(QByteArray(still), QByteArray(mark));
    }
    const int settled = asThem([&] {
        files::PendingEdits edits;
        edits.settle(song);
        return edits.waiting().isEmpty() ? 0 : 3;
    });
    EXPECT_TRUE(WIFEXITED(settled) && WEXITSTATUS(settled) == 0) << settled;
    EXPECT_TRUE(sameBytes(song, original));
}
