#pragma once
// What a refresh needs to know of a path on disk, with one system call, and the date text rows store.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <sys/stat.h>

namespace tn::medialib {

struct FileFacts {
    enum class Kind { Regular, Other, Absent, Unknown };
    // Regular: a file (or a link to one). Other: a folder or a device. Absent: nothing is there (or a
    // dangling link). Unknown: the path could not be looked at (no permission on a folder on the way, I/O
    // error).
    Kind kind = Kind::Unknown;
    qint64 size = 0;
    // Modification time in whole seconds since the epoch.
    qint64 modified = 0;
};

FileFacts statPath(const QString& path);
// The facts of a file as stat() or fstat() described it.
FileFacts statFacts(const struct stat& st);

// statPath() for many paths in a row, most of them sharing their folder with the one before: each file is
// looked at relative to its folder, opened once, so the system resolves one name per file rather than its
// whole path. One per thread.
class FolderStatter {
public:
    FolderStatter() = default;
    ~FolderStatter();
    FolderStatter(const FolderStatter&) = delete;
    FolderStatter& operator=(const FolderStatter&) = delete;
    FolderStatter(FolderStatter&& other) noexcept;
    FolderStatter& operator=(FolderStatter&&) = delete;

    // The same facts as statPath() for the path with these bytes (as the file system and the library's
    // rows hold it).
    FileFacts stat(QByteArrayView path);
    // open(2) of the path with these bytes, relative to its folder the same way, close-on-exec: the
    // descriptor, or -1 (errno tells why).
    int openFile(QByteArrayView path, int flags);

private:
    // atFolder(folder descriptor, name) when the path's folder can be opened, else byPath(whole path).
    template <typename AtFolder, typename ByPath>
    auto relative(QByteArrayView path, AtFolder atFolder, ByPath byPath);

    QByteArray folder_; // the folder fd_ was opened for, with its trailing "/"
    int fd_ = -1;
};

// True when the folder can be listed: it exists, is a folder, and this user may read it.
bool folderReadable(const QString& path);

// A date column's text ("yyyy-MM-dd HH:mm:ss", 19 characters) held without an allocation, for comparing the
// stored date of many rows with their files' dates.
class DateText {
public:
    DateText() = default;
    // A text too long for a date never equals one.
    explicit DateText(QByteArrayView utf8);
    static DateText local(qint64 secondsSinceEpoch);
    bool isEmpty() const { return size_ == 0; }
    QString toString() const { return QString::fromLatin1(chars_.data(), size_); }
    bool operator==(const DateText& other) const;

private:
    std::array<char, 24> chars_{};
    int size_ = 0;
};

// "yyyy-MM-dd HH:mm:ss" in local time of a time in whole seconds since the epoch: the text of the date
// columns, the same as the date helpers give, without their cost (a refresh formats one per file).
QString localDateText(qint64 secondsSinceEpoch);
// The current time in that form.
QString currentDateText();

} // namespace tn::medialib
