/*
 * Turns stat results into FileFacts, stats many paths cheaply by keeping the last folder open, and
 * formats the date text the library's rows store. statPath, statFacts and FolderStatter::stat all
 * end in factsOf, which maps a stat result and errno to a kind. FolderStatter keeps one O_PATH
 * descriptor for the folder of the last path and reopens it only when the folder part changes, so
 * a series of files in one folder costs one name lookup each. DateText holds a short date text
 * inline for cheap comparison, and currentDateText caches the current second's text per thread.
 */
#include "medialib/refresh/FileFacts.h"

#include "platform/datetime/DateTime.h"
#include "platform/filenames/FileNames.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <sys/stat.h>

namespace tn::medialib {

namespace {

// `result` is what stat() or fstatat() returned for the file.
FileFacts factsOf(int result, const struct stat& st) {
    FileFacts f;
    // errno is read straight after the failing call. ENOTDIR, where a file stands where a folder
    // was expected on the way, counts as Absent like ENOENT; any other error, such as EACCES, is
    // Unknown.
    if (result != 0) {
        f.kind = (errno == ENOENT || errno == ENOTDIR) ? FileFacts::Kind::Absent : FileFacts::Kind::Unknown;
        return f;
    }
    // Size and date are kept for every kind stat succeeded on, not only for regular files.
    f.kind = S_ISREG(st.st_mode) ? FileFacts::Kind::Regular : FileFacts::Kind::Other;
    f.size = st.st_size;
    f.modified = st.st_mtim.tv_sec;
    return f;
}

} // namespace

FileFacts statFacts(const struct stat& st) {
    // A result of 0 marks the stat as successful, so the facts come straight from st.
    return factsOf(0, st);
}

FileFacts statPath(const QString& path) {
    struct stat st;
    const int result = stat(filenames::encodeName(path).constData(), &st);
    return factsOf(result, st);
}

FolderStatter::~FolderStatter() {
    if (fd_ >= 0)
        close(fd_);
}

FolderStatter::FolderStatter(FolderStatter&& other) noexcept
    : folder_(std::move(other.folder_)), fd_(std::exchange(other.fd_, -1)) {}

template <typename AtFolder, typename ByPath>
auto FolderStatter::relative(QByteArrayView path, AtFolder atFolder, ByPath byPath) {
    // Example: "/music/a.mp3" gives slash 6, folder "/music/" and name "a.mp3". A path with no
    // slash, or one ending in a slash, goes whole to byPath.
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0 || slash == path.size() - 1)
        return byPath(path.toByteArray().constData());
    const QByteArrayView folder = path.first(slash + 1);
    // The folder is compared with its trailing slash, so only a path in another folder closes and
    // reopens the descriptor. A failed open leaves folder_ set with fd_ at -1, so that folder's
    // other files go straight to byPath without retrying the open.
    if (folder != folder_) {
        if (fd_ >= 0)
            close(fd_);
        folder_ = folder.toByteArray();
        // A folder that cannot be opened (gone, no permission) leaves its files to the whole path, which
        // tells why.
        fd_ = ::open(folder_.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd_ < 0)
        return byPath(path.toByteArray().constData());
    // The name alone, without an allocation for nearly every name.
    const QByteArrayView name = path.sliced(slash + 1);
    char buffer[256];
    QByteArray longName;
    const char* own = buffer;
    // A name of up to 255 bytes fits the buffer with its terminator; a longer one gets a heap copy
    // that lives until atFolder returns.
    if (name.size() < qsizetype(sizeof buffer)) {
        std::memcpy(buffer, name.data(), size_t(name.size()));
        buffer[name.size()] = 0;
    } else {
        longName = name.toByteArray();
        own = longName.constData();
    }
    return atFolder(fd_, own);
}

FileFacts FolderStatter::stat(QByteArrayView path) {
    struct stat st;
    const int result = relative(
        path, [&st](int folder, const char* name) { return fstatat(folder, name, &st, 0); },
        [&st](const char* whole) { return ::stat(whole, &st); });
    return factsOf(result, st);
}

int FolderStatter::openFile(QByteArrayView path, int flags) {
    // Retried only on EINTR; any other failure returns -1 with errno as open or openat left it.
    flags |= O_CLOEXEC;
    int fd;
    do {
        fd = relative(
            path, [flags](int folder, const char* name) { return openat(folder, name, flags); },
            [flags](const char* whole) { return ::open(whole, flags); });
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Closed at once: only whether opendir succeeds matters.
bool folderReadable(const QString& path) {
    DIR* d = opendir(filenames::encodeName(path).constData());
    if (!d)
        return false;
    closedir(d);
    return true;
}

DateText::DateText(QByteArrayView utf8) {
    // Only a text shorter than the 24-byte array is kept. Any longer one gets size_ -1, which
    // operator== never matches, not even against another text that was too long.
    if (utf8.size() < qsizetype(chars_.size())) {
        std::memcpy(chars_.data(), utf8.data(), size_t(utf8.size()));
        size_ = int(utf8.size());
    } else {
        size_ = -1;
    }
}

DateText DateText::local(qint64 secondsSinceEpoch) {
    DateText d;
    datetime::localDateTimeChars(secondsSinceEpoch, d.chars_.data());
    // The size is fixed at the 19 characters of the date form that localDateTimeChars writes into
    // chars_.
    d.size_ = 19;
    return d;
}

bool DateText::operator==(const DateText& other) const {
    // Two empty texts (size 0) compare equal.
    return size_ >= 0 && size_ == other.size_ &&
           std::memcmp(chars_.data(), other.chars_.data(), size_t(size_)) == 0;
}

QString localDateText(qint64 secondsSinceEpoch) {
    return datetime::localDateTimeText(secondsSinceEpoch);
}

QString currentDateText() {
    // Rows written in the same second share one text.
    thread_local qint64 lastSecond = -1;
    thread_local QString lastText;
    const qint64 now = qint64(std::time(nullptr));
    // Each thread keeps its own cache, so no lock is needed. The text is formatted again only when
    // the second changes, and callers get copies of the cached QString.
    if (now != lastSecond) {
        lastSecond = now;
        lastText = localDateText(now);
    }
    return lastText;
}

} // namespace tn::medialib
