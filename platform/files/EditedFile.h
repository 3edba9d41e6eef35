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

#include <ctime>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace tn::files {

namespace journal {
struct Head;
struct Range;
} // namespace journal

// What an edit did: written, or not and why ("Permission denied", "its ID3v2 tag is damaged").
struct EditResult {
    bool written = false;
    QString reason;
    explicit operator bool() const { return written; }
    static EditResult refused(const QString& why) { return {false, why}; }
};

// The reason of an edit refused because another program kept the file locked through the edit's short wait.
const QString& heldReason();
// The same where another edit of this program kept it.
const QString& heldHereReason();

// The one way a user's file is opened to be edited or settled: read-write, else read-only where the system
// refuses writing (`refused` gets why: EACCES, EPERM, EROFS, ETXTBSY; 0 when it is writable), a symbolic link
// followed only as openOwnLinks says (`linkRefused`), a regular file only, locked as every editor locks it,
// waiting for another as EditedFile says. Invalid otherwise, errno saying why (EWOULDBLOCK: another holds it);
// `id` gets the file's device and inode once it is open.
FileDescriptor openLocked(const QString& path, int* refused, bool* linkRefused = nullptr,
                          std::pair<dev_t, ino_t>* id = nullptr);

class EditedFile {
public:
    // Opens the regular file at `path` read-write and locks it, waiting about 5 s for another editor that
    // holds it (refused with heldReason() after that, or heldHereReason() where it is an edit of this
    // program). A symbolic link, on the way or at the end, is followed only in a folder no one but us and root
    // can write (openOwnLinks); any other refuses the edit. An edit of the file that was cut short is settled
    // first, under the lock. isOpen() is false when any step failed (errorString() says why). With
    // ReadOnly::Clear a file of ours without write permission is read, and given it (through this descriptor)
    // only once commit() writes, its mode put back when nothing was written; otherwise a file marked
    // read-only (no write permission for anyone) is refused whoever runs the program, and any other as the
    // system refuses it.
    enum class ReadOnly { Keep, Clear };
    explicit EditedFile(const QString& path, ReadOnly readOnly = ReadOnly::Keep);
    ~EditedFile();
    EditedFile(const EditedFile&) = delete;
    EditedFile& operator=(const EditedFile&) = delete;

    bool isOpen() const { return fd_.valid(); }
    const QString& path() const { return path_; }
    // The open, locked file: read the old contents through it (pread, or a dup(2) of it). Never close it.
    int fd() const { return fd_.get(); }
    // The old contents' size.
    qint64 size() const { return size_; }
    // Why the last step failed ("Permission denied", "cannot write it: File too large", ...).
    const QString& reason() const { return reason_; }
    // The same with the path.
    QString errorString() const { return reason_.isEmpty() ? QString() : path_ + QStringLiteral(": ") + reason_; }
    // `done` as an edit's result, with the reason when it is false.
    EditResult result(bool done) const { return {done, done ? QString() : reason_}; }

    // The new contents, piece by piece from the start: bytes of the caller's...
    bool write(const char* data, qint64 size);
    bool write(const QByteArray& data) { return write(data.constData(), data.size()); }
    // ...and `length` old bytes of this same file from `oldOffset`.
    bool append(qint64 oldOffset, qint64 length);

    // Writes the new contents over the old through the descriptor and flushes them to disk. Only what changed
    // is written; a change that old bytes still needed would be overwritten by is journaled first. False when
    // nothing was written (the file as it was; also when another program, one that takes no lock, changed
    // it since it was read) or, after a failure part way, when the old contents could not be put back (then
    // the journal stays for the next one to meet the file).
    bool commit();

private:
    struct Piece {
        qint64 at;        // offset in the new contents
        qint64 oldOffset; // -1: bytes of `data`
        qint64 length;
        QByteArray data;
    };
    bool open(ReadOnly readOnly);
    bool fail(const QString& what, int err);
    bool failJournal(const QString& what, int err);
    bool refuse(const QString& why);
    bool unchanged();
    bool goAhead();
    bool readNew(qint64 at, char* dst, qint64 n) const;
    bool readOld(qint64 at, char* dst, qint64 n) const;
    qint64 difference(qint64 at, qint64 length, bool last) const;
    QList<journal::Range> changes() const;
    bool writeNew(qint64 from, qint64 to);
    bool commitChanges(const QList<journal::Range>& ranges);
    bool commitJournaled(const QList<journal::Range>& ranges);
    bool fillJournal(int journal, journal::Head& head);
    bool writeJournaled(int journal, const journal::Head& head);

    QString path_;
    FileDescriptor fd_;
    FileDescriptor lockHolder_; // the descriptor that read a read-only file, holding its lock
    bool clearReadOnly_ = false;
    std::optional<std::pair<dev_t, ino_t>> locked_; // the file this edit holds locked
    int keptMode_ = -1;         // the mode before write permission was given for this edit
    bool journalKept_ = false;  // a failed commit left the file for its journal's settle
    qint64 size_ = 0;
    struct timespec seen_ {}; // the modification time of the file as read
    qint64 end_ = 0;
    std::vector<Piece> pieces_;
    bool committed_ = false;
    const journal::Head* journal_ = nullptr; // while the new bytes go over the old ones
    int journalFd_ = -1;
    QString reason_;
};

namespace testing {
// Steps of a journaled commit, for tests that stop an editor at a chosen point: the journal being filled
// (with the bytes done), the journal on disk, the new bytes being written (with the offset reached), the new
// contents on disk.
enum class EditStep { CopyingOld, OldCopied, WritingNew, NewWritten };
void setEditHook(std::function<void(EditStep, qint64)> hook);
} // namespace testing

} // namespace tn::files
