/*
 * Adds, removes and reports a login start-up entry made of two parts: a value under the Run key in
 * the local-machine hive and an XDG autostart desktop file. addStartupEntry writes the Run value
 * first and then the file, and deletes the value again when the file cannot be written.
 * removeStartupEntry tries both parts and counts an already-absent part as removed. startupEntry
 * reports each part on its own, so a half entry shows up as such. The autostart file name joins
 * the service slug to a digest of the settings folder, so entries from different settings folders
 * do not collide.
 */
#include "platform/services/StartupEntries.h"

#include "platform/services/Names.h"
#include "platform/services/Services.h"

#include "platform/files/Files.h"
#include "platform/places/Places.h"
#include "platform/registry/Registry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace tn::services {

namespace {

using tn::reg::Hive;
using tn::reg::Status;

const QString runKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run");

// Exec is the program followed by each argument, each quoted by desktopExecQuote and joined by
// single spaces; the Comment key holds the settings folder's path.
QByteArray desktopFile(const StartupEntry& e) {
    QString exec = desktopExecQuote(e.program);
    for (const QString& a : e.arguments)
        exec += u' ' + desktopExecQuote(a);
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=") + desktopValue(e.name) +
                         QStringLiteral("\nComment=") + desktopValue(tn::places::configDir()) +
                         QStringLiteral("\nExec=") + exec +
                         QStringLiteral("\nTerminal=false\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

// Only the status matters, so no value buffer is passed; any status other than Ok, errors
// included, counts as absent.
bool runValueExists(const QString& name) {
    return tn::reg::readValue(Hive::LocalMachine, runKey, name, nullptr) == Status::Ok;
}

} // namespace

QString autostartFile(const QString& name) {
    // The autostart folder is the session's, shared by every settings folder; the Run value lives in the
    // settings folder's own hive. The file's name carries the settings folder (by its real path, so a link to
    // it names the same file), so each folder adds and removes only its own.
    const QByteArray folder = QFileInfo(tn::places::configDir()).canonicalFilePath().toUtf8();
    // The tag is the first 12 hex characters (48 bits) of the SHA-256 of the canonical path.
    const QString tag = QString::fromLatin1(QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(12));
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/") + serviceSlug(name) + u'-' + tag + QStringLiteral(".desktop");
}

bool addStartupEntry(const StartupEntry& entry) {
    if (!isUsableName(entry.name) || entry.program.isEmpty())
        return false;
    // A failure in either step returns before the file is touched, so nothing of the entry needs
    // undoing.
    if (tn::reg::createKey(Hive::LocalMachine, runKey, QString()) != Status::Ok ||
        tn::reg::writeValue(Hive::LocalMachine, runKey, entry.name, tn::reg::Value::string(entry.runValue)) !=
            Status::Ok)
        return false;
    const QString file = autostartFile(entry.name);
    // The result is not checked; the write below decides success.
    QDir().mkpath(QFileInfo(file).absolutePath());
    if (tn::files::replaceFile(file, desktopFile(entry)))
        return true;
    // Undoes the Run value so no half entry is left behind; the key itself stays.
    tn::reg::deleteValue(Hive::LocalMachine, runKey, entry.name);
    return false;
}

bool removeStartupEntry(const QString& name) {
    if (!isUsableName(name))
        return false;
    // Both parts are always attempted, even when the Run value cannot be deleted.
    const Status s = tn::reg::deleteValue(Hive::LocalMachine, runKey, name);
    const QString file = autostartFile(name);
    const bool fileGone = !QFile::exists(file) || QFile::remove(file);
    // NotFound counts as removed, so a second remove still returns true.
    return (s == Status::Ok || s == Status::NotFound) && fileGone;
}

StartupState startupEntry(const QString& name) {
    StartupState s;
    // An unusable name reports both parts as absent.
    if (!isUsableName(name))
        return s;
    s.registry = runValueExists(name);
    s.autostart = QFile::exists(autostartFile(name));
    return s;
}

} // namespace tn::services
