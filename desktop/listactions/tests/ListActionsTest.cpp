// The list's actions on a temporary library of generated MP3 files: rename by pattern, delete, send to a
// folder, the Selected Items tools (tags read back with mutagen), moves in a virtual folder, the summary of
// several files, and which menu entries show.
#include "desktop/listactions/ListActions.h"

#include "desktop/services/AppSettings.h"
#include "desktop/services/FileCopyForm.h"
#include "desktop/services/OptionForms.h"
#include "desktop/services/ProgramPaths.h"
#include "medialib/root/NFMediaLibrary.h"
#include "platform/db/Database.h"
#include "platform/vbrt/NumberFormat.h"
#include "shared/lang/MUI.h"
#include "tests/support/TestHome.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tn::desktop;
using tn::medialib::NFMediaLibrary;

namespace {

// A list the test fills: items with their selection, the current row, the list's kind and the tree's node,
// and a record of what the actions asked of the window.
class FakeList : public ListHost {
public:
    // Holds the listed items in list order with their selection flags. Both selectOnly and the
    // fixture's select rewrite the flags.
    QList<ListItemRef> rows;
    int current = -1;
    int kind = 1;
    qint64 vfolder = 0;
    QString nodeKey;
    QStringList calls; // "refill 0", "tree 1 key", "show key", "select 2", "play path|title|0"

    QList<ListItemRef> items() const override { return rows; }
    int currentRow() const override { return current; }
    int listKind() const override { return kind; }
    qint64 listVFolderID() const override { return vfolder; }
    QString selectedNodeKey() const override { return nodeKey; }
    void refill(int k) override { calls << QStringLiteral("refill %1").arg(k); }
    void rebuildTree(int section, const QString& key) override {
        QString k = key;
        // NUL separators inside a key are shown as "|" so expectations can be plain strings.
        // trimmed() drops the trailing space of an empty key, which gives "tree 1".
        calls << QStringLiteral("tree %1 %2").arg(section).arg(k.replace(QChar(0), u'|')).trimmed();
    }
    void showNode(const QString& key) override {
        QString k = key;
        calls << QStringLiteral("show ") + k.replace(QChar(0), u'|');
    }
    // Behaves like the window: only that row stays selected and it becomes current, so later steps
    // see the new selection.
    void selectOnly(int row) override {
        for (int i = 0; i < rows.size(); ++i)
            rows[i].selected = i == row;
        current = row;
        calls << QStringLiteral("select %1").arg(row);
    }
    // Records the current row's index, not its path.
    void playCurrent() override { calls << QStringLiteral("play %1").arg(current); }
    void convertSelected() override { calls << QStringLiteral("convert"); }
    // Returns no widget, so the prompts receive a null parent.
    QWidget* owner() const override { return nullptr; }
    NFMediaLibrary* library() const override { return lib; }
    const tn::lang::clsMUI* mui() const override { return language; }
    // SetUp points this at the fixture's library. The root-only deletion test points the child's
    // copy at a connection of its own.
    NFMediaLibrary* lib = nullptr;
    const tn::lang::clsMUI* language = nullptr;
};

struct ListActionsTest : ::testing::Test {
    tn::test::TempHome home;
    QString dbPath = DatabasePath();
    NFMediaLibrary lib;
    AppSettings settings;
    FakeList list;
    ListPrompts prompts;
    QStringList messages, questions;
    QList<int> answers; // Yes/No/Cancel answers in turn (0 Yes, 1 No, 2 Cancel); Yes when none is left
    // The answer that ask returns.
    bool yes = true;
    // What copyToClipboard reports. Setting it to false makes the actions show a failure message.
    bool clipboardWorks = true;
    // The index that choose returns; -1 is what the tests use for a cancelled choice.
    int choice = -1;
    // The folder that browseFolder returns. An empty value stands for a cancelled browser, so
    // nothing is copied.
    QString folder;
    // nullopt stands for a cancelled value or pattern dialog. An empty string is a real value.
    std::optional<QString> value, pattern;
    std::optional<int> genre;
    std::optional<CdDiscInfo> disc;
    QList<qint64> durations;
    // This is rebuilt by tests that change prompts, because ListActions receives the prompts when
    // it is constructed.
    std::unique_ptr<ListActions> actions;

    void SetUp() override {
        ASSERT_FALSE(dbPath.isEmpty());
        // Each test opens a fresh database under its temporary home.
        lib.setDatabase(dbPath);
        ASSERT_TRUE(lib.Ready());
        list.lib = &lib;
        // Starting from the defaults keeps a working dialog for any prompt not replaced below.
        // Each replacement records what it was shown, so tests can compare the texts.
        prompts = DefaultListPrompts(list);
        prompts.message = [this](QWidget*, const QString& text, const QString& title, int) {
            messages << title + u'|' + text;
        };
        prompts.ask = [this](QWidget*, const QString& text, const QString&) {
            questions << text;
            return yes;
        };
        prompts.askYesNoCancel = [this](QWidget*, const QString& text, const QString&) {
            questions << text;
            // Answers are consumed in order. An empty queue answers 0, which the tests treat as
            // Yes.
            return answers.isEmpty() ? 0 : answers.takeFirst();
        };
        prompts.choose = [this](QWidget*, const QString&, const QStringList& options) {
            questions << options.join(u'|');
            return choice;
        };
        prompts.browseFolder = [this](QWidget*, const QString& title) {
            questions << title;
            return folder;
        };
        prompts.pickValue = [this](QWidget*, const QStringList& values) {
            questions << values.join(u'|');
            return value;
        };
        prompts.pickGenre = [this](QWidget*) { return genre; };
        prompts.pickPattern = [this](QWidget*) { return pattern; };
        // Keeps the durations the tool computed so the test can compare them; files of 1, 2 and 3
        // seconds arrive as {1, 2, 3}.
        prompts.cddbLookup = [this](QWidget*, const QList<qint64>& d) {
            durations = d;
            return disc;
        };
        prompts.outsidePlayer = [this](const QString& files, bool enqueue) {
            list.calls << (enqueue ? QStringLiteral("enqueue ") : QStringLiteral("player ")) + files;
            return true;
        };
        prompts.copyToClipboard = [this](const QStringList& files) {
            list.calls << QStringLiteral("clipboard ") + files.join(u'|');
            return clipboardWorks;
        };
        prompts.openFolder = [this](const QString& p) { list.calls << QStringLiteral("folder ") + p; };
        // Constructed last, so every prompt above is already in place.
        actions = std::make_unique<ListActions>(list, settings, prompts);
    }

    QString music(const QString& name) const { return home.file(QStringLiteral("music/") + name); }

    // A Selected Items tool that writes tags, run to its end.
    void writeWith(int tool) {
        // The spy is created before the click, so a signal emitted during the call or later from
        // work it started is still counted. wait returns false after 60 seconds.
        QSignalSpy written(actions.get(), &ListActions::tagsWritten);
        actions->smList2_Click(tool);
        ASSERT_TRUE(written.wait(60000));
    }

    // A real MP3 file with these tags, added to the library and listed (selected); its id.
    qint64 mp3(const QString& name, const QString& title, const QString& artist = {}, const QString& track = {},
               const QString& album = {}, double seconds = 0.2) {
        const QString path = music(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        // One tone file per duration is reused across calls, because the file name carries the
        // seconds.
        const QString tone = home.file(QStringLiteral("tone%1.wav").arg(seconds));
        if (!QFile::exists(tone))
            run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("8000"),
                                        QStringLiteral("-c"), QStringLiteral("1"), tone, QStringLiteral("synth"),
                                        QString::number(seconds), QStringLiteral("sine"), QStringLiteral("440")});
        // lame writes a 32 kbit/s MP3 with an ID3v2 tag. Tags are passed only when given, so
        // missing ones stay absent from the file.
        QStringList args{QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("32"),
                         QStringLiteral("--tt"), title};
        if (!artist.isEmpty())
            args << QStringLiteral("--ta") << artist;
        if (!album.isEmpty())
            args << QStringLiteral("--tl") << album;
        if (!track.isEmpty())
            args << QStringLiteral("--tn") << track;
        args << QStringLiteral("--add-id3v2") << tone << path;
        run(QStringLiteral("lame"), args);
        // The new row is appended as selected, and the first file added becomes current.
        EXPECT_TRUE(lib.Add(path)) << qPrintable(path);
        const qint64 id = lib.Item(path).Lib_.ID;
        EXPECT_GT(id, 0);
        list.rows << ListItemRef{id, path, true};
        if (list.current < 0)
            list.current = 0;
        return id;
    }

    static void run(const QString& program, const QStringList& args) {
        QProcess p;
        p.start(program, args);
        ASSERT_TRUE(p.waitForFinished(60000));
        // An ASSERT inside a helper only returns from the helper, but it still fails the test, and
        // the tool's stderr is printed with the failure.
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    }

    void select(const QList<int>& rows) {
        // Marks exactly the given rows as selected. The first listed row becomes current, so
        // select({2, 0}) makes row 2 current; an empty list leaves no current row.
        for (int i = 0; i < list.rows.size(); ++i)
            list.rows[i].selected = rows.contains(i);
        list.current = rows.isEmpty() ? -1 : rows.first();
    }

    QString column(qint64 id, const char* name) {
        // The column name is spliced into the SQL and the id is bound. A missing row reads "<no
        // row>", which is distinct from an empty value.
        auto st = lib.DBConnection()->query(QStringLiteral("SELECT %1 FROM FILES WHERE ID = ?").arg(QLatin1String(name)), id);
        return st.ok() && st->next() ? st->text(0) : QStringLiteral("<no row>");
    }

    // The ID3v2 frames mutagen reads, "KEY=text" in key order, and the ID3v1 genre byte.
    static QString tags(const QString& path) {
        // The script prints the frames it finds, joined by ";". If the last 128 bytes start with
        // "TAG", it adds that block's last byte as the ID3v1 genre.
        return QString::fromUtf8(tn::test::python(QStringLiteral(R"(
import sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1])
keys = ['TPE1', 'TALB', 'TDRC', 'TYER', 'TRCK', 'TIT2', 'TCON']
out = [k + '=' + str(t[k]) for k in keys if k in t]
raw = open(sys.argv[1], 'rb').read()[-128:]
if raw[:3] == b'TAG':
    out.append('v1genre=%d' % raw[127])
print(';'.join(out))
)"), {path})).trimmed();
    }
};

} // namespace

TEST_F(ListActionsTest, RenameByPatternNeverReplacesAndKeepsRowsWithTheirFiles) {
    const qint64 a = mp3(QStringLiteral("a.mp3"), QStringLiteral("Intro"), QStringLiteral("Band"), QStringLiteral("3"));
    const qint64 b = mp3(QStringLiteral("b.mp3"), QStringLiteral("Either/Or"), QStringLiteral("Band"), QStringLiteral("4"));
    // a and c carry the same track and title, so both expand to "03 - Intro.mp3" and the second
    // one must fail.
    const qint64 c = mp3(QStringLiteral("c.mp3"), QStringLiteral("Intro"), QStringLiteral("Band"), QStringLiteral("3"));
    const qint64 d = mp3(QStringLiteral("d.mp3"), QStringLiteral("Taken"), QStringLiteral("Band"), QStringLiteral("5"));
    const qint64 e = mp3(QStringLiteral("e.mp3"), QStringLiteral("Ghost"), QStringLiteral("Band"), QStringLiteral("6"));
    // The title is a single space, so the name keeps the track part and the separator before it.
    const qint64 f = mp3(QStringLiteral("f.mp3"), QStringLiteral(" "), QStringLiteral("Band"), QStringLiteral("7"));
    const qint64 g = mp3(QStringLiteral("g.mp3"), QStringLiteral("Left alone"), QStringLiteral("Band"), QStringLiteral("8"));
    // a file of d's new name, not in the library
    tn::test::writeFile(music(QStringLiteral("05 - Taken.mp3")), "someone else's");
    // a stale row (its file is gone) that has e's new name: the file must not end up under it
    ASSERT_TRUE(lib.DBConnection()
                    ->run(QStringLiteral("INSERT INTO FILES (FULLPATH, FILENAME, FILETITLE, TYPE) VALUES (?1, "
                                         "'06 - Ghost.mp3', '06 - Ghost', 'MP3')"),
                          music(QStringLiteral("06 - Ghost.mp3")))
                    .ok());
    // g, at row 6, stays unselected.
    select({0, 1, 2, 3, 4, 5});
    // c's bytes are kept to prove that a's rename did not overwrite it.
    const QByteArray cBytes = tn::test::readFile(music(QStringLiteral("c.mp3")));

    pattern.reset();
    actions->smList2_Click(8); // cancelled: nothing happens
    EXPECT_TRUE(list.calls.isEmpty());

    // Mixed letter case in the codes: "%n" works like "%N".
    pattern = QStringLiteral("%n - %T");
    QSignalSpy renamed(actions.get(), &ListActions::filesRenamed);
    actions->smList2_Click(8);
    ASSERT_TRUE(renamed.wait(60000));
    // Renaming refills the list once and does not rebuild the tree.
    EXPECT_EQ(list.calls, QStringList{QStringLiteral("refill 0")});

    const struct {
        qint64 id;
        const char* file; // the file's name now; its row names it
    } expected[] = {
        {a, "03 - Intro.mp3"},     {b, "04 - Either_Or.mp3"}, {c, "c.mp3"}, // c's name was taken by a
        {d, "d.mp3"},              {e, "e.mp3"},              {f, "07 - .mp3"}, // the track alone
        {g, "g.mp3"},                                                      // not selected
    };
    // Each row must name its file on disk, with matching full path, file name, title and size.
    for (const auto& x : expected) {
        const QString path = music(QString::fromUtf8(x.file));
        EXPECT_TRUE(QFileInfo::exists(path)) << x.file;
        EXPECT_EQ(column(x.id, "FULLPATH"), path) << x.file;
        EXPECT_EQ(column(x.id, "FILENAME"), QString::fromUtf8(x.file));
        EXPECT_EQ(column(x.id, "FILETITLE"), QFileInfo(path).completeBaseName().trimmed()); // the library trims it
        EXPECT_EQ(column(x.id, "SIZE").toLongLong(), QFileInfo(path).size());
    }
    // c keeps its content and a foreign file keeps its own, so no rename replaced a file.
    EXPECT_EQ(tn::test::readFile(music(QStringLiteral("c.mp3"))), cBytes);
    EXPECT_EQ(tn::test::readFile(music(QStringLiteral("05 - Taken.mp3"))), "someone else's");
    EXPECT_FALSE(QFileInfo::exists(music(QStringLiteral("06 - Ghost.mp3"))));
    // The "/" in b's title became "_", so no "Either" folder was created.
    EXPECT_FALSE(QFileInfo::exists(music(QStringLiteral("Either"))));
    // Three failures: c's name was taken within the run, d's by an unlisted file, and e's by a
    // stale row; f succeeded and g was never tried.
    EXPECT_EQ(actions->lastFailures().size(), 3) << actions->lastFailures().join(u'\n').toStdString();
    // the tags were not touched
    EXPECT_TRUE(tags(music(QStringLiteral("04 - Either_Or.mp3"))).contains(QStringLiteral("TIT2=Either/Or")));
}

TEST_F(ListActionsTest, DeleteRemovesFilesFirstAndNamesWhatFailed) {
    const qint64 a = mp3(QStringLiteral("a.mp3"), QStringLiteral("A"));
    const qint64 b = mp3(QStringLiteral("b.mp3"), QStringLiteral("B"));
    const qint64 c = mp3(QStringLiteral("c.mp3"), QStringLiteral("C"));
    const qint64 d = mp3(QStringLiteral("d.mp3"), QStringLiteral("D"));
    // d's "file" is a folder, which cannot be unlinked; b's row went away meanwhile
    ASSERT_TRUE(lib.DBConnection()->run(QStringLiteral("UPDATE FILES SET FULLPATH = ?1 WHERE ID = ?2"),
                                        home.file(QStringLiteral("music/folder.mp3")), d).ok());
    // A non-empty directory sits at d's path, so unlinking it fails.
    QDir().mkpath(home.file(QStringLiteral("music/folder.mp3/x")));
    // The list row is updated to match d's changed database path.
    list.rows[3].path = home.file(QStringLiteral("music/folder.mp3"));
    ASSERT_TRUE(lib.DBConnection()->run(QStringLiteral("DELETE FROM FILES WHERE ID = ?1"), b).ok());
    // c, at row 2, stays unselected and must survive untouched.
    select({0, 1, 3});

    choice = -1; // cancelled
    // Entry 7 is the one that asks how to remove the files, offering the two choices checked
    // below.
    actions->mLPop_Click(7);
    EXPECT_EQ(questions.takeLast(), QStringLiteral("Remove the selected files from the library|Remove the selected "
                                                   "files from the library and delete them from disk"));
    EXPECT_TRUE(list.calls.isEmpty());
    EXPECT_NE(column(a, "ID"), QStringLiteral("<no row>"));

    choice = 1; // from the library and from disk
    actions->mLPop_Click(7);
    // A library-and-disk removal rebuilds the tree before it refills the list.
    EXPECT_EQ(list.calls, (QStringList{QStringLiteral("tree 0"), QStringLiteral("refill 0")}));
    EXPECT_EQ(column(a, "ID"), QStringLiteral("<no row>"));
    EXPECT_FALSE(QFileInfo::exists(music(QStringLiteral("a.mp3"))));
    // b's file goes as asked; that its row was gone already is named
    EXPECT_FALSE(QFileInfo::exists(music(QStringLiteral("b.mp3"))));
    // d could not be deleted, so its row stays
    EXPECT_NE(column(d, "ID"), QStringLiteral("<no row>"));
    EXPECT_TRUE(QFileInfo(home.file(QStringLiteral("music/folder.mp3"))).isDir());
    EXPECT_NE(column(c, "ID"), QStringLiteral("<no row>"));
    EXPECT_TRUE(QFileInfo::exists(music(QStringLiteral("c.mp3"))));
    // All problems are gathered into one message that names b and d but not c.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(music(QStringLiteral("b.mp3")) + QStringLiteral(": not removed from the library")))
        << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains(home.file(QStringLiteral("music/folder.mp3: "))));
    EXPECT_FALSE(messages[0].contains(QStringLiteral("c.mp3")));
    // Two failures: b's row was already gone, and d's path is a folder.
    EXPECT_EQ(actions->lastFailures().size(), 2);
}

// Files in a folder this user may not write (chmod 555): they cannot be deleted, so they keep their rows with
// their ratings, play counts and virtual-folder places, and each is named. Root may unlink there, so as root
// the deletion runs in a child that has become "nobody".
TEST_F(ListActionsTest, FilesThatCannotBeDeletedKeepTheirRows) {
    const qint64 a = mp3(QStringLiteral("locked/a.mp3"), QStringLiteral("A"));
    const qint64 b = mp3(QStringLiteral("locked/b.mp3"), QStringLiteral("B"));
    const qint64 c = mp3(QStringLiteral("open/c.mp3"), QStringLiteral("C"));
    // Every row gets the same rating and play count, so the checks can see whether those values
    // survive.
    ASSERT_TRUE(lib.DBConnection()->run(QStringLiteral("UPDATE FILES SET RATING = 4, PLAYCOUNT = 7")).ok());
    tn::medialib::VirtualFolders* vf = lib.virtualFolders();
    // Opens or creates the folder Mix; all three files are added to it.
    const qint64 folder = vf->openByName(QStringLiteral("Mix"), true);
    for (qint64 id : {a, b, c})
        vf->addFile(id, folder);
    // The locked folder becomes read and execute only, so a non-root user cannot remove entries
    // from it; c's folder stays writable.
    ASSERT_EQ(::chmod(QFile::encodeName(music(QStringLiteral("locked"))).constData(), 0555), 0);
    select({0, 1, 2});
    choice = 1; // from the library and from disk

    QStringList failures;
    // A non-root user can run the deletion directly in this process.
    if (::geteuid() != 0) {
        actions->mLPop_Click(7);
        failures = actions->lastFailures();
    } else {
        // Everything the child reaches becomes nobody's; root reads it back afterwards.
        run(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("65534:65534"), home.path()});
        // The child reports its failure lines to the parent through this pipe.
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(out[0]);
            // Supplementary groups are dropped first, then the gid, then the uid, because once the
            // uid has changed the process can no longer change its groups. Exit code 77 marks a
            // failed switch.
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                std::_Exit(77);
            NFMediaLibrary own; // a connection of the child's own
            own.setDatabase(dbPath);
            // After the fork the child has its own copy of list, so repointing it leaves the
            // parent's fixture untouched.
            list.lib = &own;
            ListActions childActions(list, settings, prompts);
            childActions.mLPop_Click(7);
            const QByteArray said = childActions.lastFailures().join(u'\n').toUtf8();
            const bool written = ::write(out[1], said.constData(), size_t(said.size())) == said.size();
            // std::_Exit skips static destructors and atexit handlers, so the child does not tear
            // down state that the parent's test still holds. The status is 0 only if the library
            // opened and the whole report was written.
            std::_Exit(own.Ready() && written ? 0 : 1);
        }
        ::close(out[1]);
        QByteArray said;
        char buffer[4096];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
            said.append(buffer, n);
        ::close(out[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77)
            GTEST_SKIP() << "cannot become another user";
        ASSERT_EQ(WEXITSTATUS(status), 0);
        // SkipEmptyParts turns an empty report into an empty list instead of a list holding one
        // empty string.
        failures = QString::fromUtf8(said).split(u'\n', Qt::SkipEmptyParts);
    }
    ::chmod(QFile::encodeName(music(QStringLiteral("locked"))).constData(), 0755);

    // The one that could go is gone with its row; the others stay whole.
    EXPECT_FALSE(QFileInfo::exists(music(QStringLiteral("open/c.mp3"))));
    EXPECT_EQ(column(c, "ID"), QStringLiteral("<no row>"));
    for (const qint64 id : {a, b}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(column(id, "RATING"), QStringLiteral("4"));
        EXPECT_EQ(column(id, "PLAYCOUNT"), QStringLiteral("7"));
    }
    EXPECT_TRUE(QFileInfo::exists(music(QStringLiteral("locked/a.mp3"))));
    EXPECT_TRUE(QFileInfo::exists(music(QStringLiteral("locked/b.mp3"))));
    // The folder still holds a and b in their order; c's entry went with its row.
    vf->openByID(folder);
    ASSERT_EQ(vf->fileCount(), 2);
    EXPECT_EQ(vf->fileLibID(1), a);
    EXPECT_EQ(vf->fileLibID(2), b);
    // The expected reason is the system's text for EACCES, decoded from the local encoding.
    const QString denied = QString::fromLocal8Bit(std::strerror(EACCES));
    EXPECT_EQ(failures, (QStringList{music(QStringLiteral("locked/a.mp3")) + QStringLiteral(": ") + denied,
                                     music(QStringLiteral("locked/b.mp3")) + QStringLiteral(": ") + denied}));
}

TEST_F(ListActionsTest, DeleteInAVirtualFolderOrASearch) {
    const qint64 a = mp3(QStringLiteral("a.mp3"), QStringLiteral("A"));
    const qint64 b = mp3(QStringLiteral("b.mp3"), QStringLiteral("B"));
    const qint64 c = mp3(QStringLiteral("c.mp3"), QStringLiteral("C"));
    tn::medialib::VirtualFolders* vf = lib.virtualFolders();
    const qint64 folder = vf->openByName(QStringLiteral("Mix"), true);
    for (qint64 id : {a, b, c})
        vf->addFile(id, folder);
    // With kind 4 and this folder id, the delete question offers removing entries from the virtual
    // folder.
    list.kind = 4;
    list.vfolder = folder;
    select({0, 2});

    choice = 0; // the entries only
    actions->mLPop_Click(7);
    EXPECT_TRUE(questions.last().startsWith(QStringLiteral("Remove the selected entries from this virtual folder|")));
    // Removing folder entries only refills the list; the tree is not rebuilt.
    EXPECT_EQ(list.calls, QStringList{QStringLiteral("refill 0")});
    vf->openByID(folder);
    EXPECT_EQ(vf->fileCount(), 1);
    EXPECT_EQ(vf->fileLibID(1), b);
    EXPECT_NE(column(a, "ID"), QStringLiteral("<no row>"));
    EXPECT_TRUE(QFileInfo::exists(music(QStringLiteral("a.mp3"))));

    // a search keeps its kind; the library loses the row, the disk keeps the file with option 0
    list.calls.clear();
    // Kind 5 is refilled as 5, whereas the earlier lists refilled as 0.
    list.kind = 5;
    select({1});
    choice = 0;
    actions->mLPop_Click(7);
    EXPECT_EQ(list.calls, QStringList{QStringLiteral("refill 5")});
    EXPECT_EQ(column(b, "ID"), QStringLiteral("<no row>"));
    EXPECT_TRUE(QFileInfo::exists(music(QStringLiteral("b.mp3"))));
    EXPECT_TRUE(messages.isEmpty());

    // nothing selected: no dialog at all
    select({});
    questions.clear();
    actions->mLPop_Click(7);
    EXPECT_TRUE(questions.isEmpty());
}

TEST_F(ListActionsTest, SendToFolderNeverReplacesWithoutAsking) {
    mp3(QStringLiteral("a.mp3"), QStringLiteral("A"));
    mp3(QStringLiteral("b.mp3"), QStringLiteral("B"));
    // A second file named a.mp3 from another folder, so the run itself produces a clash inside the
    // target.
    mp3(QStringLiteral("other/a.mp3"), QStringLiteral("A2"));
    mp3(QStringLiteral("c.mp3"), QStringLiteral("C"));
    const QString out = home.file(QStringLiteral("out"));
    // b and c already exist in the target with foreign contents.
    tn::test::writeFile(out + QStringLiteral("/b.mp3"), "kept");
    tn::test::writeFile(out + QStringLiteral("/c.mp3"), "replaced");
    folder = out; // no trailing "/"

    // cancelled at the first taken name: nothing is copied
    answers = {2};
    // An empty node name copies straight into the picked folder.
    actions->SendToFolder({});
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/a.mp3")));
    EXPECT_EQ(questions.size(), 2) << questions.join(u'\n').toStdString(); // the browser's title, one question

    // b kept (No), the second a.mp3 of the run kept (No), c replaced (Yes)
    questions.clear();
    // Answers in order: No for b, No for the second a.mp3, Yes for c.
    answers = {1, 1, 0};
    actions->SendToFolder({});
    ASSERT_EQ(questions.size(), 4) << questions.join(u'\n').toStdString();
    EXPECT_EQ(questions[0], QStringLiteral("Select the target folder"));
    // The question shows the folder with a "/" appended.
    EXPECT_EQ(questions[1], QStringLiteral("A file named \"b.mp3\" is in %1/ already. Do you want to replace it?").arg(out));
    EXPECT_TRUE(questions[2].contains(QStringLiteral("\"a.mp3\"")));
    EXPECT_EQ(tn::test::readFile(out + QStringLiteral("/a.mp3")), tn::test::readFile(music(QStringLiteral("a.mp3"))));
    EXPECT_EQ(tn::test::readFile(out + QStringLiteral("/b.mp3")), "kept");
    EXPECT_EQ(tn::test::readFile(out + QStringLiteral("/c.mp3")), tn::test::readFile(music(QStringLiteral("c.mp3"))));
    EXPECT_TRUE(tn::test::readFile(music(QStringLiteral("a.mp3"))).size() > 0); // sources stay

    // cancelled browser: nothing
    questions.clear();
    folder.clear();
    actions->SendToFolder({});
    EXPECT_EQ(questions.size(), 1);
}

TEST_F(ListActionsTest, SendToASubfolderNamedAfterANode) {
    mp3(QStringLiteral("a.mp3"), QStringLiteral("A"));
    const QString out = home.file(QStringLiteral("out"));
    QDir().mkpath(out);
    // This time the picked folder has a trailing "/".
    folder = out + u'/';
    const struct {
        const char* node;
        bool answer;
        const char* target; // relative to out; "" no copy expected there
    } cases[] = {
        {"  AC/DC ", true, "AC_DC/a.mp3"},  // a separator cannot make two folders
        {"Abc", false, "a.mp3"},            // No: into the picked folder itself
        {"..", true, "a.mp3"},              // no question: ".." is no folder name
        {"Tab\there", true, "Tab_here/a.mp3"},
    };
    // Each case starts from an empty target and must leave exactly one entry in it.
    for (const auto& c : cases) {
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        questions.clear();
        // The answer decides whether the subfolder named after the node is used.
        yes = c.answer;
        actions->SendToFolder(QString::fromUtf8(c.node));
        EXPECT_TRUE(QFileInfo::exists(out + u'/' + QString::fromUtf8(c.target))) << c.node;
        EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1) << c.node;
    }
    // No case writes beside the picked folder, ".." included.
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("a.mp3"))));

    // a picked folder that is not there
    folder = home.file(QStringLiteral("missing/deeper"));
    messages.clear();
    yes = false;
    actions->SendToFolder({});
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("File Copy|")));
}

TEST_F(ListActionsTest, SetToolsWriteTagsAndRows) {
    const qint64 a = mp3(QStringLiteral("a.mp3"), QStringLiteral("A"), QStringLiteral("Band"), {}, QStringLiteral("One"));
    // b's artist differs from the others only in letter case, and both spellings are offered.
    const qint64 b = mp3(QStringLiteral("b.mp3"), QStringLiteral("B"), QStringLiteral("band"), {}, QStringLiteral("Two"));
    const qint64 c = mp3(QStringLiteral("c.mp3"), QStringLiteral("C"), QStringLiteral("Band"));
    const qint64 d = mp3(QStringLiteral("d.mp3"), QStringLiteral("D"));
    // b, at row 1, is left out of the writes but still counts among the offered values.
    select({0, 2, 3});

    // the offered artists: every listed one, once, letter case counting
    value = QStringLiteral("  The Band ");
    // Tool 0 writes the artist, trimmed, to the rows and to the files.
    writeWith(0);
    EXPECT_EQ(questions.takeLast(), QStringLiteral("Band|band"));
    // An artist change refills the list and then rebuilds tree section 1.
    EXPECT_EQ(list.calls, (QStringList{QStringLiteral("refill 0"), QStringLiteral("tree 1")}));
    for (qint64 id : {a, c, d})
        EXPECT_EQ(column(id, "MD_ARTIST"), QStringLiteral("The Band"));
    EXPECT_EQ(column(b, "MD_ARTIST"), QStringLiteral("band"));
    EXPECT_TRUE(tags(music(QStringLiteral("a.mp3"))).contains(QStringLiteral("TPE1=The Band")));

    // an empty year empties it; the tree is not rebuilt
    list.calls.clear();
    value = QString();
    // Tool 2 with an empty value empties the field; only nullopt cancels.
    writeWith(2);
    EXPECT_EQ(list.calls, QStringList{QStringLiteral("refill 0")});

    // the genre: number and name together, in the row and in the file
    list.calls.clear();
    // Genre 17 is stored with the name Rock in the rows, and in both the ID3v2 frame and the ID3v1
    // byte.
    genre = 17;
    writeWith(3);
    for (qint64 id : {a, c, d}) {
        EXPECT_EQ(column(id, "MD_GENREID"), QStringLiteral("17"));
        EXPECT_EQ(column(id, "MD_GENREDESC"), QStringLiteral("Rock"));
    }
    const QString t = tags(music(QStringLiteral("c.mp3")));
    EXPECT_TRUE(t.contains(QStringLiteral("TCON=Rock"))) << t.toStdString();
    EXPECT_TRUE(t.contains(QStringLiteral("v1genre=17"))) << t.toStdString();
    EXPECT_EQ(list.calls, QStringList{QStringLiteral("refill 0")});

    // tracks in list order, unselected rows skipped
    writeWith(4);
    EXPECT_EQ(column(a, "MD_TRACK"), QStringLiteral("1"));
    EXPECT_EQ(column(c, "MD_TRACK"), QStringLiteral("2"));
    EXPECT_EQ(column(d, "MD_TRACK"), QStringLiteral("3"));
    EXPECT_TRUE(tags(music(QStringLiteral("d.mp3"))).contains(QStringLiteral("TRCK=3")));
    EXPECT_EQ(column(b, "MD_TRACK"), QString());

    // cancelled: nothing; an empty list: no dialog
    list.calls.clear();
    value.reset();
    // A cancelled value dialog for tool 1 leaves no call behind.
    actions->smList2_Click(1);
    EXPECT_TRUE(list.calls.isEmpty());
    // With no rows the tool shows no dialog.
    list.rows.clear();
    questions.clear();
    actions->smList2_Click(0);
    EXPECT_TRUE(questions.isEmpty());
}

TEST_F(ListActionsTest, TagsFromTheCdDatabaseByDurations) {
    QList<qint64> ids;
    // Files of 1, 2 and 3 seconds, so the lookup receives known durations.
    for (int i = 0; i < 3; ++i)
        ids << mp3(QStringLiteral("t%1.mp3").arg(i), QStringLiteral("T%1").arg(i), {}, {}, {}, 1.0 + i);
    // fewer than four: the question first; No ends the tool
    yes = false;
    // Tool 6 with fewer than four files asks first, and No stops it before the lookup.
    actions->smList2_Click(6);
    EXPECT_EQ(questions.size(), 1);
    EXPECT_TRUE(durations.isEmpty());

    yes = true;
    // The disc lists two titles for three files, a genre name the program does not know, and a
    // lower-case category.
    disc = CdDiscInfo{QStringLiteral("Artist"), QStringLiteral("Album"), QStringLiteral("1999"),
                      QStringLiteral("Not a genre"), QStringLiteral("jazz"),
                      {QStringLiteral("First"), QStringLiteral("Second")}};
    writeWith(6);
    // The durations reach the lookup in whole seconds, in list order.
    EXPECT_EQ(durations, (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(column(ids[0], "MD_TITLE"), QStringLiteral("First"));
    EXPECT_EQ(column(ids[1], "MD_TRACK"), QStringLiteral("2"));
    EXPECT_EQ(column(ids[1], "MD_GENREDESC"), QStringLiteral("Jazz")); // from the category
    EXPECT_EQ(column(ids[1], "MD_YEAR"), QStringLiteral("1999"));
    EXPECT_EQ(column(ids[2], "MD_TITLE"), QStringLiteral("T2")); // beyond the disc's tracks
    // New artist tags refill the list and rebuild tree section 1.
    EXPECT_EQ(list.calls, (QStringList{QStringLiteral("refill 0"), QStringLiteral("tree 1")}));
    const QString t = tags(music(QStringLiteral("t1.mp3")));
    EXPECT_TRUE(t.contains(QStringLiteral("TIT2=Second")) && t.contains(QStringLiteral("TPE1=Artist")) &&
                t.contains(QStringLiteral("TCON=Jazz")))
        << t.toStdString();
}

TEST_F(ListActionsTest, MovesInAVirtualFolderAndTheSummaryOfSeveral) {
    QList<qint64> ids;
    for (int i = 0; i < 3; ++i)
        ids << mp3(QStringLiteral("m%1.mp3").arg(i), QStringLiteral("M%1").arg(i));
    tn::medialib::VirtualFolders* vf = lib.virtualFolders();
    const qint64 folder = vf->openByName(QStringLiteral("Mix"), true);
    for (qint64 id : ids)
        vf->addFile(id, folder);
    list.kind = 4;
    list.vfolder = folder;
    // A virtual-folder node key, which moves require.
    list.nodeKey = QStringLiteral("_mvf%1").arg(folder);
    // Reads the folder's order afresh through 1-based positions.
    const auto order = [&] {
        vf->openByID(folder);
        QList<qint64> o;
        for (int i = 1; i <= vf->fileCount(); ++i)
            o << vf->fileLibID(i);
        return o;
    };

    const struct {
        QList<int> selected;
        int entry;
        QList<int> order; // positions of ids afterwards
        bool moved;
    } cases[] = {
        {{0}, 12, {0, 1, 2}, false},    // the first cannot go up
        {{2}, 13, {0, 1, 2}, false},    // the last cannot go down
        {{0, 1}, 13, {0, 1, 2}, false}, // one entry at a time
        {{2}, 12, {0, 2, 1}, true},
    };
    // The cases run in sequence on one folder, so the last move persists: the order after the loop
    // is 0, 2, 1.
    for (const auto& c : cases) {
        list.calls.clear();
        select(c.selected);
        // Entries 12 and 13 move an entry up or down. A move reselects the moved row at its new
        // place, recorded here as "select 1".
        actions->mLPop_Click(c.entry);
        QList<qint64> want;
        for (int i : c.order)
            want << ids[i];
        EXPECT_EQ(order(), want) << c.entry;
        EXPECT_EQ(list.calls.contains(QStringLiteral("select 1")), c.moved);
    }
    // outside a virtual folder's node nothing moves
    list.nodeKey = QStringLiteral("_artX");
    select({1});
    actions->mLPop_Click(12);
    EXPECT_EQ(order(), (QList<qint64>{ids[0], ids[2], ids[1]}));

    // several selected: the summary, with the byte count grouped in the user's format
    tn::vb::NumberFormat::setUser({QLatin1Char(','), QLatin1Char('.'), 3});
    ASSERT_TRUE(lib.setLibData(ids[0], tn::medialib::LIB_FILESIZE, 1500));
    ASSERT_TRUE(lib.setLibData(ids[1], tn::medialib::LIB_FILESIZE, 500));
    // Durations of 3600 and 61 seconds add up to 3661, shown as 01:01:01. Sizes of 1500 and 500
    // add up to 2000 bytes, and 2000 / 1024 gives 1,95 KB.
    ASSERT_TRUE(lib.setLibData(ids[0], tn::medialib::LIB_DURATION, 3600));
    ASSERT_TRUE(lib.setLibData(ids[1], tn::medialib::LIB_DURATION, 61));
    QStringList shown;
    // The summary prompt reads the form's fields instead of showing the form.
    prompts.summary = [&](propMForm& form) {
        shown << form.info(0)->text() << form.info(1)->text() << form.info(2)->text()
              << QString::number(form.flist()->count());
    };
    // Rebuilt so that the new summary prompt is used.
    actions = std::make_unique<ListActions>(list, settings, prompts);
    select({0, 1});
    actions->mLPop_Click(15);
    // Reset before the checks, so a failed expectation cannot leave the format in place for later
    // tests.
    tn::vb::NumberFormat::resetUser();
    EXPECT_EQ(shown, (QStringList{QStringLiteral("2"), QStringLiteral("1,95 KB (2.000 bytes)"),
                                  QStringLiteral("01:01:01"), QStringLiteral("2")}));
}

TEST_F(ListActionsTest, HandOffsAndOneItemsProperties) {
    const qint64 a = mp3(QStringLiteral("a.mp3"), QStringLiteral("Song"), QStringLiteral("Band"), {}, QStringLiteral("Old"));
    mp3(QStringLiteral("b.mp3"), QStringLiteral("B"));
    mp3(QStringLiteral("sub/c.mp3"), QStringLiteral("C"));
    const QString pa = music(QStringLiteral("a.mp3")), pc = music(QStringLiteral("sub/c.mp3"));
    // Row 2, sub/c.mp3, is current, and a and c are selected.
    select({2, 0});
    const struct {
        int entry;
        bool clipboard;
        QStringList calls;
        int messages;
    } cases[] = {
        {0, true, {"play 2"}, 0},
        {2, true, {"player " + pa + "\r\n" + pc}, 0}, // list order, no line break after the last
        {3, true, {"enqueue " + pa + "\r\n" + pc}, 0},
        {9, true, {"clipboard " + pa + "|" + pc}, 0},
        {9, false, {"clipboard " + pa + "|" + pc}, 1},
        {10, true, {"folder " + music(QStringLiteral("sub/"))}, 0}, // the current item's folder
        {16, true, {}, 0},
        {5, true, {}, 0},
    };
    for (const auto& c : cases) {
        list.calls.clear();
        messages.clear();
        // The two clipboard cases differ only in the outcome; a failed copy adds one message.
        clipboardWorks = c.clipboard;
        actions->mLPop_Click(c.entry);
        EXPECT_EQ(list.calls, c.calls) << c.entry;
        EXPECT_EQ(messages.size(), c.messages) << c.entry;
    }
    // The convert entry hands off to the window's converter.
    actions->entry(QStringLiteral("mConvert"))->trigger();
    EXPECT_EQ(list.calls.last(), QStringLiteral("convert"));
    // nothing selected: no entry acts
    select({});
    list.calls.clear();
    // Without a selection, entries 0 to 15 record nothing.
    for (int i = 0; i < 16; ++i)
        actions->mLPop_Click(i);
    EXPECT_TRUE(list.calls.isEmpty());
    // a is selected again for the properties cases.
    select({0});

    // the properties window renamed the album while the tree showed it: back to the album under its name
    PropertiesOutcome outcome;
    prompts.properties = [&](QWidget*, const QString&) {
        lib.Id3()->SetField(a, tn::medialib::TAG_ALBUM, QStringLiteral("New"));
        return outcome;
    };
    actions = std::make_unique<ListActions>(list, settings, prompts);
    const struct {
        PropertiesOutcome outcome;
        const char* node;
        QStringList calls;
    } propertyCases[] = {
        {{false, false, false}, "_albBand", {}},
        {{true, false, false}, "_albBand", {"refill 0"}},
        {{true, false, true}, "_albBand", {"tree 1 _albBand|New", "show _albBand|New"}},
        {{true, true, false}, "_artBand", {"tree 1 _artBand", "show _artBand"}},
        {{true, true, false}, "_rte3", {"tree 1"}},
    };
    // No change does nothing; a tag change alone refills the list; the other outcomes rebuild the
    // tree and reselect only artist or album keys, with the album part following the new tag.
    for (const auto& c : propertyCases) {
        list.calls.clear();
        outcome = c.outcome;
        // Keys are written with "|" and given the NUL that separates artist from album.
        list.nodeKey = QString::fromUtf8(c.node).replace(u'|', QChar(0));
        actions->mLPop_Click(15);
        EXPECT_EQ(list.calls, c.calls) << c.node;
    }
}

TEST_F(ListActionsTest, EntriesThatShow) {
    const struct {
        bool player, vfolder;
        QList<int> hidden;
    } cases[] = {
        {false, false, {2, 3, 4, 11, 12, 13}},
        {true, false, {11, 12, 13}},
        {false, true, {2, 3, 4}},
        {true, true, {}},
    };
    for (const auto& c : cases) {
        // PopupVisibility turns the two switches into 16 flags: entries 2 to 4 follow the first
        // switch, and entries 11 to 13 the second.
        const QList<bool> shown = PopupVisibility({c.player, c.vfolder});
        ASSERT_EQ(shown.size(), 16);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(shown[i], !c.hidden.contains(i)) << i << " player " << c.player << " vfolder " << c.vfolder;
    }

    // the popup follows the settings and the list when it opens
    settings.WinampMenu = false;
    list.kind = 4;
    list.nodeKey = QStringLiteral("_mvf1");
    actions->updatePopup();
    EXPECT_FALSE(actions->entry(QStringLiteral("mLPop(2)"))->isVisible());
    EXPECT_TRUE(actions->entry(QStringLiteral("mLPop(12)"))->isVisible());

    // the virtual folders of Send to: by name, only while the tree shows them
    tn::medialib::VirtualFolders* vf = lib.virtualFolders();
    const qint64 zed = vf->openByName(QStringLiteral("Zed"), true);
    const qint64 abc = vf->openByName(QStringLiteral("Abc"), true);
    const auto folders = [&] {
        QStringList out;
        // Lists the visible folder entries as name=caption#id and sorts them, so the check does
        // not depend on creation order.
        for (QAction* a : actions->popList()->findChildren<QAction*>())
            if (a->objectName().startsWith(QLatin1String("mVFItem")) && a->isVisible())
                out << a->objectName() + u'=' + a->text() + u'#' + a->data().toString();
        out.sort();
        return out;
    };
    actions->BuildVirtualFolderMenu();
    // Entries are numbered in name order: Abc comes before Zed even though Zed was created first.
    EXPECT_EQ(folders(), (QStringList{QStringLiteral("mVFItem(0)=Abc#%1").arg(abc),
                                      QStringLiteral("mVFItem(1)=Zed#%1").arg(zed)}));
    EXPECT_TRUE(actions->entry(QStringLiteral("blkVFItem"))->isVisible());
    // With folders hidden, the entries disappear along with their separator.
    settings.ShowVFolders = false;
    actions->BuildVirtualFolderMenu();
    EXPECT_TRUE(folders().isEmpty());
    EXPECT_FALSE(actions->entry(QStringLiteral("blkVFItem"))->isVisible());
    settings.ShowVFolders = true;
    vf->openByID(abc);
    // Deleting Abc renumbers Zed to entry 0.
    vf->deleteFolder();
    actions->BuildVirtualFolderMenu();
    EXPECT_EQ(folders(), QStringList{QStringLiteral("mVFItem(0)=Zed#%1").arg(zed)});

    // adding to a folder: once, at the end
    const qint64 a = mp3(QStringLiteral("a.mp3"), QStringLiteral("A"));
    // Clicking twice adds a only once, at the folder's end.
    actions->mVFItem_Click(0);
    actions->mVFItem_Click(0);
    vf->openByID(zed);
    EXPECT_EQ(vf->fileCount(), 1);
    EXPECT_EQ(vf->fileLibID(1), a);
}

TEST_F(ListActionsTest, TextsComeFromTheLanguageFile) {
    tn::lang::clsMUI mui;
    mui.setLangFolder(tn::test::binaryDir() + QStringLiteral("/share/tunaro/Lang"));
    mui.setLCID(1033);
    // The language is checked before any text depends on it.
    ASSERT_EQ(mui.LCID(), 1033);
    QWidget window;
    window.setObjectName(QStringLiteral("mainForm"));
    list.language = &mui;
    actions = std::make_unique<ListActions>(list, settings, prompts, &window);
    // The actions exist before SetFormLang runs, so their entries are present when the window's
    // texts are applied.
    mui.SetFormLang(&window);
    const struct {
        const char *entry, *caption;
    } captions[] = {{"mLPop(0)", "Play"}, {"mLPop(3)", "Enqueue in Outside Player"}, {"mSendTo", "Folder/Disk"},
                    {"smList2(3)", "Set Genre"}, {"smList2(8)", "Rename files with ID3"}};
    for (const auto& c : captions)
        EXPECT_EQ(actions->entry(QString::fromLatin1(c.entry))->text(), QString::fromLatin1(c.caption)) << c.entry;

    // every text the actions show is in the file
    for (int n : {3,  4,  5,    6,    16,   22,   23,   24,   25,   26,   27,
                  42, 43, 7181, 7182, 7183, 7184, 7185, 7186, 7187, 7188, 7190})
        EXPECT_FALSE(mui.Text(n).isEmpty()) << n;
    mp3(QStringLiteral("a.mp3"), QStringLiteral("A"));
    list.kind = 4;
    actions->mLPop_Click(7);
    // The virtual-folder delete offers three choices, which are texts 23, 24 and 25.
    EXPECT_EQ(questions.last(), QStringList({mui.Text(23), mui.Text(24), mui.Text(25)}).join(u'|'));
}

// The program's own dialogs behind the seams: each answers with what the user picked or typed.
TEST_F(ListActionsTest, TheProgramsDialogsGiveTheirAnswers) {
    const ListPrompts own = DefaultListPrompts(list);
    // Runs `act` on the dialog once it is shown modally.
    QTimer poll;
    poll.setInterval(10);
    std::function<void(QDialog*)> pending;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            poll.stop();
            // The action is moved out first, so the slot holds no stale action if it fires again.
            const auto act = std::move(pending);
            act(d);
        }
    });
    // This must be called before the prompt, since the prompt does not return until its dialog
    // closes.
    const auto whenShown = [&](std::function<void(QDialog*)> act) {
        pending = std::move(act);
        poll.start();
    };
    const auto ok = [](QDialog* d) { d->findChild<QPushButton*>(QStringLiteral("okBut"))->click(); };

    whenShown([&](QDialog* d) {
        auto* values = d->findChild<QListWidget*>(QStringLiteral("sList"));
        EXPECT_EQ(values->count(), 2);
        d->findChild<QLineEdit*>(QStringLiteral("Value"))->setText(QStringLiteral("Typed"));
        ok(d);
    });
    // The typed value wins over the two offered values.
    EXPECT_EQ(own.pickValue(nullptr, {QStringLiteral("A"), QStringLiteral("B")}), std::optional<QString>(QStringLiteral("Typed")));

    whenShown([&](QDialog* d) {
        auto* genres = d->findChild<QListWidget*>(QStringLiteral("sList"));
        EXPECT_FALSE(d->findChild<QLineEdit*>(QStringLiteral("Value"))->isEnabled());
        EXPECT_EQ(genres->item(0)->text(), QString()); // no genre first
        // A click on the entry picks it (making it current alone does not).
        QListWidgetItem* rock = genres->findItems(QStringLiteral("Rock"), Qt::MatchExactly).value(0);
        genres->scrollToItem(rock);
        QTest::mouseClick(genres->viewport(), Qt::LeftButton, {}, genres->visualItemRect(rock).center());
        ok(d);
    });
    // The picked genre comes back as its number, 17 for Rock.
    EXPECT_EQ(own.pickGenre(nullptr), std::optional<int>(17));

    // Rejecting the dialog gives nullopt.
    whenShown([&](QDialog* d) { d->reject(); });
    EXPECT_EQ(own.pickGenre(nullptr), std::nullopt);

    whenShown([&](QDialog* d) {
        d->findChild<QLineEdit*>(QStringLiteral("Result"))->setText(QStringLiteral("%n %t"));
        ok(d);
    });
    EXPECT_EQ(own.pickPattern(nullptr), std::optional<QString>(QStringLiteral("%n %t")));

    const qint64 a = mp3(QStringLiteral("a.mp3"), QStringLiteral("A"));
    whenShown([&](QDialog* d) { d->reject(); });
    // A rejected properties dialog reports no tag change and leaves the row in place.
    const PropertiesOutcome nothing = own.properties(nullptr, music(QStringLiteral("a.mp3")));
    EXPECT_FALSE(nothing.tagsChanged);
    EXPECT_NE(column(a, "ID"), QStringLiteral("<no row>"));
}
