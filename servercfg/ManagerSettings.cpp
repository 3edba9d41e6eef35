/*
 * Reads the server's stored settings into the ManagerState the window edits, and writes them back
 * in two groups. LoadManagerSettings picks the folders (under the stored main path in devmode, the
 * standard ones otherwise), fills the state and creates the folders the server writes. withChanges
 * lays the fields the user touched over a fresh reading of what is stored now, so values changed
 * elsewhere meanwhile survive a save. The writers report false when any store failed.
 */
#include "servercfg/ManagerSettings.h"

#include "platform/places/Places.h"
#include "server/Settings.h"

namespace tn::servercfg {

namespace {

QString flagText(bool on) {
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

// Only exactly "1" counts as on; defaultValue is what the lookup falls back to when nothing is
// stored.
bool storedFlag(const QString& name, const QString& defaultValue) {
    return tn::server::GetServerSetting(name, defaultValue) == u"1";
}

namespace {

void readSettings(ManagerState& s) {
    using tn::server::GetServerSetting;
    // LogServer reads the other way round: anything but "0", such as "no", counts as on.
    s.logServer = GetServerSetting(QStringLiteral("LogServer"), QStringLiteral("1")) != u"0";
    // The server's own reading, so the page never shows a port the server would not use.
    s.port = tn::server::portOfText(GetServerSetting(QStringLiteral("Port"), QStringLiteral("7007")));
    s.autoStart = storedFlag(QStringLiteral("AutoStart"), QStringLiteral("1"));
    s.runAsService = storedFlag(QStringLiteral("RunAsService"), QStringLiteral("0"));
    s.encodeStatic = storedFlag(QStringLiteral("EncodeStatic"), QStringLiteral("0"));
    s.encodeDynamic = storedFlag(QStringLiteral("EncodeDynamic"), QStringLiteral("0"));
    s.encodeImages = storedFlag(QStringLiteral("EncodeImages"), QStringLiteral("0"));
    s.localAddrControl = storedFlag(QStringLiteral("LocalAddrControl"), QStringLiteral("0"));
}

} // namespace

ManagerState LoadManagerSettings(const QStringList& arguments) {
    using namespace tn::server;
    ManagerState s;
    // The arguments are joined and lower-cased, so "/DevMode" in any argument, even inside a
    // longer one, turns on devmode.
    const bool devMode = arguments.join(u' ').toLower().contains(QLatin1String("/devmode"));
    const ServerFolders folders = devMode ? foldersUnder(storedMainPath()) : standardFolders();
    s.devMode = devMode;
    s.mainPath = folders.mainPath;
    s.scriptsPath = folders.scriptsPath;
    s.logsPath = folders.logsPath;
    s.cachePath = folders.cachePath;
    // In devmode the language files sit under the main folder, otherwise under the resource
    // folder.
    s.langFolder = (devMode ? s.mainPath : tn::places::resourceDir() + u'/') + QStringLiteral("Lang/");
    // The server of this window's folders: the one installed with it, told "/devmode" as this window was.
    s.serverProgram = tn::places::programDir() + QStringLiteral("/tnserver");
    if (devMode)
        s.serverArguments << QStringLiteral("/devmode");

    readSettings(s);
    // Nothing is made in folders the window will refuse, nor a missing main folder or anything above it.
    if (tn::server::foldersRefusal(folders).isEmpty())
        tn::server::makeWrittenFolders(folders);
    return s;
}

ManagerState withChanges(const ManagerState& mine, unsigned touched) {
    ManagerState out = mine;
    readSettings(out);
    bool numeric = false;
    // readSettings does not read DefaultLCID; a missing or non-numeric stored value keeps the
    // window's one.
    const int lcid = tn::server::GetServerSetting(QStringLiteral("DefaultLCID"), QString()).trimmed().toInt(&numeric);
    out.defaultLcid = numeric ? lcid : mine.defaultLcid;
    // Only touched fields take the window's value. For example, with touched == kPort, out gets
    // mine's port, and every other field is read from storage.
    const auto take = [touched](Setting which, auto& field, const auto& typed) {
        if (touched & which)
            field = typed;
    };
    take(kLogServer, out.logServer, mine.logServer);
    take(kPort, out.port, mine.port);
    take(kDefaultLcid, out.defaultLcid, mine.defaultLcid);
    take(kRunAsService, out.runAsService, mine.runAsService);
    take(kAutoStart, out.autoStart, mine.autoStart);
    take(kEncodeStatic, out.encodeStatic, mine.encodeStatic);
    take(kEncodeDynamic, out.encodeDynamic, mine.encodeDynamic);
    take(kEncodeImages, out.encodeImages, mine.encodeImages);
    take(kLocalAddrControl, out.localAddrControl, mine.localAddrControl);
    return out;
}

bool writeGeneralSettings(const ManagerState& s) {
    using tn::server::SaveServerSetting;
    // Every value is tried, so one that fails does not keep the others from being stored.
    bool ok = SaveServerSetting(QStringLiteral("Port"), QString::number(s.port));
    // The store comes before "&& ok" so it still runs after an earlier failure.
    ok = SaveServerSetting(QStringLiteral("LogServer"), flagText(s.logServer)) && ok;
    ok = SaveServerSetting(QStringLiteral("AutoStart"), flagText(s.autoStart)) && ok;
    ok = SaveServerSetting(QStringLiteral("RunAsService"), flagText(s.runAsService)) && ok;
    ok = SaveServerSetting(QStringLiteral("DefaultLCID"), QString::number(s.defaultLcid)) && ok;
    return ok;
}

bool writeEncodingSettings(const ManagerState& s) {
    using tn::server::SaveServerSetting;
    bool ok = SaveServerSetting(QStringLiteral("EncodeStatic"), flagText(s.encodeStatic));
    ok = SaveServerSetting(QStringLiteral("EncodeDynamic"), flagText(s.encodeDynamic)) && ok;
    ok = SaveServerSetting(QStringLiteral("EncodeImages"), flagText(s.encodeImages)) && ok;
    ok = SaveServerSetting(QStringLiteral("LocalAddrControl"), flagText(s.localAddrControl)) && ok;
    return ok;
}

// Stricter than portOfText: after trimming, only 1 to 5 ASCII digits in 1..65535 are accepted, and
// 0 marks a refusal. So " 81 " gives 81, while "80.4", "65536" and "" give 0.
int portFromText(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty() || t.size() > 5)
        return 0;
    for (QChar c : t)
        if (c < u'0' || c > u'9')
            return 0;
    const int v = t.toInt();
    return v >= 1 && v <= 65535 ? v : 0;
}

} // namespace tn::servercfg
