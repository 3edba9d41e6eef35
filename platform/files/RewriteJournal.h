#pragma once
// A file with several hard links is rewritten in place, so that every name shows the new contents. Before
// its first old byte is overwritten, a complete copy of the old contents is on disk beside it: the journal,
// a working name ending in ".old~". Every write of an existing file is entered in the register of rewrites
// under way (a private folder of the user's data folder) by the file's device, inode and birth time, with its
// working copy and, for a rewrite in place, its journal, before the first byte is written; the entry goes
// when the write is settled. Whoever reaches the file next by any name (a write, a refresh) looks it up there
// and settles a rewrite whose writer is gone: a rewrite in place cut short is undone from its journal, once,
// onto the very file it was made for; a finished one only loses its journal; the working copy goes. So a kill
// at any point leaves the file wholly old or wholly new, and no copy behind. A journal the register does not
// name is never applied.
#include "platform/files/FileDescriptor.h"

#include <QSet>
#include <QString>

#include <functional>
#include <utility>

namespace tn::files {

enum class Settled {
    Nothing,  // no rewrite of the file is under way
    Busy,     // a live writer rewrites it in place
    Writing,  // a live writer fills its working copy: the file itself is whole
    Removed,  // the rewrite had finished, or had not touched the file: what it left went
    Restored, // the rewrite was cut short: the old contents are back, and what it left went
    Kept,     // the file cannot be shown to be the one the journal was made for: nothing written, all kept
    Failed,   // the old contents could not be written back; all stays for the next try
};

// Settles a rewrite of the file at `path` (a link: its target) that its writer left: one lookup in the
// register by the file's device and inode.
Settled settleRewriteOf(const QString& path);

// The register as a refresh meets it: read once, then each file found costs a lookup in memory, and only
// while anything is entered at all.
class PendingRewrites {
public:
    // Reads the register and settles what it can through the names its entries were made under.
    PendingRewrites();
    bool empty() const { return keys_.isEmpty(); }
    // Settles a rewrite of the file at `path` when the register names it.
    void settle(const QString& path);

private:
    QSet<std::pair<quint64, quint64>> keys_;
};

// One write of an existing file, entered in the register while this object lives, with the lock that tells
// a live writer from a dead one.
class RewriteEntry {
public:
    RewriteEntry() = default;
    ~RewriteEntry() { close(); }
    RewriteEntry(const RewriteEntry&) = delete;
    RewriteEntry& operator=(const RewriteEntry&) = delete;

    // Settles what an earlier writer of `target` left, then enters this write. `settled` tells what was found;
    // false when no entry could be made (another live writer of the file holds one).
    bool open(const QString& target, Settled* settled);
    bool isOpen() const { return fd_.valid(); }
    // The working copy this write fills (open as `fd`), which a settled entry removes.
    bool setWorkingCopy(const QString& path, int fd);
    // The journal of a rewrite in place (open as `fd`): on disk before any byte of the file is written.
    bool setJournal(const QString& path, int fd);
    // Whether the entry was made for the file open as `fd`.
    bool holds(int fd) const;
    // The write is settled: the entry goes.
    void close();
    // The write failed with its journal still needed: the entry stays for whoever comes next.
    void leave();

private:
    bool add(const char* field, const QString& path, int fd, bool durable);
    bool store(bool durable);

    FileDescriptor fd_;
    QByteArray path_;
    QByteArray text_;
};

// The in-place rewrite itself: the journal of `target` (open read-write as `targetFd`) is made and entered
// in `entry` before the new contents (`length` bytes of `fromFd`) are written over it.
bool rewriteInPlace(const QString& target, int targetFd, int fromFd, qint64 length, RewriteEntry& entry,
                    QString* error);

namespace testing {
// Steps of a rewrite, for tests that stop a writer at a chosen point: the working copy filled, then those
// of a rewrite in place.
enum class RewriteStep { CopyFilled, CopyingOld, OldCopied, WritingNew, NewWritten, Finished };
// Called at each step; during the copies after every block with the bytes done so far.
void setRewriteHook(std::function<void(RewriteStep, qint64)> hook);
void step(RewriteStep s, qint64 done = 0);
} // namespace testing

} // namespace tn::files
