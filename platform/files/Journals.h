#pragma once
// What edits and new files leave in the user's private data folder while they run: the journals of edits
// (journals/, see EditedFile.h) and the notes of working names (working/, see NewFile.h). Nothing of theirs
// is ever kept beside the music. A journal is settled by what its file holds, whoever meets the file next and
// by whatever name or device number (JournalFile.h tells which files may be its): wholly old or wholly new
// drops it; new bytes up to some point and old bytes after it (what a killed edit or a killed settle leaves)
// get the old bytes back, then it goes; a file that carries its mark and holds anything else is left alone,
// the journal is kept and named in the log, and the file is not edited. A
// journal goes only when its file is settled, or when the user removes it (removeJournal): a file not met may
// be on a disk that is away, renamed, moved, or outside the watched folders; a journal whose head could not
// be read stays, and one that cannot be understood waits for the user.
#include <QDateTime>
#include <QHash>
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
    bool empty() const { return left_ == 0; }
    // A file the refresh met: a journal that may be its (the one its mark names, one of its inode number or of
    // the name it was edited by) is settled by what it holds.
    void settle(const QString& path);
    // The journals that still wait, each with why: for the refresh to say.
    QStringList waiting() const;

private:
    struct Known {
        QByteArray path;
        uid_t owner = 0;
        QString kept; // why it stays, once its file was met
        bool settled = false;
    };
    QList<Known> journals_;
    QHash<quint64, QList<int>> byInode_;
    QHash<QByteArray, QList<int>> byName_; // by the name its file was edited by, and by its own (marks name it)
    int left_ = 0;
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
    bool repairGone = false;         // not a journal: a file that carries the mark of an edit of ours cut
                                     // short whose journal is gone, so every edit refuses it; removing it
                                     // takes the mark off, and the file is then edited as it is
};

// Library > Clean up: settles each journal whose file is at the name it was edited by. Gives the others, each
// with why (one whose head could not be read or understood among them): each stays until its file is met and
// settled, or the user, told which file it guards, removes it (removeJournal). Gives too the files an edit
// refused for a mark of ours whose journal is gone (repairGone).
QList<KeptJournal> settleJournals();
// Removes a journal the user chose to give up (its file can then no longer be put back), and its mark where
// its file is at the name it was edited by. False when it is not there any more or is in use.
bool removeJournal(const QByteArray& journal);

namespace testing {
// Steps of the undoing of a torn edit, for tests that stop a settle at a chosen point: before each write of
// old bytes (with the bytes written so far), before the cut to the old size (with that size).
enum class SettleStep { RestoringOld, Truncating };
void setSettleHook(std::function<void(SettleStep, qint64)> hook);
} // namespace testing

} // namespace tn::files
