/*
 * Gives tests a controlled environment: a temporary TUNARO_HOME, file helpers that fail the
 * current test, Python snippets, programs run with one folder read-only or full inside a new user
 * and mount namespace, folders made unwritable in-process, and loopback ports. makeUnwritable and
 * restoreWritable choose the same branch from the effective user id. As root, makeUnwritable first
 * moves the whole process into a private mount namespace.
 */
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tn::test {

TempHome::TempHome() {
    // Presence is kept apart from the value, so a variable that was set to empty is restored
    // rather than removed.
    hadOld_ = qEnvironmentVariableIsSet("TUNARO_HOME");
    old_ = qgetenv("TUNARO_HOME");
    qputenv("TUNARO_HOME", dir_.path().toUtf8());
}

TempHome::~TempHome() {
    if (hadOld_)
        qputenv("TUNARO_HOME", old_);
    else
        qunsetenv("TUNARO_HOME");
}

// The environment variable of the same name overrides the path built in.
QString sourceDir() { return qEnvironmentVariable("TN_SOURCE_DIR", QStringLiteral(TN_SOURCE_DIR)); }
QString binaryDir() { return qEnvironmentVariable("TN_BINARY_DIR", QStringLiteral(TN_BINARY_DIR)); }

// ASSERT_ here returns from writeFile only; the calling test goes on unless it checks for a fatal
// failure.
void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(data), data.size());
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// EXPECT_ rather than ASSERT_, so the captured output is still returned after a failure.
QByteArray python(const QString& code, const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), code} + args);
    EXPECT_TRUE(p.waitForFinished(60000)) << "python3 did not finish";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

namespace {
// The arguments are the mode, the folder, then the command. Exit code 125 means setup failed. For
// a full disk the files are copied aside, a 1 MiB tmpfs is mounted over the folder, the files are
// copied back and the rest is filled, and then a further one-byte append must fail.
const char* const confineScript = R"sh(
how=$1; dir=$2; shift 2
if [ "$how" = ro ]; then
  mount --bind "$dir" "$dir" && mount -o remount,bind,ro "$dir" || exit 125
else
  seed=$(mktemp -d) || exit 125
  cp -a "$dir"/. "$seed"/ && mount -t tmpfs -o size=1m tmpfs "$dir" && cp -a "$seed"/. "$dir"/ || exit 125
  rm -rf "$seed"
  dd if=/dev/zero of="$dir/.filler" bs=4k >/dev/null 2>&1
  head -c 1 /dev/zero >>"$dir/.filler" 2>/dev/null && exit 125
fi
"$@"
)sh";
} // namespace

// A tmpfs mount over /mnt that succeeds in a new namespace means runConfined can mount there too.
bool confinementAvailable() {
    QProcess p;
    p.start(QStringLiteral("unshare"), {QStringLiteral("-Urm"), QStringLiteral("--"), QStringLiteral("/bin/sh"),
                                        QStringLiteral("-c"), QStringLiteral("mount -t tmpfs tmpfs /mnt || exit 1")});
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

ProgramRun runConfined(Confinement how, const QString& folder, const QString& program, const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("unshare"),
            QStringList{QStringLiteral("-Urm"), QStringLiteral("--"), QStringLiteral("/bin/sh"),
                        QStringLiteral("-c"), QString::fromLatin1(confineScript), QStringLiteral("sh"),
                        how == Confinement::ReadOnlyFolder ? QStringLiteral("ro") : QStringLiteral("full"),
                        folder, program} +
                args);
    ProgramRun run;
    EXPECT_TRUE(p.waitForFinished(60000)) << program.toStdString();
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    // A crash gives -1, which is never a real exit code.
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // A program that itself exits with 125 also trips this check.
    EXPECT_NE(run.exitCode, 125) << "the folder could not be confined: " << run.err.toStdString();
    return run;
}

QString privateMounts() {
    // Making mounts recursively private keeps later mounts from propagating to the parent
    // namespace.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return {};
}

bool permissionsApply() {
    return ::geteuid() != 0;
}

QString makeUnwritable(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    // Root ignores file modes, so it gets a read-only bind mount instead of mode 0555.
    if (permissionsApply())
        return ::chmod(path.constData(), 0555) == 0 ? QString() : QString::fromLocal8Bit(std::strerror(errno));
    if (const QString why = privateMounts(); !why.isEmpty())
        return why;
    if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return {};
}

QString refusalToWrite(const QString& folder) {
    // O_TMPFILE asks for an unnamed file, so a successful probe leaves no entry in the folder.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return {};
}

void restoreWritable(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    // A detached unmount drops the bind mount even while something still uses the folder.
    if (permissionsApply())
        ::chmod(path.constData(), 0755);
    else
        ::umount2(path.constData(), MNT_DETACH);
}

quint16 freeLoopbackPort(int socketType) {
    // Below the range the system hands out for outgoing connections: a port taken from that range (bind to 0)
    // can become the source port of another test's connection before the program under test binds it.
    int low = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const int first = QString::fromLatin1(range.readAll()).simplified().section(u' ', 0, 0).toInt(&ok);
        // Only a first port above 10001 is taken, which keeps [10000, low - 1] at two ports or
        // more. For a range of 32768 60999, ports are drawn from 10000 to 32767.
        if (ok && first > 10001)
            low = first;
    }
    // Seeded once per process.
    static std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> ports(10000, low - 1);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const quint16 port = static_cast<quint16>(ports(pick));
        const int fd = ::socket(AF_INET, socketType | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        // Free on every address, since the server listens on every address.
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (bound)
            return port;
    }
    // After 200 taken ports, binding loopback port 0 lets the kernel choose, and getsockname reads
    // the choice back.
    const int fd = ::socket(AF_INET, socketType | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

QStringList flockAsNobody(const QString& path, const QStringList& command) {
    // flock locks without waiting and, with --no-fork, runs the command in its own place, so the
    // lock lasts as long as the command.
    return QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                       QStringLiteral("--clear-groups"), QStringLiteral("flock"),
                       QStringLiteral("--nonblock"), QStringLiteral("--no-fork"), path} +
           command;
}

} // namespace tn::test
