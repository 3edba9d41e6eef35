#pragma once
// What the server keeps in its cache folder and in memory for file answers: the folder's bound (resized
// pictures and compressed copies, oldest out first), the resized picture each box asked for, and the files
// that do not shrink when compressed.
#include <QByteArray>
#include <QHash>
#include <QSize>
#include <QString>

#include <sys/stat.h>

namespace tn::server {

// The cache folder, held within a number of bytes and of files.
class CacheFolder {
public:
    CacheFolder(QString folder, qint64 maxBytes, int maxFiles);

    const QString& folder() const { return folder_; }
    // The file `name` of `bytes` was written into the folder; past the bound the oldest other files go at
    // once, so a flood of new copies between two housekeeping runs cannot fill the disk.
    void added(const QString& name, qint64 bytes);
    // Removes the oldest files (by the time each was written; names settle ties) until the folder holds at
    // most three quarters of its bound, when it was past the bound; `keep` (a file name) stays. Returns the
    // number of files removed.
    int trim(const QString& keep = QString());

private:
    QString folder_;
    qint64 maxBytes_;
    int maxFiles_;
    qint64 bytes_ = -1; // what the folder held at the last trim plus what was added since; -1: not counted
    qint64 files_ = 0;
};

// The box of a resized picture and the picture it comes from.
struct ResizeKey {
    QByteArray source; // canonical path
    timespec modified{};
    int width = 0;
    int height = 0;
    bool keepAspect = true;
    bool canGrow = false;
};

// Resized copies are named by the size they came out at, so every box that gives the same size shares one
// file; which size a box gives is remembered here, so a box asked for again is answered without decoding.
class ResizedImages {
public:
    static constexpr qsizetype kMaxRemembered = 4096;

    explicit ResizedImages(QString folder) : folder_(std::move(folder)) {}

    // The cache file for the picture at the produced size.
    QString fileFor(const ResizeKey& key, QSize produced) const;
    // A temporary name in the cache folder for a copy being made.
    QString temporaryFor(const ResizeKey& key) const;
    // The cache file that answered this box before, when it is still there and not older than its source;
    // "" otherwise.
    QString cached(const ResizeKey& key) const;
    void remember(const ResizeKey& key, QSize produced);

private:
    static QByteArray memoKey(const ResizeKey& key);

    QString folder_;
    QHash<QByteArray, QSize> sizes_;
};

// Files whose compressed form is no smaller than the file: sent as they are without compressing them again,
// until they change.
class UnshrinkableFiles {
public:
    static constexpr qsizetype kMaxRemembered = 4096;

    bool contains(const struct stat& file) const;
    void add(const struct stat& file);

private:
    struct Seen {
        timespec modified;
        qint64 size;
    };
    QHash<QPair<quint64, quint64>, Seen> files_; // by device and inode
};

} // namespace tn::server
