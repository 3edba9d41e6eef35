#pragma once
// The journal of one edit, private to the file layer. It lives in the user's private data folder
// (journals/, 0700), named by the file's inode, and is locked by its live editor. Its head tells the file it
// was made for (the name it was edited by, whether it carried the journal's mark, its owner, and the numbers
// the kernel gave it: file system id, device and inode, which only choose whom to judge first), the old and
// new sizes, the changed ranges, digests of the old and new bytes of those ranges (a SHA-256 of each, and one
// short digest for each piece of the new bytes: each sector of them) and a SHA-256 of the old file's bytes
// outside the ranges, by which a file is known as a version of its file at all. The old bytes follow.
#include "platform/files/CopyRange.h"
#include "platform/files/FileDescriptor.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

#include <sys/types.h>

namespace tn::files::journal {

constexpr qint64 kPage = 4096;
// What a disk writes whole, at the least: a write cut by a power loss stops at one of these.
constexpr qint64 kSector = 512;

// One changed range: the old bytes kept are [from, oldTo), the new bytes written [from, newTo). Contents of one
// size change in one range that runs to the end, others in one range for each run of changed bytes.
struct Range {
    qint64 from = 0, oldTo = 0, newTo = 0;
};

// A piece of a range is cut every `unit` bytes of the file (a sector, or a page) and where the old and the new
// bytes end. A kill stops a write at a page's end and a power loss at a sector's, so each piece of new bytes
// reads wholly old or wholly new, but for the one a write cut short at any byte leaves new up to a point and
// old after it (or the reverse). Whatever counts, digests or judges pieces walks them by this alone.
qint64 pieceEnd(const Range& r, qint64 at, qint64 unit);

struct Head {
    quint64 fileSystem = 0;   // fileSystemOf the file
    quint64 device = 0, inode = 0;
    uid_t owner = 0;
    QByteArray path;          // the name the file was edited by
    bool marked = false;      // the file carried the journal's mark before its first old byte was overwritten
    qint64 oldSize = 0, newSize = 0;
    QList<Range> ranges;      // in order, apart
    qint64 times[4] = {};     // the old access and modification times (seconds, nanoseconds)
    QByteArray oldDigest;     // SHA-256 of the old bytes kept, range after range
    QByteArray newDigest;     // SHA-256 of the new bytes written, range after range
    QByteArray restDigest;    // SHA-256 of the old bytes outside the ranges; empty in a journal of an earlier
                              // version, which cannot tell its file from another of the same bytes there
    QByteArray pieceDigests;  // kPieceDigest bytes for each piece of the new bytes
    qint64 piece = kSector;   // the unit pieces are cut at: a page in a journal of an earlier version
    qint64 dataAt = 0;        // where the old bytes start in the journal, range after range

    qint64 pieces() const;
    qint64 oldLength() const;
    // The journal's offset of the old byte at `at` of range `r`.
    qint64 dataOf(int r, qint64 at) const;
    // The size a file may have while an edit of it or its undoing is cut short.
    qint64 smallest() const;
    qint64 largest() const;
    // The spans [first, second) of the file outside the ranges: the same in the old and the new contents.
    QList<std::pair<qint64, qint64>> outside() const;
};
// The SHA-256 of the bytes of the open file outside the head's ranges; empty when they could not be read
// (errno says why) or the file ends before them.
QByteArray outsideDigest(int file, const Head& head);
constexpr int kPieceDigest = 8;

// The id of the file system the open file is on (the UUID's on ext4 and btrfs, the device number on XFS and
// FAT), else the device number.
quint64 fileSystemOf(int file);

// The mark a journaled edit puts on its file while its journal is open (an extended attribute, where the file
// system keeps them): "<user id>/<the journal's name>". It travels with the file and its copies (a move to
// another disk, cp -a, a block-level clone), so a torn copy is known as torn too: it says which journal to
// judge first, and a file that carries it is edited only once a journal has judged it whole. It proves
// nothing of which file is the journal's own: only the name it was edited by tells that. Earlier forms held
// "<user id>" or
// "<user id>:<file system id>:<inode>", naming no journal.
struct Mark {
    bool present = false;
    bool unread = false; // the read failed (errno in `error`): not known to be unmarked
    int error = 0;
    qint64 user = -1;   // -1 when it cannot be told (a mark too long for ours)
    QByteArray journal; // the journal's name in the journals' folder; "" for an earlier form
};
Mark markOf(int file);
// The mark is ours and names a journal that is here: only that journal may take it off.
bool ourJournalHere(const Mark& mark);
Mark markAt(const QByteArray& path);
bool setMark(int file, const QByteArray& journalPath);
// Takes the mark off where it names the journal at `journalPath` or is of an earlier form (naming none); with
// no journal, any mark (the user's word). False when the mark could not be read or taken off (errno says why):
// its journal must then stay.
bool unmark(int file, const QByteArray& journalPath = {});
// A journal's name, from its path.
QByteArray nameOf(const QByteArray& journalPath);
// The path of the journal of that name, said with its folder whether or not the folder is there.
QByteArray journalPath(const QByteArray& name);

// The open file is the one at the name the journal's file was edited by: only that one drops the journal.
bool atItsName(int file, const Head& head);

// The head of an edit of the file open as `file` (by `path`) from `oldSize` bytes to `newSize`, but for its
// digests; false when the file cannot be looked at.
bool headFor(int file, const QString& path, qint64 oldSize, qint64 newSize, const QList<Range>& ranges, Head* head);

// An incremental SHA-256.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(const char* data, qint64 size);
    // The digest of what was added, and a fresh start.
    QByteArray result();

private:
    void* ctx_;
};
// The digests of the pieces (cut at `unit`) of range `r` within the `n` new bytes at `at` (which start and
// end on pieces).
QByteArray pieceDigests(const Range& r, qint64 at, const char* data, qint64 n, qint64 unit);

// The journals' folder in the data folder, made (0700) when `make`, and given mode 0700 whatever mode it (or
// the data folder) was given meanwhile; "" when there is none or it cannot be, and then `why` says why one that
// is there cannot be looked in.
QByteArray folder(bool make, QString* why = nullptr);
// The folder of the notes of working names, likewise.
QByteArray notesFolder(bool make);
// The folder of the notes of files refused for a mark of ours that no journal here can take off (one per
// file, holding its name), for Clean up to list; likewise.
QByteArray markedFolder(bool make);
// The name the open file has now, as the kernel tells it; "" when it cannot.
QByteArray pathOf(int file);
// Notes the file (open) as refused for such a mark.
void noteMarked(int file);
// "<inode in hex>-": how the journals of a file's inode are named.
QByteArray prefixOf(quint64 inode);

// Makes a new file named `prefix` and random letters in the private folder `dir` and locks it, waiting for a
// sweep that met it first: one a sweep took and removed meanwhile is made again. Invalid on failure, with
// nothing left and errno saying why.
FileDescriptor makeLocked(const QByteArray& dir, const QByteArray& prefix, QByteArray* path);

// Reads and checks the head.
enum class HeadState {
    Whole,
    Unfinished, // read in full, and never written: its file was never touched
    Unknown,    // not a head of this version's (an earlier version's, or damaged)
    Unread,     // the read failed (errno says why): nothing is known of it
};
// With Unknown, `head` holds what its fields say where they could be read (its name, sizes), unchecked.
HeadState readHead(int fd, Head* head);
constexpr qint64 kHeadSize = 248; // the bytes of the head read first, at 0
bool writeHead(int fd, const Head& head);

// A journal met by an editor, a refresh or a clean-up, taken from its editor and its head read: the one place
// that decides whether it may go for what it holds. Only a head read in full that shows it was never finished
// lets it go (it is then gone); one whose head could not be read, or cannot be understood, stays, and `why`
// names it and says why.
struct Taken {
    FileDescriptor fd; // open and locked while it stays and no editor of it lives
    bool live = false; // its editor holds it
    HeadState state = HeadState::Unfinished;
    Head head;
    QString why; // for Unknown and Unread
};
Taken take(const QByteArray& path);
// The file a journal whose head is not read whole guards, as far as anything tells: the name its head gives,
// else its inode (the journal's own name).
QString guardedBy(const QByteArray& path, const Head& head);

// The copies of a kept journal's file it put back, noted beside it (not in it) for the user asked about it.
// Gone with the journal.
void noteMet(const QByteArray& journal, const QByteArray& file);
QList<QByteArray> metBy(const QByteArray& journal);
void forgetMet(const QByteArray& journal);
// Forgets what journals no longer here met.
void forgetMetOfGone();

// What became of a journal met with a file (open and locked as an editor holds it). A file is judged by what
// it holds, whatever its name, mark or numbers: one that holds the old or the new contents, or can have the
// old back, is made whole; the journal goes only where that file is at the name it was edited by.
enum class Outcome {
    Settled,     // the file at its name holds the old or the new contents, or the old are back: the journal
                 // is gone
    Busy,        // its editor lives
    NotItsFile,  // another file (another owner's, or other contents and not its mark): left alone
    Copy,        // whole now (put back where it was torn) but not at the name it was edited by: a copy of it,
                 // or its file moved; the journal stays for the file at its name
    Changed,     // the file could not be read
    Torn,        // a version of its file with pieces neither old nor new: left as it is; Clean up puts the
                 // old bytes back on the user's word
    Unreadable,  // its head could not be read, or is not one of this version's (an earlier one's, or damaged)
    NotRestored, // the old contents could not be written back
};
struct Met {
    Outcome outcome = Outcome::Settled;
    QString why; // for any but Settled and Busy: names the journal and says why it stays
    // The journal stays for this file: nothing may edit it.
    bool keeps() const {
        return outcome == Outcome::Changed || outcome == Outcome::Torn || outcome == Outcome::Unreadable ||
               outcome == Outcome::NotRestored || (outcome == Outcome::Busy && !why.isEmpty());
    }
};
// `writable`: the file is open for writing. Any journal kept is named in the log.
Met settleWith(int file, bool writable, const QByteArray& journal);

// A journal in the journals' folder as a file met is judged against it.
struct Waiting {
    QByteArray path;
    HeadState state =
        HeadState::Whole; // Whole also for one whose editor lives (`live`), its head read unlocked
    bool live = false;
    Head head;   // where it was read whole
    QString why; // for Unknown and Unread
};
// The journals waiting now (one never finished goes); nullopt, with `why`, when the folder cannot be read:
// journals not seen are not none.
std::optional<QList<Waiting>> waitingJournals(QString* why);

// What a file met is judged by: its numbers, where it is, its mark.
struct FileFacts {
    qint64 size = 0;
    uid_t owner = 0;
    quint64 inode = 0, fileSystem = 0;
    QByteArray name;
    Mark mark;
};
// The journals that may be the file's, the likeliest first: the one its mark names, those of the name it was
// edited by, of its inode; then every other whose old or new size it has, whatever its name, mark or numbers.
// A journal whose head cannot be read is one only where the mark or the inode point to it.
QList<int> mayBeOf(const FileFacts& file, const QList<Waiting>& journals);

// Settles every journal that may be the file's (mayBeOf; the file open and locked as `file`, by an editor
// before it reads). Not `ok` when one that may be the file's is kept, or the file carries a mark no journal
// here judged it whole by (or one that cannot be read): then nothing may edit the file, and `reason` says
// which. `met` tells what became of each judged.
struct Settled {
    bool ok = true;
    QString reason;
    QList<std::pair<QByteArray, Met>> met;
};
Settled settleAgainst(int file, const QList<Waiting>& journals);
// The same against the journals waiting now.
Settled settleJournalsOf(int file);
// Puts the journal's old bytes back into the file, as an edit writes them, and flushes it.
// `unflushed` is set when all was written but the flush failed: then what the disk holds is not known.
bool restore(int file, int journal, const Head& head, bool* unflushed = nullptr);
// The file (open) holds wholly the old or wholly the new contents the journal tells.
bool holdsOldOrNew(int file, int journal, const Head& head);
// The file (open) is a version of the journal's file, torn or not, and the journal's old bytes are whole: its
// old bytes may go back on the user's word.
bool mayBePutBack(int file, int journal, const Head& head);
// Says in the log which journal is kept and why.
void name(const QByteArray& journal, const Head& head, const QString& why);
// The head of the journal at `path`, read without its lock; an empty one when it has none of this version's.
Head headOf(const QByteArray& path);
// The names in a private folder (none where there is no folder); nullopt when it is there but could not be
// read whole, which is no reading: what it holds is not known.
std::optional<QList<QByteArray>> namesIn(const QByteArray& dir);
// Why the journals in `dir` are not known, said right after namesIn could not read it (errno).
QString unreadJournals(const QByteArray& dir);
// A journal or note no live writer holds, opened and locked; invalid while its writer lives.
FileDescriptor takeOver(const QByteArray& path);

} // namespace tn::files::journal
