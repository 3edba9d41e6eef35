#pragma once
// Virtual folders (tables VFOLDERS and VFFILES): the user's named, ordered lists of library files.
#include <QList>
#include <QString>

namespace tn::medialib {

class VirtualFolders {
public:
    // Works on the library connection of the calling thread.
    VirtualFolders() = default;

    // Renames the open folder; false when none is open, the name is blank, or another folder has it (in any
    // letter case).
    bool renameTo(const QString& newFolderName);
    // Opens the folder of that name (trimmed), creating it when asked; its id, or 0 when there is none.
    qint64 openByName(const QString& vFolderName, bool createNonExisting = false);
    bool openByID(qint64 vFolderID);
    // Deletes the open folder and its entries.
    void deleteFolder();
    // Adds the library file at the end of the folder (`vFolderID` when 1 or more, else the open folder),
    // once.
    bool addFile(qint64 libFileID, qint64 vFolderID = 0);
    // Removes the folder's entries, or only that file's when `singleFileID` is above 0.
    bool deleteFiles(qint64 singleFileID = 0, qint64 vFolderID = 0);
    // Moves the open folder's entry of the file to position `newIndex` by swapping with the entry there.
    bool setFileIndex(qint64 libFileID, qint64 newIndex);

    // Folders by name, positions from 1; "" or 0 outside 1 .. folderCount().
    int folderCount() const { return int(folders_.size()); }
    QString folderName(int index) const;
    qint64 folderID(int index) const;
    qint64 openFolderID() const { return openId_; }
    QString openFolderName() const { return openName_; }
    // Entries of the open folder whose library row exists, by position; positions from 1.
    int fileCount() const { return int(files_.size()); }
    QString fileName(int index) const;
    QString filePath(int index) const;
    qint64 fileLibID(int index) const;

    // Loads the folder list again.
    void refresh();

private:
    struct Folder {
        QString name;
        qint64 id = 0;
    };
    struct File {
        QString name, path;
        qint64 id = 0;
    };
    void loadFiles();
    qint64 target(qint64 vFolderID) const { return vFolderID >= 1 ? vFolderID : openId_; }

    qint64 openId_ = 0;
    QString openName_;
    QList<Folder> folders_;
    QList<File> files_;
};

} // namespace tn::medialib
