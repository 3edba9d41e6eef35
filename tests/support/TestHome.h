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

// Runs a snippet with Debian's /usr/bin/python3 (whose modules come from apt) and returns its standard output;
// a failure to start, a time-out or a non-zero exit fails the current test.
QByteArray python(const QString& code, const QStringList& args = {});

} // namespace tn::test
