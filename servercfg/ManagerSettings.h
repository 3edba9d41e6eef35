#pragma once
// The utility's view of the server settings: read at start; a save writes the settings as stored then with the
// window's own changes over them.
#include <QString>
#include <QStringList>

namespace tn::servercfg {

struct ManagerState {
    bool devMode = false; // "/devmode": the server's files under the stored MainPath
    QString mainPath; // ends with "/"; "" for "/devmode" without the setting
    QString scriptsPath;
    QString logsPath;
    QString cachePath;
    QString langFolder;    // ends with "/"
    QString serverProgram; // the tnserver program beside this one
    QStringList serverArguments; // what it is started with: "/devmode" when this window has it
    bool logServer = true;
    int port = 7007;
    qint32 defaultLcid = 0;
    bool runAsService = false;
    bool autoStart = true;
    bool encodeStatic = false;
    bool encodeDynamic = false;
    bool encodeImages = false;
    bool localAddrControl = false;
};

// Folders from the command line ("/devmode" takes the stored main folder), then the settings, storing the
// defaults of missing ones. The log folder is created only where the server's folders may be used.
ManagerState LoadManagerSettings(const QStringList& arguments);

// The settings of the state, as bits: which ones the user touched.
enum Setting : unsigned {
    kPort = 1u << 0,
    kLogServer = 1u << 1,
    kAutoStart = 1u << 2,
    kRunAsService = 1u << 3,
    kDefaultLcid = 1u << 4,
    kEncodeStatic = 1u << 5,
    kEncodeDynamic = 1u << 6,
    kEncodeImages = 1u << 7,
    kLocalAddrControl = 1u << 8,
};

// The settings as stored now, with the values of `mine` named in `touched` put over them: what another program
// or window stored meanwhile stays unless the user touched it here too, and what the user touched is stored
// whatever the page was filled with.
ManagerState withChanges(const ManagerState& mine, unsigned touched);

// A stored flag: on exactly when the text is "1".
bool storedFlag(const QString& name, const QString& defaultValue);

// Writes every setting of the state except the service flags' follow-up, which the caller decides; false when
// any value could not be stored.
bool writeGeneralSettings(const ManagerState& state);
bool writeEncodingSettings(const ManagerState& state);

// A port text as the general page accepts it: digits only, 1 to 65535; 0 when refused.
int portFromText(const QString& text);

} // namespace tn::servercfg
