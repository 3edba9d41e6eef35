// The copy window on a temporary tree: plain copies, a target that is the source, an existing target, a
// failure midway, cancel, and the answers to a failed copy.
#include "desktop/services/CopyTesting.h"
#include "desktop/services/FileCopy.h"
#include "desktop/services/FileCopyForm.h"

#include "platform/filenames/FileNames.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

using namespace tn::desktop;

namespace {

// Answers each copy error with the next queued answer, or Abort once the queue is empty, and
// records every title so a test can count and check the prompts.
class ScriptedPrompter : public CopyErrorPrompter {
public:
    QList<Answer> answers;
    QStringList titles;
    Answer ask(QWidget*, const QString&, const QString& title) override {
        titles << title;
        return answers.isEmpty() ? Abort : answers.takeFirst();
    }
};

// Fills `size` bytes with seed + (i * 7 % 251), for example seed, seed+7, seed+14 and so on; a
// copy that is cut short or out of order cannot match it.
QByteArray pattern(qint64 size, char seed) {
    QByteArray b(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        b[i] = char(seed + i * 7 % 251);
    return b;
}

// Runs the window's queue as the program does: shown modally until it hides itself.
void run(fileCopyForm& form) {
    // exec() returns once the form hides itself at the end of its queue or on cancel.
    form.exec();
}

QStringList leftovers(const QString& folder) {
    // Hidden files named ".*~" in the folder; the copy tests expect none to be left beside a
    // target.
    return QDir(folder).entryList({QStringLiteral(".*~")}, QDir::Files | QDir::Hidden);
}

// Writes beyond this size fail for the test's lifetime (the signal ignored, so write() reports EFBIG).
struct FileSizeLimit {
    rlimit old{};
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit r = old;
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    // Only the size limit is restored; the signal stays ignored for the rest of the test run.
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old); }
};

} // namespace

TEST(FileCopy, QueueCopiesReplacesAndSkipsTheSourceItself) {
    tn::test::TempHome home;
    const QString src = home.file("src"), dst = home.file("dst");
    // 3 << 20 is 3 MB, a size that presumably takes more than one block to copy.
    tn::test::writeFile(src + "/a.mp3", pattern(3 << 20, 1));
    tn::test::writeFile(src + "/b.wma", "small");
    tn::test::writeFile(dst + "/b.wma", "the old target");
    // The source is given unusual permissions so the check below shows that the copy takes them
    // over.
    QFile::setPermissions(src + "/a.mp3", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    QFile::link(src + "/a.mp3", dst + "/link-to-a.mp3");

    ScriptedPrompter prompter;
    fileCopyForm form(nullptr, &prompter);
    form.Add(src + "/a.mp3", dst + "/a.mp3");
    form.Add(src + "/b.wma", dst + "/b.wma");          // an existing target is replaced
    // A copy onto the source itself, directly or through a symbolic link, is reported as "same"
    // and touches nothing.
    form.Add(src + "/a.mp3", src + "/a.mp3");          // the source itself
    form.Add(src + "/a.mp3", dst + "/link-to-a.mp3");  // a link to the source
    run(form);
    EXPECT_EQ(form.DialogResult, 1);
    EXPECT_EQ(form.outcomes(), (QStringList{"copied", "copied", "same", "same"}));
    EXPECT_EQ(tn::test::readFile(dst + "/a.mp3"), pattern(3 << 20, 1));
    // The mask keeps the user, group and other flags of QFileDevice::Permissions and drops the
    // owner flags, so the permission bits are compared.
    EXPECT_EQ(QFileInfo(dst + "/a.mp3").permissions() & 0x0fff, QFileInfo(src + "/a.mp3").permissions() & 0x0fff);
    EXPECT_EQ(tn::test::readFile(dst + "/b.wma"), "small");
    // Opening the target for writing would have emptied the source if the same-file check failed.
    EXPECT_EQ(tn::test::readFile(src + "/a.mp3"), pattern(3 << 20, 1)); // not truncated by copying onto itself
    EXPECT_TRUE(QFileInfo(dst + "/link-to-a.mp3").isSymLink());
    EXPECT_TRUE(prompter.titles.isEmpty());
    EXPECT_TRUE(leftovers(dst).isEmpty());
    EXPECT_TRUE(form.isHidden());
}

TEST(FileCopy, FailureMidwayKeepsTheOldTargetAndAsks) {
    tn::test::TempHome home;
    const QString src = home.file("src"), dst = home.file("dst");
    tn::test::writeFile(src + "/big.mp3", pattern(3 << 20, 2));
    tn::test::writeFile(src + "/next.mp3", "next");
    tn::test::writeFile(dst + "/big.mp3", "the old target");

    const struct {
        const char* name;
        QList<CopyErrorPrompter::Answer> answers;
        QStringList outcomes;
        bool nextCopied;
    } cases[] = {
        {"abort stops the run", {CopyErrorPrompter::Abort}, {"failed", ""}, false},
        {"ignore goes on", {CopyErrorPrompter::Ignore}, {"ignored", "copied"}, true},
        {"retry tries again", {CopyErrorPrompter::Retry, CopyErrorPrompter::Ignore}, {"ignored", "copied"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second target is removed on each pass so whether it exists shows whether this pass
        // copied it.
        QFile::remove(dst + "/next.mp3");
        ScriptedPrompter prompter;
        prompter.answers = c.answers;
        fileCopyForm form(nullptr, &prompter);
        form.Add(src + "/big.mp3", dst + "/big.mp3");
        form.Add(src + "/next.mp3", dst + "/next.mp3");
        {
            // The limit lasts only while the form runs; the 3 MB file fails at 1 MB while the
            // 4-byte file fits.
            FileSizeLimit limit(1 << 20); // the copy fails after 1 MB
            run(form);
        }
        EXPECT_EQ(form.DialogResult, 1);
        EXPECT_EQ(form.outcomes(), c.outcomes);
        EXPECT_EQ(prompter.titles.size(), c.answers.size());
        EXPECT_TRUE(prompter.titles.value(0).startsWith(QStringLiteral("File Copy ")));
        // The prompt's title carries the error number, here EFBIG from the size limit.
        EXPECT_EQ(prompter.titles.value(0), QStringLiteral("File Copy %1").arg(EFBIG));
        // The failed copy never replaced the old target, which shows it was written to a separate
        // working file.
        EXPECT_EQ(tn::test::readFile(dst + "/big.mp3"), "the old target");
        EXPECT_EQ(QFileInfo::exists(dst + "/next.mp3"), c.nextCopied);
        EXPECT_TRUE(leftovers(dst).isEmpty());
    }
}

TEST(FileCopy, CopiesThatCannotStartAreReported) {
    tn::test::TempHome home;
    tn::test::writeFile(home.file("a.mp3"), "a");
    QDir().mkpath(home.file("folder"));
    std::atomic<bool> cancel{false};
    const struct {
        QString source, target;
        int error;
    } cases[] = {
        {home.file("missing.mp3"), home.file("x.mp3"), ENOENT},
        {home.file("a.mp3"), home.file("no/such/folder/a.mp3"), ENOENT},
        {home.file("folder"), home.file("f2"), EISDIR},
        {home.file("a.mp3"), home.file("folder"), EISDIR}, // a folder is not replaced by a file
    };
    for (const auto& c : cases) {
        const CopyOutcome o = copyFileSafely(c.source, c.target, cancel);
        EXPECT_EQ(o.kind, CopyOutcome::Failed) << c.target.toStdString();
        EXPECT_EQ(o.errorNumber, c.error) << c.target.toStdString();
        EXPECT_FALSE(o.errorText.isEmpty());
    }
    EXPECT_TRUE(QFileInfo(home.file("folder")).isDir());
    EXPECT_TRUE(leftovers(home.path()).isEmpty());
}

TEST(FileCopy, KeepLeavesAFileOfTheTargetsNameAndFails) {
    tn::test::TempHome home;
    tn::test::writeFile(home.file("src/a.mp3"), "new contents");
    tn::test::writeFile(home.file("dst/a.mp3"), "the old target");
    std::atomic<bool> cancel{false};
    // With Keep, an existing target makes the copy fail with EEXIST and leaves the target's
    // contents alone.
    CopyOutcome o = copyFileSafely(home.file("src/a.mp3"), home.file("dst/a.mp3"), cancel, {},
                                   ExistingTarget::Keep);
    EXPECT_EQ(o.kind, CopyOutcome::Failed);
    EXPECT_EQ(o.errorNumber, EEXIST);
    EXPECT_EQ(tn::test::readFile(home.file("dst/a.mp3")), "the old target");
    EXPECT_TRUE(leftovers(home.file("dst")).isEmpty());
    o = copyFileSafely(home.file("src/a.mp3"), home.file("dst/b.mp3"), cancel, {}, ExistingTarget::Keep);
    EXPECT_EQ(o.kind, CopyOutcome::Copied);
    EXPECT_EQ(tn::test::readFile(home.file("dst/b.mp3")), "new contents");
    EXPECT_TRUE(leftovers(home.file("dst")).isEmpty());

    // in the window a kept target is a failed copy that the user is asked about
    ScriptedPrompter prompter;
    prompter.answers = {CopyErrorPrompter::Ignore};
    fileCopyForm form(nullptr, &prompter);
    // The third argument false asks the form to keep existing targets; the first entry therefore
    // fails and is ignored, while the new name is copied.
    form.Add(home.file("src/a.mp3"), home.file("dst/a.mp3"), false);
    form.Add(home.file("src/a.mp3"), home.file("dst/c.mp3"), false);
    run(form);
    EXPECT_EQ(form.outcomes(), (QStringList{"ignored", "copied"}));
    EXPECT_EQ(tn::test::readFile(home.file("dst/a.mp3")), "the old target");
}

TEST(FileCopy, NamesAsLongAsTheFileSystemTakesAreCopied) {
    // The temporary name beside the target must fit where the target's own name fits (255 bytes).
    tn::test::TempHome home;
    tn::test::writeFile(home.file("src/a.mp3"), "contents");
    QDir().mkpath(home.file("dst"));
    std::atomic<bool> cancel{false};
    // 251 + 4 = 255 bytes, the longest name a file system commonly takes, so no working name can
    // be longer than the target's.
    const QString ascii = QString(251, u'n') + QStringLiteral(".mp3");
    // U+00E9 takes two bytes in UTF-8: 125 × 2 + 5 = 255 bytes from only 130 characters.
    const QString twoByte = QString(125, QChar(0xE9)) + QStringLiteral("n.mp3"); // 250 + 5 bytes in UTF-8
    for (const QString& name : {ascii, twoByte}) {
        ASSERT_EQ(QFile::encodeName(name).size(), 255);
        for (const ExistingTarget existing : {ExistingTarget::Replace, ExistingTarget::Keep}) {
            SCOPED_TRACE(QString::number(name.size()).toStdString() + (existing == ExistingTarget::Keep ? " keep" : ""));
            const QString target = home.file("dst/") + name;
            QFile::remove(target);
            const CopyOutcome o = copyFileSafely(home.file("src/a.mp3"), target, cancel, {}, existing);
            EXPECT_EQ(o.kind, CopyOutcome::Copied) << o.errorText.toStdString();
            EXPECT_EQ(tn::test::readFile(target), "contents");
            EXPECT_TRUE(leftovers(home.file("dst")).isEmpty());
        }
    }
}

TEST(FileCopy, NamesThatAreNotUtf8AreCopiedByTheirBytes) {
    // A Latin-1 name from an old disk: the copy is read from and lands on exactly those bytes.
    tn::test::TempHome home;
    QDir().mkpath(home.file("src"));
    QDir().mkpath(home.file("dst"));
    // \xe9 on its own is not valid UTF-8, so the name exists only as bytes.
    const QByteArray name("caf\xe9.mp3"), sourceBytes = QFile::encodeName(home.file("src/")) + name;
    std::ofstream(sourceBytes.constData()) << "contents";
    // The name goes through the project's byte decoding so the copy can find the very same bytes
    // again.
    const QString source = tn::filenames::decodeName(sourceBytes);
    std::atomic<bool> cancel{false};
    for (const ExistingTarget existing : {ExistingTarget::Replace, ExistingTarget::Keep}) {
        SCOPED_TRACE(existing == ExistingTarget::Keep ? "keep" : "replace");
        const QByteArray target = QFile::encodeName(home.file("dst/")) + name;
        ::unlink(target.constData());
        const CopyOutcome o = copyFileSafely(source, tn::filenames::decodeName(target), cancel, {}, existing);
        EXPECT_EQ(o.kind, CopyOutcome::Copied) << o.errorText.toStdString();
        std::string copied;
        std::getline(std::ifstream(target.constData()), copied);
        EXPECT_EQ(copied, "contents");
        // the target alone, no working file beside it (listed by bytes: Qt skips such names)
        QList<QByteArray> there;
        // The folder is listed with readdir because Qt skips names that are not valid in the local
        // encoding.
        if (DIR* d = ::opendir(QFile::encodeName(home.file("dst")).constData())) {
            while (const dirent* e = ::readdir(d))
                if (qstrcmp(e->d_name, ".") != 0 && qstrcmp(e->d_name, "..") != 0)
                    there << e->d_name;
            ::closedir(d);
        }
        EXPECT_EQ(there, QList<QByteArray>{name});
        ::unlink(target.constData()); // the temporary home is removed by Qt, which cannot name it
    }
    ::unlink(sourceBytes.constData());
}

TEST(FileCopy, CancelStopsTheCopyInTheMiddleOfALargeFile) {
    tn::test::TempHome home;
    const QString src = home.file("src"), dst = home.file("dst");
    for (int i = 1; i <= 5; ++i)
        tn::test::writeFile(src + QStringLiteral("/%1.mp3").arg(i), pattern(4 << 20, char(i)));
    tn::test::writeFile(dst + "/3.mp3", "the old third");

    ScriptedPrompter prompter;
    fileCopyForm form(nullptr, &prompter);
    for (int i = 1; i <= 5; ++i)
        form.Add(src + QStringLiteral("/%1.mp3").arg(i), dst + QStringLiteral("/%1.mp3").arg(i));
    auto* cancel = form.findChild<QPushButton*>(QStringLiteral("cancelBUT"));
    ASSERT_TRUE(cancel);
    // Cancel is pressed once the third copy is 1 MB in; the copying thread waits for the click.
    std::atomic<int> blocks{0};
    // The hook runs on the copying thread for each block; per the comment above, the ninth call (4
    // + 4 + 1) comes 1 MB into the third file.
    tn::desktop::testing::setCopyChunkHook([&](qint64) {
        if (++blocks == 4 + 4 + 1)
            QMetaObject::invokeMethod(cancel, &QPushButton::click, Qt::BlockingQueuedConnection);
    });
    run(form);
    // The hook is removed so later tests copy without it.
    tn::desktop::testing::setCopyChunkHook({});
    EXPECT_EQ(form.DialogResult, 2);
    EXPECT_FALSE(cancel->isEnabled());
    // The third copy is cancelled, its old target stays, and the last two are never started.
    EXPECT_EQ(form.outcomes(), (QStringList{"copied", "copied", "cancelled", "", ""}));
    EXPECT_EQ(tn::test::readFile(dst + "/3.mp3"), "the old third");
    EXPECT_FALSE(QFileInfo::exists(dst + "/4.mp3"));
    EXPECT_TRUE(leftovers(dst).isEmpty());
}

TEST(FileCopy, EmptyQueueHidesAtOnce) {
    fileCopyForm form;
    // With nothing queued the form hides and emits finished once, ending with result 1.
    QSignalSpy done(&form, &fileCopyForm::finished);
    run(form);
    EXPECT_EQ(done.size(), 1);
    EXPECT_EQ(form.DialogResult, 1);
}
