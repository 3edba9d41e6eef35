#include "shared/sysfolders/SysFolders.h"

#include "shared/sysfolders/UserDirs.h"

#include "platform/osinfo/OsInfo.h"
#include "platform/places/Places.h"
#include "platform/services/Services.h"
#include "platform/wait/Wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tn::shared {

namespace {

constexpr int startWaitMs = 5000;
constexpr int startCheckMs = 50;

QString home() {
    return QDir::cleanPath(QDir::homePath());
}

QString xdgBase(const char* variable, const QString& fallbackUnderHome) {
    const QString set = qEnvironmentVariable(variable);
    if (!set.isEmpty() && QDir::isAbsolutePath(set))
        return QDir::cleanPath(set);
    return home() + u'/' + fallbackUnderHome;
}

// A user folder from user-dirs.dirs, else the name xdg-user-dirs gives it by default.
QString userDir(const QString& key, const QString& fallbackName) {
    QFile file(xdgBase("XDG_CONFIG_HOME", QStringLiteral(".config")) + QStringLiteral("/user-dirs.dirs"));
    if (file.open(QIODevice::ReadOnly)) {
        const auto dirs = parseUserDirs(file.read(64 * 1024), home());
        if (dirs.contains(key))
            return dirs.value(key); // "" when switched off
        // A folder the file does not name keeps its default.
    }
    return home() + u'/' + fallbackName;
}

// The folder this system has for the number; "" when it has none.
QString platformFolder(qint32 folder, bool allUsers) {
    const QString dataHome = xdgBase("XDG_DATA_HOME", QStringLiteral(".local/share"));
    const QString configHome = xdgBase("XDG_CONFIG_HOME", QStringLiteral(".config"));
    switch (folder) {
    case SF_DESKTOP:
        return allUsers ? QString() : userDir(QStringLiteral("DESKTOP"), QStringLiteral("Desktop"));
    case SF_PROGRAMFILES:
        return QDir::cleanPath(tn::places::programDir() + QStringLiteral("/.."));
    case SF_FONTS:
        return dataHome + QStringLiteral("/fonts");
    case SF_STARTMENU:
    case SF_STARTMENU_PROGRAMS:
        return allUsers ? QStringLiteral("/usr/share/applications")
                        : dataHome + QStringLiteral("/applications");
    case SF_MYDOCUMENTS:
        return allUsers ? userDir(QStringLiteral("PUBLICSHARE"), QStringLiteral("Public"))
                        : userDir(QStringLiteral("DOCUMENTS"), QStringLiteral("Documents"));
    case SF_INTERNETCACHE:
        return xdgBase("XDG_CACHE_HOME", QStringLiteral(".cache"));
    case SF_TEMPLATES:
        return userDir(QStringLiteral("TEMPLATES"), QStringLiteral("Templates"));
    case SF_STARTUP:
        return allUsers ? QStringLiteral("/etc/xdg/autostart") : configHome + QStringLiteral("/autostart");
    case SF_APPDATA:
        return allUsers ? QStringLiteral("/var/lib") : dataHome;
    case SF_PICTURES:
        return allUsers ? userDir(QStringLiteral("PUBLICSHARE"), QStringLiteral("Public"))
                        : userDir(QStringLiteral("PICTURES"), QStringLiteral("Pictures"));
    case SF_PROFILE:
        return home();
    default:
        // Administrative tools, favourites, recent, send-to, cookies, history, network and printer
        // neighbourhoods and the like have no folder here; system, Windows and temporary folders come from
        // their fallbacks.
        return {};
    }
}

QString firstSet(std::initializer_list<QString> candidates) {
    for (const QString& c : candidates)
        if (!c.isEmpty())
            return c;
    return {};
}

} // namespace

QString GetSpecialFolder(qint32 folder, bool allUsers, bool shortName, const QString& defaultPath) {
    QString path = platformFolder(folder, allUsers);
    if (path.isEmpty()) {
        if (folder == SF_SYSTEM) {
            path = GetSystemDir();
        } else if (folder == SF_WINDOWS) {
            path = firstSet(
                {GetWindowsDir(), qEnvironmentVariable("windir"), qEnvironmentVariable("systemroot")});
        } else if (folder == SF_TEMP) {
            path = firstSet({GetTempDir(), qEnvironmentVariable("temp"), qEnvironmentVariable("tmp")});
        }
    }
    if (!path.isEmpty() && shortName) {
        // The short form of a path is its canonical form; a folder that does not exist has none.
        const bool trailing = path.endsWith(u'/');
        path = QFileInfo(path).canonicalFilePath();
        if (!path.isEmpty() && trailing && !path.endsWith(u'/'))
            path += u'/';
    }
    return path.isEmpty() ? defaultPath : path;
}

QString GetSystemDir() {
    return QStringLiteral("/usr/bin");
}

QString GetWindowsDir() {
    return QStringLiteral("/usr");
}

QString GetTempDir() {
    // TMPDIR as it is set (not resolved), else /tmp.
    QString t = qEnvironmentVariable("TMPDIR");
    if (t.isEmpty() || !QDir::isAbsolutePath(t))
        t = QStringLiteral("/tmp");
    t = QDir::cleanPath(t);
    if (!t.endsWith(u'/'))
        t += u'/';
    return t;
}

bool IsWinNT() {
    return tn::osinfo::current().platformId == tn::osinfo::WindowsNT;
}

void ServiceStatus(const QString& serviceName, bool& installed, bool& running) {
    installed = false;
    running = false;
    if (!IsWinNT())
        return;
    const tn::services::ServiceState s = tn::services::defaultBackend().query(serviceName);
    installed = s.installed;
    running = s.running;
}

bool StartServiceAndWait(const QString& serviceName) {
    if (!IsWinNT())
        return false;
    bool installed = false, running = false;
    ServiceStatus(serviceName, installed, running);
    if (!installed || running)
        return false;
    // A failed start request is not reported: the wait below tells.
    tn::services::defaultBackend().start(serviceName);
    tn::wait::waitUntil(
        [&] {
            ServiceStatus(serviceName, installed, running);
            return running;
        },
        startWaitMs, startCheckMs);
    return running;
}

QString TrimNull(const QString& text) {
    const qsizetype p = text.indexOf(QChar(u'\0'));
    return p <= 0 ? QString() : text.left(p);
}

} // namespace tn::shared
