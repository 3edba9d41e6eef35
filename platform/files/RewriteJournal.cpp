#include "platform/files/RewriteJournal.h"

#include "platform/filenames/FileNames.h"
#include "platform/files/CopyRange.h"
#include "platform/files/WorkingNames.h"
#include "platform/places/Places.h"

#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tn::files {

namespace {

// The journal's head, before the old contents: what a later reader needs to tell how far the rewrite came
// and which file it was made for. Little-endian; the old contents start at a block boundary, so holes stay
// holes.
namespace head {
constexpr char kMagic[8] = {'T', 'N', 'J', 'R', 'N', 'L', '1', '\0'};
constexpr qint64 kMagicAt = 0;
constexpr qint64 kStateAt = 8;
constexpr qint64 kOldSizeAt = 16;
constexpr qint64 kDeviceAt = 24;
constexpr qint64 kInodeAt = 32;
constexpr qint64 kSize = 40; // what is read back; the rest of the block is zeros
constexpr qint64 kBlock = 4096;
} // namespace head
constexpr char kCopying = 'C'; // the copy is not complete: the file is untouched
constexpr char kReady = 'R';   // the old contents are complete: the file may be half written
constexpr char kDone = 'D';    // the new contents are on disk
constexpr QLatin1StringView kJournalMark(".old");

struct Head {
    char state = 0;
    quint64 oldSize = 0, device = 0, inode = 0;
};

// What tells a file from any other, also from a later one that got its device and inode.
struct Identity {
    quint64 device = 0, inode = 0;
    bool hasBirth = false;
    qint64 birthSeconds = 0;
    quint32 birthNanoseconds = 0;

    bool sameInode(const Identity& o) const { return device == o.device && inode == o.inode; }
    // Shown to be the same file only where both carry a birth time.
    bool sameFile(const Identity& o) const {
        return sameInode(o) && hasBirth && o.hasBirth && birthSeconds == o.birthSeconds &&
               birthNanoseconds == o.birthNanoseconds;
    }
};

bool identityOf(int dirFd, const char* path, int flags, Identity* id) {
    struct statx sx {};
    if (::statx(dirFd, path, flags, STATX_TYPE | STATX_INO | STATX_BTIME, &sx) != 0 || !S_ISREG(sx.stx_mode))
        return false;
    id->device = quint64(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    id->inode = sx.stx_ino;
    id->hasBirth = (sx.stx_mask & STATX_BTIME) != 0;
    id->birthSeconds = sx.stx_btime.tv_sec;
    id->birthNanoseconds = sx.stx_btime.tv_nsec;
    return true;
}

bool identityOf(int fd, Identity* id) {
    return identityOf(fd, "", AT_EMPTY_PATH, id);
}

std::function<void(testing::RewriteStep, qint64)>& hook() {
    static std::function<void(testing::RewriteStep, qint64)> h;
    return h;
}

QByteArray headBytes(const Head& h) {
    QByteArray out(head::kSize, '\0');
    std::memcpy(out.data() + head::kMagicAt, head::kMagic, sizeof head::kMagic);
    out[head::kStateAt] = h.state;
    qToLittleEndian<quint64>(h.oldSize, out.data() + head::kOldSizeAt);
    qToLittleEndian<quint64>(h.device, out.data() + head::kDeviceAt);
    qToLittleEndian<quint64>(h.inode, out.data() + head::kInodeAt);
    return out;
}

bool readHead(int fd, Head* h) {
    char bytes[head::kSize];
    if (readFullAt(fd, bytes, head::kSize, 0) != head::kSize ||
        std::memcmp(bytes + head::kMagicAt, head::kMagic, sizeof head::kMagic) != 0)
        return false;
    h->state = bytes[head::kStateAt];
    h->oldSize = qFromLittleEndian<quint64>(bytes + head::kOldSizeAt);
    h->device = qFromLittleEndian<quint64>(bytes + head::kDeviceAt);
    h->inode = qFromLittleEndian<quint64>(bytes + head::kInodeAt);
    return h->oldSize <= quint64(std::numeric_limits<qint64>::max() - head::kBlock) &&
           (h->state == kCopying || h->state == kReady || h->state == kDone);
}

QByteArray folderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash > 0 ? path.left(slash) : slash == 0 ? QByteArray("/") : QByteArray(".");
}

// The register's folder, made where the data folder is ("" where it cannot be): our own, and ours alone, or
// another user could plant or alter entries. A writer makes it, and where it may rewrite in place the data
// folder too.
enum class Make { Nothing, Folder, DataFolder };
QByteArray registerFolder(Make make) {
    const QString data = make == Make::DataFolder ? places::dataDir() : places::existingDataDir();
    if (data.isEmpty())
        return {};
    const QByteArray dir = filenames::encodeName(data) + "/rewrites";
    if (make != Make::Nothing && ::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    return ::lstat(dir.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                   (st.st_mode & 077) == 0
               ? dir
               : QByteArray();
}

// An entry is trusted only as we made it: a regular file of ours with one name and mode 0600.
bool ownEntry(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 && (st.st_mode & 07777) == 0600;
}

QByteArray entryName(quint64 device, quint64 inode) {
    return QByteArray::number(device, 16) + '-' + QByteArray::number(inode, 16);
}

bool keyOfName(const QByteArray& name, std::pair<quint64, quint64>* key) {
    const QList<QByteArray> parts = name.split('-');
    bool ok1 = false, ok2 = false;
    if (parts.size() == 2)
        *key = {parts[0].toULongLong(&ok1, 16), parts[1].toULongLong(&ok2, 16)};
    return ok1 && ok2;
}

// An entry's fields, one line each: a name, then its values.
struct Entry {
    QByteArray target; // the name the file had when the write began
    Identity file;
    QByteArray copy, journal;
    Identity copyId, journalId;
};

QByteArray fileLine(const char* name, const QByteArray& path, const Identity& id) {
    QByteArray line = QByteArray(name) + ' ' + path.toHex() + ' ' + QByteArray::number(id.device) + ' ' +
                      QByteArray::number(id.inode);
    if (id.hasBirth)
        line += ' ' + QByteArray::number(id.birthSeconds) + ' ' + QByteArray::number(id.birthNanoseconds);
    return line + '\n';
}

Entry parseEntry(const QByteArray& text) {
    Entry e;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() < 4)
            continue;
        QByteArray path = QByteArray::fromHex(f[1]);
        Identity id{f[2].toULongLong(), f[3].toULongLong(), f.size() >= 6, f.size() >= 6 ? f[4].toLongLong() : 0,
                    f.size() >= 6 ? quint32(f[5].toULong()) : 0};
        if (f[0] == "file") {
            e.target = path;
            e.file = id;
        } else if (f[0] == "copy") {
            e.copy = path;
            e.copyId = id;
        } else if (f[0] == "journal") {
            e.journal = path;
            e.journalId = id;
        }
    }
    return e;
}

bool readEntry(int fd, QByteArray* text) {
    text->resize(64 * 1024);
    const ssize_t n = readFullAt(fd, text->data(), size_t(text->size()), 0);
    text->truncate(std::max<ssize_t>(n, 0));
    return n >= 0;
}

// A file a writer of ours left at `path`, checked by its open descriptor: a regular file of our own with one
// name, with the mode we gave it, the very inode the entry holds. Anything else there is not ours.
FileDescriptor openOwn(const QByteArray& path, const Identity& entered, bool journal) {
    FileDescriptor f(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    Identity id;
    if (!f.valid() || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_nlink != 1 || (journal && (st.st_mode & 07777) != 0600) || !identityOf(f.get(), &id) ||
        !id.sameInode(entered) || id.hasBirth != entered.hasBirth ||
        (id.hasBirth && !id.sameFile(entered)))
        return {};
    return f;
}

// Puts the journal's old contents back into the file reached as `target`, checked by its open descriptor.
Settled restore(const Entry& e, int journal, const Head& h, const QByteArray& target) {
    FileDescriptor f(::open(target.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!f.valid())
        f = FileDescriptor(::open(target.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    Identity id;
    if (!f.valid() || !identityOf(f.get(), &id) || !id.sameInode(e.file))
        return Settled::Kept; // not the file here: it may be reached by another name
    if (!id.hasBirth || !e.file.hasBirth)
        return Settled::Kept; // cannot be shown to be the file the journal was made for
    if (!id.sameFile(e.file))
        return Settled::Removed; // another file got the inode: the one the journal was made for is gone
    struct stat js {};
    if (::fstat(journal, &js) != 0 || h.device != e.file.device || h.inode != e.file.inode ||
        qint64(h.oldSize) > qint64(js.st_size) - head::kBlock)
        return Settled::Kept;
    const struct timespec times[2] = {js.st_atim, js.st_mtim};
    if ((::fcntl(f.get(), F_GETFL) & O_ACCMODE) != O_RDWR ||
        !copyRange(journal, head::kBlock, f.get(), 0, qint64(h.oldSize), false) ||
        ::ftruncate(f.get(), off_t(h.oldSize)) != 0 || ::futimens(f.get(), times) != 0 || ::fsync(f.get()) != 0)
        return Settled::Failed;
    return Settled::Restored;
}

// Settles the entry at `entryPath` of a writer that is gone; `target` is the name the file was reached by
// ("" for the name the entry recorded).
Settled settleEntry(const QByteArray& entryPath, QByteArray target) {
    FileDescriptor e(::open(entryPath.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!e.valid())
        return errno == ENOENT ? Settled::Nothing : Settled::Failed;
    struct stat es {};
    if (::fstat(e.get(), &es) != 0 || !ownEntry(es))
        return Settled::Failed;
    QByteArray text;
    if (::flock(e.get(), LOCK_EX | LOCK_NB) != 0)
        return readEntry(e.get(), &text) && parseEntry(text).journal.isEmpty() ? Settled::Writing : Settled::Busy;
    // The writer may have finished (and removed it) while this one looked.
    if (::fstat(e.get(), &es) != 0 || es.st_nlink == 0)
        return Settled::Nothing;
    if (!readEntry(e.get(), &text))
        return Settled::Failed;
    const Entry entry = parseEntry(text);
    if (target.isEmpty())
        target = entry.target;
    Settled result = Settled::Removed;
    if (!entry.journal.isEmpty()) {
        if (FileDescriptor j = openOwn(entry.journal, entry.journalId, true); j.valid()) {
            Head h;
            if (readHead(j.get(), &h) && h.state == kReady) {
                result = restore(entry, j.get(), h, target);
                if (result == Settled::Kept || result == Settled::Failed)
                    return result;
            }
            // Whether or not it can go, the entry goes below: it is never applied again.
            ::unlink(entry.journal.constData());
            syncFolder(folderOf(entry.journal));
        }
    }
    if (!entry.copy.isEmpty() && openOwn(entry.copy, entry.copyId, false).valid()) {
        ::unlink(entry.copy.constData());
        syncFolder(folderOf(entry.copy));
    }
    ::unlink(entryPath.constData());
    syncFolder(folderOf(entryPath));
    return result;
}

// Whether an entry outlives its settling: its writer lives, or the file could not be settled.
bool stays(Settled s) {
    return s == Settled::Busy || s == Settled::Writing || s == Settled::Kept || s == Settled::Failed;
}

QByteArray resolved(const QString& path) {
    QByteArray file = filenames::encodeName(path);
    // A link names its target, which a write writes.
    if (char* real = ::realpath(file.constData(), nullptr)) {
        file = real;
        std::free(real);
    }
    return file;
}

} // namespace

namespace testing {
void setRewriteHook(std::function<void(RewriteStep, qint64)> h) {
    hook() = std::move(h);
}

void step(RewriteStep s, qint64 done) {
    if (hook())
        hook()(s, done);
}
} // namespace testing

using testing::step;

Settled settleRewriteOf(const QString& path) {
    const QByteArray file = resolved(path);
    struct stat st {};
    if (::stat(file.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return Settled::Nothing;
    const QByteArray dir = registerFolder(Make::Nothing);
    if (dir.isEmpty())
        return Settled::Nothing;
    return settleEntry(dir + '/' + entryName(st.st_dev, st.st_ino), file);
}

PendingRewrites::PendingRewrites() {
    const QByteArray dir = registerFolder(Make::Nothing);
    DIR* d = dir.isEmpty() ? nullptr : ::opendir(dir.constData());
    if (!d)
        return;
    QList<QByteArray> names;
    while (const struct dirent* e = ::readdir(d))
        names << QByteArray(e->d_name);
    ::closedir(d);
    for (const QByteArray& name : names) {
        std::pair<quint64, quint64> key;
        if (!keyOfName(name, &key))
            continue;
        const Settled s = settleEntry(dir + '/' + name, {});
        if (stays(s))
            keys_.insert(key);
    }
}

void PendingRewrites::settle(const QString& path) {
    // Only a file the register names costs more than one stat.
    struct stat st {};
    if (keys_.isEmpty() || ::stat(filenames::encodeName(path).constData(), &st) != 0)
        return;
    const std::pair<quint64, quint64> key{st.st_dev, st.st_ino};
    if (!keys_.contains(key))
        return;
    const QByteArray file = resolved(path);
    const QByteArray dir = registerFolder(Make::Nothing);
    const Settled s = dir.isEmpty() ? Settled::Nothing : settleEntry(dir + '/' + entryName(key.first, key.second), file);
    if (!stays(s))
        keys_.remove(key);
}

bool RewriteEntry::open(const QString& target, Settled* settled) {
    close();
    *settled = Settled::Nothing;
    const QByteArray file = resolved(target);
    Identity id;
    struct stat st {};
    if (::stat(file.constData(), &st) != 0 || !identityOf(AT_FDCWD, file.constData(), 0, &id))
        return false;
    // A file that may be rewritten in place (several names, an owner or group a new file cannot be given)
    // makes the data folder; any other write enters its working copy where the data folder is.
    const QByteArray dir = registerFolder(st.st_nlink > 1 || st.st_uid != ::geteuid() || st.st_gid != ::getegid()
                                              ? Make::DataFolder
                                              : Make::Folder);
    if (dir.isEmpty())
        return false;
    const QByteArray path = dir + '/' + entryName(id.device, id.inode);
    for (int attempt = 0; attempt < 10; ++attempt) {
        FileDescriptor fd(::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            if (errno != EEXIST)
                return false;
            // Another live writer that only fills its working copy leaves the file whole: this write goes on
            // without an entry (so it cannot rewrite the file in place).
            *settled = settleEntry(path, file);
            if (stays(*settled))
                return false;
            continue;
        }
        // One that a settler removed before the lock was taken (it found it empty) is made again. Its mode
        // is 0600 whatever the umask took away: only such an entry is trusted.
        struct stat es {};
        if (::flock(fd.get(), LOCK_EX) != 0 || ::fstat(fd.get(), &es) != 0)
            return false;
        if (es.st_nlink != 0 && ::fchmod(fd.get(), 0600) != 0)
            return false;
        if (es.st_nlink == 0)
            continue;
        fd_ = std::move(fd);
        path_ = path;
        text_ = fileLine("file", file, id);
        if (!store(false)) {
            close();
            return false;
        }
        return true;
    }
    return false;
}

bool RewriteEntry::store(bool durable) {
    return writeFullAt(fd_.get(), text_.constData(), size_t(text_.size()), 0) &&
           ::ftruncate(fd_.get(), text_.size()) == 0 &&
           (!durable || (::fsync(fd_.get()) == 0 && syncFolder(folderOf(path_))));
}

bool RewriteEntry::add(const char* field, const QString& path, int fd, bool durable) {
    Identity id;
    if (!fd_.valid() || !identityOf(fd, &id))
        return false;
    text_ += fileLine(field, filenames::encodeName(path), id);
    return store(durable);
}

bool RewriteEntry::setWorkingCopy(const QString& path, int fd) {
    return add("copy", path, fd, false);
}

bool RewriteEntry::setJournal(const QString& path, int fd) {
    return add("journal", path, fd, true);
}

bool RewriteEntry::holds(int fd) const {
    Identity id;
    return fd_.valid() && identityOf(fd, &id) && id.sameInode(parseEntry(text_).file);
}

void RewriteEntry::close() {
    if (fd_.valid())
        ::unlink(path_.constData());
    fd_.close();
    path_.clear();
    text_.clear();
}

void RewriteEntry::leave() {
    fd_.close();
    path_.clear();
    text_.clear();
}

bool rewriteInPlace(const QString& target, int targetFd, int fromFd, qint64 newSize, RewriteEntry& entry,
                    QString* error) {
    const auto fail = [error](const QString& what, int err) {
        if (error)
            *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
        return false;
    };
    // Only a rewrite the register names can ever be undone: without an entry (another writer holds the
    // file's, or the register cannot be written), nothing is written.
    if (!entry.holds(targetFd))
        return fail(QStringLiteral("cannot enter the rewrite of %1 in the register").arg(target), EBUSY);
    struct stat st {}, fresh {};
    if (::fstat(targetFd, &st) != 0 || ::fstat(fromFd, &fresh) != 0)
        return fail(QStringLiteral("cannot open ") + target, errno);
    const qint64 oldSize = st.st_size;
    const QByteArray dir = folderOf(filenames::encodeName(target));

    FileDescriptor journal;
    const QString name = createWorkingFile(target, &journal, 0600, kJournalMark);
    if (name.isEmpty())
        return fail(QStringLiteral("cannot make a copy beside ") + target, errno);
    const QByteArray journalLocal = filenames::encodeName(name);
    const auto dropCopy = [&] {
        ::unlink(journalLocal.constData());
        syncFolder(dir);
    };
    // Only a journal of mode 0600 is restored from, whatever the umask took away.
    if (::fchmod(journal.get(), 0600) != 0 || !entry.setJournal(name, journal.get())) {
        const int err = errno;
        dropCopy();
        return fail(QStringLiteral("cannot enter the rewrite of %1 in the register").arg(target), err);
    }
    const QByteArray headBlock = headBytes(Head{kCopying, quint64(oldSize), quint64(st.st_dev), quint64(st.st_ino)});
    const char ready = kReady, done = kDone;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    step(testing::RewriteStep::CopyingOld, 0);
    if (!writeFullAt(journal.get(), headBlock.constData(), size_t(headBlock.size()), 0) ||
        !copyRange(targetFd, 0, journal.get(), head::kBlock, oldSize, true,
                   [](qint64 n) { step(testing::RewriteStep::CopyingOld, n); }) ||
        ::ftruncate(journal.get(), head::kBlock + oldSize) != 0 || ::fdatasync(journal.get()) != 0 ||
        !writeFullAt(journal.get(), &ready, 1, head::kStateAt) || ::futimens(journal.get(), times) != 0 ||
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
            // journal and its entry stay, so the next write of the file puts the old contents back.
            if (::ftruncate(targetFd, oldSize) != 0 || ::futimens(targetFd, times) != 0 || ::fsync(targetFd) != 0) {
                entry.leave();
                return fail(QStringLiteral("no room for %1; the old contents are in %2")
                                .arg(target, filenames::decodeName(journalLocal)),
                            rc);
            }
            dropCopy();
            return fail(QStringLiteral("no room for ") + target, rc);
        }
    }
    const bool written = copyRange(fromFd, 0, targetFd, 0, newSize, false,
                                   [](qint64 n) { step(testing::RewriteStep::WritingNew, n); }) &&
                         ::ftruncate(targetFd, newSize) == 0 && ::fsync(targetFd) == 0;
    const int err = errno;
    if (!written) {
        // Put the old contents back; the journal and its entry stay when even that fails, so nothing is lost.
        if (!copyRange(journal.get(), head::kBlock, targetFd, 0, oldSize, false) ||
            ::ftruncate(targetFd, oldSize) != 0 || ::futimens(targetFd, times) != 0 || ::fsync(targetFd) != 0) {
            entry.leave();
            return fail(QStringLiteral("cannot write %1; the old contents are in %2")
                            .arg(target, filenames::decodeName(journalLocal)),
                        err);
        }
        dropCopy();
        return fail(QStringLiteral("cannot write ") + target, err);
    }
    step(testing::RewriteStep::NewWritten, newSize);
    (void)writeFullAt(journal.get(), &done, 1, head::kStateAt);
    step(testing::RewriteStep::Finished, newSize);
    dropCopy();
    return true;
}

} // namespace tn::files
