#pragma once
// Start-up entries: a program that starts when the user logs in. An entry is the value under the local
// machine's Software\Microsoft\Windows\CurrentVersion\Run key (which the programs read) plus an XDG autostart
// file (which really starts it), added and removed together; both belong to the settings folder in use.
#include <QString>
#include <QStringList>

namespace tn::services {

struct StartupEntry {
    QString name;     // the Run value's name, e.g. "Tunaro Server"
    QString runValue; // the Run value's text as the programs write it
    QString program;  // what the autostart file runs
    QStringList arguments;
};

struct StartupState {
    bool registry = false;  // the Run value exists
    bool autostart = false; // the autostart file exists
};

// Writes both parts; when either cannot be written neither is left behind.
bool addStartupEntry(const StartupEntry& entry);
// Removes both parts; true when neither exists afterwards.
bool removeStartupEntry(const QString& name);
StartupState startupEntry(const QString& name);

// The autostart file of an entry name for the settings folder in use, under $XDG_CONFIG_HOME/autostart: each
// settings folder has its own, named after the folder.
QString autostartFile(const QString& name);

} // namespace tn::services
