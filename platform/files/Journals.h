#pragma once
// What edits and new files leave in the user's private data folder while they run: the journals of edits
// (journals/, see EditedFile.h) and the notes of working names (working/, see NewFile.h). Nothing of theirs
// is ever kept beside the music. Every file met (by an edit before it writes, a refresh, Clean up) is judged
// by what it holds against each journal it may be (JournalSettle.h): wholly old or wholly new is whole; new
// bytes up to some point and old bytes after it (what a killed edit or a killed settle leaves) get the old
// bytes back, wherever the file is; a file that carries a journal's mark and holds anything else is left
// alone, the journal is kept and named in the log, and the file is not edited. A journal goes only when the
// file at the name it was edited by is whole, or when the user removes it (removeJournal), told where copies
// were put back: a file not met there may be on a disk that is away, renamed, moved, or outside the watched
// folders; a journal whose head could not be read stays, and one that cannot be understood waits for the
// user.
#include "platform/files/JournalSettle.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include <sys/types.h>

namespace tn::files {

// Removes the working names of new files whose writers are gone (noted in the data folder before they were
// made). Each program calls it as it starts; every refresh too.
void removeLeftWorkingNames();

// The journals as a refresh meets them: read once, then each file found costs a lookup in memory, and a
// stat only while any journal is there at all.
class PendingEdits {
public:
    // Reads the journals (and removes left working names).
    PendingEdits();
    bool empty() const { return journals_.isEmpty(); }
    // A file the refresh met: judged against every journal that may be its (JournalSettle.h), by what it holds.
    void settle(const QString& path);
    // The journals that still wait, each with why: for the refresh to say.
    QStringList waiting() const;

private:
    QList<journal::Waiting> journals_; // those not settled, each with why it stays once a file that may be
                                       // its was met
    QStringList unreadable_;
};

// A journal that stays, and the file it guards as the user is told before removing it.
struct KeptJournal {
    QByteArray journal;              // its path
    QString file;                    // the name its file was edited by (or what else tells its file)
    qint64 oldSize = 0, newSize = 0; // the file's sizes before and after the edit; -1 when its head is not
                                     // read whole
    QDateTime made;                  // when the edit was made
    QString why;                     // why it stays
    bool repairGone = false;         // not a journal: a file that carries the mark of an edit cut short
                                     // that no journal here takes off, so every edit refuses it, or a copy
                                     // left torn that could not be put back; removing it takes the mark
                                     // off, and the file is then edited as it is and named no more
    bool canPutBack = false;         // the file at its name is a version of its file with pieces that hold
                                     // neither old nor new bytes: putBack() gives it its old bytes on the
                                     // user's word
};

// Library > Clean up: meets the file at the name each journal's file was edited by, as a refresh would. Gives
// the journals that stay, each with why (one whose head could not be read or understood among them) and where
// copies of its file were put back: each stays until the file at its name is whole, or the user, told which
// file it guards, removes it (removeJournal). Gives too the files an edit refused for a mark no journal here
// takes off (repairGone): one whose journal is gone, another user's, one this version cannot read; and the
// copies left torn that could not be put back, until the user lets them be.
QList<KeptJournal> settleJournals();
// Removes a journal the user chose to give up (its file can then no longer be put back), and its mark where
// its file is at the name it was edited by. False when it is not there any more or is in use.
bool removeJournal(const QByteArray& journal);
// Puts the journal's old bytes back into the file at the name it was edited by, over whatever its changed
// ranges hold now (the user's word), then removes the journal. Only into its own file (its mark, or its name
// where no marks are kept) and a version of it (its bytes outside the ranges the old file's). False when the
// journal stays.
bool putBack(const QByteArray& journal);

namespace testing {
// Steps of the undoing of a torn edit, for tests that stop a settle at a chosen point: before each write of
// old bytes (with the bytes written so far), before the cut to the old size (with that size).
enum class SettleStep { RestoringOld, Truncating };
void setSettleHook(std::function<void(SettleStep, qint64)> hook);
} // namespace testing

} // namespace tn::files
