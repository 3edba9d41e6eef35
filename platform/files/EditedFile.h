#pragma once
// The one way an existing file of the user's is edited: opened once, locked, read and written back through
// that one descriptor, so the file written is the file read. Its hard links, owner, mode and other names stay,
// and two editors of one file take turns: the second waits for the first and reads its result.
//
// Where the new contents cannot be written without overwriting old bytes still needed (a tag that outgrows
// its padding moves the audio), the old bytes from the first changed offset on are first copied to a journal
// in the user's private data folder (Journals.h). Whoever meets the file next settles a journal left by a
// killed editor by what the file holds, so the file reads wholly old or wholly new.
#include "platform/files/FileDescriptor.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <vector>

namespace tn::files {

namespace journal {
struct Head;
struct Range;
} // namespace journal

class EditedFile {
public:
    // Opens the regular file at `path` read-write and locks it (waiting a while for another editor). A
    // symbolic link, on the way or at the end, is followed only in a folder no one but us and root can write
    // (openOwnLinks); any other refuses the edit. An edit of the file that was cut
    // short is settled first, under the lock. isOpen() is false when any step failed (errorString() says why).
    explicit EditedFile(const QString& path);
    ~EditedFile();
    EditedFile(const EditedFile&) = delete;
    EditedFile& operator=(const EditedFile&) = delete;

    bool isOpen() const { return fd_.valid(); }
    // The open, locked file: read the old contents through it (pread, or a dup(2) of it). Never close it.
    int fd() const { return fd_.get(); }
    // The old contents' size.
    qint64 size() const { return size_; }
    // The system's reason for the last failure ("Permission denied", "File too large", ...), with the path.
    const QString& errorString() const { return error_; }
    // The errno of the last failure; 0 when none. A failed step leaves it in errno too, also past this
    // object's end, for callers of writers that only return false.
    int error() const { return errno_; }
    // The errno of the failure of the last edit this thread began; 0 when it has not failed on a system call
    // (a writer that refused the contents itself). For callers of writers that only return false.
    static int lastFailure();

    // The new contents, piece by piece from the start: bytes of the caller's...
    bool write(const char* data, qint64 size);
    bool write(const QByteArray& data) { return write(data.constData(), data.size()); }
    // ...and `length` old bytes of this same file from `oldOffset`.
    bool append(qint64 oldOffset, qint64 length);

    // Writes the new contents over the old through the descriptor and flushes them to disk. Only what changed
    // is written; a change that old bytes still needed would be overwritten by is journaled first. False when
    // nothing was written (the file as it was) or, after a failure part way, when the old contents could not
    // be put back (then the journal stays for the next one to meet the file).
    bool commit();

private:
    struct Piece {
        qint64 at;        // offset in the new contents
        qint64 oldOffset; // -1: bytes of `data`
        qint64 length;
        QByteArray data;
    };
    bool fail(const QString& what, int err);
    bool readNew(qint64 at, char* dst, qint64 n) const;
    bool readOld(qint64 at, char* dst, qint64 n) const;
    qint64 difference(qint64 at, qint64 length, bool last) const;
    QList<journal::Range> changes() const;
    bool writeNew(qint64 from, qint64 to);
    bool commitJournaled(const QList<journal::Range>& ranges);

    QString path_;
    FileDescriptor fd_;
    qint64 size_ = 0;
    qint64 end_ = 0;
    std::vector<Piece> pieces_;
    bool committed_ = false;
    const journal::Head* journal_ = nullptr; // while the new bytes go over the old ones
    int journalFd_ = -1;
    QString error_;
    int errno_ = 0;
};

namespace testing {
// Steps of a journaled commit, for tests that stop an editor at a chosen point: the journal being filled
// (with the bytes done), the journal on disk, the new bytes being written (with the offset reached), the new
// contents on disk.
enum class EditStep { CopyingOld, OldCopied, WritingNew, NewWritten };
void setEditHook(std::function<void(EditStep, qint64)> hook);
} // namespace testing

} // namespace tn::files
