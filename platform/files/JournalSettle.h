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

// A journal met by an editor, a refresh or a clean-up, taken from its editor and its head read: the one place
// that decides whether it may go for what it holds. Only a head read in full that shows it was never finished
// lets it go (it is then gone); one whose head could not be read, or cannot be understood, stays, and `why`
// names it and says why.
struct Taken {
    FileDescriptor fd; // open and locked while it stays and no editor of it lives
    bool live = false; // its editor holds it: then `head` is read without the lock, where it can be
    HeadState state = HeadState::Unfinished;
    Head head;
    QString why; // for Unknown and Unread
};
Taken take(const QByteArray& path);
// The file a journal whose head is not read whole guards, as far as anything tells: the name its head gives,
// else its inode (the journal's own name).
QString guardedBy(const QByteArray& path, const Head& head);

// What became of a journal met with a file (open and locked as an editor holds it). A file is judged by what
// it holds, whatever its name, mark or numbers: one that holds the old or the new contents, or can have the
// old back, is made whole; the journal goes only where that file is at the name it was edited by.
enum class Outcome {
    Settled,    // the file at its name holds the old or the new contents, or the old are back: the journal
                // is gone
    Restorable, // (judged, before anything is written) each piece of the file holds its old or its new bytes:
                // the old can come back; a settle ends in Settled, Copy or NotRestored
    Busy,       // its editor lives
    NotItsFile, // another file (another owner's, or other contents and not its mark): left alone
    Copy,       // whole now (put back where it was torn) but not at the name it was edited by: a copy of it,
                // or its file moved; the journal stays for the file at its name
    Changed,    // the file could not be read
    Torn,       // its own file (it carries its mark, or is at its name where no marks are kept), a version
                // of it with pieces neither old nor new: left as it is; Clean up puts the old bytes back on
                // the user's word. Any other file with such pieces is NotItsFile.
    Unreadable, // its head could not be read, or is not one of this version's (an earlier one's, or damaged),
                // or the old bytes it holds are not those it kept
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
// `writable`: the file is open for writing. `usersWord`: the user asked for the old bytes back, so its own
// file at its name gets them over pieces that hold neither. Any journal kept is named in the log.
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
// Says in the log which journal is kept and why.
void name(const QByteArray& journal, const Head& head, const QString& why);

} // namespace tn::files::journal
