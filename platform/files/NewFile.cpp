/*
 * Writes a new file beside its target and gives it the target's name only in commit, so the
 * target's name never shows a half-written file. The constructor opens the target's folder and
 * asks for an unnamed file (O_TMPFILE). A hidden working name is made only when the file system
 * refuses an unnamed file with EOPNOTSUPP or EISDIR, or when tests force it; that name is first
 * noted in the private data folder, so a sweep can remove it if its writer dies. write and append
 * add bytes at end_, commit flushes the file and links or renames it into place, and discard (also
 * run by the destructor) removes whatever was not committed.
 */
#include "platform/files/NewFile.h"

#include "platform/filenames/FileNames.h"
#include "platform/files/CopyRange.h"
#include "platform/files/Files.h"
#include "platform/files/JournalFolders.h"
#include "platform/files/JournalSettle.h"

#include <QDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tn::files {

namespace {

// Set through testing::forceWorkingNames, so the working-name path can run on a file system that
// has unnamed files.
std::atomic<bool> forcedWorkingNames{false};

constexpr int kRandomChars = 8;

// The first bytes of a name, at most `room`, never ending inside a UTF-8 character.
QByteArray cut(const QByteArray& name, qsizetype room) {
    if (name.size() <= room)
        return name;
    qsizetype at = std::max<qsizetype>(room, 0);
    // Steps back over continuation bytes (10xxxxxx). Example: with room 4 and bytes 3..4 forming
    // one two-byte character, name[4] is a continuation byte, so at becomes 3 and three bytes are
    // kept. A negative room keeps nothing.
    while (at > 0 && (uchar(name[at]) & 0xC0) == 0x80)
        --at;
    return name.left(at);
}

QByteArray procPath(int fd) {
    // An unnamed file has no path but this one; commit links it into the folder from here.
    return "/proc/self/fd/" + QByteArray::number(fd);
}

} // namespace

namespace testing {
void forceWorkingNames(bool on) {
    forcedWorkingNames = on;
}
} // namespace testing

NewFile::NewFile(const QString& target, mode_t mode) : target_(target), mode_(mode) {
    const QByteArray local = filenames::encodeName(QDir::cleanPath(target));
    const qsizetype slash = local.lastIndexOf('/');
    name_ = local.mid(slash + 1);
    // "song.flac" alone gives the folder ".", "/song.flac" gives "/", and any other target gives
    // everything before its last slash.
    folderPath_ = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : local.left(slash);
    // A target that cleans to "." or "..", or has nothing after its last slash, has no name to
    // give, so it fails with EINVAL.
    if (target.isEmpty() || name_.isEmpty() || name_ == "." || name_ == "..") {
        fail(QString(), EINVAL);
        return;
    }
    const QString folder = filenames::decodeName(folderPath_);
    folder_ = openOwnLinks(folder, O_RDONLY | O_DIRECTORY);
    // Without read permission the folder cannot be opened O_RDONLY, but an O_PATH handle still
    // serves openat, linkat and renameat.
    if (!folder_.valid() && errno == EACCES)
        folder_ = openOwnLinks(folder, O_PATH | O_DIRECTORY); // a folder we may write but not list
    if (!folder_.valid()) {
        fail(QStringLiteral("cannot write in the folder of"), errno);
        return;
    }
    if (!forcedWorkingNames) {
        // The unnamed file leaves nothing in the folder if the writer is killed before commit.
        fd_ = FileDescriptor(::openat(folder_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode_));
        if (fd_.valid())
            return;
        // Only a file system (or a kernel) without unnamed files gets a working name.
        if (errno != EOPNOTSUPP && errno != EISDIR) {
            fail(QStringLiteral("cannot write beside"), errno);
            return;
        }
    }
    makeWorkingName();
}

NewFile::~NewFile() {
    discard();
}

bool NewFile::fail(const QString& what, int err) {
    errno_ = err;
    // Messages read "<what> <target>: <system reason>", or just the target and its reason when
    // what is empty.
    error_ = (what.isEmpty() ? target_ : what + u' ' + target_) + QStringLiteral(": ") +
             QString::fromLocal8Bit(std::strerror(err));
    return false;
}

// A hidden name ending in "~" beside the target, noted in the data folder before it exists.
bool NewFile::note(QByteArray* working) {
    const QByteArray notes = journal::notesFolder(true);
    if (notes.isEmpty())
        return fail(QStringLiteral("no private data folder to note a working name beside"), errno ? errno : EACCES);
    static const QString alphabet = QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyz");
    // The working name must fit this folder's own name limit; NAME_MAX is used when the folder
    // gives none.
    long limit = ::fpathconf(folder_.get(), _PC_NAME_MAX);
    if (limit <= 0)
        limit = NAME_MAX;
    // Room for the target's name is the limit less the two dots, the "~" and the random
    // characters: with a limit of 255, at most 244 bytes.
    const QByteArray shown = cut(name_, limit - (3 + kRandomChars));
    *working = '.' + shown + '.' + randomText(alphabet, kRandomChars).toLatin1() + '~';
    // Made and locked; made again should a sweep take it before the lock.
    QByteArray notePath;
    noteFd_ = journal::makeLocked(notes, {}, &notePath);
    const QByteArray full = (folderPath_ == "/" ? QByteArray() : folderPath_) + '/' + *working;
    // The note holds an absolute path, so it reads the same from whatever current folder the
    // sweeping program has.
    const QByteArray absolute = full.startsWith('/') ? full : filenames::encodeName(QDir::currentPath()) + '/' + full;
    // The note counts only once its bytes and its folder entry are flushed. On any failure the
    // half-made note is unlinked.
    if (!noteFd_.valid() || !writeFullAt(noteFd_.get(), absolute.constData(), size_t(absolute.size()), 0) ||
        ::fsync(noteFd_.get()) != 0 || !syncFolder(notes)) {
        const int err = errno;
        if (noteFd_.valid())
            ::unlink(notePath.constData());
        noteFd_.close();
        return fail(QStringLiteral("cannot note a working name beside"), err);
    }
    note_ = notePath;
    return true;
}

void NewFile::dropNote() {
    if (!note_.isEmpty())
        ::unlink(note_.constData());
    note_.clear();
    noteFd_.close();
}

bool NewFile::makeWorkingName() {
    // Each try draws a new random name and makes a new note. Only EEXIST leads to another try, and
    // after 100 taken names it gives up with EEXIST.
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray working;
        if (!note(&working))
            return false;
        fd_ = FileDescriptor(
            ::openat(folder_.get(), working.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_));
        if (fd_.valid()) {
            working_ = working;
            return true;
        }
        const int err = errno;
        // The note of a name that was not made goes before the next try.
        dropNote();
        if (err != EEXIST)
            return fail(QStringLiteral("cannot write beside"), err);
    }
    return fail(QStringLiteral("cannot write beside"), EEXIST);
}

QString NewFile::path() const {
    if (!fd_.valid())
        return {};
    if (working_.isEmpty())
        return QString::fromLatin1(procPath(fd_.get()));
    const QByteArray path = (folderPath_ == "/" ? QByteArray() : folderPath_) + '/' + working_;
    return filenames::decodeName(path);
}

bool NewFile::write(const char* data, qint64 size) {
    if (!fd_.valid() || committed_)
        return false;
    if (size <= 0)
        return true;
    // Bytes go at end_, the size written so far, so each call follows the last.
    if (!writeFullAt(fd_.get(), data, size_t(size), off_t(end_)))
        return fail(QStringLiteral("cannot write"), errno);
    end_ += size;
    return true;
}

bool NewFile::append(int fromFd, qint64 offset, qint64 length) {
    if (!fd_.valid() || committed_)
        return false;
    if (length <= 0)
        return true;
    if (!copyRange(fromFd, offset, fd_.get(), end_, length, true))
        return fail(QStringLiteral("cannot write"), errno);
    end_ += length;
    // A trailing hole is not written: the size says where the copy ends.
    if (::ftruncate(fd_.get(), end_) != 0)
        return fail(QStringLiteral("cannot write"), errno);
    return true;
}

// A second commit after a success returns true. A failed commit discards the file, so later calls
// return false.
bool NewFile::commit(Existing existing) {
    if (committed_)
        return true;
    if (!fd_.valid())
        return false;
    // Records the failure, then discards the file so no working name or note stays behind, keeping
    // the reason for the caller.
    const auto giveUp = [this](const QString& what, int err) {
        fail(what, err);
        const QString reason = error_;
        discard();
        error_ = reason;
        errno_ = err;
        return false;
    };
    // The bytes are flushed before any name points at them.
    if (::fsync(fd_.get()) != 0)
        return giveUp(QStringLiteral("cannot write"), errno);
    if (working_.isEmpty()) {
        // The unnamed file gets its name: link(2) refuses one that is taken.
        int rc = ::linkat(AT_FDCWD, procPath(fd_.get()).constData(), folder_.get(), name_.constData(), AT_SYMLINK_FOLLOW);
        // Without /proc, AT_EMPTY_PATH links straight from the descriptor.
        if (rc != 0 && errno == ENOENT) // no /proc
            rc = ::linkat(fd_.get(), "", folder_.get(), name_.constData(), AT_EMPTY_PATH);
        // link never replaces a file, so Replace first gives the file a working name of its own,
        // then renames it over the old file in one step.
        if (rc != 0 && errno == EEXIST && existing == Existing::Replace) {
            // A name of its own first, then one step over the old file: noted, should a kill come between.
            QByteArray working;
            if (!note(&working))
                return giveUp(QStringLiteral("cannot replace"), errno_);
            rc = ::linkat(AT_FDCWD, procPath(fd_.get()).constData(), folder_.get(), working.constData(),
                          AT_SYMLINK_FOLLOW);
            if (rc != 0 && errno == ENOENT)
                rc = ::linkat(fd_.get(), "", folder_.get(), working.constData(), AT_EMPTY_PATH);
            if (rc == 0) {
                // A failed rename unlinks the extra name, so the folder keeps only the old file;
                // errno is saved around the unlink.
                rc = ::renameat(folder_.get(), working.constData(), folder_.get(), name_.constData());
                const int err = errno;
                if (rc != 0)
                    ::unlinkat(folder_.get(), working.constData(), 0);
                errno = err;
            }
            const int err = errno;
            // The note goes either way: after a rename the working name no longer exists.
            dropNote();
            errno = err;
        }
        if (rc != 0)
            return giveUp(existing == Existing::Keep ? QStringLiteral("cannot create") : QStringLiteral("cannot replace"),
                          errno);
    } else {
        // Keep must not replace a file made meanwhile at the target's name, so it uses
        // renameNoReplaceAt; Replace renames over it.
        const int rc = existing == Existing::Replace
                           ? ::renameat(folder_.get(), working_.constData(), folder_.get(), name_.constData())
                           : renameNoReplaceAt(folder_.get(), working_.constData(), folder_.get(), name_.constData());
        if (rc != 0)
            return giveUp(existing == Existing::Keep ? QStringLiteral("cannot create") : QStringLiteral("cannot replace"),
                          errno);
        working_.clear();
        dropNote();
    }
    committed_ = true;
    // With the descriptor closed, path gives empty and write and append do nothing.
    fd_.close();
    ::fsync(folder_.get()); // an O_PATH folder cannot be flushed: the name then rides on the next flush
    return true;
}

void NewFile::discard() {
    fd_.close();
    // Only an uncommitted working name is unlinked; an unnamed file goes with its closed
    // descriptor.
    if (!working_.isEmpty() && !committed_)
        ::unlinkat(folder_.get(), working_.constData(), 0);
    working_.clear();
    dropNote();
}

} // namespace tn::files
