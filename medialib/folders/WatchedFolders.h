#pragma once
// The watched media folders (table MMFOLDERS): the folders whose files a refresh brings into the library.
#include <QDateTime>
#include <QList>
#include <QString>

namespace tn::medialib {

class WatchedFolders {
public:
    struct Entry {
        qint64 id = 0;
        QString path; // exact, ending in "/"
        QDateTime dateTime;
        QDateTime lastScan; // the zero date when never scanned
    };

    // Works on the library connection of the calling thread.
    WatchedFolders() = default;

    int count() const { return int(entries_.size()); }
    // The entry's fields for 0 <= index < count(); 0, "" or the zero date outside.
    qint64 itemID(int index) const;
    QString itemPath(int index) const;
    QDateTime itemDateTime(int index) const;
    QDateTime itemLastScan(int index) const;

    // Watches the folder at the absolute path `path`. True when it is a folder and is watched now, by its own
    // row or through a watched folder that holds it; watched folders inside it give way to it.
    bool add(const QString& path);
    // Stops watching the folder; with `removeFiles` the rows of the files in it and below it go too, with
    // their virtual-folder entries.
    void remove(const QString& path, bool removeFiles = false);
    // Loads the list again; empty while the library is not open.
    void refresh();

private:
    const Entry* at(int index) const;

    QList<Entry> entries_;
};

} // namespace tn::medialib
