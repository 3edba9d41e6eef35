#pragma once
// What edits and new files leave in the user's private data folder while they run: the journals of edits
// (journals/, see EditedFile.h) and the notes of working names (working/, see NewFile.h). Nothing of theirs
// is ever kept beside the music. Every file met (by an edit before it writes, a refresh, Clean up) is judged
// by what it holds against each journal it may be (JournalSettle.h): wholly old or wholly new is whole; the
// journal's own file (it carries its mark; on a disk that keeps none, it is at the name it was edited by)
// with new bytes up to some point and old bytes after it (what a killed edit or a killed settle leaves) gets
// the old bytes back unasked; any other file with old and new pieces, and its own file with pieces of
// neither, is left byte for byte, named, not edited, and offered its old bytes in Clean up. A journal goes only when the
// file at the name it was edited by is whole, or when the user removes it (removeJournal), told where copies
// were put back: a file not met there may be on a disk that is away, renamed, moved, or outside the watched
// folders; a journal whose head could not be read stays, and one that cannot be understood waits for the
// user.
#include "platform/files/EditedFile.h"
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
    // The files met that a journal keeps from edits, or finds another file at its name, each with why.
    const QStringList& named() const { return named_; }

private:
    QList<journal::Waiting> journals_; // those not settled, each with why it stays once a file that may be
                                       // its was met
    QStringList unreadable_;
    QStringList named_;
};

// What the last refresh named (PendingEdits::named), kept for the program that asked for it: a refresh runs in
// the engine, and the window says it.
void keepNamedByRefresh(const QStringList& named);
QStringList namedByLastRefresh();

// A journal that stays, and the file it guards as the user is told before removing it.
struct KeptJournal {
    QByteArray journal;              // its path (a note's, where `repairGone`)
    QString file;                    // the name its file was edited by (or what else tells its file); for a
                                     // torn copy, the copy's name
    qint64 oldSize = 0, newSize = 0; // the file's sizes before and after the edit; -1 when its head is not
                                     // read whole
    QDateTime made;                  // when the edit was made
    QString why;                     // why it stays
    bool repairGone = false;         // not a journal: a file that carries our mark of an edit cut short
                                     // that no journal here takes off, so every edit refuses it, or a copy
                                     // left torn that could not be put back; removing it takes our mark
                                     // off, and the file is then edited as it is and named no more
    bool canPutBack = false;         // `file` is a version of the journal's file with pieces that hold
                                     // neither old nor new bytes, or a file with old and new pieces that
                                     // may be a torn copy of it: putBack() gives it its old bytes on the
                                     // user's word
    QString copyOf;                  // for a torn copy: the name the journal's file was edited by; the
                                     // journal itself is listed after it
    qint64 neither = 0;              // where it can be put back: the bytes of it that hold neither
};

// Library > Clean up: meets the files each journal waits for, as a refresh would: first the copies it may
// have been torn into, then the file at the name its file was edited by. Gives what stays, each with why:
// the copies that may be torn (their old bytes come back on the user's word), the journals (one whose head
// could not be read or understood among them) and where copies of their files were put back; each stays
// until the file at its name is whole and no copy waits, or the user, told which file it guards, removes it
// (removeJournal). Gives too the files an edit refused for a mark of ours no journal here takes off
// (repairGone): one whose journal is gone, one this version cannot read; and the copies left torn that could
// not be put back, until the user lets them be.
QList<KeptJournal> settleJournals();
// Forgets what Clean up gave at the user's word: a journal (its file can then no longer be put back), or a
// note of a file refused for a mark of ours; and our mark on the file it names, where the mark names it (a
// note's: a journal not here). Another user's mark is never touched. False when it is not there any more or
// is in use.
bool removeJournal(const QByteArray& journal);
// Puts the journal's old bytes back into the file Clean up offered them for (canPutBack), over whatever its
// changed ranges hold now (the user's word), then settles it as any meeting does. Not written, with the
// system's reason, where they could not be put back.
EditResult putBack(const KeptJournal& kept);

namespace testing {
// Steps of the undoing of a torn edit, for tests that stop a settle at a chosen point: before each write of
// old bytes (with the bytes written so far), before the cut to the old size (with that size).
enum class SettleStep { RestoringOld, Truncating };
void setSettleHook(std::function<void(SettleStep, qint64)> hook);
} // namespace testing

} // namespace tn::files
