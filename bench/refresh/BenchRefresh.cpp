// The library refresh against a bare walk of the same tree (stat every file, read the bytes the readers read),
// against `find -type f`, and against two programs that keep a music database up to date: Debian's mpd, its
// database update driven by `mpc update --wait`, and a python3 + mutagen + sqlite3 script that stats every
// file and skips the unchanged ones (peer_refresh.py). The unchanged and touched refreshes of the three run
// in an order that turns with each round. Each measured step runs in a child process of its own, so its peak
// memory is its own; mpd runs through all rounds, its CPU time read from /proc.
//
//   bench_refresh [COUNT [WORK_DIR [ROUNDS]]]      COUNT files (default 20000) in COUNT / 10 folders
//
// The peers' first refresh takes minutes at 100,000 files: it is measured once, in the first round.
//
// The refresh is also measured through the indexing engine, as a user runs it: `tnwatch TREE` makes a library
// in a home of its own, `tnrindex` starts and makes its first refresh, `tnrindex /refresh` hands it an
// unchanged one, and the report arrives on the control link. Its CPU time is the engine's (read from /proc)
// and the /refresh process's together.
#include "indexer/protocol/ControlProtocol.h"
#include "indexer/protocol/EngineClient.h"
#include "medialib/library/LibraryConnection.h"
#include "medialib/refresh/RefreshRun.h"
#include "platform/db/Database.h"
#include "platform/wait/Wait.h"
#include "shared/programhelpers/ProgramHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <fcntl.h>
#include <csignal>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <memory>
#include <vector>

namespace {

constexpr int sourceCount = 8;
constexpr int filesPerFolder = 10;

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        return false;
    }
    return true;
}

// A few small tagged MP3 files made with sox and lame; the tree's files are copies of them.
bool makeSources(const QString& dir) {
    QDir().mkpath(dir);
    const QString tone = dir + QStringLiteral("/tone.wav");
    if (!QFile::exists(tone) &&
        !run(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("22050"),
                                     QStringLiteral("-c"), QStringLiteral("1"), tone, QStringLiteral("synth"),
                                     QStringLiteral("0.5"), QStringLiteral("sine"), QStringLiteral("440")}))
        return false;
    const char* albums[] = {"Night Drive", "Blue Harbour", "Paper Kites", "Glass Animals"};
    const char* artists[] = {"Marble Sound", "Ocean Colour", "The Wanderers", "Silver Lining"};
    for (int i = 0; i < sourceCount; ++i) {
        const QString out = dir + QStringLiteral("/s%1.mp3").arg(i);
        if (QFile::exists(out))
            continue;
        if (!run(QStringLiteral("lame"),
                 {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("32"),
                  QStringLiteral("--tt"), QStringLiteral("Song Number %1").arg(i), QStringLiteral("--ta"),
                  QString::fromLatin1(artists[i % 4]), QStringLiteral("--tl"),
                  QString::fromLatin1(albums[i % 4]), QStringLiteral("--ty"), QStringLiteral("2001"),
                  QStringLiteral("--tn"), QString::number(i + 1), QStringLiteral("--tg"),
                  QStringLiteral("Rock"), QStringLiteral("--add-id3v2"), tone, out}))
            return false;
    }
    return true;
}

QString filePath(const QString& tree, int i) {
    const int folder = i / filesPerFolder;
    return QStringLiteral("%1/artist %2/album %3/%4 Track Title %5.mp3")
        .arg(tree)
        .arg(folder / 50, 3, 10, QLatin1Char('0'))
        .arg(folder % 50, 2, 10, QLatin1Char('0'))
        .arg(i % filesPerFolder, 2, 10, QLatin1Char('0'))
        .arg(i);
}

bool makeTree(const QString& tree, const QString& sources, int count) {
    if (QFile::exists(tree + QStringLiteral("/.complete")))
        return true;
    std::vector<QByteArray> data;
    for (int i = 0; i < sourceCount; ++i) {
        QFile f(sources + QStringLiteral("/s%1.mp3").arg(i));
        if (!f.open(QIODevice::ReadOnly))
            return false;
        data.push_back(f.readAll());
    }
    for (int i = 0; i < count; ++i) {
        const QString path = filePath(tree, i);
        if (i % filesPerFolder == 0)
            QDir().mkpath(path.left(path.lastIndexOf(u'/')));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(data[i % sourceCount]) < 0)
            return false;
    }
    QFile done(tree + QStringLiteral("/.complete"));
    return done.open(QIODevice::WriteOnly);
}

// The bare program: walk the tree, stat every file and read what the MP3 readers read (the files are
// small, so all of it).
long long bareWalk(const QByteArray& dir, std::vector<char>& buffer) {
    long long files = 0;
    DIR* d = opendir(dir.constData());
    if (!d)
        return 0;
    std::vector<QByteArray> subfolders;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const QByteArray path = dir + '/' + e->d_name;
        struct stat st;
        if (stat(path.constData(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            subfolders.push_back(path);
        } else if (S_ISREG(st.st_mode)) {
            const int fd = open(path.constData(), O_RDONLY);
            if (fd >= 0) {
                buffer.resize(size_t(st.st_size));
                if (read(fd, buffer.data(), buffer.size()) >= 0)
                    ++files;
                close(fd);
            }
        }
    }
    closedir(d);
    for (const QByteArray& s : subfolders)
        files += bareWalk(s, buffer);
    return files;
}

int refreshPhase(const QString& db) {
    auto conn = tn::db::Database::open(db);
    if (!conn) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(db));
        return 1;
    }
    tn::medialib::RefreshHooks hooks;
    tn::medialib::RefreshRun refresh(*conn, hooks);
    const auto c = refresh.run();
    std::fprintf(stderr, "    scanned %d added %d updated %d removed %d\n", c.scanned, c.added, c.updated,
                 c.removed);
    return refresh.error().ok() ? 0 : 1;
}

struct Measure {
    double seconds = 0;
    double cpuSeconds = 0; // user + system: steadier than wall time on a busy machine
    long maxRssKb = 0;
};

// Runs a program as a child and measures its wall time and peak memory.
Measure measure(const std::vector<std::string>& argv, bool quiet = false) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (quiet) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    wait4(pid, &status, 0, &ru);
    Measure m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.maxRssKb = ru.ru_maxrss;
    m.cpuSeconds =
        double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "%s failed\n", args[0]);
    return m;
}

// Machine load: the one-minute load average and the number of processors.
std::string machineLoad() {
    QFile f(QStringLiteral("/proc/loadavg"));
    const QByteArray load = f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0) : "?";
    return load.toStdString() + " on " + std::to_string(std::thread::hardware_concurrency()) + " processors";
}

// User and system time of all of a live process's threads so far.
double processCpuSeconds(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = f.readAll();
    // Fields after the command name (which may hold spaces): state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// A live process's peak memory so far.
long processPeakKb(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// The peer mpd, running through the whole benchmark with a configuration of its own in the work folder.
class Mpd {
public:
    bool start(const QString& dir, const QString& tree) {
        QDir().mkpath(dir);
        socket_ = QString(dir + QStringLiteral("/socket")).toStdString();
        QFile::remove(dir + QStringLiteral("/db"));
        QFile::remove(QString::fromStdString(socket_));
        QFile conf(dir + QStringLiteral("/mpd.conf"));
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        conf.write(QStringLiteral("music_directory \"%1\"\ndb_file \"%2/db\"\nlog_file \"%2/log\"\n"
                                  "log_level \"error\"\nbind_to_address \"%3\"\nauto_update \"no\"\n"
                                  "zeroconf_enabled \"no\"\naudio_output {\n  type \"null\"\n  name \"null\"\n}\n")
                       .arg(tree, dir, QString::fromStdString(socket_))
                       .toUtf8());
        conf.close();
        const std::string confPath = conf.fileName().toStdString();
        started_ = std::chrono::steady_clock::now();
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execlp("mpd", "mpd", "--no-daemon", confPath.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid_ > 0;
    }
    // Without a database mpd builds one as it starts: that is its first refresh.
    Measure firstUpdate() {
        Measure m;
        if (!waitForUpdate())
            return m;
        m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        m.cpuSeconds = cpuSeconds();
        m.maxRssKb = maxRssKb();
        return m;
    }
    // An update asked for with mpc, which waits for its end: mpd's CPU time and mpc's together.
    Measure update() {
        const double before = cpuSeconds();
        Measure m = measure({"mpc", "-q", "-h", socket_, "update", "--wait"}, true);
        m.cpuSeconds += cpuSeconds() - before;
        m.maxRssKb = maxRssKb();
        return m;
    }
    ~Mpd() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    double cpuSeconds() const { return processCpuSeconds(pid_); }
    long maxRssKb() const { return processPeakKb(pid_); }
    // Talks to mpd itself: asks for its status until no update runs, waiting for each change of the update
    // state in between.
    bool waitForUpdate() {
        int fd = -1;
        for (int attempt = 0; attempt < 3000 && fd < 0; ++attempt) {
            fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, socket_.c_str(), sizeof addr.sun_path - 1);
            if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                close(fd);
                fd = -1;
                std::this_thread::sleep_for(std::chrono::milliseconds(10)); // mpd is still starting
            }
        }
        if (fd < 0) {
            std::fprintf(stderr, "mpd did not start\n");
            return false;
        }
        // One command at a time: its answer ends with a line "OK" (or a line "ACK ..." on an error).
        std::string pending;
        const auto readUntil = [&](const auto& complete) {
            while (!complete()) {
                char buffer[4096];
                const ssize_t n = read(fd, buffer, sizeof buffer);
                if (n <= 0)
                    return false;
                pending.append(buffer, size_t(n));
            }
            return true;
        };
        const auto reply = [&](const char* command) {
            pending.clear();
            const auto complete = [&] {
                return pending == "OK\n" || (pending.size() > 4 && pending.ends_with("\nOK\n"));
            };
            if (write(fd, command, std::strlen(command)) < 0 || !readUntil(complete))
                return std::string();
            return "\n" + pending;
        };
        if (!readUntil([&] { return pending.find('\n') != std::string::npos; })) { // the greeting
            close(fd);
            return false;
        }
        bool done = false;
        for (;;) {
            const std::string status = reply("status\n");
            if (status.empty())
                break;
            if (status.find("\nupdating_db:") == std::string::npos) {
                done = true;
                break;
            }
            if (reply("idle update\n").empty())
                break;
        }
        close(fd);
        return done;
    }

    std::string socket_;
    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point started_;
};


// The indexing engine as a user runs it, in a home of its own (TUNARO_HOME, also this process's, so its client
// finds the engine's port and identification words), on a port of the system's choosing.
class EngineRun {
public:
    bool start(const QString& home, const QString& tree, const QString& bin) {
        bin_ = bin.toStdString();
        QDir(home).removeRecursively();
        QDir().mkpath(home);
        qputenv("TUNARO_HOME", QFile::encodeName(home));
        tn::shared::WriteAppSetting(QString::fromLatin1(tn::indexer::kPortSetting), QStringLiteral("0"), true);
        measure({bin_ + "/tnwatch", tree.toStdString()}, true);
        started_ = std::chrono::steady_clock::now();
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            const std::string program = bin_ + "/tnrindex";
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid_ <= 0)
            return false;
        QObject::connect(&client_, &tn::indexer::EngineClient::messageReceived, [this](const QString& m) {
            if (m.startsWith(QStringLiteral(">[report]=")))
                reports_ << m;
        });
        if (!tn::wait::waitUntil([this] { return client_.Connect(); }, 60000, 50)) {
            std::fprintf(stderr, "the engine did not answer\n");
            return false;
        }
        return true;
    }
    // The engine's first refresh: it starts on its own, on its first check.
    Measure first() {
        Measure m;
        if (!waitForReport(0))
            return m;
        m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        m.cpuSeconds = processCpuSeconds(pid_);
        m.maxRssKb = processPeakKb(pid_);
        return m;
    }
    // "tnrindex /refresh": a second process hands the running engine a refresh without the date check.
    Measure refresh() {
        const qsizetype before = reports_.size();
        const double cpuBefore = processCpuSeconds(pid_);
        const auto start = std::chrono::steady_clock::now();
        Measure m = measure({bin_ + "/tnrindex", "/refresh"}, true);
        if (!waitForReport(before))
            return m;
        m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        m.cpuSeconds += processCpuSeconds(pid_) - cpuBefore;
        m.maxRssKb = processPeakKb(pid_);
        return m;
    }
    QString lastReport() const { return reports_.value(reports_.size() - 1); }
    ~EngineRun() {
        client_.close();
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    bool waitForReport(qsizetype before) {
        if (tn::wait::waitUntil([&] { return reports_.size() > before; }, 1800000, 20))
            return true;
        std::fprintf(stderr, "no report from the engine\n");
        return false;
    }

    std::string bin_;
    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point started_;
    tn::indexer::EngineClient client_;
    QStringList reports_;
};

Measure median(std::vector<Measure> v) {
    // Wall time and CPU time each by their own median.
    std::vector<double> cpu;
    for (const Measure& m : v)
        cpu.push_back(m.cpuSeconds);
    std::sort(cpu.begin(), cpu.end());
    std::sort(v.begin(), v.end(), [](const Measure& a, const Measure& b) { return a.seconds < b.seconds; });
    Measure m = v[v.size() / 2];
    m.cpuSeconds = cpu[cpu.size() / 2];
    return m;
}

void touchOnePercent(const QString& tree, int count, int round) {
    const timespec when[2] = {{UTIME_OMIT, UTIME_OMIT}, {time(nullptr) + 100 + round, 0}};
    for (int i = round; i < count; i += 100)
        utimensat(AT_FDCWD, QFile::encodeName(filePath(tree, i)).constData(), when, 0);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == u"--bare") {
        std::vector<char> buffer;
        const long long n = bareWalk(QFile::encodeName(args[2]), buffer);
        return n > 0 ? 0 : 1;
    }
    if (args.size() >= 3 && args[1] == u"--refresh")
        return refreshPhase(args[2]);

    const int count = args.size() > 1 ? args[1].toInt() : 20000;
    const QString work = args.size() > 2 ? args[2] : QStringLiteral("/tmp/tn-bench-refresh-%1").arg(count);
    const int rounds = args.size() > 3 ? std::max(1, args[3].toInt()) : 3;
    const QString tree = work + QStringLiteral("/tree");
    const QString templ =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../share/tunaro/data.blk");
    if (count < filesPerFolder || !makeSources(work + QStringLiteral("/src")) ||
        !makeTree(tree, work + QStringLiteral("/src"), count)) {
        std::fprintf(stderr, "cannot build the tree in %s\n", qPrintable(work));
        return 1;
    }
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const std::string treeArg = tree.toStdString();

    std::printf("%d files in %d folders under %s, median of %d rounds; machine load %s\n", count,
                count / filesPerFolder, qPrintable(tree), rounds, machineLoad().c_str());
    // Warm the page cache, so every step reads from memory.
    measure({"find", treeArg, "-type", "f"}, true);
    measure({self, "--bare", treeArg});

    const std::string peerScript = TN_REFRESH_PEER;
    const std::string peerDb = QString(work + QStringLiteral("/peer.db")).toStdString();
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(QString::fromStdString(peerDb + suffix));
    const auto python = [&] { return measure({"/usr/bin/python3", peerScript, peerDb, treeArg}); };
    Mpd mpd;
    if (!mpd.start(work + QStringLiteral("/mpd"), tree)) {
        std::fprintf(stderr, "cannot start mpd\n");
        return 1;
    }
    std::fprintf(stderr, "first refresh of the peers\n");
    const Measure mpdFirst = mpd.firstUpdate();
    const Measure pythonFirst = python();

    std::vector<Measure> find, bare, first, unchanged, touched, pyUnchanged, pyTouched, mpdUnchanged, mpdTouched,
        engineFirst, engineUnchanged;
    const QString bin = QCoreApplication::applicationDirPath();
    for (int r = 0; r < rounds; ++r) {
        find.push_back(measure({"find", treeArg, "-type", "f"}, true));
        bare.push_back(measure({self, "--bare", treeArg}));

        const QString db = work + QStringLiteral("/data-%1.tnd").arg(r);
        QFile::remove(db);
        QFile::remove(db + QStringLiteral("-wal"));
        QFile::remove(db + QStringLiteral("-shm"));
        if (!QFile::copy(templ, db)) {
            std::fprintf(stderr, "no template at %s\n", qPrintable(templ));
            return 1;
        }
        {
            auto conn = tn::db::Database::open(db);
            if (!conn ||
                conn->run(QStringLiteral("INSERT INTO MMFOLDERS (PATH) VALUES (?)"), tree + u'/').isError())
                return 1;
        }
        std::fprintf(stderr, "round %d (machine load %s)\n", r + 1, machineLoad().c_str());
        first.push_back(measure({self, "--refresh", db.toStdString()}));
        auto engine = std::make_unique<EngineRun>();
        if (!engine->start(work + QStringLiteral("/engine-home-%1").arg(r), tree, bin))
            return 1;
        engineFirst.push_back(engine->first());
        std::fprintf(stderr, "    engine %s\n", qPrintable(engine->lastReport()));
        // The four in an order that turns with each round.
        const auto inTurn = [r](const std::vector<std::function<void()>>& steps) {
            for (size_t i = 0; i < steps.size(); ++i)
                steps[(i + size_t(r)) % steps.size()]();
        };
        inTurn({[&] { unchanged.push_back(measure({self, "--refresh", db.toStdString()})); },
                [&] { pyUnchanged.push_back(python()); }, [&] { mpdUnchanged.push_back(mpd.update()); },
                [&] { engineUnchanged.push_back(engine->refresh()); }});
        std::fprintf(stderr, "    engine %s\n", qPrintable(engine->lastReport()));
        engine.reset();
        touchOnePercent(tree, count, r);
        inTurn({[&] { touched.push_back(measure({self, "--refresh", db.toStdString()})); },
                [&] { pyTouched.push_back(python()); }, [&] { mpdTouched.push_back(mpd.update()); }});
    }

    const auto line = [count](const char* name, const Measure& m, const Measure* peer, const char* against) {
        std::printf("%-27s %7.3f s %9.0f files/s %7.3f s CPU %7.1f MB", name, m.seconds, count / m.seconds,
                    m.cpuSeconds, m.maxRssKb / 1024.0);
        if (peer)
            std::printf("   %.2fx wall, %.2fx CPU of %s", m.seconds / peer->seconds,
                        m.cpuSeconds / peer->cpuSeconds, against);
        std::printf("\n");
    };
    // The fastest peer, by wall time and by CPU time each.
    const auto fastest = [](const Measure& a, const Measure& b) {
        Measure m = a.seconds <= b.seconds ? a : b;
        m.cpuSeconds = std::min(a.cpuSeconds, b.cpuSeconds);
        return m;
    };
    const Measure f = median(find), b = median(bare), fr = median(first), un = median(unchanged),
                  to = median(touched), pun = median(pyUnchanged), pto = median(pyTouched),
                  mun = median(mpdUnchanged), mto = median(mpdTouched), efr = median(engineFirst),
                  eun = median(engineUnchanged);
    const Measure peerUn = fastest(pun, mun), peerTo = fastest(pto, mto);
    line("find -type f", f, nullptr, nullptr);
    line("bare walk + stat + read", b, nullptr, nullptr);
    line("first refresh", fr, &b, "the bare walk (goal CPU <= 2.5x)");
    line("  through the engine", efr, &b, "the bare walk");
    line("  python peer (1 run)", pythonFirst, nullptr, nullptr);
    line("  mpd update (1 run)", mpdFirst, nullptr, nullptr);
    line("", fr, &pythonFirst, "the python peer");
    line("", fr, &mpdFirst, "mpd");
    line("unchanged refresh", un, &peerUn, "the fastest peer (goal <= 1.0x)");
    line("  through the engine", eun, &peerUn, "the fastest peer (goal CPU <= 1.0x)");
    line("", eun, &un, "in-process (goal CPU <= 1.2x)");
    line("  python peer", pun, nullptr, nullptr);
    line("  mpd update", mun, nullptr, nullptr);
    line("", un, &f, "find");
    line("", un, &b, "the bare walk");
    line("refresh after touching 1%", to, &peerTo, "the fastest peer");
    line("  python peer", pto, nullptr, nullptr);
    line("  mpd update", mto, nullptr, nullptr);
    std::printf("machine load at the end: %s\n", machineLoad().c_str());
    return 0;
}
