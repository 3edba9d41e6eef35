#include "medialib/search/FolderWalk.h"

#include "platform/filenames/FileNames.h"
#include "platform/files/MountTable.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

namespace tn::medialib {

namespace {

FolderStamp stampOf(const struct stat& st) {
    return {quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_mtim.tv_sec)};
}

bool isAscii(QByteArrayView bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

// A folder on another device than the folder that holds it (by its real path: ".." of a link's target).
bool onItsOwnDevice(const QByteArray& local, quint64 device) {
    struct stat up;
    return ::stat(QByteArray(local + "/..").constData(), &up) == 0 && quint64(up.st_dev) != device;
}

// A folder's real path, without a trailing "/" (the root is "/"); "" when it cannot be resolved.
QByteArray realPath(const QByteArray& local) {
    char* real = ::realpath(local.constData(), nullptr);
    if (!real)
        return {};
    QByteArray out(real);
    std::free(real);
    return out;
}

QByteArray below(const QByteArray& realFolder, QByteArrayView name) {
    if (realFolder.isEmpty())
        return {};
    return (realFolder == "/" ? realFolder : realFolder + '/') + name;
}

// An open folder, closed on every way out. Its entries are read into one buffer that serves the whole walk:
// opendir() allocates a large buffer for every folder, and each such allocation makes the allocator sort
// every small block freed since, which a walk of many folders pays again and again.
struct Dir {
    explicit Dir(const QByteArray& path)
        : fd(open(path.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC)) {}
    ~Dir() {
        if (fd >= 0)
            close(fd);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;

    // The next entry, or null at the end (or on a read error, as readdir()).
    const struct dirent64* next(std::vector<char>& buffer) {
        if (at >= filled) {
            const ssize_t n = getdents64(fd, buffer.data(), buffer.size());
            if (n <= 0)
                return nullptr;
            filled = size_t(n);
            at = 0;
        }
        const auto* e = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
        at += e->d_reclen;
        return e;
    }

    int fd;
    size_t at = 0, filled = 0;
};

} // namespace

QString FolderWalk::Listing::pathOf(const Entry& e) const {
    const QByteArrayView bytes = name(e);
    if (e.ascii)
        return path + QLatin1StringView(bytes);
    return path + filenames::decodeName(bytes);
}

void FolderWalk::walk(const QString& root, float weight, const Visitor& visit,
                      const std::function<bool()>& stop) {
    struct Pending {
        QString path;
        QByteArray real; // without a trailing "/"
        float weight;
        FolderStamp stamp;
        bool found;
        bool mountPoint;
        bool entered; // marked as visited when found: every folder but the root
    };
    std::vector<Pending> stack;
    std::vector<char> buffer(32768);
    // A bind mount of the file system that holds it has that file system's device, so only the mount table
    // tells; it names real paths, so each folder's real path goes with it (resolved where a link leads).
    const std::optional<QSet<QByteArray>> table = files::currentMountPoints();
    const auto inTable = [&table](const QByteArray& real) { return table && !real.isEmpty() && table->contains(real); };
    {
        Pending first{root.endsWith(u'/') ? root : root + u'/', {}, weight, {}, false, false, false};
        const QByteArray local = filenames::encodeName(first.path);
        struct stat st;
        if (::stat(local.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
            first.found = true;
            first.stamp = stampOf(st);
            first.real = realPath(local);
            first.mountPoint = onItsOwnDevice(local, first.stamp.device) || inTable(first.real);
        } else {
            unreadable_ << first.path;
        }
        stack.push_back(std::move(first));
    }
    while (!stack.empty()) {
        if (stop && stop()) {
            // Folders found but not entered may be entered by a later walk.
            for (const Pending& p : stack) {
                if (p.entered)
                    visited_.remove({p.stamp.device, p.stamp.inode});
            }
            return;
        }
        Pending at = std::move(stack.back());
        stack.pop_back();

        Listing l;
        l.path = std::move(at.path);
        l.found = at.found;
        l.stamp = at.stamp;
        l.mountPoint = at.mountPoint;
        l.weight = at.weight;
        // Below the root, a folder is only ever pending when this walk entered it.
        const bool enter = at.found && (at.entered || this->enter(at.stamp));
        if (enter) {
            Dir dir(filenames::encodeName(l.path));
            if (dir.fd >= 0) {
                l.listed = true;
                const int fd = dir.fd;
                while (const struct dirent64* e = dir.next(buffer)) {
                    const char* name = e->d_name;
                    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                        continue;
                    bool folder = e->d_type == DT_DIR;
                    bool file = e->d_type == DT_REG;
                    struct stat target;
                    bool statted = false;
                    if (folder || e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
                        // Links are followed; a dangling one is neither.
                        statted = fstatat(fd, name, &target, 0) == 0;
                        folder = statted && S_ISDIR(target.st_mode);
                        file = statted && S_ISREG(target.st_mode);
                    }
                    if (!folder && !file)
                        continue;
                    const QByteArrayView bytes(name);
                    Entry entry{l.names.size(), bytes.size(), folder, isAscii(bytes), false, {},
                                e->d_type == DT_LNK || e->d_type == DT_UNKNOWN};
                    if (folder)
                        entry.stamp = stampOf(target);
                    l.entries.push_back(entry);
                    l.names += bytes;
                }
            } else {
                unreadable_ << l.path;
            }
        }
        // One order on every file system (byte order of the names), so walks and their results repeat.
        std::sort(l.entries.begin(), l.entries.end(),
                  [&l](const Entry& a, const Entry& b) { return l.name(a) < l.name(b); });
        qsizetype entered = 0;
        for (Entry& e : l.entries) {
            if (e.folder && this->enter(e.stamp)) {
                e.entered = true;
                ++entered;
            }
        }
        l.leaf = entered == 0;
        const float share = entered > 0 ? l.weight / float(entered) : 0;
        const size_t above = stack.size();
        for (const Entry& e : l.entries) {
            if (!e.entered)
                continue;
            const QString path = l.pathOf(e) + u'/';
            const QByteArray real =
                e.viaLink ? realPath(filenames::encodeName(path)) : below(at.real, l.name(e));
            // A folder on a device of its own may be a mount point: one more stat for those alone.
            const bool mount = (e.stamp.device != l.stamp.device &&
                                onItsOwnDevice(filenames::encodeName(path), e.stamp.device)) ||
                               inTable(real);
            stack.push_back({path, real, share, e.stamp, true, mount, true});
        }
        std::reverse(stack.begin() + qsizetype(above), stack.end());
        visit(l);
    }
}

} // namespace tn::medialib
