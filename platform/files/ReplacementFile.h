#pragma once
// The one way a file of the user's is written: the new version goes to a hidden temporary file beside the
// target, reaches the disk, and only then takes the target's place, so a failure or a cancel at any point
// leaves the old file as it was.
#include "platform/files/FileDescriptor.h"
#include "platform/files/RewriteJournal.h"

#include <QByteArray>
#include <QString>

namespace tn::files {

class ReplacementFile {
public:
    // Whether the caller read the target before this object was made.
    enum class OldContents { Read, Unread };
    // A symbolic link names its target: the target is rewritten and the link stays a link. A write of the
    // target that was cut short is settled first (RewriteJournal.h) and this one is entered in the register.
    // When a rewrite in place had to be undone and the caller read the file before, nothing is written (what
    // it read may have been a mix of two versions) and isOpen() is false; so too while another live writer
    // holds the file.
    explicit ReplacementFile(const QString& target, OldContents old = OldContents::Read);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    bool isOpen() const { return fd_.valid(); }
    // The temporary file, for writers that open it by name themselves; "" when none could be made.
    const QString& path() const { return temp_; }
    // The file that commit() replaces.
    const QString& target() const { return target_; }
    // Why the last step failed.
    const QString& errorString() const { return error_; }

    // Appends bytes after what this object wrote so far.
    bool write(const char* data, qint64 size);
    bool write(const QByteArray& data) { return write(data.constData(), data.size()); }
    // Appends `length` bytes of an open file from `offset`, a bounded block at a time; holes stay holes.
    bool append(int fd, qint64 offset, qint64 length);

    // Flushes the new contents to disk and puts them in the target's place, keeping its owner, group and
    // mode. A target with several hard links (or an owner this process cannot give) is rewritten in place,
    // after its journal (a complete copy of its old contents) is on disk, so every name shows the new
    // contents and a kill at any point can be undone (RewriteJournal.h). A new target gets the usual mode for
    // new files (0666 less the umask).
    bool commit();
    // For a file made anew: puts it in place only when nothing has the target's name yet, so a file that
    // appeared meanwhile is never replaced (false then, and that file stays). `mode` is its mode.
    bool commitNew(mode_t mode);
    // Removes the temporary file unless it was committed; the target is untouched.
    void discard();

private:
    bool fail(const QString& what, const QString& path, int err);
    bool rewriteTargetInPlace();

    QString target_;
    QString temp_;
    FileDescriptor fd_;
    qint64 end_ = 0;
    bool committed_ = false;
    QString error_;
    RewriteEntry entry_;
};

} // namespace tn::files
