// The settle of a journal by what its file holds, and the undoing of a torn edit.
#include "platform/filenames/FileNames.h"
#include "platform/files/EditedFile.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/JournalFile.h"
#include "platform/files/Journals.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcJournals, "tunaro.files")

namespace tn::files {

namespace {

std::function<void(testing::SettleStep, qint64)>& hook() {
    static std::function<void(testing::SettleStep, qint64)> h;
    return h;
}

void step(testing::SettleStep s, qint64 n) {
    if (hook())
        hook()(s, n);
}

} // namespace

namespace testing {
void setSettleHook(std::function<void(SettleStep, qint64)> h) {
    hook() = std::move(h);
}
} // namespace testing

namespace journal {

namespace {

bool readBlock(int fd, char* into, qint64 n, qint64 at) {
    return n <= 0 || readFullAt(fd, into, size_t(n), off_t(at)) == n;
}

enum class Verdict {
    New,        // the file holds the new contents
    Old,        // the file holds the old contents
    Restorable, // each piece holds its old or its new bytes: the old ones can come back
    Unknown,    // it holds something else
};

// Where a piece of the file is looked at on its own: at the pieces of the new bytes, and past them at the
// pages of the old.
qint64 segmentEnd(const Range& r, qint64 at) {
    if (at < r.newTo)
        return pieceEnd(r, at);
    return std::min((at / kPage + 1) * kPage, r.oldTo);
}

Verdict judge(int file, int journal, const Head& h) {
    struct stat st {};
    if (::fstat(file, &st) != 0)
        return Verdict::Unknown;
    const qint64 size = st.st_size;
    // While an edit or its undoing is cut short the file is any size from the smaller to the larger: a
    // put-back of a shrink stopped part way leaves old bytes up to where it stopped.
    if (size < h.smallest() || size > h.largest())
        return Verdict::Unknown;

    // The journal's own old bytes, whole as they were copied.
    QByteArray fileBlock(kBlock, Qt::Uninitialized), journalBlock(kBlock, Qt::Uninitialized);
    Sha256 kept;
    bool journalWhole = true;
    for (qint64 at = 0, length = h.oldLength(); at < length && journalWhole;) {
        const qint64 n = std::min(kBlock, length - at);
        journalWhole = readBlock(journal, journalBlock.data(), n, h.dataAt + at);
        kept.add(journalBlock.constData(), n);
        at += n;
    }
    journalWhole = journalWhole && kept.result() == h.oldDigest;

    // Piece by piece: a killed write stops at a page's end, and the steps of an edit and of its undoing each
    // write whole pieces.
    Sha256 asOld, asNew;
    bool eachOldOrNew = true, reachesOld = true, reachesNew = true;
    qint64 first = 0; // the index of the range's first piece
    for (int r = 0; r < h.ranges.size(); ++r) {
        const Range& range = h.ranges[r];
        const qint64 end = std::min(size, std::max(range.oldTo, range.newTo));
        reachesOld = reachesOld && end >= range.oldTo;
        reachesNew = reachesNew && end >= range.newTo;
        qint64 piece = first;
        for (qint64 blockAt = range.from / kPage * kPage; blockAt < end; blockAt += kBlock) {
            const qint64 from = std::max(blockAt, range.from);
            const qint64 to = std::min(blockAt + kBlock, end);
            if (!readBlock(file, fileBlock.data(), to - from, from))
                return Verdict::Unknown;
            const qint64 oldEnd = std::min(to, range.oldTo);
            if (journalWhole && oldEnd > from && !readBlock(journal, journalBlock.data(), oldEnd - from, h.dataOf(r, from)))
                journalWhole = false;
            for (qint64 a = from; a < to;) {
                const qint64 whole = segmentEnd(range, a), b = std::min(whole, to);
                const char* bytes = fileBlock.constData() + (a - from);
                if (b <= range.oldTo)
                    asOld.add(bytes, b - a);
                if (b <= range.newTo)
                    asNew.add(bytes, b - a);
                const bool isOld = journalWhole && b <= range.oldTo &&
                                   std::memcmp(bytes, journalBlock.constData() + (a - from), size_t(b - a)) == 0;
                bool isNew = false;
                if (a < range.newTo) {
                    isNew = b == whole && pieceDigests(range, a, bytes, b - a) ==
                                              QByteArrayView(h.pieceDigests).sliced(piece * kPieceDigest, kPieceDigest);
                    ++piece;
                }
                eachOldOrNew = eachOldOrNew && (isOld || isNew);
                a = b;
            }
        }
        first += piecesOf(range);
    }
    if (size == h.newSize && reachesNew && asNew.result() == h.newDigest)
        return Verdict::New;
    if (size == h.oldSize && reachesOld && asOld.result() == h.oldDigest)
        return Verdict::Old;
    return journalWhole && eachOldOrNew ? Verdict::Restorable : Verdict::Unknown;
}

} // namespace

QList<QByteArray> namesIn(const QByteArray& dir) {
    QList<QByteArray> names;
    DIR* d = dir.isEmpty() ? nullptr : ::opendir(dir.constData());
    if (!d)
        return names;
    while (const struct dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.')
            names << QByteArray(e->d_name);
    }
    ::closedir(d);
    return names;
}

FileDescriptor takeOver(const QByteArray& path) {
    FileDescriptor fd(::open(path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.get(), &st) != 0 ||
        !S_ISREG(st.st_mode) || st.st_nlink == 0)
        return {};
    return fd;
}

bool restore(int file, int journal, const Head& h) {
    // Written as the edit wrote its new bytes, in blocks that end on the file's pages; the file is cut to its
    // old size only after: before, the pieces past the old end still hold new bytes.
    QByteArray buffer(kBlock, Qt::Uninitialized);
    qint64 done = 0;
    for (int r = 0; r < h.ranges.size(); ++r) {
        for (qint64 at = h.ranges[r].from; at < h.ranges[r].oldTo;) {
            const qint64 n = std::min((at / kBlock + 1) * kBlock, h.ranges[r].oldTo) - at;
            if (!readBlock(journal, buffer.data(), n, h.dataOf(r, at)))
                return false;
            step(testing::SettleStep::RestoringOld, done);
            if (!writeFullAt(file, buffer.constData(), size_t(n), off_t(at)))
                return false;
            at += n;
            done += n;
        }
    }
    step(testing::SettleStep::Truncating, h.oldSize);
    const struct timespec times[2] = {{time_t(h.times[0]), long(h.times[1])}, {time_t(h.times[2]), long(h.times[3])}};
    return ::ftruncate(file, h.oldSize) == 0 && ::futimens(file, times) == 0 && ::fsync(file) == 0;
}

bool holdsOldOrNew(int file, int journal, const Head& h) {
    const Verdict v = judge(file, journal, h);
    return v == Verdict::Old || v == Verdict::New;
}

void name(const QByteArray& journal, const Head& h, const QString& why) {
    qCWarning(lcJournals).noquote()
        << QStringLiteral("The journal %1 of an edit cut short of %2 is kept: %3. It holds the old bytes from "
                          "offset %4 of the file of inode %5 on device %6:%7 (old size %8, new size %9).")
               .arg(filenames::decodeName(journal), filenames::decodeName(h.path), why)
               .arg(h.ranges.isEmpty() ? 0 : h.ranges.first().from)
               .arg(h.inode)
               .arg(h.device >> 8)
               .arg(h.device & 0xff)
               .arg(h.oldSize)
               .arg(h.newSize);
}

Met settleWith(int file, bool writable, const QByteArray& path) {
    const FileDescriptor j = takeOver(path);
    if (!j.valid())
        return {Outcome::Busy, {}};
    const QString shown = filenames::decodeName(path);
    Head h;
    switch (readHead(j.get(), &h)) {
    case HeadState::Unfinished:
        ::unlink(path.constData()); // its file was never touched
        return {Outcome::Settled, {}};
    case HeadState::Unknown: {
        const QString why = QStringLiteral("the journal %1 is not one this version can read").arg(shown);
        qCWarning(lcJournals).noquote() << why;
        return {Outcome::Unreadable, why};
    }
    case HeadState::Whole:
        break;
    }
    // Only the file it was made for: its file system (a snapshot or a clone holds the same inode number),
    // inode and owner (another user's file may have the inode number since).
    if (!isFileOf(file, h))
        return {Outcome::NotItsFile, {}};
    // The journal goes, then the mark its editor put on the file (through any descriptor: it is the inode's),
    // so other users' editors take the file again.
    const auto settled = [&]() -> Met {
        ::unlink(path.constData());
        unmarkEditedFile(file);
        return {Outcome::Settled, {}};
    };
    QString why;
    switch (judge(file, j.get(), h)) {
    case Verdict::New:
    case Verdict::Old:
        return settled();
    case Verdict::Restorable: {
        if (writable && restore(file, j.get(), h))
            return settled();
        const int error = writable ? (errno ? errno : EIO) : EACCES;
        why = QStringLiteral("the old contents could not be written back (%1)")
                  .arg(QString::fromLocal8Bit(std::strerror(error)));
        name(path, h, why);
        return {Outcome::NotRestored, QStringLiteral("the journal %1 is kept: %2").arg(shown, why)};
    }
    case Verdict::Unknown:
        break;
    }
    why = QStringLiteral("the file holds neither its old nor its new contents");
    name(path, h, why);
    return {Outcome::Changed, QStringLiteral("the journal %1 is kept: %2").arg(shown, why)};
}

Settled settleJournalsOf(int file) {
    struct stat st {};
    if (::fstat(file, &st) != 0)
        return {false,
                QStringLiteral("cannot look at it: %1").arg(QString::fromLocal8Bit(std::strerror(errno)))};
    const bool writable = (::fcntl(file, F_GETFL) & O_ACCMODE) == O_RDWR;
    for (const QByteArray& path : journalsOf(st.st_ino)) {
        Met met = settleWith(file, writable, path);
        // Held by another file's live editor, or a moment by a refresh or clean-up reading its head: one that
        // is this file's is waited for, a while.
        for (int tries = 0; met.outcome == Outcome::Busy && isFileOf(file, headOf(path)); ++tries) {
            if (tries == 40)
                return {false,
                        QStringLiteral("another program holds the journal %1 of an edit of it cut short")
                            .arg(filenames::decodeName(path))};
            ::usleep(50000);
            met = settleWith(file, writable, path);
        }
        if (met.outcome == Outcome::Changed || met.outcome == Outcome::Unreadable ||
            met.outcome == Outcome::NotRestored)
            return {false,
                    QStringLiteral("an edit of it was cut short and is not settled (%1)").arg(met.why)};
    }
    return {};
}

Head headOf(const QByteArray& path) {
    Head h;
    const FileDescriptor j(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!j.valid() || readHead(j.get(), &h) != HeadState::Whole)
        h = Head{};
    return h;
}

QList<QByteArray> journalsOf(quint64 inode) {
    const QByteArray dir = folder(false), prefix = prefixOf(inode);
    QList<QByteArray> out;
    for (const QByteArray& entry : namesIn(dir))
        if (entry.startsWith(prefix))
            out << dir + '/' + entry;
    return out;
}

} // namespace journal

} // namespace tn::files
