#pragma once
// What edits and new files leave in the user's private data folder while they run: the journals of edits
// (journals/, see EditedFile.h) and the notes of working names (working/, see NewFile.h). Nothing of theirs is
// ever kept beside the music. A journal is settled by what its file holds, whoever meets the file next and by
// whatever name or device number: wholly old or wholly new drops it; new bytes up to some point and old
// bytes after it (what a killed edit leaves) get the old bytes back, then it goes; anything else is left
// alone and the journal is kept and named in the log.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace tn::files {

// Removes the working names of new files whose writers are gone (noted in the data folder before they were
// made). Called at start and by every refresh.
void removeLeftWorkingNames();

// The journals as a refresh meets them: read once, then each file found costs a lookup in memory, and a
// stat only while any journal is there at all.
class PendingEdits {
public:
    // Reads the journals (and removes left working names).
    PendingEdits();
    bool empty() const { return journals_.isEmpty(); }
    // A file the refresh met: an edit of it cut short, found by its inode and size, is settled by content.
    void settle(const QString& path);
    // After a refresh of every watched folder, each reached: the journals whose file it never met go.
    void dropUnmet();
    // The journals kept because their file holds neither the old nor the new contents nor a mix of the two.
    const QStringList& kept() const { return kept_; }

private:
    struct Known {
        QString path;
        qint64 smallest = 0, largest = 0; // the sizes a torn file can have
        bool met = false;
    };
    QHash<quint64, QList<Known>> journals_; // by inode
    QStringList kept_;
};

} // namespace tn::files
