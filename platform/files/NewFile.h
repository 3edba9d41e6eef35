#pragma once
// The one way a new file is made (a rip, a conversion, a copy, a download, an encoder's output, a settings
// file): unnamed in its target's folder until it is whole, then given its name, so a kill or a failure at any
// point leaves nothing behind. Only where the file system cannot make unnamed files does it get a working name
// (hidden, ending in "~"), noted in the user's private data folder before it exists, so the next start or
// refresh removes it when its writer is gone (Journals.h).
#include "platform/files/FileDescriptor.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace tn::files {

class NewFile {
public:
    // What commit() does with a file that has the target's name already.
    enum class Existing {
        Keep,    // it stays and the commit fails (EEXIST)
        Replace, // the new file takes its name in one step (rename); a link there is replaced, not followed
    };

    // Makes the file in the folder of `target`, open read-write, with `mode` (less the umask) once named.
    explicit NewFile(const QString& target, mode_t mode = 0666);
    ~NewFile(); // discards it unless committed
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    bool isOpen() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    // A path that opens this very file, for writers that open their output by name (FFmpeg, a QFile):
    // "/proc/self/fd/N", or the working name. Valid until commit() or discard().
    QString path() const;
    const QString& target() const { return target_; }
    // The system's reason for the last failure, with the path.
    const QString& errorString() const { return error_; }
    int error() const { return errno_; }

    // Appends after what this object wrote so far (a writer using path() writes on its own).
    bool write(const char* data, qint64 size);
    bool write(const QByteArray& data) { return write(data.constData(), data.size()); }
    // Appends `length` bytes of another open file from `offset`; holes stay holes.
    bool append(int fromFd, qint64 offset, qint64 length);

    // Flushes the file to disk and gives it the target's name. False, with the file gone, when it cannot.
    bool commit(Existing existing = Existing::Keep);
    // Drops the file; the target is untouched.
    void discard();

private:
    bool fail(const QString& what, int err);
    bool note(QByteArray* working);
    void dropNote();
    bool makeWorkingName();

    QString target_;
    QByteArray name_;       // the target's name in its folder
    QByteArray folderPath_;
    FileDescriptor folder_; // the target's folder, where the file was made and is named
    FileDescriptor fd_;
    QByteArray working_;    // the working name, where the file system makes no unnamed files
    QByteArray note_;       // the note of the working name in the data folder, locked while this one lives
    FileDescriptor noteFd_;
    mode_t mode_;
    qint64 end_ = 0;
    bool committed_ = false;
    QString error_;
    int errno_ = 0;
};

namespace testing {
// Makes new files as on a file system without unnamed files: under a noted working name.
void forceWorkingNames(bool on);
} // namespace testing

} // namespace tn::files
