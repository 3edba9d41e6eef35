#pragma once
// Where the desktop finds things on disk, its temporary files, and the hand-off of files to the outside
// player.
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace tn::desktop {

// The folder of the running program, ending in "/".
QString ProgramFolder();

// The library database; a missing one is made from the blank template (and `firstRun` set). "" when it does
// not exist and cannot be made. The template is copied under a temporary name and renamed, so a failed copy
// never leaves a partial database.
QString DatabasePath(bool* firstRun = nullptr);

// Creates a new empty file "~" + seven hexadecimal digits + ext in the user's own temporary folder (or in `in`,
// a run's working folder) and returns its path; `folder` (ending in "/") and `name` receive its two parts. The
// file is made exclusively, so no other file or link can stand in for it. "" when no file could be made.
QString MakeTempFileName(const QString& ext, QString* folder = nullptr, QString* name = nullptr,
                         const QString& in = {});

// A folder for one run's working files, removed with its contents when the object goes. While it lives the
// folder is locked, so the sweep of a later start removes it only when its run was killed.
class WorkFolder {
public:
    explicit WorkFolder(const QString& pattern);
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    bool isValid() const { return lock_ >= 0; }
    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    int lock_ = -1;
};

// A new folder for one run's working files in the user's own temporary folder, "~" + prefix + "-" + six random
// characters, made exclusively and for the owner alone, so no other user or file can stand in for what is
// written there. Null when none could be made.
std::unique_ptr<WorkFolder> MakeTempFolder(const QString& prefix);
// Removes what killed runs left in the temporary folder: the working folders no living run holds.
void SweepWorkFolders();

// The outside player: a program (a path, or a name looked up in PATH) with the argument lists that play and
// enqueue files. In each list "%1" stands for the files, one argument each.
struct OutsidePlayer {
    QString program;
    QString playArguments;
    QString enqueueArguments;
};
// The configured player, its defaults stored on first read.
OutsidePlayer ConfiguredPlayer();

// Looks for the configured player's program; true when it exists. Sets OutsidePlayerPath.
bool FindOutsidePlayer();
// The program found by the last FindOutsidePlayer; "" when none.
QString OutsidePlayerPath();

// The argument vector that hands these files to the player: the arguments of the list (split as a shell
// would split words, but never run by one), an argument holding "%1" given once per file with the file in
// its place. Blank entries of the file list are skipped; none left gives an empty vector.
QStringList PlayerArguments(const QString& argumentList, const QStringList& files);

// Hands the files (full paths, one a line) to the outside player, to play them or add them to its playlist,
// in one start of the player with an argument vector (no shell). False when no player was found, no file
// was named or the program could not be started.
bool SendToOutsidePlayer(const QString& fileList, bool enqueue);

} // namespace tn::desktop
