#pragma once
// The utility's view of the server settings: read once at start, written back whole by every save.
#include <QString>
#include <QStringList>

namespace tn::servercfg {

struct ManagerState {
    QString mainPath; // ends with "/"
    QString logsPath;
    QString cachePath;
    QString langFolder;    // ends with "/"
    QString serverProgram; // the tnserver program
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
// defaults of missing ones. The log folder is created.
ManagerState LoadManagerSettings(const QStringList& arguments);

// A stored flag: on exactly when the text is "1".
bool storedFlag(const QString& name, const QString& defaultValue);

// Writes every setting of the state except the service flags' follow-up, which the caller decides; false when
// any value could not be stored.
bool writeGeneralSettings(const ManagerState& state);
bool writeEncodingSettings(const ManagerState& state);

// A port text as the general page accepts it: digits only, 1 to 65535; 0 when refused.
int portFromText(const QString& text);

} // namespace tn::servercfg
