// The settle of a journal by what its file holds, and the undoing of a torn edit.
#include "platform/filenames/FileNames.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/JournalFolders.h"
#include "platform/files/JournalSettle.h"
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

// What the file holds, against the journal, as a settle would have it before it writes or names anything:
// Settled where it holds the old or the new contents; Restorable where each piece holds its old or its new
// bytes; Torn where a piece holds neither (another program's change, a write cut within a sector);
// Unreadable where the journal's old bytes are not those it kept; NotItsFile where it is no version of the
// journal's file; Changed where a read of it or of the journal failed (errno says why).
// A version holds the old file's bytes outside the ranges, and any size from the smaller to the larger (while
// an edit or its undoing is cut short; a put-back of a shrink stopped part way leaves old bytes up to where
// it stopped). Inside, the file is read a page at a time and judged piece by piece: a piece absent past the
// file's end counts as either; one present in part holds its old bytes as far as it goes, or neither. Whose
// file it is, what it holds does not tell: a file of another program's can hold the same bytes.
Outcome judge(int file, int journal, const Head& h) {
    struct stat st {};
    if (::fstat(file, &st) != 0)
        return Outcome::Changed;
    const qint64 size = st.st_size;
    if (size < h.smallest() || size > h.largest())
        return Outcome::NotItsFile;
    if (!h.restDigest.isEmpty()) {
        errno = 0;
        const QByteArray rest = outsideDigest(file, h);
        if (rest.isEmpty() && errno != 0)
            return Outcome::Changed;
        if (rest != h.restDigest)
            return Outcome::NotItsFile;
    }
    // The journal's old bytes and the file's bytes where new ones belong are digested; each piece is judged.
    Sha256 kept, asNew;
    bool neither = false, allOld = size == h.oldSize;
    const char* digest = h.pieceDigests.constData();
    char is[kPage], was[kPage] = {};
    for (int r = 0; r < h.ranges.size(); ++r) {
        const Range& range = h.ranges[r];
        for (qint64 a = range.from, b; a < std::max(range.oldTo, range.newTo); a = b) {
            b = pieceEnd(range, a, kPage);
            const qint64 n = b - a, here = std::clamp<qint64>(size - a, 0, n);
            // A journal cut short is damaged, not unread: its digest tells.
            if (!readBlock(file, is, here, a) ||
                (a < range.oldTo && readFullAt(journal, was, size_t(n), off_t(h.dataOf(r, a))) < 0))
                return Outcome::Changed;
            if (a < range.oldTo)
                kept.add(was, n);
            if (a < range.newTo)
                asNew.add(is, here);
            for (qint64 p = a, q; p < b; p = q) {
                q = pieceEnd(range, p, h.piece);
                const qint64 m = q - p, present = std::clamp<qint64>(size - p, 0, m);
                const char *isHere = is + (p - a), *wasHere = was + (p - a);
                const bool isOld = p < range.oldTo && std::memcmp(isHere, wasHere, size_t(present)) == 0;
                const bool isNew = p < range.newTo && present == m &&
                                   std::memcmp(pieceDigests(range, p, isHere, m, h.piece).constData(), digest,
                                               kPieceDigest) == 0;
                neither = neither || (present > 0 && !isOld && !isNew);
                allOld = allOld && (p >= range.oldTo || (present == m && isOld));
                digest += p < range.newTo ? kPieceDigest : 0;
            }
        }
    }
    if (size == h.newSize && asNew.result() == h.newDigest)
        return Outcome::Settled;
    if (kept.result() != h.oldDigest)
        return Outcome::Unreadable;
    if (allOld)
        return Outcome::Settled;
    return neither ? Outcome::Torn : Outcome::Restorable;
}

// The file carries the journal's mark (a copy made with it is as much the torn file), or an earlier form of
// the mark, naming no journal, at the name it was edited by.
bool carriesMark(const Mark& mark, const QByteArray& path, const Head& h, bool atName) {
    return mark.journal == nameOf(path) ||
           (atName && mark.present && mark.journal.isEmpty() && mark.user == qint64(h.owner));
}

// The file is the journal's own, so that what it holds may keep it from edits and name it: it carries the
// journal's mark, or, where its file system kept no mark (FAT), it is at the name it was edited by, which is
// then all that tells it. Any other file is another program's, whatever it holds.
bool ownFile(const Mark& mark, const QByteArray& path, const Head& h, bool atName) {
    return carriesMark(mark, path, h, atName) || (atName && !h.marked);
}

} // namespace

QString unreadJournals(const QByteArray& dir) {
    const QString error = QString::fromLocal8Bit(std::strerror(errno));
    return QStringLiteral("the journals of edits cut short in %1 cannot be read (%2)")
        .arg(filenames::decodeName(dir), error);
}

std::optional<QList<QByteArray>> namesIn(const QByteArray& dir) {
    QList<QByteArray> names;
    DIR* d = dir.isEmpty() ? nullptr : ::opendir(dir.constData());
    if (!d)
        return dir.isEmpty() || errno == ENOENT ? std::optional(names) : std::nullopt;
    for (;;) {
        errno = 0;
        const struct dirent* e = ::readdir(d);
        if (!e)
            break;
        if (e->d_name[0] != '.')
            names << QByteArray(e->d_name);
    }
    const int error = errno;
    ::closedir(d);
    if (error != 0)
        return std::nullopt;
    return names;
}

FileDescriptor takeOver(const QByteArray& path) {
    FileDescriptor fd(::open(path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return fd.valid() ? takeOver(fd) : FileDescriptor();
}

FileDescriptor takeOver(FileDescriptor& fd) {
    int rc;
    while ((rc = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    struct stat st {};
    if (rc != 0 || ::fstat(fd.get(), &st) != 0)
        return {};
    if (!S_ISREG(st.st_mode) || st.st_nlink == 0) {
        errno = !S_ISREG(st.st_mode) ? EINVAL : ENOENT;
        return {};
    }
    return std::move(fd);
}

bool restore(int file, int journal, const Head& h, bool* unflushed) {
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
    if (!resizeTo(file, h.oldSize) || ::futimens(file, times) != 0)
        return false;
    // A flush that failed leaves the disk holding what it may: no later flush tells it was written.
    if (::fsync(file) != 0) {
        if (unflushed)
            *unflushed = true;
        return false;
    }
    return true;
}

bool holdsOldOrNew(int file, int journal, const Head& h) {
    return judge(file, journal, h) == Outcome::Settled;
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

Taken take(const QByteArray& path) {
    Taken t;
    FileDescriptor fd(::open(path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    t.fd = fd.valid() ? takeOver(fd) : FileDescriptor();
    const QString shown = filenames::decodeName(path);
    if (!t.fd.valid()) {
        // Held is not unopened: one that cannot be opened (its mode, an I/O error) is named, never taken for
        // one whose editor lives, whose head is read without its lock.
        t.live = errno == EWOULDBLOCK;
        if (t.live) {
            t.state = HeadState::Whole;
            if (readHead(fd.get(), &t.head) != HeadState::Whole)
                t.head = Head{};
            return t;
        }
        if (errno == ENOENT)
            return t; // gone meanwhile, as Unfinished ones go
        t.state = HeadState::Unread;
        t.why = QStringLiteral("the journal %1 cannot be opened (%2) and is kept")
                    .arg(shown, QString::fromLocal8Bit(std::strerror(errno)));
        qCWarning(lcJournals).noquote() << t.why;
        return t;
    }
    t.state = readHead(t.fd.get(), &t.head);
    switch (t.state) {
    case HeadState::Whole:
        break;
    case HeadState::Unfinished:
        ::unlink(path.constData()); // its file was never touched
        t.fd.close();
        break;
    case HeadState::Unread:
        t.why = QStringLiteral("the journal %1 could not be read (%2) and is kept")
                    .arg(shown, QString::fromLocal8Bit(std::strerror(errno)));
        break;
    case HeadState::Unknown:
        t.why = QStringLiteral("the journal %1 is not one this version can read").arg(shown);
        break;
    }
    if (!t.why.isEmpty())
        qCWarning(lcJournals).noquote() << t.why;
    return t;
}

QString guardedBy(const QByteArray& path, const Head& h) {
    if (!h.path.isEmpty())
        return filenames::decodeName(h.path);
    const QByteArray name = nameOf(path);
    return QStringLiteral("the file of inode %1").arg(name.left(name.indexOf('-')).toULongLong(nullptr, 16));
}

Met settleWith(int file, bool writable, const QByteArray& path, bool usersWord) {
    const Taken t = take(path);
    if (t.live)
        return {Outcome::Busy, {}};
    if (t.state == HeadState::Unfinished)
        return {Outcome::Settled, {}};
    if (t.state != HeadState::Whole)
        return {Outcome::Unreadable, t.why};
    const Head& h = t.head;
    const int j = t.fd.get();
    struct stat st {};
    if (::fstat(file, &st) != 0)
        return {Outcome::Changed, QStringLiteral("the file cannot be looked at (%1)")
                                      .arg(QString::fromLocal8Bit(std::strerror(errno)))};
    const bool atName = atItsName(file, h);
    // Another user's file (which may have its name or numbers since) is not even read.
    if (st.st_uid != h.owner)
        return {Outcome::NotItsFile, QStringLiteral("%1 belongs to user %2 now, not to its editor (user %3)")
                                         .arg(atName ? QStringLiteral("its file at the name it was edited by")
                                                     : QStringLiteral("the file"))
                                         .arg(st.st_uid)
                                         .arg(h.owner)};
    const QString kept = QStringLiteral("the journal %1 of an edit of %2 cut short is kept: ")
                             .arg(filenames::decodeName(path), filenames::decodeName(h.path));
    const auto keep = [&](Outcome outcome, const QString& why) -> Met {
        name(path, h, why);
        return {outcome, kept + why};
    };
    const auto systemError = [](int error) { return QString::fromLocal8Bit(std::strerror(error ? error : EIO)); };
    // Whole now, wherever it is: its mark goes, and any note of it left torn (it is torn no more). Only the
    // file at the name it was edited by drops the journal, once its mark is off, so a kill between leaves a
    // journal that file settles again. Any other is a copy, or the file moved: the journal waits for the one
    // at its name, or the user.
    const auto whole = [&](bool putBack) -> Met {
        if (!unmark(file, path))
            return keep(Outcome::NotRestored,
                        QStringLiteral("the mark of the edit could not be taken off its file (%1)")
                            .arg(systemError(errno)));
        forgetMarked(file);
        if (!atName) {
            if (putBack)
                noteMet(path, pathOf(file));
            return {Outcome::Copy, kept + QStringLiteral("its file is not at the name it was edited by")};
        }
        ::unlink(path.constData());
        forgetMet(path);
        return {Outcome::Settled, {}};
    };
    const Mark mark = markOf(file);
    Outcome judged = judge(file, j, h);
    // A journal of an earlier version judges the ranges alone: it puts back only a file that carries its
    // mark.
    if (judged == Outcome::Restorable && h.restDigest.isEmpty() && !carriesMark(mark, path, h, atName))
        judged = Outcome::Torn;
    // What a file holds names it only where it is the journal's own; any other is left alone, unnamed. Its
    // own at its name gets its old bytes back over pieces that hold neither only on the user's word.
    if ((judged == Outcome::Torn || judged == Outcome::Unreadable) && !ownFile(mark, path, h, atName))
        judged = Outcome::NotItsFile;
    if (judged == Outcome::Torn && usersWord && atName)
        judged = Outcome::Restorable;
    switch (judged) {
    case Outcome::Settled:
        return whole(false);
    case Outcome::Restorable: {
        bool unflushed = false;
        if (writable && restore(file, j, h, &unflushed))
            return whole(true);
        const int error = writable ? errno : unwritableError(file);
        if (!atName)
            noteMarked(file); // a copy left torn: named until the user dismisses it
        return keep(Outcome::NotRestored, QStringLiteral("the old contents could not be written back (%1)")
                                              .arg(systemError(error)));
    }
    case Outcome::Changed:
        return keep(Outcome::Changed,
                    QStringLiteral("the file could not be read (%1)").arg(systemError(errno)));
    case Outcome::Unreadable:
        return keep(Outcome::Unreadable,
                    QStringLiteral("the journal is damaged: the old bytes it holds are not those it kept"));
    case Outcome::Torn:
        return keep(
            Outcome::Torn,
            QStringLiteral("%1 holds pieces that are neither its old nor its new bytes (another program "
                           "changed it, or a write was cut within a sector) and is left as it is, not "
                           "to be edited%2")
                .arg(atName ? QStringLiteral("its file") : filenames::decodeName(pathOf(file)),
                     h.restDigest.isEmpty()
                         ? QStringLiteral("; the journal, of an earlier version, cannot tell whether it "
                                          "is its file at all")
                         : QString()));
    case Outcome::NotItsFile:
    case Outcome::Busy:
    case Outcome::Copy:
    case Outcome::NotRestored:
        break;
    }
    return {Outcome::NotItsFile, atName ? QStringLiteral("another file is at the name it was edited by")
                                        : QStringLiteral("another file")};
}

std::optional<QList<Waiting>> waitingJournals(QString* why) {
    QString unseen;
    const QByteArray dir = folder(false, &unseen);
    const std::optional<QList<QByteArray>> names = namesIn(dir);
    if (!names) {
        *why = unreadJournals(dir);
        return std::nullopt;
    }
    if (!unseen.isEmpty()) {
        *why = unseen;
        return std::nullopt;
    }
    QList<Waiting> out;
    for (const QByteArray& entry : *names) {
        const QByteArray path = dir + '/' + entry;
        Taken t = take(path);
        if (t.state == HeadState::Unfinished && !t.live)
            continue;
        // One whose editor lives is judged by the head it wrote, read without its lock.
        out << Waiting{path, t.state, t.live, t.head, t.why};
    }
    return out;
}

namespace {

bool markNames(const FileFacts& f, const QByteArray& path) {
    return !f.mark.journal.isEmpty() && f.mark.journal == nameOf(path);
}

// The numbers the kernel gave the file are those the head tells (the file system's where it is known).
bool sameInode(const Head& h, const FileFacts& f) {
    return h.inode == f.inode && (f.fileSystem == 0 || h.fileSystem == f.fileSystem);
}

// How long a settle waits for another holder of a journal its file may be: as long as an edit waits for its
// file.
constexpr int kHeldWaitMs = 5000;

} // namespace

QList<int> mayBeOf(const FileFacts& f, const QList<Waiting>& journals) {
    QList<std::pair<int, int>> ranked; // rank, index
    for (int i = 0; i < journals.size(); ++i) {
        const Waiting& w = journals[i];
        const Head& h = w.head;
        int rank = 3;
        if (markNames(f, w.path))
            rank = 0;
        else if (w.state != HeadState::Whole || h.path.isEmpty())
            rank = nameOf(w.path).startsWith(prefixOf(f.inode)) ? 2 : -1;
        else if (h.owner != f.owner || f.size < h.smallest() || f.size > h.largest())
            rank = -1;
        else if (h.path == f.name)
            rank = 1;
        else if (sameInode(h, f))
            rank = 2;
        if (rank >= 0)
            ranked << std::make_pair(rank, i);
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<int> out;
    for (const auto& r : ranked)
        out << r.second;
    return out;
}

namespace {

// A journal held by a live editor, or a moment by a refresh or clean-up reading its head, that may be this
// file's (its mark names it, or it was edited by this name, or at this inode of this file system) is waited
// for, a while (as an edit waits for its file); one of another file is not.
Met settleHeld(int file, bool writable, const Waiting& w, const FileFacts& f) {
    const auto tryTake = [&] { return settleWith(file, writable, w.path); };
    const Head& h = w.head;
    if (!markNames(f, w.path) && !(h.owner == f.owner && (sameInode(h, f) || h.path == f.name)))
        return tryTake();
    Met met;
    retryOnClose(w.path, kHeldWaitMs, [&] {
        met = tryTake();
        return met.outcome != Outcome::Busy || !met.why.isEmpty();
    });
    if (met.outcome == Outcome::Busy && met.why.isEmpty())
        met.why = QStringLiteral("another program holds the journal %1 of an edit of it cut short")
                      .arg(filenames::decodeName(w.path));
    return met;
}

// Why a file that carries a mark no journal here judged it whole by is not edited.
QString markedReason(const Mark& mark) {
    if (mark.unread)
        return QStringLiteral("whether it carries the mark of an edit cut short cannot be read (%1)")
            .arg(QString::fromLocal8Bit(std::strerror(mark.error)));
    if (mark.user < 0)
        return QStringLiteral("it carries a mark of an edit cut short that cannot be read; the journal that "
                              "would put it back is not known");
    if (mark.user != qint64(::geteuid()))
        return QStringLiteral("an edit of it by user %1 was cut short and is not settled; it is left to that user")
            .arg(mark.user);
    if (mark.journal.isEmpty())
        return QStringLiteral("an edit of it was cut short and is not settled; the journal that would put it "
                              "back is not known");
    if (ourJournalHere(mark))
        return QStringLiteral("it carries the mark of an edit cut short that its journal %1 did not take off")
            .arg(filenames::decodeName(journalPath(mark.journal)));
    return QStringLiteral("an edit of it was cut short and is not settled; the journal %1 that would put it "
                          "back is no longer here")
        .arg(filenames::decodeName(journalPath(mark.journal)));
}

} // namespace

Settled settleAgainst(int file, const QList<Waiting>& journals) {
    struct stat st {};
    if (::fstat(file, &st) != 0)
        return {false,
                QStringLiteral("cannot look at it: %1").arg(QString::fromLocal8Bit(std::strerror(errno))),
                {}};
    FileFacts f{st.st_size, st.st_uid, quint64(st.st_ino), fileSystemOf(file), {}, {}};
    f.name = pathOf(file);
    f.mark = markOf(file);
    const bool writable = (::fcntl(file, F_GETFL) & O_ACCMODE) == O_RDWR;
    Settled out;
    QString markedWhy;
    for (const int i : mayBeOf(f, journals)) {
        const Met met = settleHeld(file, writable, journals[i], f);
        out.met << std::make_pair(journals[i].path, met);
        if (met.keeps() && out.ok) {
            out.ok = false;
            out.reason =
                met.outcome == Outcome::Busy
                    ? met.why
                    : QStringLiteral("it may be the file of an edit cut short, which is not settled (%1)")
                          .arg(met.why);
        }
        if (markNames(f, journals[i].path) && met.outcome != Outcome::Settled && met.outcome != Outcome::Copy)
            markedWhy = QStringLiteral("it carries the mark of an edit cut short whose journal %1 does not "
                                       "settle it (%2)")
                            .arg(filenames::decodeName(journals[i].path), met.why);
    }
    if (!out.ok)
        return out;
    // A mark still there is a torn file's that no journal here judged whole: never written over.
    const Mark left = markOf(file);
    if (!left.present && !left.unread)
        return out;
    // Clean up lists one that no journal of ours here may take off, for the user to.
    if (left.present && !ourJournalHere(left))
        noteMarked(file);
    out.ok = false;
    out.reason = !markedWhy.isEmpty() && left.journal == f.mark.journal ? markedWhy : markedReason(left);
    return out;
}

Settled settleJournalsOf(int file) {
    QString why;
    const std::optional<QList<Waiting>> journals = waitingJournals(&why);
    if (!journals)
        return {false, why, {}};
    return settleAgainst(file, *journals);
}


} // namespace journal

} // namespace tn::files
