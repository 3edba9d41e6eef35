/*
 * Answers the ovkSystem queries from Linux sources: gethostname and the passwd entry,
 * /proc/meminfo and /proc/self/status, the RLIMIT_AS limit, and statvfs of the path a drive text
 * names. Session and machine requests become one logOff, reboot or powerOff call on whatever
 * powerControl() returns, so a recorder set by a test takes the real one's place. A named machine
 * is acted on only when the name is this host's. Boot-time deletes and replaces are handed to
 * ScheduleBootOperation.
 */
#include "utility/system/System.h"

#include "platform/osinfo/OsInfo.h"
#include "shared/bootops/BootOperations.h"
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

// The buffer is zeroed and gethostname may fill at most 255 bytes, so the last byte stays zero and
// the text is terminated even when the name is cut short; a failing call gives an empty name.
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
    // A line reads "Name: value [kB]"; the name is all before the first colon, and a line without
    // one, or starting with one, is skipped. Only kB values are scaled: "MemTotal: 16318480 kB"
    // gives 16710123520, while a unitless count stays as written. An unreadable file gives an
    // empty map.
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

// VmSize is in kB: "VmSize: 2048 kB" gives 2097152. A missing file or line gives 0, so sysMemInfo
// then reports the whole address space as available.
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
    // A single letter, alone or with a colon and an optional slash or backslash and more, means
    // the root: "c", "C:" and "C:\Windows" give "/". "CD:", "1" and "relative/path" give "", so
    // sysDiskInfo reports zeros; an absolute path passes as is.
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
    // The force flag comes from the code: 4, 5 and 6 are the forced forms of 0, 1 and 2, and
    // STD_POWEROFF | 4 (12) is a forced power-off while plain 8 is not. Codes such as 3, 7 or -1
    // make no call and give false.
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
    // Slashes and backslashes are removed wherever they stand, so "\\\\//" becomes empty and
    // bootRemoteMachine refuses it.
    QString t = name;
    t.remove(u'\\');
    t.remove(u'/');
    return t.toUpper().trimmed();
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
    // Only the NT platform with an empty systemId uses the table below; any other record is
    // returned as GetOSInfo filled it.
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
    // Sector size times sectors per cluster is always the block size: 4096 gives 512 and 8, a
    // block of 1000 gives 1000 and 1.
    d.dskSectorsPerCluster = block / d.dskBytesPerSector;
    d.dskTotalClusters = static_cast<qint64>(st.f_blocks);
    // f_bavail counts blocks free to unprivileged users, so reserved blocks end up in the used
    // space.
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
    // A non-empty name equal to this host's, ignoring case, goes on; the timeout and message
    // arguments have no effect.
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
    return shared::ScheduleBootOperation(fdobFile, QString());
}

bool ovkSystem::fileReplaceOnBoot(const QString& frobFile, const QString& frobReplaceBy) const {
    // An empty replacement is refused here, since an empty second argument is what
    // fileDeleteOnBoot passes.
    return !frobReplaceBy.isEmpty() && shared::ScheduleBootOperation(frobFile, frobReplaceBy);
}

QString WininitRenameText(const std::optional<QString>& existing, const QString& target,
                          const QString& replacement) {
    QString text;
    // Even an empty existing text gets a line end first; "[rename]" is searched for in any case
    // anywhere, so "[Rename]" counts.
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
    // Worked case: existing "[rename]\r\n\r\n\r\n" gains a fourth line end, and the replace turns
    // the four into two before the NUL line.
    return text;
}

} // namespace tn::utility
