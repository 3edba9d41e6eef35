// The library refresh against a bare walk of the same tree (stat every file, read the bytes the readers read)
// and against `find -type f`, in one run. Each measured step runs in a child process of its own, so its peak
// memory is its own.
//
//   bench_refresh [COUNT [WORK_DIR [ROUNDS]]]      COUNT files (default 20000) in COUNT / 10 folders
#include "medialib/library/LibraryConnection.h"
#include "medialib/refresh/RefreshRun.h"
#include "platform/db/Database.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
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

    std::printf("%d files in %d folders under %s, median of %d rounds\n", count, count / filesPerFolder,
                qPrintable(tree), rounds);
    // Warm the page cache, so every step reads from memory.
    measure({"find", treeArg, "-type", "f"}, true);
    measure({self, "--bare", treeArg});

    std::vector<Measure> find, bare, first, unchanged, touched;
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
        std::fprintf(stderr, "round %d\n", r + 1);
        first.push_back(measure({self, "--refresh", db.toStdString()}));
        unchanged.push_back(measure({self, "--refresh", db.toStdString()}));
        touchOnePercent(tree, count, r);
        touched.push_back(measure({self, "--refresh", db.toStdString()}));
    }

    const auto line = [count](const char* name, const Measure& m, const Measure* peer, const char* against) {
        std::printf("%-27s %7.3f s %9.0f files/s %7.3f s CPU %7.1f MB", name, m.seconds, count / m.seconds,
                    m.cpuSeconds, m.maxRssKb / 1024.0);
        if (peer)
            std::printf("   %.2fx wall, %.2fx CPU of %s", m.seconds / peer->seconds,
                        m.cpuSeconds / peer->cpuSeconds, against);
        std::printf("\n");
    };
    const Measure f = median(find), b = median(bare), fr = median(first), un = median(unchanged),
                  to = median(touched);
    line("find -type f", f, nullptr, nullptr);
    line("bare walk + stat + read", b, nullptr, nullptr);
    line("first refresh", fr, &b, "the bare walk (goal <= 1.5x)");
    line("unchanged refresh", un, &f, "find (goal <= 1.5x)");
    line("", un, &b, "the bare walk");
    line("refresh after touching 1%", to, &f, "find");
    return 0;
}
