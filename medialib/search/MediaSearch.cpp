#include "medialib/search/MediaSearch.h"

#include "platform/filenames/FileNames.h"
#include "platform/files/Journals.h"

#include <algorithm>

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

// Greedy match with one back-tracking point: the last "*" seen. `name` is anything indexable by position
// that gives characters.
template <class Name> bool matchWildcard(QStringView pattern, const Name& name, qsizetype size) {
    // The usual pattern, "*" and a plain ending ("*.mp3"), is a comparison of the name's end: a search
    // tests every name of a collection against it.
    if (!pattern.isEmpty() && pattern[0] == u'*') {
        const QStringView ending = pattern.sliced(1);
        if (std::none_of(ending.begin(), ending.end(), [](QChar c) { return c == u'*' || c == u'?'; })) {
            if (size < ending.size())
                return false;
            const qsizetype from = size - ending.size();
            for (qsizetype i = 0; i < ending.size(); ++i) {
                if (!sameLetter(ending[i], name(from + i)))
                    return false;
            }
            return true;
        }
    }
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

// A name as the file system gives it: plain ASCII names (nearly all) are matched without being decoded first.
bool matchesName(QStringView pattern, QByteArrayView bytes, bool ascii) {
    if (ascii)
        return matchWildcard(
            pattern, [bytes](qsizetype i) { return QChar(uchar(bytes[i])); }, bytes.size());
    return matchesWildcard(pattern, filenames::decodeName(bytes));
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
    walk_.walk(
        root, 100.0f, [&](const FolderWalk::Listing& folder) { searchFolder(folder, root, currentFile); },
        [this] { return cancel_ != 0; });
    Q_EMIT searchProgress(100.0f, cancel_);
    Q_EMIT searchComplete(fileCount());
}

void MediaSearch::searchFolder(const FolderWalk::Listing& folder, const QString& root, QString* currentFile) {
    if (folderVisitor_)
        folderVisitor_(folder);
    if (folder.listed && folder.mountPoint)
        mounts_.append({folder.path, folder.stamp.device});
    if (folder.listed) {
        // Every file: one that carries a mark of an edit cut short is named whether or not a journal waits.
        if (edits_) {
            for (const FolderWalk::Entry& e : folder.entries) {
                if (!e.folder)
                    edits_->settle(folder.pathOf(e));
            }
        }
        QString* current = folder.path == root ? currentFile : nullptr;
        for (const QString& pattern : std::as_const(patterns_)) {
            if (pattern.isEmpty())
                continue;
            for (size_t i = 0; i < folder.entries.size() && !cancel_; ++i) {
                const FolderWalk::Entry& e = folder.entries[i];
                if (e.folder || !matchesName(pattern, folder.name(e), e.ascii))
                    continue;
                if (visitor_) {
                    visitor_(folder, e);
                    continue;
                }
                results_ << folder.pathOf(e);
                if (current)
                    *current = results_.constLast();
            }
            if (cancel_)
                break;
        }
    }
    if (folder.leaf && !cancel_) {
        progress_ = std::min(progress_ + folder.weight, 99.9f);
        Q_EMIT searchProgress(progress_, cancel_);
    }
}

} // namespace tn::medialib
