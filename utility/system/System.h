#pragma once
// Facts about this machine and operations on it: folders, names, the OS record, memory and disk figures,
// ending the session or stopping the machine, and deleting or replacing a file at the next boot. Drives are
// paths; sizes are exact 64-bit byte counts. There are no remote machines: a machine other than this one is
// never reached.
#include "shared/programhelpers/ProgramHelpers.h"

#include <QString>

#include <optional>

namespace tn::utility {

using tn::shared::OSINFO_TYPE;

enum STDTYPE_ENUM : qint32 {
    STD_LOGOFF = 0,
    STD_SHUTDOWN = 1,
    STD_REBOOT = 2,
    STD_FORCELOGOFF = 4,
    STD_FORCESHUTDOWN = 5,
    STD_FORCEREBOOT = 6,
    STD_POWEROFF = 8,
    STD_FORCEIFHUNG = 10,
};

// The folder numbers of GetSpecialFolder, and one more.
constexpr qint32 SF_PRINTERS = 25;

struct NTINFO_TYPE {
    QString ntComputerName;
    QString ntCurrentUser;
};

struct OSMEM_TYPE {
    qint64 osTotalPhysical = 0;
    qint64 osTotalPageFile = 0; // swap
    qint64 osTotalVirtual = 0;  // this process's address space
    qint64 osAvailablePhysical = 0;
    qint64 osAvailablePageFile = 0;
    qint64 osAvailableVirtual = 0;
};

struct DSKINFO_TYPE {
    qint64 dskSectorsPerCluster = 0;
    qint64 dskBytesPerSector = 0;
    qint64 dskFreeClusters = 0; // free for this user
    qint64 dskTotalClusters = 0;
    qint64 dskSize = 0;
    qint64 dskFreeSpace = 0;
    qint64 dskUsedSpace = 0;
};

class ovkSystem {
public:
    // The folder's path, or "{Unknown}" (SF_PRINTERS has no folder).
    QString sysFolder(qint32 ovkCSID) const;
    NTINFO_TYPE sysWorkstation() const;
    bool sysAdminPrevileges(bool nonNtReturn = false) const;
    OSINFO_TYPE sysOSInfo() const;
    OSMEM_TYPE sysMemInfo() const;
    // Figures of the file system holding the path; a bare drive letter ("c", "C:", "C:\...") means "/". An
    // empty text or one that names no reachable path gives zeros.
    DSKINFO_TYPE sysDiskInfo(const QString& driveLetter = QString()) const;

    bool bootLocalMachine(qint32 bootType) const;
    // Only this machine, named by its own name, can be reached; it then acts through bootLocalMachine.
    bool bootRemoteMachine(const QString& machineName, bool stdReboot, bool stdForce = false,
                           qint32 stdTimeOut = 0, const QString& stdMessage = QString()) const;
    // False: no shutdown is ever pending on a remote machine.
    bool bootAbortRemoteShutdown(const QString& machineName) const;

    // Schedules the delete or replace for the next boot; both files must exist. True when it was recorded.
    bool fileDeleteOnBoot(const QString& fdobFile) const;
    bool fileReplaceOnBoot(const QString& frobFile, const QString& frobReplaceBy) const;
};

// The Windows 9x form of a boot-time operation: the whole new text of wininit.ini given the old one (nullopt
// when there is none). An empty replacement is a delete.
QString WininitRenameText(const std::optional<QString>& existing, const QString& target,
                          const QString& replacement);

} // namespace tn::utility
