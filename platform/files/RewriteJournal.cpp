#include "platform/files/RewriteJournal.h"

#include "platform/filenames/FileNames.h"
#include "platform/files/CopyRange.h"
#include "platform/files/WorkingNames.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tn::files {

namespace {

// The journal's head, before the old contents: what a later reader needs to find the file again and to tell
// how far the rewrite came. Little-endian; the old contents start at a block boundary, so holes stay holes.
constexpr char kMagic[8] = {'T', 'N', 'J', 'R', 'N', 'L', '1', '\0'};
constexpr qint64 kHeadSize = 4096;
constexpr qint64 kFixed = 8 + 1 + 7 + 8 + 8 + 8 + 2;
constexpr qint64 kStateAt = 8;
constexpr char kCopying = 'C'; // the copy is not complete: the file is untouched
constexpr char kReady = 'R';   // the old contents are complete: the file may be half written
constexpr char kDone = 'D';    // the new contents are on disk
constexpr QLatin1StringView kJournalMark(".old");

struct Head {
    char state = 0;
    quint64 oldSize = 0, device = 0, inode = 0;
    QByteArray name;
};

std::function<void(testing::RewriteStep, qint64)>& hook() {
    static std::function<void(testing::RewriteStep, qint64)> h;
    return h;
}

void step(testing::RewriteStep s, qint64 done = 0) {
    if (hook())
        hook()(s, done);
}

void putNumber(char* at, quint64 value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        at[i] = char((value >> (8 * i)) & 0xFF);
}

quint64 number(const char* at, int bytes) {
    quint64 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | uchar(at[i]);
    return v;
}

QByteArray headBytes(const Head& h) {
    QByteArray out(kFixed, '\0');
    std::memcpy(out.data(), kMagic, 8);
    out[kStateAt] = h.state;
    putNumber(out.data() + 16, h.oldSize, 8);
    putNumber(out.data() + 24, h.device, 8);
    putNumber(out.data() + 32, h.inode, 8);
    putNumber(out.data() + 40, quint64(h.name.size()), 2);
    return out + h.name;
}

// The head of an open journal; false when the file carries none.
bool readHead(int fd, Head* h) {
    char fixed[kFixed];
    if (readFullAt(fd, fixed, kFixed, 0) != kFixed || std::memcmp(fixed, kMagic, 8) != 0)
        return false;
    h->state = fixed[kStateAt];
    h->oldSize = number(fixed + 16, 8);
    h->device = number(fixed + 24, 8);
    h->inode = number(fixed + 32, 8);
    if (h->oldSize > quint64(std::numeric_limits<qint64>::max() - kHeadSize))
        return false;
    const qint64 nameSize = qint64(number(fixed + 40, 2));
    if (nameSize == 0 || nameSize > kHeadSize - kFixed)
        return false;
    h->name.resize(nameSize);
    return readFullAt(fd, h->name.data(), size_t(nameSize), kFixed) == nameSize && !h->name.contains('/') &&
           (h->state == kCopying || h->state == kReady || h->state == kDone);
}

void syncFolder(const QByteArray& dir) {
    const int d = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        ::fsync(d);
        ::close(d);
    }
}

QByteArray folderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash > 0 ? path.left(slash) : slash == 0 ? QByteArray("/") : QByteArray(".");
}

// Settles one journal; when `onlyFor` is given, only one that names that file.
Settled settle(const QByteArray& path, const QByteArray& onlyFor) {
    FileDescriptor j(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat js {};
    // A writer's journal is its own (mode 0600): one of another user's making is never written from.
    if (!j.valid() || ::fstat(j.get(), &js) != 0 || !S_ISREG(js.st_mode) || js.st_uid != ::geteuid())
        return Settled::NotAJournal;
    Head h;
    // An empty one is a writer's that had not yet written its head (or was killed before it did).
    const bool empty = js.st_size == 0;
    if (!empty && (!readHead(j.get(), &h) || (!onlyFor.isEmpty() && h.name != onlyFor)))
        return Settled::NotAJournal;
    if (::flock(j.get(), LOCK_EX | LOCK_NB) != 0)
        return Settled::Busy;
    if (empty) {
        if (::fstat(j.get(), &js) == 0 && js.st_size == 0 && js.st_nlink > 0)
            ::unlink(path.constData());
        return Settled::Removed;
    }
    // The writer may have finished (and removed it) while this one looked.
    if (::fstat(j.get(), &js) != 0 || js.st_nlink == 0)
        return Settled::Removed;
    if (!readHead(j.get(), &h))
        return Settled::NotAJournal;
    const QByteArray dir = folderOf(path);
    if (h.state != kReady) {
        ::unlink(path.constData());
        syncFolder(dir);
        return Settled::Removed;
    }
    const QByteArray target = dir + '/' + h.name;
    struct stat ts {};
    if (::lstat(target.constData(), &ts) != 0 || !S_ISREG(ts.st_mode) || quint64(ts.st_dev) != h.device ||
        quint64(ts.st_ino) != h.inode || qint64(h.oldSize) > qint64(js.st_size) - kHeadSize)
        return Settled::Kept;
    FileDescriptor f(::open(target.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    const struct timespec times[2] = {js.st_atim, js.st_mtim};
    if (!f.valid() || !copyRange(j.get(), kHeadSize, f.get(), 0, qint64(h.oldSize), false) ||
        ::ftruncate(f.get(), off_t(h.oldSize)) != 0 || ::futimens(f.get(), times) != 0 || ::fsync(f.get()) != 0)
        return Settled::Failed;
    ::unlink(path.constData());
    syncFolder(dir);
    return Settled::Restored;
}

} // namespace

namespace testing {
void setRewriteHook(std::function<void(RewriteStep, qint64)> h) {
    hook() = std::move(h);
}
} // namespace testing

bool isJournalName(QByteArrayView name) {
    // ".<name>.<8 random letters or digits>.old~"
    constexpr qsizetype kTail = 1 + 8 + 5;
    if (!isWorkingName(name) || name.size() < 1 + kTail || !name.endsWith(".old~") || name[name.size() - kTail] != '.')
        return false;
    const QByteArrayView random = name.sliced(name.size() - kTail + 1, 8);
    return std::all_of(random.begin(), random.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

Settled settleJournal(const QString& path) {
    const QByteArray local = filenames::encodeName(path);
    const qsizetype slash = local.lastIndexOf('/');
    if (!isJournalName(QByteArrayView(local).sliced(slash + 1)))
        return Settled::NotAJournal;
    return settle(local, {});
}

bool settleJournalsOf(const QString& target, bool* restored) {
    if (restored)
        *restored = false;
    QByteArray file = filenames::encodeName(target);
    // A link names its target, which a rewrite writes.
    if (char* real = ::realpath(file.constData(), nullptr)) {
        file = real;
        std::free(real);
    }
    // Only a file rewritten in place (several names, or another owner's) gets a journal: any other file costs
    // one stat here, not a read of its folder.
    struct stat st {};
    if (::stat(file.constData(), &st) != 0 || (st.st_nlink <= 1 && st.st_uid == ::geteuid()))
        return true;
    const QByteArray dir = folderOf(file), name = file.mid(file.lastIndexOf('/') + 1);
    DIR* d = ::opendir(dir.constData());
    if (!d)
        return true; // no folder to read: nothing of ours can be in it
    QList<QByteArray> journals;
    while (const struct dirent* e = ::readdir(d)) {
        if (isJournalName(e->d_name))
            journals << dir + '/' + e->d_name;
    }
    ::closedir(d);
    bool ok = true;
    for (const QByteArray& j : journals) {
        const Settled s = settle(j, name);
        if (s == Settled::Restored && restored)
            *restored = true;
        if (s == Settled::Busy || s == Settled::Failed)
            ok = false;
    }
    return ok;
}

bool rewriteInPlace(const QString& target, int targetFd, int fromFd, qint64 newSize, QString* error) {
    const auto fail = [error](const QString& what, int err) {
        if (error)
            *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
        return false;
    };
    struct stat st {}, fresh {};
    if (::fstat(targetFd, &st) != 0 || ::fstat(fromFd, &fresh) != 0)
        return fail(QStringLiteral("cannot open ") + target, errno);
    const qint64 oldSize = st.st_size;
    const QByteArray local = filenames::encodeName(target);
    const QByteArray dir = folderOf(local);

    // The journal is locked before anything is in it and until the end, so nobody settles it meanwhile; one
    // that a settler removed before the lock was taken is made again.
    FileDescriptor journal;
    QByteArray journalLocal;
    for (int attempt = 0;; ++attempt) {
        const QString name = createWorkingFile(target, &journal, 0600, kJournalMark);
        struct stat js {};
        if (name.isEmpty() || ::flock(journal.get(), LOCK_EX) != 0 || ::fstat(journal.get(), &js) != 0)
            return fail(QStringLiteral("cannot make a copy beside ") + target, errno);
        if (js.st_nlink > 0) {
            journalLocal = filenames::encodeName(name);
            break;
        }
        if (attempt == 10)
            return fail(QStringLiteral("cannot make a copy beside ") + target, EEXIST);
    }
    const auto dropCopy = [&] { ::unlink(journalLocal.constData()); };
    Head h{kCopying, quint64(oldSize), quint64(st.st_dev), quint64(st.st_ino), local.mid(local.lastIndexOf('/') + 1)};
    const QByteArray head = headBytes(h);
    const char ready = kReady, done = kDone;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    step(testing::RewriteStep::CopyingOld, 0);
    if (!writeFullAt(journal.get(), head.constData(), size_t(head.size()), 0) ||
        !copyRange(targetFd, 0, journal.get(), kHeadSize, oldSize, true,
                   [](qint64 n) { step(testing::RewriteStep::CopyingOld, n); }) ||
        ::ftruncate(journal.get(), kHeadSize + oldSize) != 0 || ::fdatasync(journal.get()) != 0 ||
        !writeFullAt(journal.get(), &ready, 1, kStateAt) || ::futimens(journal.get(), times) != 0 ||
        ::fsync(journal.get()) != 0) {
        const int err = errno;
        dropCopy();
        return fail(QStringLiteral("cannot copy ") + target, err);
    }
    syncFolder(dir);
    step(testing::RewriteStep::OldCopied, oldSize);

    // A sparse new version keeps its holes, so only a dense one claims its whole size.
    if (newSize > oldSize && qint64(fresh.st_blocks) * 512 >= newSize) {
        const int rc = ::posix_fallocate(targetFd, 0, newSize);
        if (rc != 0 && rc != EOPNOTSUPP && rc != EINVAL) {
            // What it claimed before running out may have grown the file: back to the old size, else the
            // journal stays, so the next write of the file puts the old contents back.
            if (::ftruncate(targetFd, oldSize) != 0 || ::futimens(targetFd, times) != 0 || ::fsync(targetFd) != 0)
                return fail(QStringLiteral("no room for %1; the old contents are in %2")
                                .arg(target, filenames::decodeName(journalLocal)),
                            rc);
            dropCopy();
            return fail(QStringLiteral("no room for ") + target, rc);
        }
    }
    const bool written = copyRange(fromFd, 0, targetFd, 0, newSize, false,
                                   [](qint64 done) { step(testing::RewriteStep::WritingNew, done); }) &&
                         ::ftruncate(targetFd, newSize) == 0 && ::fsync(targetFd) == 0;
    const int err = errno;
    if (!written) {
        // Put the old contents back; the journal stays when even that fails, so nothing is lost.
        if (!copyRange(journal.get(), kHeadSize, targetFd, 0, oldSize, false) || ::ftruncate(targetFd, oldSize) != 0 ||
            ::futimens(targetFd, times) != 0 || ::fsync(targetFd) != 0)
            return fail(QStringLiteral("cannot write %1; the old contents are in %2")
                            .arg(target, filenames::decodeName(journalLocal)),
                        err);
        dropCopy();
        syncFolder(dir);
        return fail(QStringLiteral("cannot write ") + target, err);
    }
    step(testing::RewriteStep::NewWritten, newSize);
    (void)writeFullAt(journal.get(), &done, 1, kStateAt);
    step(testing::RewriteStep::Finished, newSize);
    dropCopy();
    syncFolder(dir);
    return true;
}

} // namespace tn::files
