#pragma once
// The format of the journal of one edit, private to the file layer. It lives in the user's private data folder
// (journals/, 0700), named by the file's inode, and is locked by its live editor. Its head tells the file it
// was made for (the name it was edited by, whether it carried the journal's mark, its owner, and the numbers
// the kernel gave it: file system id, device and inode, which only choose whom to judge first), the old and
// new sizes, the changed ranges, digests of the old and new bytes of those ranges (a SHA-256 of each, and one
// short digest for each piece of the new bytes: each sector of them) and a SHA-256 of the old file's bytes
// outside the ranges, by which a file is known as a version of its file at all. The old bytes follow.
#include "platform/files/CopyRange.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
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
    quint64 inode = 0;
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

// The head of an edit of the file open as `file` (by `path`) from `oldSize` bytes to `newSize`, but for its
// digests; false when the file cannot be looked at.
bool headFor(int file, const QString& path, qint64 oldSize, qint64 newSize, const QList<Range>& ranges, Head* head);

// Writes [from, to) of the file in blocks that end on its pages (where a killed write stops), each read first
// by `read` (false: it failed, and errno says why); `step` is told the offset before each write and after it.
// `readFailed` tells a failed read from a failed write.
bool writePages(int file, qint64 from, qint64 to, const std::function<bool(qint64 at, char* into, qint64 n)>& read,
                const std::function<void(qint64 at, bool written)>& step, bool* readFailed);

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

} // namespace tn::files::journal
