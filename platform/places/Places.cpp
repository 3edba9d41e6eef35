#include "platform/places/Places.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tn::places {

namespace {

void (*refusalNotice)(const QString&) = nullptr;

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

bool ownerWillDo(uid_t uid) { return uid == ::geteuid() || uid == 0; }

constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

// Whether a link may be followed: it lies in a folder no other user can put or move names in (ours or root's,
// writable by neither group nor others; the group bits hold an access list's mask, so a grant to another user
// shows there too), or in a sticky one of ours or root's where the link itself is ours or root's.
QString linkRefusal(const QByteArray& link, const struct stat& linkStat) {
    QByteArray holder = link.left(link.lastIndexOf('/'));
    if (holder.isEmpty())
        holder = link.startsWith('/') ? QByteArray("/") : QByteArray(".");
    struct stat h;
    if (::stat(holder.constData(), &h) != 0)
        return QStringLiteral("the folder holding its link cannot be read (%1)").arg(systemError());
    if (!ownerWillDo(h.st_uid))
        return QStringLiteral("it is a symbolic link in a folder of another user (uid %1)").arg(h.st_uid);
    if ((h.st_mode & kOthersWrite) && !((h.st_mode & S_ISVTX) && ownerWillDo(linkStat.st_uid)))
        return QStringLiteral("it is a symbolic link in a folder other users can write (mode %1)")
            .arg(h.st_mode & 07777, 4, 8, QChar(u'0'));
    return {};
}

enum class Need {
    Usable,  // run from, written to or deleted in: ours or root's, writable by no one else
    Private, // the settings, data and temporary folders: ours, with no access for others
};

// The one rule for a folder: its links, its owner, its mode. `followLink`: a link to such a folder will do
// (where the link itself may be followed); else a link is refused. `st` gets what was judged.
QString judged(const QByteArray& p, bool followLink, Need need, struct stat& st) {
    if (::lstat(p.constData(), &st) != 0)
        return QStringLiteral("it cannot be read (%1)").arg(systemError());
    if (S_ISLNK(st.st_mode)) {
        if (!followLink)
            return QStringLiteral("it is a symbolic link");
        if (const QString why = linkRefusal(p, st); !why.isEmpty())
            return why;
        if (::stat(p.constData(), &st) != 0)
            return QStringLiteral("it cannot be read (%1)").arg(systemError());
    }
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("it is not a folder");
    if (need == Need::Private ? st.st_uid != ::geteuid() : !ownerWillDo(st.st_uid))
        return QStringLiteral("it belongs to another user (uid %1)").arg(st.st_uid);
    if (need == Need::Usable && (st.st_mode & kOthersWrite))
        return QStringLiteral("other users can write it (mode %1)").arg(st.st_mode & 07777, 4, 8, QChar(u'0'));
    return {};
}

// Why a folder cannot be one only this user can reach; "" when it is one: this user's own directory with no
// access for others, found so, narrowed to it, or made so.
QString verdict(const QByteArray& p, bool followLink) {
    struct stat st;
    if (QString why = judged(p, followLink, Need::Private, st); !why.isEmpty())
        return why;
    if ((st.st_mode & 077) == 0)
        return {};
    if (::chmod(p.constData(), 0700) != 0)
        return QStringLiteral("its mode cannot be made 0700 (%1)").arg(systemError());
    // A file system that keeps no modes (FAT, some network shares) says yes and changes nothing.
    if (::stat(p.constData(), &st) != 0)
        return QStringLiteral("it cannot be read (%1)").arg(systemError());
    if ((st.st_mode & 077) != 0)
        return QStringLiteral("its file system keeps mode %1 in place of 0700")
            .arg(st.st_mode & 0777, 4, 8, QChar(u'0'));
    return {};
}

// The verdict on the folder, made first when it is missing, with the folders above it. What was made for a
// folder that is then refused is removed again, so a refusal leaves nothing behind.
QString notPrivate(const QString& path, bool followLink) {
    const QByteArray p = QFile::encodeName(path);
    struct stat st;
    if (::lstat(p.constData(), &st) == 0 || errno != ENOENT)
        return verdict(p, followLink);
    QList<QByteArray> made;
    for (QString at = path; at.size() > 1; at = QFileInfo(at).path()) {
        const QByteArray a = QFile::encodeName(at);
        if (::lstat(a.constData(), &st) == 0 || errno != ENOENT)
            break;
        made.prepend(a);
    }
    QString why;
    for (const QByteArray& a : std::as_const(made)) {
        if (::mkdir(a.constData(), a == p ? 0700 : 0777) != 0 && errno != EEXIST) {
            why = QStringLiteral("it cannot be made (%1)").arg(systemError());
            break;
        }
    }
    if (why.isEmpty())
        why = verdict(p, followLink);
    if (!why.isEmpty())
        for (auto a = made.crbegin(); a != made.crend(); ++a)
            ::rmdir(a->constData());
    return why;
}

// A settings, data or temporary folder (or TUNARO_HOME) that another user owns, or that cannot be made this
// user's alone, is never used: another user could read the library and the hives, replace them, or hold their
// locks. The program says so on stderr, in the system log and through its notice, and ends.
[[noreturn]] void refuse(const QString& what, const QString& path, const QString& why) {
    const QString program = QCoreApplication::instance() ? QCoreApplication::applicationName()
                                                         : QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(u'/', -1);
    const QString text = QStringLiteral("%1: the %2 %3 is refused: %4. It must be a folder of this user's "
                                        "own (uid %5) with mode 0700; nothing was written.")
                             .arg(program, what, path, why)
                             .arg(::geteuid());
    const QByteArray line = text.toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
    ::syslog(LOG_ERR | LOG_USER, "%s", line.constData());
    std::fflush(stdout);
    std::fflush(stderr);
    if (refusalNotice)
        refusalNotice(text);
    std::_Exit(1);
}

// The settings, data and temporary folders: the user's own (0700) when made and when found open, so no other
// local user reads the library, the hives and the logs, or holds a lock in them that keeps a program from
// starting.
QString ensured(const QString& what, const QString& path, bool followLink = true) {
    const QString clean = QDir::cleanPath(path);
    if (const QString why = notPrivate(clean, followLink); !why.isEmpty())
        refuse(what, clean, why);
    return clean;
}

QString home() {
    const QString h = qEnvironmentVariable("TUNARO_HOME");
    if (h.isEmpty())
        return h;
    // The folder that holds the others, by the same rule: whoever may rename in it may swap them.
    return ensured(QStringLiteral("TUNARO_HOME folder"), h);
}

QString xdgBase(const char* variable, const QString& fallbackUnderHome) {
    const QString set = qEnvironmentVariable(variable);
    // The XDG rules ignore relative values.
    if (!set.isEmpty() && QDir::isAbsolutePath(set))
        return set;
    return QDir::homePath() + u'/' + fallbackUnderHome;
}

// The settings and data folders under TUNARO_HOME `h`, or where XDG puts them when it is "".
QString configPath(const QString& h) {
    return h.isEmpty() ? xdgBase("XDG_CONFIG_HOME", QStringLiteral(".config")) + QStringLiteral("/tunaro")
                       : h + QStringLiteral("/config");
}

QString dataPath(const QString& h) {
    return h.isEmpty() ? xdgBase("XDG_DATA_HOME", QStringLiteral(".local/share")) + QStringLiteral("/tunaro")
                       : h + QStringLiteral("/data");
}

} // namespace

QString programDir() {
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
}

QString resourceDir() { return QDir::cleanPath(programDir() + QStringLiteral("/../share/tunaro")); }

QString configDir() { return ensured(QStringLiteral("settings folder"), configPath(home())); }

QString dataDir() { return ensured(QStringLiteral("data folder"), dataPath(home())); }

void judgeOwnFolders() {
    // Those already there first, so one refused ends the program before a missing one was made.
    const QString h = home();
    const auto judgeFound = [](const QString& what, const QString& path, bool followLink) {
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
            ensured(what, path, followLink);
    };
    judgeFound(QStringLiteral("settings folder"), configPath(h), true);
    judgeFound(QStringLiteral("data folder"), dataPath(h), true);
    if (!h.isEmpty())
        judgeFound(QStringLiteral("temporary folder"), h + QStringLiteral("/tmp"), false);
    configDir();
    dataDir();
    tempDir();
}

QString dataDirPath() {
    return QDir::cleanPath(dataPath(qEnvironmentVariable("TUNARO_HOME")));
}

QString existingDataDir() {
    const QString path = dataDirPath();
    const QByteArray p = QFile::encodeName(path);
    struct stat st;
    if (!judged(p, true, Need::Private, st).isEmpty())
        return {};
    // Opened to others meanwhile (a chmod -R of the home): narrowed again, and what is in it is found
    // whatever came of that.
    if ((st.st_mode & 077) != 0)
        ::chmod(p.constData(), 0700);
    return path;
}

QString tempDir() {
    const QString h = home();
    if (!h.isEmpty())
        return ensured(QStringLiteral("temporary folder"), h + QStringLiteral("/tmp"), false);
    const QString base = QDir::tempPath() + QStringLiteral("/tunaro-") + QString::number(::geteuid());
    if (notPrivate(base, false).isEmpty())
        return base;
    // The usual name is taken by someone else: a fresh folder of our own for this run.
    static const QString fresh = [&] {
        QByteArray pattern = QFile::encodeName(base + QStringLiteral("-XXXXXX"));
        return ::mkdtemp(pattern.data()) ? QFile::decodeName(pattern) : QString();
    }();
    return fresh;
}

QString folderRefusal(const QString& path, bool followLink, struct stat* judgedStat) {
    struct stat st;
    const QString why = judged(QFile::encodeName(path), followLink, Need::Usable, st);
    if (judgedStat)
        *judgedStat = st;
    return why;
}

bool isOwnPrivateFolder(const QString& path) {
    struct stat st;
    return !path.isEmpty() && judged(QFile::encodeName(path), false, Need::Private, st).isEmpty() &&
           (st.st_mode & 077) == 0;
}

void setRefusalNotice(void (*notice)(const QString& reason)) { refusalNotice = notice; }

QStringList placeVariables() {
    QStringList out;
    for (const char* name : {"TUNARO_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
        const QByteArray value = qgetenv(name);
        if (!value.isEmpty())
            out << QString::fromLatin1(name) + u'=' + QFile::decodeName(value);
    }
    return out;
}

} // namespace tn::places
