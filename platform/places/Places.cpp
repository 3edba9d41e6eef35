#include "platform/places/Places.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace tn::places {

namespace {

QString ensured(const QString& path) {
    QDir().mkpath(path);
    return QDir::cleanPath(path);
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

} // namespace tn::places
