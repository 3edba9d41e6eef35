#pragma once
// Test helpers shared by every module's tests.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace tn::test {

// Points TUNARO_HOME at a fresh temporary folder for its lifetime and restores the old value after.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    QString path() const { return dir_.path(); }
    // A path inside the temporary home (not created).
    QString file(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    QByteArray old_;
    bool hadOld_ = false;
};

// The source tree (for fixtures under a module's tests/data) and the build tree.
QString sourceDir();
QString binaryDir();

// Writes bytes to a file, creating folders on the way; fails the current test on error.
void writeFile(const QString& path, const QByteArray& data);
QByteArray readFile(const QString& path);

// The arguments of setpriv that run `command` as the user "nobody" while it holds an flock on `path` (a file or a
// folder that user can reach): what another local user can do to the suite's files. Needs root.
QStringList flockAsNobody(const QString& path, const QStringList& command);

// Runs a snippet with Debian's /usr/bin/python3 (whose modules come from apt) and returns its standard output;
// a failure to start, a time-out or a non-zero exit fails the current test.
QByteArray python(const QString& code, const QStringList& args = {});

// Runs a program with one folder made unusual for it alone: read-only (a read-only bind mount, which binds
// root too, where file modes would not) or on a full disk (a small tmpfs over the folder, seeded with its
// files and then filled). Both use a private user and mount namespace, so nothing outside the program sees
// them. `confinementAvailable` tells whether this machine allows that.
enum class Confinement { ReadOnlyFolder, FullDisk };
struct ProgramRun {
    int exitCode = -1;
    QByteArray out, err;
};
bool confinementAvailable();
ProgramRun runConfined(Confinement how, const QString& folder, const QString& program, const QStringList& args);

// Gives this process a mount namespace of its own, so its mounts are seen by nothing else (a namespace another
// program makes meanwhile copies none of them, which would keep a disk in use after its unmount) and go with
// it. Empty when entered; else why not.
QString privateMounts();

// Whether file modes bind this process (they do not bind root).
bool permissionsApply();

// Makes an existing folder one this process cannot write in: mode 0555 where modes bind, else a read-only bind
// mount of it over itself in a mount namespace of the process's own. Empty when done; else why not.
// restoreWritable() undoes it.
QString makeUnwritable(const QString& folder);
void restoreWritable(const QString& folder);
// What the system says to a new file in the folder, in its own words; empty when it would make one.
QString refusalToWrite(const QString& folder);

// A loopback port that was free a moment ago, for a TCP (SOCK_STREAM) or UDP (SOCK_DGRAM) peer of a test.
quint16 freeLoopbackPort(int socketType);

} // namespace tn::test
