#pragma once
// The one walk over folder trees that the library's searches share. It follows links to folders, as users who
// link a disk into their music folder expect, but enters each folder once (by device and inode) over the
// walker's life, so links cannot loop or list a file twice. It iterates instead of recursing, so no depth of
// folders can exhaust the stack.
#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

namespace tn::medialib {

// What one stat tells of a folder.
struct FolderStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 modified = 0; // seconds since the epoch
};

class FolderWalk {
public:
    struct Entry {
        qsizetype offset = 0; // of the name in Listing::names
        qsizetype size = 0;
        bool folder = false; // a folder, or a link to one; else a regular file or a link to one
        bool ascii = true;
        bool entered = false; // a folder that this walk enters (not seen before)
        FolderStamp stamp;    // folders only
        bool viaLink = false; // named by a symbolic link (or of a type the folder did not tell)
    };
    struct Listing {
        QString path;               // ends in "/"
        bool found = false;         // a folder is there (links followed)
        bool listed = false;        // it was read: found, readable and not seen before
        bool mountPoint = false;    // another file system than the folder that holds it
        FolderStamp stamp;          // when found
        float weight = 0;           // its share of the walk's weight
        bool leaf = false;          // the walk enters no folder below it
        std::vector<Entry> entries; // folders and files, in byte order of their names
        QByteArray names;

        QByteArrayView name(const Entry& e) const { return QByteArrayView(names).sliced(e.offset, e.size); }
        // The entry's full path, without a trailing "/".
        QString pathOf(const Entry& e) const;
    };
    using Visitor = std::function<void(const Listing&)>;

    // Visits `root` (a trailing "/" is added when missing) and every folder below it that was not seen
    // before, depth first, a folder before the folders below it, those in name order. `root` is visited also
    // when it is missing or was seen before (then with nothing listed). A folder's weight is shared equally
    // by the folders the walk enters below it. `stop` is asked before each folder.
    void walk(const QString& root, float weight, const Visitor& visit,
              const std::function<bool()>& stop = {});

    // Folders (roots included) that were there but could not be read.
    const QStringList& unreadable() const { return unreadable_; }

private:
    bool enter(const FolderStamp& s) {
        return !visited_.contains({s.device, s.inode}) && (visited_.insert({s.device, s.inode}), true);
    }

    QSet<std::pair<quint64, quint64>> visited_;
    QStringList unreadable_;
};

} // namespace tn::medialib
