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

} // namespace

// A version holds the old file's bytes outside the ranges, and any size from the smaller to the larger (while
// an edit or its undoing is cut short; a put-back of a shrink stopped part way leaves old bytes up to where
// it stopped). Inside, the file is read a page at a time and judged piece by piece: a piece absent past the
// file's end counts as either; one present in part holds its old bytes as far as it goes, or neither. Whose
// file it is, what it holds does not tell: a file of another program's can hold the same bytes.
Reading judge(int file, int journal, const Head& h) {
    using Is = Reading::Is;
    Reading out;
    const auto is = [&out](Is what) {
        out.is = what;
        return out;
    };
    struct stat st {};
    if (::fstat(file, &st) != 0)
        return is(Is::Failed);
    const qint64 size = st.st_size;
    if (size < h.smallest() || size > h.largest())
        return is(Is::Other);
    if (!h.restDigest.isEmpty()) {
        errno = 0;
        const QByteArray rest = outsideDigest(file, h);
        if (rest.isEmpty() && errno != 0)
            return is(Is::Failed);
        if (rest != h.restDigest)
            return is(Is::Other);
    }
    // The journal's old bytes and the file's bytes where new ones belong are digested; each piece is judged.
    Sha256 kept, asNew;
    bool allOld = size == h.oldSize;
    qint64 present = 0;
    const char* digest = h.pieceDigests.constData();
    char bytes[kPage], was[kPage] = {};
    for (int r = 0; r < h.ranges.size(); ++r) {
        const Range& range = h.ranges[r];
        for (qint64 a = range.from, b; a < std::max(range.oldTo, range.newTo); a = b) {
            b = pieceEnd(range, a, kPage);
            const qint64 n = b - a, here = std::clamp<qint64>(size - a, 0, n);
            // A journal cut short is damaged, not unread: its digest tells.
            if (!readBlock(file, bytes, here, a) ||
                (a < range.oldTo && readFullAt(journal, was, size_t(n), off_t(h.dataOf(r, a))) < 0))
                return is(Is::Failed);
            if (a < range.oldTo)
                kept.add(was, n);
            if (a < range.newTo)
                asNew.add(bytes, here);
            for (qint64 p = a, q; p < b; p = q) {
                q = pieceEnd(range, p, h.piece);
                const qint64 m = q - p, there = std::clamp<qint64>(size - p, 0, m);
                const char *isHere = bytes + (p - a), *wasHere = was + (p - a);
                const bool isOld = p < range.oldTo && std::memcmp(isHere, wasHere, size_t(there)) == 0;
                const bool isNew = p < range.newTo && there == m &&
                                   std::memcmp(pieceDigests(range, p, isHere, m, h.piece).constData(), digest,
                                               kPieceDigest) == 0;
                present += there;
                out.neither += there > 0 && !isOld && !isNew ? there : 0;
                out.fresh = out.fresh || (there > 0 && isNew && !isOld);
                out.old = out.old || (there > 0 && isOld && !isNew);
                allOld = allOld && (p >= range.oldTo || (there == m && isOld));
                digest += p < range.newTo ? kPieceDigest : 0;
            }
        }
    }
    if (size == h.newSize && asNew.result() == h.newDigest)
        return is(Is::Whole);
    if (kept.result() != h.oldDigest)
        return is(Is::Damaged);
    if (allOld)
        return is(Is::Whole);
    // Less than half of the changed bytes old or new: another file, whatever few bytes it shares.
    return is(out.neither * 2 > present ? Is::Other : Is::Version);
}

bool carriesMark(const Mark& mark, const QByteArray& journal, bool atName) {
    return mark.present && mark.user == qint64(::geteuid()) &&
           (mark.journal == nameOf(journal) || (atName && mark.journal.isEmpty()));
}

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

namespace {

// Locks the open journal, waiting `ms` for another holder, asleep until a descriptor of it is closed: the
// journal is opened once, so no try of ours wakes the wait (errno EWOULDBLOCK when it is still held). One
// removed meanwhile (settled by another) is gone: ENOENT.
bool lockJournal(int fd, int ms) {
    int error = lockWaiting(fd, ms) ? 0 : errno;
    struct stat st {};
    if (error == 0 && ::fstat(fd, &st) != 0)
        error = errno;
    else if (error == 0 && (!S_ISREG(st.st_mode) || st.st_nlink == 0))
        error = !S_ISREG(st.st_mode) ? EINVAL : ENOENT;
    errno = error;
    return error == 0;
}

} // namespace

FileDescriptor takeOver(const QByteArray& path) {
    FileDescriptor fd(::open(path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return fd.valid() && lockJournal(fd.get(), 0) ? std::move(fd) : FileDescriptor();
}

bool restore(int file, int journal, const Head& h, bool* unflushed) {
    // Written as the edit wrote its new bytes, in blocks that end on the file's pages; the file is cut to its
    // old size only after: before, the pieces past the old end still hold new bytes.
    qint64 done = 0;
    for (int r = 0; r < h.ranges.size(); ++r) {
        bool readFailed = false;
        const qint64 from = h.ranges[r].from;
        if (!writePages(
                file, from, h.ranges[r].oldTo,
                [&](qint64 at, char* into, qint64 n) { return readBlock(journal, into, n, h.dataOf(r, at)); },
                [&](qint64 at, bool written) {
                    if (!written)
                        step(testing::SettleStep::RestoringOld, done + at - from);
                },
                &readFailed))
            return false;
        done += h.ranges[r].oldTo - from;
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

void name(const QByteArray& journal, const Head& h, const QString& why) {
    qCWarning(lcJournals).noquote()
        << QStringLiteral("The journal %1 of an edit cut short of %2 is kept: %3. It holds the old bytes from "
                          "offset %4 of the file of inode %5 (old size %6, new size %7).")
               .arg(filenames::decodeName(journal), filenames::decodeName(h.path), why)
               .arg(h.ranges.isEmpty() ? 0 : h.ranges.first().from)
               .arg(h.inode)
               .arg(h.oldSize)
               .arg(h.newSize);
}


Taken take(const QByteArray& path, int waitMs) {
    Taken t;
    t.fd = FileDescriptor(::open(path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const QString shown = filenames::decodeName(path);
    if (!t.fd.valid() || !lockJournal(t.fd.get(), waitMs)) {
        // Held is not unopened: one that cannot be opened (its mode, an I/O error) is named, never taken for
        // one whose editor lives, whose head is read without its lock.
        t.live = t.fd.valid() && errno == EWOULDBLOCK;
        if (t.live) {
            t.state = HeadState::Whole;
            if (readHead(t.fd.get(), &t.head) != HeadState::Whole)
                t.head = Head{};
            return t;
        }
        t.fd.close();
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

namespace {

// Whose the file met is, as far as a settle may tell.
struct Whose {
    bool atName = false; // the file at the name the journal's file was edited by
    bool own = false;    // the journal's own file: it carries the journal's mark, or, on a disk that keeps no
                         // marks, it is at that name (all that tells it then)
    bool sure = false;   // and what it holds proves it a version: a journal of an earlier version, which kept
                         // no digest of the bytes outside its ranges, proves it only by its mark
};

// What a settle does with a file for what it holds and whose it is: each reading has one answer, so no
// order of checks can change it. `putBack`: the old bytes go back, without asking only into the journal's
// own file proved a version whose every piece holds its old or its new bytes; on the user's word into any
// file they were offered for.
struct Verdict {
    Outcome outcome;
    bool putBack = false;
};
Verdict decide(const Reading& r, const Whose& w, bool usersWord) {
    switch (r.is) {
    case Reading::Is::Failed:
        return {Outcome::Changed};
    case Reading::Is::Damaged:
        return {w.own ? Outcome::Unreadable : Outcome::NotItsFile};
    case Reading::Is::Whole:
        return {w.atName ? Outcome::Settled : Outcome::Copy};
    case Reading::Is::Other:
        return {w.atName ? Outcome::AnotherAtName : Outcome::NotItsFile};
    case Reading::Is::Version:
        break;
    }
    // A mix of old and new in any file but its own may be another program's work as well as a tear.
    const Outcome left = w.own ? Outcome::Torn : r.tornShape() ? Outcome::TornCopy : Outcome::NotItsFile;
    return {left, (w.sure && r.neither == 0) || (usersWord && left != Outcome::NotItsFile)};
}

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error ? error : EIO));
}

QString kb(qint64 bytes) {
    return QString::number((bytes + 1023) / 1024);
}

// Settles the journal at `path`, taken as `t`, with the file.
Met settleTaken(int file, bool writable, const QByteArray& path, Taken t, bool usersWord) {
    if (t.live)
        return {Outcome::Busy, QStringLiteral("another program holds the journal %1 of an edit cut short that "
                                              "may be of this file")
                                   .arg(filenames::decodeName(path))};
    if (t.state == HeadState::Unfinished)
        return {Outcome::Settled, {}};
    if (t.state != HeadState::Whole)
        return {Outcome::Unreadable, t.why};
    const Head& h = t.head;
    const int j = t.fd.get();
    struct stat st {};
    if (::fstat(file, &st) != 0)
        return {Outcome::Changed, QStringLiteral("the file cannot be looked at (%1)").arg(systemError(errno))};
    Whose w;
    w.atName = atItsName(file, h);
    // Another user's file (which may have its name or numbers since) is not even read.
    if (st.st_uid != h.owner)
        return {Outcome::NotItsFile, QStringLiteral("%1 belongs to user %2 now, not to its editor (user %3)")
                                         .arg(w.atName ? QStringLiteral("its file at the name it was edited by")
                                                       : QStringLiteral("the file"))
                                         .arg(st.st_uid)
                                         .arg(h.owner)};
    const Mark mark = markOf(file);
    const bool marked = carriesMark(mark, path, w.atName);
    w.own = marked || (w.atName && !h.marked && !mark.present);
    w.sure = marked || (w.own && !h.restDigest.isEmpty());
    const Reading r = judge(file, j, h);
    const Verdict v = decide(r, w, usersWord);

    const QString kept = QStringLiteral("the journal %1 of an edit of %2 cut short is kept: ")
                             .arg(filenames::decodeName(path), filenames::decodeName(h.path));
    const auto keep = [&](Outcome outcome, const QString& why) -> Met {
        name(path, h, why);
        return {outcome, kept + why, r.neither};
    };
    const QByteArray here = pathOf(file);
    // Whole now, wherever it is: our mark naming the journal goes, and any note of it left torn (it is torn no
    // more). Only the file at the name it was edited by drops the journal, once its mark is off, so a kill
    // between leaves a journal that file settles again; and only while no copy that may be torn waits for its
    // old bytes. Any other is a copy, or the file moved: the journal waits for the one at its name, or the
    // user.
    const auto whole = [&](bool putBack) -> Met {
        if (!unmark(file, path))
            return keep(Outcome::NotRestored,
                        QStringLiteral("the mark of the edit could not be taken off its file (%1)")
                            .arg(systemError(errno)));
        forgetMarked(file);
        if (!w.atName) {
            if (putBack || metBy(path, CopyIs::MayBeTorn).contains(here))
                noteMet(path, here, CopyIs::PutBack);
            return {Outcome::Copy, kept + QStringLiteral("its file is not at the name it was edited by")};
        }
        const QList<QByteArray> torn = metBy(path, CopyIs::MayBeTorn);
        if (!torn.isEmpty()) {
            QStringList names;
            for (const QByteArray& copy : torn)
                names << filenames::decodeName(copy);
            return {Outcome::Copy, kept + QStringLiteral("its file is whole, and it keeps the old bytes of "
                                                         "files that may be torn copies of it: %1")
                                              .arg(names.join(QStringLiteral(", ")))};
        }
        ::unlink(path.constData());
        forgetMet(path);
        return {Outcome::Settled, {}};
    };
    if (v.putBack) {
        bool unflushed = false;
        if (writable && restore(file, j, h, &unflushed))
            return whole(true);
        const int error = writable ? errno : unwritableError(file);
        if (!w.atName && !usersWord)
            noteMarked(file); // a copy left torn: named until the user dismisses it
        return keep(Outcome::NotRestored,
                    QStringLiteral("the old contents could not be written back (%1)").arg(systemError(error)));
    }
    switch (v.outcome) {
    case Outcome::Settled:
    case Outcome::Copy:
        return whole(false);
    case Outcome::Changed:
        return keep(v.outcome, QStringLiteral("the file could not be read (%1)").arg(systemError(errno)));
    case Outcome::Unreadable:
        return keep(v.outcome,
                    QStringLiteral("the journal is damaged: the old bytes it holds are not those it kept"));
    case Outcome::Torn:
        return keep(v.outcome,
                    QStringLiteral("%1 holds pieces that are neither its old nor its new bytes (%2 KB: another "
                                   "program changed it, or a write was cut within a sector) and is left as it "
                                   "is, not to be edited%3")
                        .arg(w.atName ? QStringLiteral("its file") : filenames::decodeName(here), kb(r.neither),
                             h.restDigest.isEmpty()
                                 ? QStringLiteral("; the journal, of an earlier version, cannot tell whether "
                                                  "it is its file at all")
                                 : QString()));
    case Outcome::TornCopy:
        noteMet(path, here, CopyIs::MayBeTorn);
        return keep(v.outcome,
                    QStringLiteral("%1 may be a torn copy of %2: it holds pieces of its old and of its new "
                                   "contents%3, and is left byte for byte, not to be edited")
                        .arg(filenames::decodeName(here), filenames::decodeName(h.path),
                             r.neither > 0 ? QStringLiteral(" (and %1 KB of neither)").arg(kb(r.neither))
                                           : QString()));
    case Outcome::AnotherAtName: {
        // The inode there may be the edited one written over (cp keeps it), or another put at the name.
        const bool sameInode = quint64(st.st_ino) == h.inode && fileSystemOf(file) == h.fileSystem;
        return keep(v.outcome, sameInode ? QStringLiteral("its file at the name it was edited by holds another "
                                                          "file's contents now")
                                         : QStringLiteral("another file is at its name"));
    }
    case Outcome::NotItsFile:
    case Outcome::Busy:
    case Outcome::NotRestored:
        break;
    }
    return {Outcome::NotItsFile, QStringLiteral("another file")};
}

} // namespace

Met settleWith(int file, bool writable, const QByteArray& path, bool usersWord) {
    return settleTaken(file, writable, path, take(path), usersWord);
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

// The numbers the kernel gave the file are those the head tells (the file system's where it is known).
bool sameInode(const Head& h, const FileFacts& f) {
    return h.inode == f.inode && (f.fileSystem == 0 || h.fileSystem == f.fileSystem);
}

// How long a settle waits for another holder of a journal its file may be: as long as an edit waits for its
// file.
constexpr int kHeldWaitMs = 5000;

} // namespace

bool factsOf(int file, FileFacts* f) {
    struct stat st {};
    if (::fstat(file, &st) != 0)
        return false;
    *f = FileFacts{st.st_size, st.st_uid, quint64(st.st_ino), fileSystemOf(file), pathOf(file), markOf(file)};
    return true;
}

QList<int> mayBeOf(const FileFacts& f, const QList<Waiting>& journals) {
    QList<std::pair<int, int>> ranked; // rank, index
    for (int i = 0; i < journals.size(); ++i) {
        const Waiting& w = journals[i];
        const Head& h = w.head;
        int rank = 3;
        if (carriesMark(f.mark, w.path, !h.path.isEmpty() && h.path == f.name))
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

// A journal the file may be is settled with it; one another holds (its live editor, a refresh or clean-up
// settling another file) is first judged by the head read without its lock: a file that is no version of it,
// or one whole that carries no mark of it to take off, goes on; any other is waited for, a while (as an edit
// waits for its file), then settled, or kept from edits as held. Never passed unjudged.
Met settleHeld(int file, bool writable, const Waiting& w) {
    Taken t = take(w.path);
    if (t.live && !t.head.path.isEmpty()) {
        struct stat st {};
        if (::fstat(file, &st) == 0) {
            const Reading::Is is = st.st_uid != t.head.owner ? Reading::Is::Other : judge(file, t.fd.get(), t.head).is;
            if (is == Reading::Is::Other ||
                (is == Reading::Is::Whole && !carriesMark(markOf(file), w.path, atItsName(file, t.head))))
                return {Outcome::NotItsFile, QStringLiteral("nothing of it waits for the journal")};
        }
    }
    if (t.live) {
        t.fd.close();
        t = take(w.path, kHeldWaitMs);
    }
    return settleTaken(file, writable, w.path, std::move(t), false);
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

Settled settleAgainst(int file, const FileFacts& f, const QList<Waiting>& journals) {
    const bool writable = (::fcntl(file, F_GETFL) & O_ACCMODE) == O_RDWR;
    Settled out;
    QString markedWhy;
    for (const int i : mayBeOf(f, journals)) {
        const Met met = settleHeld(file, writable, journals[i]);
        out.met << std::make_pair(journals[i].path, met);
        if (met.keeps() && out.ok) {
            out.ok = false;
            out.reason = met.outcome == Outcome::Busy
                             ? met.why
                             : QStringLiteral("it may be the file of an edit cut short, which is not settled (%1)")
                                   .arg(met.why);
        }
        if (carriesMark(f.mark, journals[i].path, journals[i].head.path == f.name) &&
            met.outcome != Outcome::Settled && met.outcome != Outcome::Copy)
            markedWhy = QStringLiteral("it carries the mark of an edit cut short whose journal %1 does not "
                                       "settle it (%2)")
                            .arg(filenames::decodeName(journals[i].path), met.why);
    }
    // A mark that could not be read may be the one that tells the file its journal's own.
    if (!out.ok && f.mark.unread)
        out.reason = markedReason(f.mark) + QStringLiteral("; and ") + out.reason;
    if (!out.ok)
        return out;
    // A mark still there is a torn file's that no journal here judged whole: never written over.
    const Mark left = markOf(file);
    if (!left.present && !left.unread)
        return out;
    // Clean up lists one of ours that no journal here may take off, for the user to. Another user's is theirs.
    if (left.present && left.user == qint64(::geteuid()) && !ourJournalHere(left))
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
    FileFacts facts;
    if (!factsOf(file, &facts))
        return {false, QStringLiteral("cannot look at it: %1").arg(QString::fromLocal8Bit(std::strerror(errno))),
                {}};
    return settleAgainst(file, facts, *journals);
}

} // namespace journal

} // namespace tn::files
