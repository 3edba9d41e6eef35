#pragma once
// An owned POSIX file descriptor and whole-buffer reads and writes that ride out interrupted calls.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>
#include <sys/types.h>

namespace tn::files {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor over; this object no longer closes it.
    int release();
    // Closes now; false when the close reported an error (data that may not have reached the disk).
    bool close();

private:
    int fd_ = -1;
};

// open(2) of the path, close-on-exec, retried while interrupted; invalid on failure (errno tells why).
FileDescriptor openFile(const QString& path, int flags, mode_t mode = 0666);
// The same, but a symbolic link, on the way or at the end, is followed only in a folder no one but us and
// root can write (ours or root's, not writable by its group or others). Any other link fails the open with
// EACCES, so no neighbour who may put or rename names in a folder can send our writes to a file of their
// choosing; `linkRefused`, when given, then says that was why. Without O_CREAT; O_PATH and O_DIRECTORY work
// as with open(2).
FileDescriptor openOwnLinks(const QString& path, int flags, bool* linkRefused = nullptr);

// Why the open file may not be written: EROFS on a file system mounted read-only (which no permission
// changes), else EACCES.
int unwritableError(int fd);

// renameat(2) that never replaces what has the new name; on file systems without RENAME_NOREPLACE a second
// name is made (link(2) refuses a taken one) and the first removed. 0, or -1 with errno set and both names as
// they were.
int renameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to);

// Makes a rename or removal in the folder last through a power cut; false when it could not be flushed.
bool syncFolder(const QByteArray& dir);

// Reads until `size` bytes are in or the end comes: the count read, or -1 on an error.
ssize_t readFull(int fd, void* buffer, size_t size);
ssize_t readFullAt(int fd, void* buffer, size_t size, off_t offset);
// Writes all `size` bytes; false on an error (errno tells which).
bool writeFull(int fd, const void* buffer, size_t size);
bool writeFullAt(int fd, const void* buffer, size_t size, off_t offset);
// Cuts or extends the file to `size`; one of that size already is left alone (some file systems refuse a
// cut to the size a file has).
bool resizeTo(int fd, qint64 size);

// Tries `attempt` until it returns true or `ms` pass, trying again as soon as a descriptor of the file at
// `path` is closed, or the file is removed, moved or given other attributes: what lets a lock another holds
// on it go (a lock goes with its holder's last descriptor, or an unlock, looked for now and then). The last
// attempt's result.
bool retryOnClose(const QByteArray& path, int ms, const std::function<bool()>& attempt);
// Locks the open file (flock, exclusive), waiting up to `ms` for another holder, asleep until a descriptor of
// it is closed (retryOnClose); false with errno EWOULDBLOCK when it is held still.
bool lockWaiting(int fd, int ms);

} // namespace tn::files
