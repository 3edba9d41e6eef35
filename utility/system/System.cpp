#include "utility/system/System.h"

#include "platform/osinfo/OsInfo.h"
#include "platform/registry/Registry.h"
#include "shared/sysfolders/SysFolders.h"
#include "shared/textpath/TextPath.h"
#include "utility/system/PowerControl.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <pwd.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tn::utility {

namespace {

const QString kPendingKey = QStringLiteral("Software\\Ovadel\\Tunaro\\PendingFileOperations");

QString hostName() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0)
        return QString();
    return QString::fromLocal8Bit(buf);
}

// Fields of /proc/meminfo in bytes.
QMap<QByteArray, qint64> memInfo() {
    QMap<QByteArray, qint64> out;
    QFile f(QStringLiteral("/proc/meminfo"));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QList<QByteArray> parts = line.mid(colon + 1).simplified().split(' ');
        qint64 v = parts.value(0).toLongLong();
        if (parts.value(1) == "kB")
            v *= 1024;
        out.insert(line.left(colon), v);
    }
    return out;
}

qint64 processVirtualSize() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return line.mid(7).simplified().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

qint64 addressSpace() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
        return static_cast<qint64>(lim.rlim_cur);
    // The user half of the address space.
    return sizeof(void*) == 8 ? (qint64(1) << 47) : (qint64(1) << 31);
}

// The path whose file system a drive text names; "" when it names none.
QString diskPath(const QString& drive) {
    const QString t = drive.trimmed();
    static const QRegularExpression letter(QStringLiteral("^[A-Za-z](:([\\\\/].*)?)?$"));
    if (letter.match(t).hasMatch())
        return QStringLiteral("/");
    return t.startsWith(u'/') ? t : QString();
}

bool runLocal(qint32 type) {
    const bool win9x = osinfo::current().platformId == osinfo::Windows9x;
    if (win9x && type == STD_FORCEIFHUNG)
        type = STD_FORCESHUTDOWN;
    PowerControl& power = powerControl();
    switch (type) {
    case STD_LOGOFF:
    case STD_FORCELOGOFF:
        return power.logOff(type == STD_FORCELOGOFF);
    case STD_REBOOT:
    case STD_FORCEREBOOT:
        return power.reboot(type == STD_FORCEREBOOT);
    case STD_SHUTDOWN:
    case STD_FORCESHUTDOWN:
    case STD_POWEROFF:
    case STD_POWEROFF | 4:
        return power.powerOff(type == STD_FORCESHUTDOWN || type == (STD_POWEROFF | 4));
    case STD_FORCEIFHUNG:
        // Applications that do not answer are ended anyway: the forced form.
        return power.powerOff(true);
    default:
        return false;
    }
}

// "\\NAME", "//name", " name " all name NAME.
QString cleanMachineName(const QString& name) {
    QString t = name;
    t.remove(u'\\');
    t.remove(u'/');
    return t.toUpper().trimmed();
}

QByteArray multiString(const QStringList& parts) {
    QByteArray out;
    for (const auto& p : parts)
        out += p.toUtf8() + '\0';
    return out + '\0';
}

QStringList fromMultiString(const QByteArray& data) {
    QStringList out;
    for (const QByteArray& p : data.split('\0'))
        out << QString::fromUtf8(p);
    return out;
}

bool schedule(const QString& target, const QString& replacement, bool replace) {
    const QString t = textpath::ShortPath(target);
    const QString r = replace ? textpath::ShortPath(replacement) : QString();
    if (t.isEmpty() || (replace && r.isEmpty()))
        return false;
    const auto hive = reg::Hive::LocalMachine;
    if (!reg::writable(hive) || reg::createKey(hive, kPendingKey, QString()) != reg::Status::Ok)
        return false;
    static QAtomicInt counter;
    // Names sort in the order the operations were asked.
    const QString name = QStringLiteral("%1-%2-%3")
                             .arg(QDateTime::currentMSecsSinceEpoch(), 16, 16, QLatin1Char('0'))
                             .arg(::getpid(), 8, 16, QLatin1Char('0'))
                             .arg(counter.fetchAndAddRelaxed(1) & 0xffff, 4, 16, QLatin1Char('0'));
    reg::Value v;
    v.type = reg::ValueType::MultiString;
    v.data = multiString({currentBootId(), t, r});
    return reg::writeValue(hive, kPendingKey, name, v) == reg::Status::Ok;
}

bool removePath(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    QFileInfo info(path);
    return info.isDir() && !info.isSymLink() ? ::rmdir(p.constData()) == 0 : ::unlink(p.constData()) == 0;
}

bool movePath(const QString& from, const QString& to) {
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    // Another file system: a complete copy beside the target first, then the swap.
    const QString temp = QFileInfo(to).absolutePath() + QStringLiteral("/.") + QFileInfo(to).fileName() +
                         QStringLiteral(".boot-replace");
    QFile::remove(temp);
    if (!QFile::copy(from, temp))
        return false;
    if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(to).constData()) != 0) {
        QFile::remove(temp);
        return false;
    }
    QFile::remove(from);
    return true;
}

} // namespace

QString ovkSystem::sysFolder(qint32 ovkCSID) const {
    const QString unknown = QStringLiteral("{Unknown}");
    if (ovkCSID == SF_PRINTERS)
        return unknown;
    return shared::GetSpecialFolder(ovkCSID, false, false, unknown);
}

NTINFO_TYPE ovkSystem::sysWorkstation() const {
    NTINFO_TYPE info;
    info.ntComputerName = hostName();
    if (const passwd* pw = ::getpwuid(::geteuid()))
        info.ntCurrentUser = QString::fromLocal8Bit(pw->pw_name);
    else
        info.ntCurrentUser = qEnvironmentVariable("USER");
    return info;
}

bool ovkSystem::sysAdminPrevileges(bool nonNtReturn) const {
    return shared::IsAdministrator(nonNtReturn);
}

OSINFO_TYPE ovkSystem::sysOSInfo() const {
    OSINFO_TYPE info;
    shared::GetOSInfo(info);
    const osinfo::Facts f = osinfo::current();
    if (f.platformId != osinfo::WindowsNT || !f.systemId.isEmpty())
        return info;
    // This component names the NT-family versions by its own table.
    QString id, name;
    if (f.major < 5) {
        id = QStringLiteral("WINNT"), name = QStringLiteral("Windows NT");
    } else if (f.major == 5) {
        static const char* const ids[] = {"WIN2000", "WINXP", "WIN2003"};
        static const char* const names[] = {"Windows 2000", "Windows XP", "Windows 2003"};
        id = f.minor <= 2 ? QLatin1String(ids[f.minor]) : QStringLiteral("???");
        name = f.minor <= 2 ? QLatin1String(names[f.minor]) : QStringLiteral("???");
    } else if (f.major == 6) {
        id = f.minor == 0 ? QStringLiteral("WINVISTA") : QStringLiteral("???");
        name = f.minor == 0 ? QStringLiteral("Windows Vista") : QStringLiteral("???");
    }
    info.osID = id;
    info.osName = name;
    return info;
}

OSMEM_TYPE ovkSystem::sysMemInfo() const {
    const auto m = memInfo();
    OSMEM_TYPE r;
    r.osTotalPhysical = m.value("MemTotal");
    r.osAvailablePhysical = m.value("MemAvailable", m.value("MemFree"));
    r.osTotalPageFile = m.value("SwapTotal");
    r.osAvailablePageFile = m.value("SwapFree");
    r.osTotalVirtual = addressSpace();
    r.osAvailableVirtual = std::max<qint64>(0, r.osTotalVirtual - processVirtualSize());
    return r;
}

DSKINFO_TYPE ovkSystem::sysDiskInfo(const QString& driveLetter) const {
    DSKINFO_TYPE d;
    const QString path = diskPath(driveLetter);
    struct statvfs st {};
    if (path.isEmpty() || ::statvfs(QFile::encodeName(path).constData(), &st) != 0)
        return d;
    const qint64 block = static_cast<qint64>(st.f_frsize ? st.f_frsize : st.f_bsize);
    // Sectors of 512 bytes where the block size allows, as disks count them.
    d.dskBytesPerSector = block % 512 == 0 ? 512 : block;
    d.dskSectorsPerCluster = block / d.dskBytesPerSector;
    d.dskTotalClusters = static_cast<qint64>(st.f_blocks);
    d.dskFreeClusters = static_cast<qint64>(st.f_bavail);
    d.dskSize = d.dskTotalClusters * block;
    d.dskFreeSpace = d.dskFreeClusters * block;
    d.dskUsedSpace = d.dskSize - d.dskFreeSpace;
    return d;
}

bool ovkSystem::bootLocalMachine(qint32 bootType) const {
    return runLocal(bootType);
}

bool ovkSystem::bootRemoteMachine(const QString& machineName, bool stdReboot, bool stdForce, qint32,
                                  const QString&) const {
    const QString name = cleanMachineName(machineName);
    if (name.isEmpty() || name != hostName().toUpper())
        return false;
    if (stdReboot)
        return runLocal(stdForce ? STD_FORCEREBOOT : STD_REBOOT);
    return runLocal(stdForce ? STD_FORCESHUTDOWN : STD_SHUTDOWN);
}

bool ovkSystem::bootAbortRemoteShutdown(const QString&) const {
    return false;
}

bool ovkSystem::fileDeleteOnBoot(const QString& fdobFile) const {
    return schedule(fdobFile, QString(), false);
}

bool ovkSystem::fileReplaceOnBoot(const QString& frobFile, const QString& frobReplaceBy) const {
    return schedule(frobFile, frobReplaceBy, true);
}

QString currentBootId() {
    QFile f(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(f.readAll()).trimmed();
}

int RunPendingBootOperations(const QString& bootId) {
    const auto hive = reg::Hive::LocalMachine;
    QStringList names;
    if (reg::valueNames(hive, kPendingKey, &names) != reg::Status::Ok)
        return 0;
    names.sort();
    int done = 0;
    for (const auto& name : names) {
        reg::Value v;
        if (reg::readValue(hive, kPendingKey, name, &v) != reg::Status::Ok)
            continue;
        const QStringList entry = fromMultiString(v.data);
        if (entry.value(0) == bootId)
            continue; // asked in this boot
        // Whoever removes the record carries it out, so two programs starting together do it once.
        if (reg::deleteValue(hive, kPendingKey, name) != reg::Status::Ok)
            continue;
        const QString target = entry.value(1), replacement = entry.value(2);
        if (target.isEmpty())
            continue;
        if (replacement.isEmpty() ? removePath(target) : movePath(replacement, target))
            ++done;
    }
    return done;
}

QString WininitRenameText(const std::optional<QString>& existing, const QString& target,
                          const QString& replacement) {
    QString text;
    if (existing) {
        text = *existing + QStringLiteral("\r\n");
        if (!text.toLower().contains(QLatin1String("[rename]")))
            text += QStringLiteral("[rename]\r\n");
    } else {
        text = QStringLiteral("[rename]\r\n");
    }
    text += QStringLiteral("NUL=") + target + QStringLiteral("\r\n");
    if (!replacement.isEmpty())
        text += target + u'=' + replacement + QStringLiteral("\r\n");
    // One pass from the left: a run of three line ends keeps two.
    text.replace(QStringLiteral("\r\n\r\n"), QStringLiteral("\r\n"));
    return text;
}

} // namespace tn::utility
