#include "platform/files/EditedFile.h"

#include "platform/filenames/FileNames.h"
#include "platform/files/Files.h"
#include "platform/files/JournalFolders.h"
#include "platform/files/JournalSettle.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tn::files {

namespace {

// How long an edit waits for another editor of its file to let go, another program or another edit of this
// one: long enough for another editor's write, short enough that an editor keeping its file locked holds up
// neither the user nor the files after it.
constexpr int kLockWaitMs = 5000;

std::function<void(testing::EditStep, qint64)>& hook() {
    static std::function<void(testing::EditStep, qint64)> h;
    return h;
}

void step(testing::EditStep s, qint64 n) {
    if (hook())
        hook()(s, n);
}

// The files this process's own edits hold locked, by device and inode.
struct OwnEdits {
    std::mutex mutex;
    std::multiset<std::pair<dev_t, ino_t>> files;
};
OwnEdits& ownEdits() {
    static OwnEdits edits;
    return edits;
}

bool editedHere(const std::pair<dev_t, ino_t>& file) {
    OwnEdits& own = ownEdits();
    std::lock_guard lock(own.mutex);
    return own.files.count(file) > 0;
}

// Waits for another editor of the file, briefly, woken as a descriptor of it is closed, so one that keeps the
// file locked does not hang this one (errno EWOULDBLOCK then).
bool lockFile(int fd) {
    return lockWaiting(fd, kLockWaitMs);
}

// The journal being written and, while the new bytes go over the old, where the old ones are read from.
struct Journal {
    QByteArray path;
    FileDescriptor fd;
    journal::Head head;
};

} // namespace

namespace testing {
void setEditHook(std::function<void(EditStep, qint64)> h) {
    hook() = std::move(h);
}
} // namespace testing

const QString& heldReason() {
    static const QString reason = QStringLiteral("another program holds it (it is locked)");
    return reason;
}

const QString& heldHereReason() {
    static const QString reason = QStringLiteral("another edit in this program holds it (it is locked)");
    return reason;
}

EditedFile::EditedFile(const QString& path, ReadOnly readOnly) : path_(path) {
    if (!open(readOnly))
        fd_.close();
}

FileDescriptor openLocked(const QString& path, int* refused, bool* linkRefused, std::pair<dev_t, ino_t>* id) {
    // Non-blocking, so that a pipe named like a song is refused rather than waited on.
    *refused = 0;
    bool link = false;
    FileDescriptor fd = openOwnLinks(path, O_RDWR | O_NOCTTY | O_NONBLOCK, &link);
    if (!fd.valid() && !link && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
        *refused = errno;
        fd = openOwnLinks(path, O_RDONLY | O_NOCTTY | O_NONBLOCK, &link);
    }
    if (linkRefused)
        *linkRefused = link;
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
        return {};
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return {};
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    if (id)
        *id = {st.st_dev, st.st_ino};
    if (!lockFile(fd.get()))
        return {};
    return fd;
}

bool EditedFile::open(ReadOnly readOnly) {
    int refused = 0;
    bool linkRefused = false;
    std::pair<dev_t, ino_t> id{};
    fd_ = openLocked(path_, &refused, &linkRefused, &id);
    if (linkRefused)
        return refuse(
            QStringLiteral("it is reached through a symbolic link in a folder others may write, which "
                           "is not followed"));
    if (!fd_.valid())
        return errno == EWOULDBLOCK ? refuse(editedHere(id) ? heldHereReason() : heldReason()) : fail(QString(), errno);
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0)
        return fail(QString(), errno);
    const bool ours = st.st_uid == ::geteuid() || ::geteuid() == 0;
    // A file of ours without write permission is read now and given it only once the edit goes ahead.
    if (readOnly == ReadOnly::Clear && !(st.st_mode & S_IWUSR) && ours && (refused == 0 || refused == EACCES))
        clearReadOnly_ = true;
    else if (isMarkedReadOnly(st.st_mode)) {
        // A torn one is said to be torn too: making it writable would not let it be edited.
        const journal::Settled settled = journal::settleJournalsOf(fd_.get());
        return refuse(settled.ok ? QStringLiteral("the file is marked read-only")
                                 : QStringLiteral("the file is marked read-only, and %1").arg(settled.reason));
    }
    else if (refused != 0)
        return fail(QString(), refused == EACCES ? unwritableError(fd_.get()) : refused);
    const std::pair<dev_t, ino_t> file{st.st_dev, st.st_ino};
    {
        OwnEdits& own = ownEdits();
        std::lock_guard lock(own.mutex);
        own.files.insert(file);
        locked_ = file;
    }
    // An edit of this file cut short is settled before anything of it is read; one that cannot be, and a
    // file whose mark no journal of ours took off, refuse.
    const journal::Settled settled = journal::settleJournalsOf(fd_.get());
    if (!settled.ok)
        return refuse(settled.reason);
    if (::fstat(fd_.get(), &st) != 0)
        return fail(QString(), errno);
    size_ = st.st_size;
    seen_ = st.st_mtim;
    return true;
}

EditedFile::~EditedFile() {
    if (!locked_)
        return;
    // The lock goes with the descriptors; only then may another edit of ours stop waiting for it.
    fd_.close();
    lockHolder_.close();
    OwnEdits& own = ownEdits();
    std::lock_guard lock(own.mutex);
    own.files.erase(own.files.find(*locked_));
}

bool EditedFile::fail(const QString& what, int err) {
    const QString system = QString::fromLocal8Bit(std::strerror(err));
    return refuse(what.isEmpty() ? system : what + QStringLiteral(" it: ") + system);
}

// The journal is kept in the private data folder, which need not be on the music's disk: one without room
// says so.
bool EditedFile::failJournal(const QString& what, int err) {
    if (err != ENOSPC && err != EDQUOT)
        return fail(what, err);
    return refuse(
        QStringLiteral("the private data folder %1 is full: no room for the journal of the edit (%2)")
            .arg(filenames::decodeName(journal::folder(false)).section(u'/', 0, -2),
                 QString::fromLocal8Bit(std::strerror(err))));
}

bool EditedFile::refuse(const QString& why) {
    reason_ = why;
    return false;
}

// Another program (one that takes no lock) changed the file since it was read: nothing of ours goes over
// that. Told by its size and modification time: its change time moves too when any name of it is renamed,
// linked or removed, which changes nothing it holds.
bool EditedFile::unchanged() {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0)
        return fail(QStringLiteral("cannot look at"), errno);
    if (st.st_size != size_ || st.st_mtim.tv_sec != seen_.tv_sec || st.st_mtim.tv_nsec != seen_.tv_nsec)
        return refuse(
            QStringLiteral("another program changed it while it was being edited; nothing was written"));
    return true;
}

// A file of ours without write permission gets it now, through the descriptor that read it, and is then
// written through one opened by that descriptor (the first keeps the lock).
bool EditedFile::goAhead() {
    if (!clearReadOnly_)
        return true;
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0 || ::fchmod(fd_.get(), (st.st_mode & 07777) | S_IWUSR) != 0)
        return fail(QStringLiteral("cannot give write permission to"), errno);
    clearReadOnly_ = false;
    keptMode_ = int(st.st_mode & 07777);
    if ((::fcntl(fd_.get(), F_GETFL) & O_ACCMODE) == O_RDWR)
        return true;
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd_.get());
    FileDescriptor rw(::open(self.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!rw.valid())
        return fail(QStringLiteral("cannot write"), errno);
    lockHolder_ = std::exchange(fd_, std::move(rw));
    return true;
}

bool EditedFile::write(const char* data, qint64 size) {
    if (!fd_.valid() || committed_ || size < 0)
        return false;
    if (size > 0) {
        pieces_.push_back(Piece{end_, -1, size, QByteArray(data, size)});
        end_ += size;
    }
    return true;
}

bool EditedFile::append(qint64 oldOffset, qint64 length) {
    if (!fd_.valid() || committed_ || oldOffset < 0 || length < 0 || oldOffset + length > size_)
        return fd_.valid() && !committed_ ? fail(QStringLiteral("no such range in"), EINVAL) : false;
    if (length > 0) {
        pieces_.push_back(Piece{end_, oldOffset, length, {}});
        end_ += length;
    }
    return true;
}

bool EditedFile::readOld(qint64 at, char* dst, qint64 n) const {
    // While the new bytes go over the old ones, the old ones the journal keeps are read from it.
    if (journal_) {
        const journal::Head& h = *journal_;
        for (int r = 0; r < h.ranges.size(); ++r) {
            const qint64 from = std::max(at, h.ranges[r].from), to = std::min(at + n, h.ranges[r].oldTo);
            if (from >= to)
                continue;
            return readOld(at, dst, from - at) &&
                   readFullAt(journalFd_, dst + (from - at), size_t(to - from), off_t(h.dataOf(r, from))) ==
                       to - from &&
                   readOld(to, dst + (to - at), at + n - to);
        }
    }
    return n <= 0 || readFullAt(fd_.get(), dst, size_t(n), off_t(at)) == n;
}

bool EditedFile::readNew(qint64 at, char* dst, qint64 n) const {
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), at,
                               [](qint64 value, const Piece& p) { return value < p.at; });
    if (it == pieces_.begin())
        return n <= 0;
    --it;
    while (n > 0 && it != pieces_.end()) {
        const qint64 inside = at - it->at;
        const qint64 take = std::min(n, it->length - inside);
        if (take <= 0)
            return false;
        if (it->oldOffset < 0)
            std::memcpy(dst, it->data.constData() + inside, size_t(take));
        else if (!readOld(it->oldOffset + inside, dst, take))
            return false;
        at += take;
        dst += take;
        n -= take;
        ++it;
    }
    return n == 0;
}

// Where the new bytes differ from the old ones at [at, at + length): the first differing offset, or with
// `last` the end of the last one; -1 when they are alike.
qint64 EditedFile::difference(qint64 at, qint64 length, bool last) const {
    QByteArray a(kBlock, Qt::Uninitialized), b(kBlock, Qt::Uninitialized);
    for (qint64 done = 0; done < length;) {
        const qint64 n = std::min(kBlock, length - done);
        const qint64 start = last ? at + length - done - n : at + done;
        if (!readNew(start, a.data(), n) || !readOld(start, b.data(), n))
            return last ? start + n : start;
        if (last) {
            for (qint64 i = n; i > 0; --i)
                if (a[i - 1] != b[i - 1])
                    return start + i;
        } else {
            const auto diff = std::mismatch(a.constData(), a.constData() + n, b.constData());
            if (diff.first != a.constData() + n)
                return start + (diff.first - a.constData());
        }
        done += n;
    }
    return -1;
}

// The ranges the new contents change: of the old size, each run of changed bytes (runs less than a page apart
// as one); else one from the first changed offset to the end.
QList<journal::Range> EditedFile::changes() const {
    QList<journal::Range> out;
    const qint64 common = std::min(end_, size_);
    for (const Piece& p : pieces_) {
        if (p.at >= common)
            break;
        if (p.oldOffset == p.at)
            continue; // old bytes where they were
        const qint64 length = std::min(p.length, common - p.at);
        const qint64 first = difference(p.at, length, false);
        if (first < 0)
            continue;
        if (end_ != size_)
            return {journal::Range{first, size_, end_}};
        const qint64 last = difference(first, p.at + length - first, true);
        if (!out.isEmpty() && first - out.last().oldTo < journal::kPage)
            out.last().oldTo = out.last().newTo = last;
        else
            out << journal::Range{first, last, last};
    }
    if (end_ != size_)
        out = {journal::Range{common, size_, end_}};
    return out;
}

bool EditedFile::writeNew(qint64 from, qint64 to) {
    bool readFailed = false;
    if (journal::writePages(
            fd_.get(), from, to, [this](qint64 at, char* into, qint64 n) { return readNew(at, into, n); },
            [this](qint64 at, bool written) {
                if (written && journal_)
                    step(testing::EditStep::WritingNew, at);
            },
            &readFailed))
        return true;
    return readFailed ? fail(QStringLiteral("cannot read"), errno ? errno : EIO)
                      : fail(QStringLiteral("cannot write"), errno);
}

bool EditedFile::commit() {
    if (committed_)
        return true;
    if (!fd_.valid())
        return false;
    const QList<journal::Range> ranges = changes();
    if (!unchanged())
        return false;
    if (ranges.isEmpty()) {
        committed_ = true; // what is asked is there already: nothing is written, the mode stays
        return true;
    }
    // A file given write permission for this edit gets its mode back when nothing was written after all.
    const bool written = goAhead() && commitChanges(ranges);
    if (!written && keptMode_ >= 0 && !journalKept_)
        ::fchmod(fd_.get(), mode_t(keptMode_));
    return written;
}

bool EditedFile::commitChanges(const QList<journal::Range>& ranges) {
    // A change a single write makes on one page, or a cut of the end alone, cannot be left half done: it is
    // written in place. Anything else keeps the old bytes it overwrites in a journal first.
    const qint64 from = ranges.first().from, to = ranges.last().newTo;
    // Only within the old size: a write that grows the file may stop part way (a full disk, a size limit).
    const bool onePage = to > from && from / journal::kPage == (to - 1) / journal::kPage && end_ == size_;
    const bool cutOnly = end_ < size_ && from == end_;
    if (onePage || cutOnly) {
        if (onePage && !writeNew(from, to))
            return false;
        if ((end_ < size_ && !resizeTo(fd_.get(), end_)) || ::fsync(fd_.get()) != 0)
            return fail(QStringLiteral("cannot write"), errno);
        committed_ = true;
        return true;
    }
    return commitJournaled(ranges);
}

// Fills the journal `j` with the old bytes of the ranges and the digests of the old and new ones, then its
// head: a journal without its head was never finished, and its file never touched.
bool EditedFile::fillJournal(int j, journal::Head& h) {
    QByteArray buffer(kBlock, Qt::Uninitialized);
    journal::Sha256 oldSum, newSum;
    for (int r = 0; r < h.ranges.size(); ++r) {
        for (qint64 at = h.ranges[r].from; at < h.ranges[r].oldTo;) {
            const qint64 n = std::min(kBlock, h.ranges[r].oldTo - at);
            if (!readOld(at, buffer.data(), n))
                return fail(QStringLiteral("cannot copy the old contents of"), errno ? errno : EIO);
            if (!writeFullAt(j, buffer.constData(), size_t(n), off_t(h.dataOf(r, at))))
                return failJournal(QStringLiteral("cannot copy the old contents of"), errno ? errno : EIO);
            oldSum.add(buffer.constData(), n);
            at += n;
            step(testing::EditStep::CopyingOld, h.dataOf(r, at) - h.dataAt);
        }
    }
    h.pieceDigests.reserve(h.pieces() * journal::kPieceDigest);
    for (const journal::Range& range : h.ranges) {
        for (qint64 at = range.from; at < range.newTo;) {
            const qint64 n = std::min((at / kBlock + 1) * kBlock, range.newTo) - at;
            if (!readNew(at, buffer.data(), n))
                return fail(QStringLiteral("cannot read"), errno ? errno : EIO);
            newSum.add(buffer.constData(), n);
            h.pieceDigests += journal::pieceDigests(range, at, buffer.constData(), n, h.piece);
            at += n;
        }
    }
    h.oldDigest = oldSum.result();
    h.newDigest = newSum.result();
    // What the file holds outside the ranges tells its versions (torn or not) from other files.
    h.restDigest = journal::outsideDigest(fd_.get(), h);
    if (h.restDigest.isEmpty())
        return fail(QStringLiteral("cannot read"), errno ? errno : EIO);
    if (!journal::writeHead(j, h) || ::ftruncate(j, h.dataAt + h.oldLength()) != 0 || ::fsync(j) != 0)
        return failJournal(QStringLiteral("cannot write the journal of"), errno ? errno : EIO);
    return true;
}

// The new bytes of the ranges over the old, the cut to the new size, and the flush; the old bytes still
// needed are read from the journal meanwhile.
bool EditedFile::writeJournaled(int j, const journal::Head& h) {
    journal_ = &h;
    journalFd_ = j;
    bool written = true;
    for (const journal::Range& range : h.ranges)
        written = written && writeNew(range.from, range.newTo);
    journal_ = nullptr;
    journalFd_ = -1;
    if (!written)
        return false;
    if ((end_ != size_ && !resizeTo(fd_.get(), end_)) || ::fsync(fd_.get()) != 0)
        return fail(QStringLiteral("cannot write"), errno);
    return true;
}

bool EditedFile::commitJournaled(const QList<journal::Range>& ranges) {
    journal::Head h;
    if (!journal::headFor(fd_.get(), path_, size_, end_, ranges, &h))
        return fail(QStringLiteral("cannot look at"), errno);
    const QByteArray dir = journal::folder(true);
    if (dir.isEmpty())
        return failJournal(QStringLiteral("no private data folder for the journal of"),
                           errno ? errno : EACCES);
    QByteArray journalPath;
    const FileDescriptor j = journal::makeLocked(dir, journal::prefixOf(h.inode), &journalPath);
    if (!j.valid())
        return failJournal(QStringLiteral("cannot make the journal of"), errno);
    // Dropped, the mark is taken off before the journal goes: a kill between leaves a journal that the file
    // at its name settles again by what it holds, never a mark whose journal is gone (refused by every edit).
    // A mark that could not be taken off keeps its journal, which takes it off when it next meets the file.
    const auto dropJournal = [&] {
        if (h.marked && !journal::unmark(fd_.get(), journalPath)) {
            journalKept_ = true;
            journal::name(journalPath, h,
                          QStringLiteral("the mark of the edit could not be taken off its file (%1)")
                              .arg(QString::fromLocal8Bit(std::strerror(errno))));
            return;
        }
        ::unlink(journalPath.constData());
    };
    if (!fillJournal(j.get(), h) ||
        !(syncFolder(dir) || failJournal(QStringLiteral("cannot write the journal of"), errno))) {
        dropJournal();
        return false;
    }
    // The old bytes the journal holds are the file's only while no other program has written it meanwhile.
    if (!unchanged()) {
        dropJournal();
        return false;
    }
    // The file is marked with its journal's name, and the head then says so: a copy of it made while it is
    // torn (cp -a, a clone of the disk) is known as torn too, and no edit writes over it before a journal
    // has judged it whole. Where the file system keeps no such marks, the edit goes on without.
    if (journal::setMark(fd_.get(), journalPath)) {
        h.marked = true;
        // Not flushed on its own: a head lost with its mark kept only leaves the mark to be taken off.
        if (!journal::writeHead(j.get(), h)) {
            failJournal(QStringLiteral("cannot write the journal of"), errno ? errno : EIO);
            dropJournal();
            return false;
        }
    }
    step(testing::EditStep::OldCopied, h.oldLength());

    // Room for a file that grows is claimed before its first old byte is overwritten.
    if (end_ > size_ && ::fallocate(fd_.get(), FALLOC_FL_KEEP_SIZE, size_, end_ - size_) != 0 &&
        (errno == ENOSPC || errno == EFBIG || errno == EDQUOT)) {
        fail(QStringLiteral("no room to write"), errno);
        dropJournal();
        return false;
    }
    if (!writeJournaled(j.get(), h)) {
        // The old bytes go back. What the file then holds decides: a write refused part way (a size limit)
        // may refuse the putting back too where nothing new was written. Anything but the old or new
        // contents keeps the journal (and the mark) for whoever meets the file next.
        // A put-back whose flush failed may not be on the disk: the journal stays.
        bool unflushed = false;
        if (journal::restore(fd_.get(), j.get(), h, &unflushed) ||
            (!unflushed && journal::judge(fd_.get(), j.get(), h).is == journal::Reading::Is::Whole &&
             ::fsync(fd_.get()) == 0))
            dropJournal();
        else {
            journalKept_ = true;
            journal::name(journalPath, h, QStringLiteral("the old contents could not be written back after a failed edit"));
        }
        return false;
    }
    step(testing::EditStep::NewWritten, end_);
    dropJournal();
    committed_ = true;
    return true;
}

} // namespace tn::files
