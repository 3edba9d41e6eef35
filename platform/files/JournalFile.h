#pragma once
// The journal of one edit, private to the file layer. It lives in the user's private data folder
// (journals/, 0700), named by the file's inode, and is locked by its live editor. Its head tells the file it
// was made for (device, inode, birth time: shown to the user, never relied on), the old and new sizes, the
// first changed offset, where the changed ranges end, and digests of the old and new bytes from that offset:
// a SHA-256 of each, and one short digest for each page of the new bytes. The old bytes follow.
#include <QByteArray>
#include <QList>
#include <QString>

namespace tn::files::journal {

constexpr qint64 kPage = 4096;

// One changed range: the old bytes kept are [from, oldTo), the new bytes written [from, newTo). Contents of one
// size change in several ranges (both tags of an MP3), others in one that runs to the end.
struct Range {
    qint64 from = 0, oldTo = 0, newTo = 0;
};

struct Head {
    quint64 device = 0, inode = 0;
    bool hasBirth = false;
    qint64 birthSeconds = 0;
    quint32 birthNanoseconds = 0;
    qint64 oldSize = 0, newSize = 0;
    QList<Range> ranges;      // in order, apart
    qint64 times[4] = {};     // the old access and modification times (seconds, nanoseconds)
    QByteArray oldDigest;     // SHA-256 of the old bytes kept, range after range
    QByteArray newDigest;     // SHA-256 of the new bytes written, range after range
    QByteArray pageDigests;   // kPageDigest bytes for each page of the new bytes (pages aligned in the file)
    qint64 dataAt = 0;        // where the old bytes start in the journal, range after range

    qint64 pages() const;
    qint64 oldLength() const;
    // The journal's offset of the old byte at `at` of range `r`.
    qint64 dataOf(int r, qint64 at) const;
    // The size a file may have while an edit of it or its undoing is cut short.
    qint64 smallest() const;
    qint64 largest() const;
};
constexpr int kPageDigest = 8;

// An incremental SHA-256.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void add(const char* data, qint64 size);
    QByteArray result();

private:
    void* ctx_;
};
QByteArray pageDigest(const char* data, qint64 size);

// The journals' folder in the data folder, made (0700) when `make`; "" when there is none or it cannot be.
QByteArray folder(bool make);
// The folder of the notes of working names, likewise.
QByteArray notesFolder(bool make);
// Removes a journal or a note of the private folders.
void drop(const QByteArray& path);
// "<inode in hex>-": how the journals of a file's inode are named.
QByteArray prefixOf(quint64 inode);

// Where the old bytes start in a journal of that many ranges and pages.
qint64 dataStart(qint64 ranges, qint64 pages);
// Reads and checks the head; false when the journal was never completed (its file was never touched).
bool readHead(int fd, Head* head);
bool writeHead(int fd, const Head& head);

enum class Verdict {
    New,      // the file holds the new contents
    Old,      // the file holds the old contents
    Restored, // it held new bytes and old ones where each page is one or the other: the old ones are back
    Unknown,  // it holds something else: the journal is kept
    Failed,   // the old bytes could not be put back: the journal is kept
};
// Settles the journal by what the file (open, locked) holds. `writable`: the file is open for writing.
Verdict settle(int file, bool writable, int journal, const Head& head);
// Puts the journal's old bytes back into the file and flushes it.
bool restore(int file, int journal, const Head& head);

// Settles every journal of the inode of the file open and locked as `file` (an editor, before it reads).
void settleJournalsOf(int file);
// Says in the log which journal is kept and why.
void name(const QByteArray& journal, const Head& head, const char* why);

} // namespace tn::files::journal
