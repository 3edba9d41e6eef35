#pragma once
// The settle of journals by what the files met hold, private to the file layer.
#include "platform/files/FileDescriptor.h"
#include "platform/files/JournalFormat.h"
#include "platform/files/JournalMarks.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

#include <sys/types.h>

namespace tn::files::journal {

// The open file is the one at the name the journal's file was edited by: only that one drops the journal.
bool atItsName(int file, const Head& head);
// The file carries the journal's mark, ours: its own file, torn, or a copy made with the mark (cp -a, a clone),
// as much the torn file. An earlier form of our mark, naming no journal, counts only at the name it was edited
// by (`atName`). Another user's mark is theirs: never judged by.
bool carriesMark(const Mark& mark, const QByteArray& journal, bool atName);

// A journal met by an editor, a refresh or a clean-up, taken from its editor and its head read: the one place
// that decides whether it may go for what it holds. Only a head read in full that shows it was never finished
// lets it go (it is then gone); one whose head could not be read, or cannot be understood, stays, and `why`
// names it and says why.
struct Taken {
    FileDescriptor fd; // open, and locked while it stays and no other holds it
    bool live = false; // another holds it (its editor, or a settle): then `head` is read without the lock,
                       // where it can be
    HeadState state = HeadState::Unfinished;
    Head head;
    QString why; // for Unknown and Unread
};
// `waitMs`: how long another holder is waited for, asleep until a descriptor of the journal is closed.
Taken take(const QByteArray& path, int waitMs = 0);
// The file a journal whose head is not read whole guards, as far as anything tells: the name its head gives,
// else its inode (the journal's own name).
QString guardedBy(const QByteArray& path, const Head& head);

// What a file holds against a journal, read before anything is written or named. A version of the journal's
// file holds the old file's bytes outside the changed ranges, a size the file can have while its edit or its
// undoing is cut short, and, in at least half of the changed ranges, the old or the new bytes; each piece of
// the ranges holds its old bytes, its new ones, or neither (a write cut within a sector, another program's
// change).
struct Reading {
    enum class Is {
        Whole,   // wholly the old or wholly the new contents
        Version, // a version with pieces not wholly old
        Other,   // no version: another file's contents
        Damaged, // the journal's old bytes are not those it kept
        Failed,  // a read of the file or of the journal failed (errno says why)
    } is = Is::Other;
    bool fresh = false;  // a piece holds its new bytes (and not its old)
    bool old = false;    // a piece holds its old bytes (and not its new)
    qint64 neither = 0;  // the bytes of the pieces that hold neither
    // Old and new pieces side by side: what a killed edit leaves, in this file or in a copy made meanwhile.
    bool tornShape() const { return is == Is::Version && fresh && old; }
};

// What became of a journal met with a file (open and locked as an editor holds it).
enum class Outcome {
    Settled,    // the file at its name holds the old or the new contents, or the old are back: the journal
                // is gone
    Busy,       // another holds the journal still, after the wait: the file is not judged, nor edited
    NotItsFile, // another file: left alone, unnamed
    AnotherAtName, // another file's contents at the name it was edited by: never written, never offered;
                   // the journal stays and is named
    Copy,       // whole now (put back where its mark let it be) but not at the name it was edited by; the
                // journal stays for the file at its name, or for copies that may be torn
    Changed,    // the file could not be read
    Torn,       // its own file (it carries its mark, or is at its name where no marks are kept), a version
                // of it with pieces neither old nor new: left as it is; Clean up offers its old bytes
    TornCopy,   // any other file with old and new pieces: a tear or another program's work, nothing tells
                // which; left byte for byte and named, Clean up offers its old bytes
    Unreadable, // its head could not be read, or is not one of this version's (an earlier one's, or damaged),
                // or the old bytes it holds are not those it kept
    NotRestored, // the old contents could not be written back
};
struct Met {
    Outcome outcome = Outcome::Settled;
    QString why;        // for any but Settled and NotItsFile: names the journal and says why it stays
    qint64 neither = 0; // for Torn and TornCopy: the bytes that hold neither old nor new
    // Nothing may edit the file: its journal stays for it, or may, or it may be torn.
    bool keeps() const {
        return outcome == Outcome::Busy || outcome == Outcome::Changed || outcome == Outcome::Torn ||
               outcome == Outcome::TornCopy || outcome == Outcome::Unreadable || outcome == Outcome::NotRestored;
    }
    // The user may have the old bytes put back (putBack).
    bool offered() const { return outcome == Outcome::Torn || outcome == Outcome::TornCopy; }
};
// `writable`: the file is open for writing. `usersWord`: the user asked for the old bytes back, so a file
// they were offered for gets them over whatever its ranges hold. Any journal kept is named in the log.
Met settleWith(int file, bool writable, const QByteArray& journal, bool usersWord = false);

// A journal in the journals' folder as a file met is judged against it.
struct Waiting {
    QByteArray path;
    HeadState state =
        HeadState::Whole; // Whole also for one whose editor lives (`live`), its head read unlocked
    bool live = false;
    Head head;   // where it was read whole
    QString why; // for Unknown and Unread; for the refresh, why a Whole one stays once a file met kept it
};
// The journals waiting now (one never finished goes); nullopt, with `why`, when the folder cannot be read:
// journals not seen are not none.
std::optional<QList<Waiting>> waitingJournals(QString* why);

// What a file met is judged by: its numbers, where it is, its mark. Made once for each file met.
struct FileFacts {
    qint64 size = 0;
    uid_t owner = 0;
    quint64 inode = 0, fileSystem = 0;
    QByteArray name;
    Mark mark;
};
// Of the open file; false when it cannot be looked at (errno says why).
bool factsOf(int file, FileFacts* facts);
// The journals that may be the file's, the likeliest first: the one its mark names, those of the name it was
// edited by, of its inode; then every other whose old or new size it has, whatever its name, mark or numbers.
// A journal whose head cannot be read is one only where the mark or the inode point to it. Each is judged by
// what the file holds, and waited for while another holds it.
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
Settled settleAgainst(int file, const FileFacts& facts, const QList<Waiting>& journals);
// The same against the journals waiting now.
Settled settleJournalsOf(int file);
// Puts the journal's old bytes back into the file, as an edit writes them, and flushes it.
// `unflushed` is set when all was written but the flush failed: then what the disk holds is not known.
bool restore(int file, int journal, const Head& head, bool* unflushed = nullptr);
// What the file (open) holds against the journal (open), which holds `head`.
Reading judge(int file, int journal, const Head& head);
// Says in the log which journal is kept and why.
void name(const QByteArray& journal, const Head& head, const QString& why);

} // namespace tn::files::journal
