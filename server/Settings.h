#pragma once
// The server's settings (machine-wide, under Software\Ovadel\Tunaro\Server) and its folders.
#include <QString>

namespace tn::server {

struct ServerSettings {
    bool logServer = true;
    quint16 port = 7007;
    qint32 defaultLcid = 0;
    bool encodeStatic = false;
    bool encodeDynamic = false;
    bool encodeImages = false;
    bool runAsService = false;
    bool localhostOnly = false;
    bool localAddrControl = false;
    QString defaultDocument = QStringLiteral("index.tns");
    int maxConnectionsPerAddress = 0; // open connections one address may hold; 0: the server's own cap
};

// A value under the server key ("Sub\Name" reaches a sub-key); a missing or empty value with a non-empty
// default is stored with the default.
QString GetServerSetting(const QString& name, const QString& defaultValue, bool machineWide = true);
bool SaveServerSetting(const QString& name, const QString& value, bool machineWide = true);

// Reads every setting, storing the defaults of missing ones.
ServerSettings LoadServerSettings();
// The port a setting's text gives: a whole number from 1 to 65535 (a fraction is rounded), else 7007.
quint16 portOfText(const QString& text);

// The language id pages use: DefaultLCID when set, else the desktop program's (HKCU ...\Misc\LCID), else
// 1033.
qint32 serverLanguageId(const ServerSettings& settings);

struct ServerFolders {
    QString mainPath;    // ends with "/"
    QString scriptsPath; // the web root
    QString cachePath;
    QString logsPath;
};

// The program's own folders: the web root among the read-only resources, cache and logs among the data.
ServerFolders standardFolders();
// Everything below one main folder ("/devmode"); empty mainPath fields when the text is empty.
ServerFolders foldersUnder(const QString& mainPath);
// Why the server's folders may not be used, as one line that names the folder; "" when they may. The main
// folder must be there (a "/devmode" one is never made); it, its language folder, and the web root, cache and
// log folders with the folders holding them, those that are there, must keep the one rule for a folder a
// program runs from, writes to or deletes in (another user owns none of them nor can write it). The server
// and the utility judge by this before either makes or writes anything there.
QString foldersRefusal(const ServerFolders& folders);
// Makes the log and cache folders where missing, and the folders above them up to one that is there, as the
// user's alone (0700), so a permissive umask never makes one the folder rule refuses.
void makeWrittenFolders(const ServerFolders& folders);
// The stored main folder of "/devmode" (HKLM Software\Ovadel\Tunaro, MainPath); empty when none.
QString storedMainPath();

} // namespace tn::server
