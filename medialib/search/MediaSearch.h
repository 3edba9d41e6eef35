#pragma once
// Collects the files under a folder whose names match a list of wildcard patterns, at any depth, reporting
// its progress through an event whose listener may stop it.
#include "medialib/search/FolderWalk.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace tn::files {
class PendingEdits;
}
#include <utility>

namespace tn::medialib {

class MediaSearch : public QObject {
    Q_OBJECT
public:
    explicit MediaSearch(QObject* parent = nullptr);

    // Patterns separated by ";" ("*.mp3;*.wma;*.wav"); "*" and "?" are wildcards, letters match without
    // regard to case. An empty pattern matches nothing.
    QString pattern() const { return pattern_; }
    void setPattern(const QString& text);

    int fileCount() const { return int(results_.size()); }
    // The path found in position `index`, from 1; "" outside 1 .. fileCount().
    QString files(int index) const;
    const QStringList& results() const { return results_; }
    // When set, each file found goes to `visitor`, in the order of the results, in place of the results
    // (which then stay empty): a caller that keeps only some of many files builds no text for the others.
    using FileVisitor = std::function<void(const FolderWalk::Listing& folder, const FolderWalk::Entry& file)>;
    void setFileVisitor(FileVisitor visitor) { visitor_ = std::move(visitor); }
    // When set, sees every folder of the walk before its files: the root of each search (also one seen before
    // or missing), then each folder the walk entered.
    using FolderVisitor = std::function<void(const FolderWalk::Listing& folder)>;
    void setFolderVisitor(FolderVisitor visitor) { folderVisitor_ = std::move(visitor); }
    // When set, every file a search meets (by whatever name) has an edit of it that was cut short settled
    // before the visitors see it (Journals.h).
    void setPendingEdits(files::PendingEdits* edits) { edits_ = edits; }

    // Clears the results and the cancel flag (not the progress, nor the folders already visited).
    void reset();
    // Searches `rootPath` and every folder below it. Folders reached through symbolic links are searched too,
    // but each folder only once over the object's life (by device and inode), so links cannot loop or list a
    // file twice. Only regular files (or links to them) are listed; a file that matches two patterns is
    // listed twice. `currentFile`, when given, receives each file found directly in the root.
    void start(const QString& rootPath, QString* currentFile = nullptr);

    // Folders (roots included) that could not be listed during the searches of this object.
    const QStringList& unreadableFolders() const { return walk_.unreadable(); }
    // Folders searched that were on a file system of their own (ends in "/"), with its device.
    const QList<std::pair<QString, quint64>>& mountPoints() const { return mounts_; }

Q_SIGNALS:
    // Raised with the accumulated share of finished leaf folders (at most 99.9), then with 100 at the end of
    // each search. A listener connected directly stops the search by setting `cancel` non-zero.
    void searchProgress(float currentProgress, qint16& cancel);
    void searchComplete(int hitCount);

private:
    void searchFolder(const FolderWalk::Listing& folder, const QString& root, QString* currentFile);

    QString pattern_;
    QStringList patterns_;
    QStringList results_;
    FileVisitor visitor_;
    FolderVisitor folderVisitor_;
    float progress_ = 0;
    qint16 cancel_ = 0;
    FolderWalk walk_;
    QList<std::pair<QString, quint64>> mounts_;
    files::PendingEdits* edits_ = nullptr;
};

// True when `name` matches the wildcard `pattern` ("*" any run, "?" any one character), letters compared
// without regard to case.
bool matchesWildcard(QStringView pattern, QStringView name);

} // namespace tn::medialib
