#include "medialib/search/MediaSearch.h"

#include <QFile>

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

namespace tn::medialib {
namespace {

char asciiLower(char16_t c) {
    return char(c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c);
}

bool sameLetter(QChar a, QChar b) {
    if (a == b)
        return true;
    // Nearly every name is plain ASCII, where folding is a table-free comparison.
    if (a.unicode() < 0x80 && b.unicode() < 0x80)
        return asciiLower(a.unicode()) == asciiLower(b.unicode());
    return a.toCaseFolded() == b.toCaseFolded();
}

// An open folder listing, closed on every way out.
struct Dir {
    explicit Dir(const QByteArray& path) : d(opendir(path.constData())) {}
    ~Dir() {
        if (d)
            closedir(d);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    DIR* d;
};

// Greedy match with one back-tracking point: the last "*" seen. `name` is anything indexable by position
// that gives characters.
template <class Name> bool matchWildcard(QStringView pattern, const Name& name, qsizetype size) {
    qsizetype p = 0, n = 0, star = -1, mark = 0;
    while (n < size) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            mark = n;
        } else if (p < pattern.size() && (pattern[p] == u'?' || sameLetter(pattern[p], name(n)))) {
            ++p;
            ++n;
        } else if (star >= 0) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size() && !pattern.isEmpty();
}

bool isAscii(QByteArrayView bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

// A name as the file system gives it: plain ASCII names (nearly all) are matched and joined to their folder's
// path without being decoded first.
bool matchesName(QStringView pattern, QByteArrayView bytes, bool ascii) {
    if (ascii)
        return matchWildcard(
            pattern, [bytes](qsizetype i) { return QChar(uchar(bytes[i])); }, bytes.size());
    return matchesWildcard(pattern, QFile::decodeName(bytes.toByteArray()));
}

QString joined(const QString& folder, QByteArrayView bytes, bool ascii) {
    if (ascii)
        return folder + QLatin1StringView(bytes);
    return folder + QFile::decodeName(bytes.toByteArray());
}

} // namespace

bool matchesWildcard(QStringView pattern, QStringView name) {
    return matchWildcard(
        pattern, [name](qsizetype i) { return name[i]; }, name.size());
}

MediaSearch::MediaSearch(QObject* parent) : QObject(parent) {}

void MediaSearch::setPattern(const QString& text) {
    pattern_ = text;
    patterns_ = text.split(u';');
}

QString MediaSearch::files(int index) const {
    return index >= 1 && index <= results_.size() ? results_.at(index - 1) : QString();
}

void MediaSearch::reset() {
    cancel_ = 0;
    results_.clear();
}

void MediaSearch::start(const QString& rootPath, QString* currentFile) {
    QString root = rootPath;
    if (!root.endsWith(u'/'))
        root += u'/';
    reset();
    searchFolder(root, 100.0f, currentFile);
    Q_EMIT searchProgress(100.0f, cancel_);
    Q_EMIT searchComplete(fileCount());
}

void MediaSearch::searchFolder(const QString& path, float weight, QString* currentFile) {
    if (cancel_)
        return;

    struct Entry {
        qsizetype offset;
        qsizetype size;
        bool folder;
        bool ascii;
    };
    std::vector<Entry> entries;
    QByteArray names; // every entry's name, one after the other
    bool listed = false;
    {
        const QByteArray local = QFile::encodeName(path);
        Dir dir(local);
        struct stat st;
        // A folder seen before (through a link, or a link loop) is not listed again.
        if (dir.d && fstat(dirfd(dir.d), &st) == 0 &&
            !visited_.contains({quint64(st.st_dev), quint64(st.st_ino)})) {
            visited_.insert({quint64(st.st_dev), quint64(st.st_ino)});
            listed = true;
            while (const dirent* e = readdir(dir.d)) {
                const char* name = e->d_name;
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                    continue;
                bool folder = e->d_type == DT_DIR;
                bool file = e->d_type == DT_REG;
                if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
                    // Links are followed; a dangling one is neither.
                    struct stat target;
                    if (fstatat(dirfd(dir.d), name, &target, 0) == 0) {
                        folder = S_ISDIR(target.st_mode);
                        file = S_ISREG(target.st_mode);
                    }
                }
                if (folder || file) {
                    const QByteArrayView bytes(name);
                    entries.push_back({names.size(), bytes.size(), folder, isAscii(bytes)});
                    names += bytes;
                }
            }
        } else if (!dir.d && !path.isEmpty()) {
            unreadable_ << path;
        }
    }
    const auto nameOf = [&names](const Entry& e) { return QByteArrayView(names).sliced(e.offset, e.size); };
    // One order on every file system (byte order of the names), so runs and their results repeat.
    std::sort(entries.begin(), entries.end(),
              [&nameOf](const Entry& a, const Entry& b) { return nameOf(a) < nameOf(b); });

    qsizetype folders = 0;
    for (const Entry& e : entries)
        folders += e.folder;

    if (listed) {
        for (const QString& pattern : std::as_const(patterns_)) {
            if (pattern.isEmpty())
                continue;
            for (size_t i = 0; i < entries.size() && !cancel_; ++i) {
                const Entry& e = entries[i];
                if (e.folder || !matchesName(pattern, nameOf(e), e.ascii))
                    continue;
                results_ << joined(path, nameOf(e), e.ascii);
                if (currentFile)
                    *currentFile = results_.constLast();
            }
            if (cancel_)
                break;
        }
    }

    if (folders > 0) {
        const float share = weight / float(folders);
        for (size_t i = 0; i < entries.size() && !cancel_; ++i) {
            if (entries[i].folder)
                searchFolder(joined(path, nameOf(entries[i]), entries[i].ascii) + u'/', share, nullptr);
        }
    } else if (!cancel_) {
        progress_ = std::min(progress_ + weight, 99.9f);
        Q_EMIT searchProgress(progress_, cancel_);
    }
}

} // namespace tn::medialib
