#include "platform/places/Places.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace tn::places {

namespace {

// A folder only this user can reach: made so, or found as this user's own directory, its mode narrowed to
// the owner. `followLink`: a link to such a directory will do (a user may keep the suite's data on another
// disk); else a link is refused.
bool privateFolder(const QString& path, bool followLink) {
    const QByteArray p = QFile::encodeName(path);
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if ((followLink ? ::stat(p.constData(), &st) : ::lstat(p.constData(), &st)) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(p.constData(), 0700) != 0)
        return false;
    return true;
}

// The settings and data folders: the user's own (0700) when made and when found open, so no other local user
// reads the library, the hives and the logs, or holds a lock in them that keeps a program from starting.
QString ensured(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    QDir().mkpath(QFileInfo(clean).path());
    privateFolder(clean, true);
    return clean;
}

QString xdgBase(const char* variable, const QString& fallbackUnderHome) {
    const QString set = qEnvironmentVariable(variable);
    // The XDG rules ignore relative values.
    if (!set.isEmpty() && QDir::isAbsolutePath(set))
        return set;
    return QDir::homePath() + u'/' + fallbackUnderHome;
}

QString home() { return qEnvironmentVariable("TUNARO_HOME"); }

} // namespace

QString programDir() {
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
}

QString resourceDir() { return QDir::cleanPath(programDir() + QStringLiteral("/../share/tunaro")); }

QString configDir() {
    const QString h = home();
    if (!h.isEmpty())
        return ensured(h + QStringLiteral("/config"));
    return ensured(xdgBase("XDG_CONFIG_HOME", QStringLiteral(".config")) + QStringLiteral("/tunaro"));
}

QString dataDir() {
    const QString h = home();
    if (!h.isEmpty())
        return ensured(h + QStringLiteral("/data"));
    return ensured(xdgBase("XDG_DATA_HOME", QStringLiteral(".local/share")) + QStringLiteral("/tunaro"));
}

QString tempDir() {
    const QString h = home();
    if (!h.isEmpty()) {
        QDir().mkpath(h);
        const QString t = QDir::cleanPath(h + QStringLiteral("/tmp"));
        return privateFolder(t, false) ? t : QString();
    }
    const QString base = QDir::tempPath() + QStringLiteral("/tunaro-") + QString::number(::geteuid());
    if (privateFolder(base, false))
        return base;
    // The usual name is taken by someone else: a fresh folder of our own for this run.
    static const QString fresh = [&] {
        QByteArray pattern = QFile::encodeName(base + QStringLiteral("-XXXXXX"));
        return ::mkdtemp(pattern.data()) ? QFile::decodeName(pattern) : QString();
    }();
    return fresh;
}

QStringList placeVariables() {
    QStringList out;
    for (const char* name : {"TUNARO_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
        const QByteArray value = qgetenv(name);
        if (!value.isEmpty())
            out << QString::fromLatin1(name) + u'=' + QFile::decodeName(value);
    }
    return out;
}

} // namespace tn::places
