/*
 * Keeps the cache folder within a byte and a file bound, names resized picture copies, and
 * remembers in memory which size each resize box produced and which files do not shrink when
 * compressed. CacheFolder adds up what `added` reports. Before its first count, or once past
 * either bound, it calls `trim`, which scans the folder, sorts regular files oldest first by
 * change time and unlinks them down to three quarters of each bound, sparing the file just
 * written. `cached` only answers a key that `remember` stored, and only while that file is no
 * older than its source. Both memory tables are emptied whole when they reach their limit.
 */
#include "server/FileCache.h"

#include "server/HttpText.h"
#include "platform/random/Random.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace tn::server {

namespace {

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// True when `a` is the same as or later than `b`: seconds decide, and nanoseconds only on a tie,
// so {5,100} against {5,100} gives true.
bool notBefore(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

} // namespace

CacheFolder::CacheFolder(QString folder, qint64 maxBytes, int maxFiles)
    : folder_(std::move(folder)), maxBytes_(maxBytes), maxFiles_(maxFiles) {}

void CacheFolder::added(const QString& name, qint64 bytes) {
    // Only the last path part is kept, because `trim` compares it with bare directory entry names.
    const QString keep = name.mid(name.lastIndexOf(u'/') + 1);
    // With no count yet, a full scan sets the totals; the new file is already on disk, so the scan
    // counts it and its bytes are not added a second time.
    if (bytes_ < 0) {
        trim(keep);
        return;
    }
    bytes_ += bytes;
    ++files_;
    if (bytes_ > maxBytes_ || files_ > maxFiles_)
        trim(keep);
}

int CacheFolder::trim(const QString& keep) {
    const QByteArray kept = QFile::encodeName(keep);
    struct Entry {
        timespec written;
        qint64 size;
        QByteArray name;
    };
    const QByteArray dirPath = QFile::encodeName(folder_);
    // An empty or unopenable folder sets the counts to zero, so later calls to `added` count up
    // from zero.
    DIR* dir = dirPath.isEmpty() ? nullptr : opendir(dirPath.constData());
    if (!dir) {
        bytes_ = 0;
        files_ = 0;
        return 0;
    }
    std::vector<Entry> entries;
    qint64 total = 0;
    const int dfd = dirfd(dir);
    while (const dirent* e = readdir(dir)) {
        struct stat st {};
        // Symbolic links, directories and entries that vanish before `fstatat` are neither counted
        // nor removed.
        if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        // The change time is when the copy was written (compressed copies carry their source's
        // modification time, so that one says nothing of their age).
        entries.push_back(Entry{st.st_ctim, qint64(st.st_size), QByteArray(e->d_name)});
        total += qint64(st.st_size);
    }
    int removed = 0;
    qint64 count = qint64(entries.size());
    if (total > maxBytes_ || count > maxFiles_) {
        // Older change time sorts first; equal times fall back to name order, so the order of
        // removal is fixed.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            if (!sameTime(a.written, b.written))
                return !notBefore(a.written, b.written);
            return a.name < b.name;
        });
        // The goal sits below the bound, so the next few additions do not trim again at once.
        // Division comes first: maxBytes 1000 gives 750, and maxFiles 10 gives 10/4*3 = 6.
        const qint64 bytesGoal = maxBytes_ / 4 * 3;
        const qint64 filesGoal = qint64(maxFiles_) / 4 * 3;
        for (const Entry& e : entries) {
            if (total <= bytesGoal && count <= filesGoal)
                break;
            if (e.name == kept)
                continue;
            // A failed unlink leaves the totals as they were, so the loop can end still above the
            // goal.
            if (unlinkat(dfd, e.name.constData(), 0) == 0) {
                total -= e.size;
                --count;
                ++removed;
            }
        }
    }
    closedir(dir);
    // The running sum is replaced by the scan's own figures after removals.
    bytes_ = total;
    files_ = count;
    return removed;
}

QByteArray ResizedImages::memoKey(const ResizeKey& key) {
    // The NUL keeps the path apart from the rest. "/a.jpg" modified at 10 s 5 ns, box 200x100,
    // keepAspect, no growth gives "/a.jpg", NUL, "10.5/200x100k-".
    return key.source + '\0' + QByteArray::number(qint64(key.modified.tv_sec)) + '.' +
           QByteArray::number(qint64(key.modified.tv_nsec)) + '/' + QByteArray::number(key.width) + 'x' +
           QByteArray::number(key.height) + (key.keepAspect ? "k" : "-") + (key.canGrow ? "g" : "-");
}

QString ResizedImages::fileFor(const ResizeKey& key, QSize produced) const {
    // Keyed by the source's full path, so pictures of the same name in two folders never share a copy.
    const QByteArray hash = QCryptographicHash::hash(key.source, QCryptographicHash::Sha256).toHex().left(32);
    // Produced 200x100 from ".../a.jpg" gives "<folder>/^R200x100^<hash>^a.jpg".
    return folder_ + QStringLiteral("/^R%1x%2^").arg(produced.width()).arg(produced.height()) +
           QString::fromLatin1(hash) + u'^' + FileNameOf(QString::fromUtf8(key.source));
}

QString ResizedImages::temporaryFor(const ResizeKey& key) const {
    // A fresh random token on each call keeps two copies of one picture being made at once from
    // sharing a name.
    return folder_ + QStringLiteral("/^Rtmp-") + tn::random::hexToken(16) + u'^' +
           FileNameOf(QString::fromUtf8(key.source));
}

QString ResizedImages::cached(const ResizeKey& key) const {
    const auto known = sizes_.constFind(memoKey(key));
    if (known == sizes_.constEnd())
        return QString();
    const QString name = fileFor(key, *known);
    struct stat st {};
    // A copy whose modification time is earlier than the source's recorded time is passed over, so
    // a changed source is resized again.
    if (::stat(QFile::encodeName(name).constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !notBefore(st.st_mtim, key.modified))
        return QString();
    return name;
}

void ResizedImages::remember(const ResizeKey& key, QSize produced) {
    // Past the limit the whole table is dropped; later lookups miss until `remember` fills it
    // again.
    if (sizes_.size() >= kMaxRemembered)
        sizes_.clear();
    sizes_.insert(memoKey(key), produced);
}

bool UnshrinkableFiles::contains(const struct stat& file) const {
    const auto it = files_.constFind({quint64(file.st_dev), quint64(file.st_ino)});
    // A rewrite of the file changes its time or size, so it no longer matches and gets compressed
    // again.
    return it != files_.constEnd() && sameTime(it->modified, file.st_mtim) && it->size == qint64(file.st_size);
}

void UnshrinkableFiles::add(const struct stat& file) {
    if (files_.size() >= kMaxRemembered)
        files_.clear();
    // A later add for the same device and inode replaces the earlier time and size.
    files_.insert({quint64(file.st_dev), quint64(file.st_ino)}, Seen{file.st_mtim, qint64(file.st_size)});
}

} // namespace tn::server
