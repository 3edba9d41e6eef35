#pragma once
// A file with several hard links is rewritten in place, so that every name shows the new contents. Before
// its first old byte is overwritten, a complete copy of the old contents is on disk beside it: the journal,
// a working name ending in ".old~" whose head names the file. Whoever meets a journal that no writer holds
// (the next write of the file, a refresh of its folder) settles it: a rewrite that was cut short is undone
// from it, a finished one only loses its journal. So a kill at any point leaves the file wholly old or
// wholly new.
#include "platform/files/FileDescriptor.h"

#include <QByteArrayView>
#include <QString>

#include <functional>

namespace tn::files {

enum class Settled {
    NotAJournal, // no journal's head (or not a regular file): left alone
    Busy,        // a writer holds it: its rewrite is still running
    Removed,     // the rewrite had finished, or its copy was not complete (the file untouched): it went
    Restored,    // the rewrite was cut short: the old contents are back, and the journal went
    Kept,        // the file it names is gone or is another file now: kept, so nothing is lost
    Failed,      // the old contents could not be written back; the journal stays for the next try
};

// Whether a name (without its folder) is a journal's.
bool isJournalName(QByteArrayView name);
// Settles the journal at `path`.
Settled settleJournal(const QString& path);
// Settles every journal beside `target` that names it, before the file is read for a rewrite; only a file
// that a rewrite would write in place (several names, or another owner's) is looked for. False when
// one could not be settled (the file may still hold parts of two versions); `restored` tells whether the
// old contents were written back.
bool settleJournalsOf(const QString& target, bool* restored = nullptr);

// The in-place rewrite itself: the journal of `target` (open read-write as `targetFd`) is made and held
// while the new contents (`length` bytes of `fromFd`) are written over it.
bool rewriteInPlace(const QString& target, int targetFd, int fromFd, qint64 length, QString* error);

namespace testing {
// Steps of a rewrite in place, for tests that stop a writer at a chosen point.
enum class RewriteStep { CopyingOld, OldCopied, WritingNew, NewWritten, Finished };
// Called at each step; during the copies after every block with the bytes done so far.
void setRewriteHook(std::function<void(RewriteStep, qint64)> hook);
} // namespace testing

} // namespace tn::files
