/*
 * Finds the program folder and the library database, makes uniquely named temporary files and
 * locked per-run work folders in the temporary folder, and finds and starts the configured outside
 * player. A WorkFolder holds an flock on a descriptor of its folder for its whole life.
 * SweepWorkFolders removes only the folders whose lock it can take at once, so a folder whose run
 * still lives is left alone. The player's path is found by FindOutsidePlayer and kept in a
 * function-local static that OutsidePlayerPath and SendToOutsidePlayer read, so FindOutsidePlayer
 * must run before anything can be sent.
 */
#include "desktop/services/ProgramPaths.h"

#include "desktop/services/AppSettings.h"
#include "medialib/library/LibraryConnection.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/Files.h"
#include "platform/places/Places.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tn::desktop {

namespace {

// Holds the result of the last FindOutsidePlayer; it stays empty until that runs or when nothing
// was found.
QString& playerPath() {
    static QString path;
    return path;
}

} // namespace

QString ProgramFolder() {
    // Computed on the first call and then cached. The trailing slash lets callers append a file
    // name directly, so "/opt/app" becomes "/opt/app/".
    static QString folder;
    if (folder.isEmpty()) {
        folder = tn::places::programDir();
        if (!folder.endsWith(u'/'))
            folder += u'/';
    }
    return folder;
}

QString DatabasePath(bool* firstRun) {
    const QString database = tn::medialib::libraryDatabasePath();
    bool made = false;
    // `made` reports whether the database was created by this call. firstRun is only ever set to
    // true and never cleared, so the caller must initialise it.
    if (!tn::medialib::makeLibraryDatabase(database, &made))
        return {};
    if (made && firstRun)
        *firstRun = true;
    return database;
}

QString MakeTempFileName(const QString& ext, QString* folder, QString* name, const QString& in) {
    const QString dir = in.isEmpty() ? tn::places::tempDir() : in;
    if (dir.isEmpty())
        return {};
    QString path;
    // Up to 100 random names are tried. A name that is already taken moves on to the next attempt.
    // A failed open on a name that does not exist means the folder itself refuses files, so the
    // function gives up at once.
    for (int attempt = 0; attempt < 100 && path.isEmpty(); ++attempt) {
        const QString candidate =
            dir + QStringLiteral("/~") + tn::files::randomText(QStringLiteral("0123456789ABCDEF"), 7) + ext;
        QFile f(candidate);
        // NewOnly makes the open fail when the name already exists, so the file is created here
        // and nowhere else. It is left empty when f goes out of scope.
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            path = candidate;
        else if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink())
            return {}; // not a name clash: the folder cannot take files
    }
    if (path.isEmpty())
        return {};
    if (folder)
        *folder = dir + u'/';
    if (name)
        *name = path.mid(dir.size() + 1);
    return path;
}

// QTemporaryDir makes the folder, replacing the trailing XXXXXX of the pattern. isValid here
// depends only on the lock being held, not on the folder being made.
WorkFolder::WorkFolder(const QString& pattern) : dir_(pattern) {
    if (!dir_.isValid())
        return;
    tn::files::FileDescriptor fd = tn::files::openFile(dir_.path(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    // A sweep may have taken the lock between the folder's making and ours, and removed it.
    struct stat st;
    // The blocking lock waits for any sweep to finish. A link count of 0 afterwards means the
    // folder was already unlinked, so the descriptor is released into lock_ only when all four
    // checks pass.
    if (fd.valid() && ::flock(fd.get(), LOCK_EX) == 0 && ::fstat(fd.get(), &st) == 0 && st.st_nlink > 0)
        lock_ = fd.release();
}

// lock_ is closed only after the removal, so the flock is the last thing released.
WorkFolder::~WorkFolder() {
    // Removed while still locked, so no sweep takes it half removed.
    dir_.remove();
    if (lock_ >= 0)
        ::close(lock_);
}

std::unique_ptr<WorkFolder> MakeTempFolder(const QString& prefix) {
    const QString dir = tn::places::tempDir();
    if (dir.isEmpty())
        return {};
    // Three tries. A WorkFolder that is not valid removes its own folder in its destructor when
    // `made` goes out of scope.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto made = std::make_unique<WorkFolder>(dir + QStringLiteral("/~") + prefix + QStringLiteral("-XXXXXX"));
        if (made->isValid())
            return made;
    }
    return {};
}

void SweepWorkFolders() {
    const QString dir = tn::places::tempDir();
    if (dir.isEmpty())
        return;
    // The pattern matches the names MakeTempFolder makes: "~", the prefix, "-" and six characters.
    // NoSymLinks keeps links out of the list, and O_NOFOLLOW refuses them again at open.
    const QStringList names = QDir(dir).entryList({QStringLiteral("~*-??????")},
                                                  QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = dir + u'/' + name;
        const tn::files::FileDescriptor fd = tn::files::openFile(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        // LOCK_NB makes the try return at once. A folder still held by a living WorkFolder fails
        // the lock and is kept, and any other folder is removed while this descriptor holds its
        // lock.
        if (fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            QDir(path).removeRecursively();
    }
}

OutsidePlayer ConfiguredPlayer() {
    OutsidePlayer p;
    // Each default is stored the first time it is read, so the first call writes all three.
    p.program = ReadAppSetting(QStringLiteral("PlayOptions\\PlayerProgram"), QStringLiteral("audacious"));
    p.playArguments = ReadAppSetting(QStringLiteral("PlayOptions\\PlayerPlayArguments"), QStringLiteral("%1"));
    p.enqueueArguments =
        ReadAppSetting(QStringLiteral("PlayOptions\\PlayerEnqueueArguments"), QStringLiteral("-e %1"));
    return p;
}

bool FindOutsidePlayer() {
    const QString program = ConfiguredPlayer().program.trimmed();
    QString found;
    // A name holding "/" is taken as a path and must be an executable regular file. Any other name
    // is looked up in PATH. A blank setting finds nothing and clears the stored path.
    if (program.contains(u'/')) {
        const QFileInfo info(program);
        if (info.isFile() && info.isExecutable())
            found = info.absoluteFilePath();
    } else if (!program.isEmpty()) {
        found = QStandardPaths::findExecutable(program);
    }
    playerPath() = found;
    return !found.isEmpty();
}

QString OutsidePlayerPath() {
    return playerPath();
}

// For example, the list "-e %1" with the files "a.mp3", "" and " b.mp3 " gives "-e", "a.mp3",
// "b.mp3". Arguments without the marker appear once, and each argument with it is repeated per
// file with every %1 replaced.
QStringList PlayerArguments(const QString& argumentList, const QStringList& files) {
    QStringList named;
    for (const QString& f : files)
        if (!f.trimmed().isEmpty())
            named << f.trimmed();
    if (named.isEmpty())
        return {};
    QStringList out;
    const QString marker = QStringLiteral("%1");
    for (const QString& arg : QProcess::splitCommand(argumentList)) {
        if (!arg.contains(marker)) {
            out << arg;
            continue;
        }
        for (const QString& f : named) {
            QString a = arg;
            out << a.replace(marker, f);
        }
    }
    return out;
}

bool SendToOutsidePlayer(const QString& fileList, bool enqueue) {
    const QString program = OutsidePlayerPath();
    if (program.isEmpty())
        return false;
    const OutsidePlayer p = ConfiguredPlayer();
    // The file list is split on newlines. Blank lines are dropped by PlayerArguments, and an empty
    // result means there is nothing to send.
    const QStringList args =
        PlayerArguments(enqueue ? p.enqueueArguments : p.playArguments, fileList.split(u'\n'));
    if (args.isEmpty())
        return false;
    return QProcess::startDetached(program, args);
}

} // namespace tn::desktop
