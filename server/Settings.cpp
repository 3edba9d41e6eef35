/*
 * Reads and writes the server's settings under the "Server\" key through the shared app-setting
 * helpers, and turns their text into typed values with fallbacks. LoadServerSettings reads every
 * setting in one pass; the port and language id fall back to 7007 and 1033 when the text is not a
 * usable number. The folders come either from the platform's places or from one main folder.
 * foldersRefusal judges them before makeWrittenFolders creates the missing log and cache folders
 * as 0700.
 */
#include "server/Settings.h"

#include "platform/places/Places.h"
#include "platform/vbrt/VbRuntime.h"
#include "shared/programhelpers/ProgramHelpers.h"
#include "shared/registry/RegistryModule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace tn::server {

namespace {

// Every name lands under the server key, so "Port" becomes "Server\Port".
QString settingPath(const QString& name) {
    return QStringLiteral("Server\\") + name;
}

// Only the exact text "1" counts as on, and a missing value reads as "0", so "true" or "2" are
// off.
bool onWhenOne(const QString& name) {
    return GetServerSetting(name, QStringLiteral("0")) == u"1";
}

QString withSlash(QString path) {
    if (!path.endsWith(u'/'))
        path += u'/';
    return path;
}

} // namespace

QString GetServerSetting(const QString& name, const QString& defaultValue, bool machineWide) {
    return tn::shared::ReadAppSetting(settingPath(name), defaultValue, machineWide);
}

bool SaveServerSetting(const QString& name, const QString& value, bool machineWide) {
    return tn::shared::WriteAppSetting(settingPath(name), value, machineWide);
}

quint16 portOfText(const QString& text) {
    if (!tn::vb::isNumeric(text))
        return 7007;
    // "8080.5" rounds half to even, giving 8080; "0", "70000" and "abc" all give 7007.
    const double v = tn::vb::roundHalfEven(tn::vb::val(text));
    if (v < 1 || v > 65535)
        return 7007;
    return quint16(v);
}

ServerSettings LoadServerSettings() {
    ServerSettings s;
    // LogServer is the other way round from onWhenOne: it is on unless the text is exactly "0".
    s.logServer = GetServerSetting(QStringLiteral("LogServer"), QStringLiteral("1")) != u"0";
    s.port = portOfText(GetServerSetting(QStringLiteral("Port"), QStringLiteral("7007")));
    const QString lcid = GetServerSetting(QStringLiteral("DefaultLCID"), QString());
    // A DefaultLCID that is not a number, or does not fit in 32 bits, leaves 0, which
    // serverLanguageId takes as unset.
    const auto lcidValue = tn::vb::isNumeric(lcid) ? tn::vb::toInt32(lcid) : std::nullopt;
    s.defaultLcid = lcidValue.value_or(0);
    s.encodeStatic = onWhenOne(QStringLiteral("EncodeStatic"));
    s.encodeDynamic = onWhenOne(QStringLiteral("EncodeDynamic"));
    s.encodeImages = onWhenOne(QStringLiteral("EncodeImages"));
    s.runAsService = onWhenOne(QStringLiteral("RunAsService"));
    s.localhostOnly = onWhenOne(QStringLiteral("LocalhostOnly"));
    s.localAddrControl = onWhenOne(QStringLiteral("LocalAddrControl"));
    s.defaultDocument = QStringLiteral("index.tns");
    // Not stored when missing: only a load test (all clients on one address) needs it.
    const QString perAddress = GetServerSetting(QStringLiteral("MaxConnectionsPerAddress"), QString());
    const auto perAddressValue = tn::vb::isNumeric(perAddress) ? tn::vb::toInt32(perAddress) : std::nullopt;
    // A negative value clamps to 0, which means the server's own cap.
    s.maxConnectionsPerAddress = std::max(0, perAddressValue.value_or(0));
    return s;
}

qint32 serverLanguageId(const ServerSettings& settings) {
    if (settings.defaultLcid != 0)
        return settings.defaultLcid;
    const QString text =
        tn::shared::GetRegValue(tn::shared::HKEY_CURRENT_USER,
                                QStringLiteral("Software\\Ovadel\\Tunaro\\Misc"), QStringLiteral("LCID"));
    const auto v = tn::vb::isNumeric(text) ? tn::vb::toInt32(text) : std::nullopt;
    // A stored 0 or a non-number both fall through to 1033.
    return v.value_or(0) != 0 ? *v : 1033;
}

ServerFolders standardFolders() {
    ServerFolders f;
    f.mainPath = withSlash(tn::places::resourceDir());
    // The scripts sit among the resources while the cache and logs sit in the data folder;
    // foldersUnder puts all three under one main folder instead.
    f.scriptsPath = f.mainPath + QStringLiteral("Server/Scripts");
    const QString data = withSlash(tn::places::dataDir());
    f.cachePath = data + QStringLiteral("Server/Cache");
    f.logsPath = data + QStringLiteral("Server/Logs");
    return f;
}

ServerFolders foldersUnder(const QString& mainPath) {
    ServerFolders f;
    if (mainPath.isEmpty())
        return f;
    f.mainPath = withSlash(mainPath);
    f.scriptsPath = f.mainPath + QStringLiteral("Server/Scripts");
    f.cachePath = f.mainPath + QStringLiteral("Server/Cache");
    f.logsPath = f.mainPath + QStringLiteral("Server/Logs");
    return f;
}

QString foldersRefusal(const ServerFolders& f) {
    if (f.mainPath.isEmpty())
        return QStringLiteral("Developer mode needs the setting MainPath (Software\\Ovadel\\Tunaro).");
    const QString main = QDir::cleanPath(f.mainPath);
    if (!QFileInfo(main).isDir())
        return QStringLiteral("The folder %1 of the MainPath setting does not exist. Correct the setting, or start "
                              "without /devmode.")
            .arg(main);
    // The main folder, its Lang folder, and each of the three folders together with its parent;
    // removing duplicates judges a parent the folders share only once.
    QStringList judged{main, main + QStringLiteral("/Lang")};
    for (const QString& folder : {f.scriptsPath, f.cachePath, f.logsPath})
        judged << QFileInfo(QDir::cleanPath(folder)).path() << QDir::cleanPath(folder);
    judged.removeDuplicates();
    for (const QString& folder : std::as_const(judged)) {
        // One still to be made is made by this user; the main folder is there (above).
        if (folder != main && !QFileInfo::exists(folder) && !QFileInfo(folder).isSymLink())
            continue;
        if (const QString why = tn::places::folderRefusal(folder); !why.isEmpty())
            return QStringLiteral("The folder %1 is refused: %2. A folder the server runs from, writes to or "
                                  "deletes in must be this user's own (or root's), and no other user may write it.")
                .arg(folder, why);
    }
    return {};
}

void makeWrittenFolders(const ServerFolders& f) {
    for (const QString& folder : {f.logsPath, f.cachePath}) {
        QStringList missing;
        // Collects each missing folder from the target upward, stopping at one that exists, at "/"
        // or at empty text. With /d existing, /d/Server/Logs gives [/d/Server, /d/Server/Logs],
        // and prepending makes the parents first.
        for (QString at = QDir::cleanPath(folder); !at.isEmpty() && at != u"/" && !QFileInfo::exists(at);
             at = QFileInfo(at).path())
            missing.prepend(at);
        for (const QString& at : std::as_const(missing))
            if (::mkdir(QFile::encodeName(at).constData(), 0700) != 0 && errno != EEXIST)
                break;
    }
}

QString storedMainPath() {
    return tn::shared::GetRegValue(tn::shared::HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Ovadel\\Tunaro"),
                                   QStringLiteral("MainPath"));
}

} // namespace tn::server
