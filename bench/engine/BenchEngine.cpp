// The engine's change check over many watched folders, against a Python peer that reads the same table and
// looks at the same folders; and the latency of one broadcast to eleven identified clients, against the same
// frame written with plain send() calls to eleven sockets.
//
//   bench_engine [FOLDERS [WORK_DIR [ROUNDS]]]      FOLDERS watched folders (default 10000)
#include "indexer/protocol/ControlServer.h"
#include "medialib/library/FolderIndex.h"
#include "medialib/library/LibraryConnection.h"
#include "medialib/refresh/FolderDates.h"
#include "platform/db/Database.h"
#include "shared/programhelpers/ProgramHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tn;
using Clock = std::chrono::steady_clock;

namespace {

// Turns a steady-clock span into fractional milliseconds, the unit every printed engine figure
// uses.
double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes the vector by value so sorting leaves the caller's copy alone; an even count gives the
// upper of the two middle values (four values give index 2), and an empty vector gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Picks index floor(size × p), clamped to the last element: 1000 values at 0.99 give index 990,
// while 50 values give 49, the largest.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(double(v.size()) * p))];
}

// Python peer run with the library path and a round count. Each round reads every MMFINDEX row,
// stats its path, skips paths that fail, and compares the modification time printed as local date
// text with the stored FDATE as strings, which orders correctly because the format is fixed-width.
// Then every MMFOLDERS path, trailing slashes stripped, must be among the indexed paths. It
// asserts no change and prints the median round in milliseconds.
const char* const kPeer = R"PY(
import os, sqlite3, sys, time
db = sqlite3.connect(sys.argv[1])
rounds = int(sys.argv[2])
times = []
for _ in range(rounds):
    t = time.perf_counter()
    changed = False
    rows = db.execute("SELECT FPATH, FDATE FROM MMFINDEX").fetchall()
    for path, stored in rows:
        try:
            m = os.stat(path).st_mtime
        except OSError:
            continue
        if time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(m)) > stored:
            changed = True
            break
    known = {p for p, _ in rows}
    for (path,) in db.execute("SELECT PATH FROM MMFOLDERS"):
        if path.rstrip("/") not in known:
            changed = True
            break
    times.append((time.perf_counter() - t) * 1000)
    assert not changed
times.sort()
print(times[len(times) // 2])
)PY";

// Lays the folders out two levels deep, a hundred per parent: folder 1234 becomes folders/12/34.
// Each watched path keeps a trailing slash.
void changeCheck(int folders, const QString& work, int rounds) {
    const QString music = work + QStringLiteral("/folders");
    QDir().mkpath(music);
    QStringList watched;
    for (int i = 0; i < folders; ++i) {
        const QString f = music + QStringLiteral("/%1/%2").arg(i / 100).arg(i % 100);
        QDir().mkpath(f);
        watched << f + u'/';
    }
    const QString library = medialib::libraryDatabasePath();
    QDir().mkpath(QFileInfo(library).absolutePath());
    // The library starts each run as a fresh copy of the installed data file; owner read and write
    // are set so the run can write to the copy.
    QFile::remove(library);
    QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/tunaro/data.blk"), library);
    QFile(library).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    {
        // This first connection fills the tables and goes out of scope before the timed connection
        // opens.
        auto db = db::Database::open(library);
        if (!db) {
            std::fprintf(stderr, "no library: %s\n", qPrintable(db.error().text()));
            std::exit(1);
        }
        db->run(QString::fromLatin1(medialib::folderIndexCreateStatement));
        // All folder rows go in one transaction, one commit instead of one per row.
        auto tx = db->begin();
        for (const QString& f : std::as_const(watched))
            db->run(QStringLiteral("INSERT INTO MMFOLDERS (PATH) VALUES (?)"), f);
        tx->commit();
        // Only the watched folders themselves: each has no folder below it.
        medialib::storeFolderDates(*db, medialib::collectFolderDates(watched));
    }
    auto db = db::Database::open(library);
    std::vector<double> ours;
    for (int r = 0; r < rounds; ++r) {
        const auto t = Clock::now();
        const bool changed = medialib::foldersChanged(*db);
        ours.push_back(ms(Clock::now() - t));
        // The folders were dated just above and nothing touches them, so a reported change means
        // the check or the setup is wrong, and the run stops.
        if (changed) {
            std::fprintf(stderr, "a change was found where there is none\n");
            std::exit(1);
        }
    }
    QProcess peer;
    peer.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"), QString::fromLatin1(kPeer), library, QString::number(rounds)});
    peer.waitForFinished(600000);
    const QByteArray peerOut = peer.readAllStandardOutput().trimmed();
    std::printf("change check over %d watched folders (no change, every folder looked at), median of %d:\n", folders,
                rounds);
    std::printf("  engine          %9.2f ms\n", median(ours));
    std::printf("  python3 peer    %9.2f ms\n", peerOut.toDouble());
}

// Eleven clients on threads of their own, each noting when a whole frame has arrived.
struct Receivers {
    // One socket per client; thread i reads only fds[i], and every socket is connected before any
    // thread starts, so the vector never grows under a reader.
    std::vector<int> fds;
    std::vector<std::thread> threads;
    // Counts whole frames over all clients; the caller resets it before each round and waits for
    // it to reach kMaxClients.
    std::atomic<int> arrived = 0;
    std::atomic<bool> stop = false;
    // Arrival time of each client's latest timed frame.
    std::vector<Clock::time_point> at;

    // TCP_NODELAY keeps the kernel from holding back small frames. With skipAnswer, the first
    // frame each client gets, the server's answer to the hello, is counted but not timed.
    void start(quint16 port, const QByteArray& hello, bool skipAnswer) {
        at.resize(indexer::kMaxClients);
        for (int i = 0; i < indexer::kMaxClients; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                std::perror("connect");
                std::exit(1);
            }
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (!hello.isEmpty())
                ::send(fd, hello.constData(), size_t(hello.size()), MSG_NOSIGNAL);
            fds.push_back(fd);
        }
        for (int i = 0; i < indexer::kMaxClients; ++i) {
            threads.emplace_back([this, i, skipAnswer] {
                char buf[indexer::kFrameSize];
                bool skip = skipAnswer;
                while (!stop) {
                    size_t got = 0;
                    // Reads until exactly kFrameSize bytes are in, so one arrival is one whole
                    // frame even when TCP splits it; an error or a closed connection ends the
                    // thread.
                    while (got < sizeof buf) {
                        const ssize_t n = ::recv(fds[size_t(i)], buf + got, sizeof buf - got, 0);
                        if (n <= 0)
                            return;
                        got += size_t(n);
                    }
                    if (skip) {
                        skip = false;
                        arrived.fetch_add(1);
                        continue;
                    }
                    at[size_t(i)] = Clock::now();
                    arrived.fetch_add(1);
                }
            });
        }
    }
    // Setting stop does not wake a thread blocked in recv. Shutdown makes recv return so the
    // threads end, and the descriptors are closed only after join, so no thread reads a closed
    // one.
    void end() {
        stop = true;
        for (int fd : fds)
            ::shutdown(fd, SHUT_RDWR);
        for (std::thread& t : threads)
            t.join();
        for (int fd : fds)
            ::close(fd);
    }
    // Time from the send to the last client's arrival; valid only once every slot is filled, which
    // the callers ensure by first waiting for arrived to reach kMaxClients.
    double lastArrivalMs(Clock::time_point sent) const {
        return ms(*std::max_element(at.begin(), at.end()) - sent);
    }
};

// Handler with fixed answers and no-op commands, so the server has no work but relaying frames.
class Idle : public indexer::ControlHandler {
public:
    QString versionText() const override { return QStringLiteral("0"); }
    int currentState() const override { return 0; }
    int currentProgress() const override { return 0; }
    bool active() const override { return false; }
    void startIndex(bool) override {}
    void cancelRun() override {}
    void terminate() override {}
    void setScanInterval(qint32) override {}
};

void broadcast(int rounds) {
    // Port 0 is written to the settings; the port actually in use is then read back from
    // server.port().
    shared::WriteAppSetting(QString::fromLatin1(indexer::kPortSetting), QStringLiteral("0"), true);
    Idle idle;
    indexer::ControlServer server(idle);
    server.open();
    Receivers ours;
    ours.start(server.port(), indexer::makeFrame(indexer::requestWord()), true);
    // The server runs on this thread, so events must be processed for it to answer; this wait
    // takes each client's answer to its request frame out of the timed rounds.
    while (ours.arrived < indexer::kMaxClients) // the answer words
        QCoreApplication::processEvents();
    std::vector<double> oursMs;
    for (int r = 0; r < rounds; ++r) {
        ours.arrived = 0;
        const auto t = Clock::now();
        // Progress values cycle from 0 to 100; each round ends when every client has the frame.
        server.send(QStringLiteral(">[progress]=%1").arg(r % 101));
        while (ours.arrived < indexer::kMaxClients)
            QCoreApplication::processEvents();
        oursMs.push_back(ours.lastArrivalMs(t));
    }
    ours.end();

    // The peer: a listening socket, eleven accepted connections, the frame written with send() to each.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at 0 so the kernel picks one, which getsockname then reads back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 16);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    Receivers plain;
    plain.start(ntohs(a.sin_port), {}, false);
    std::vector<int> accepted;
    // start() connects all the clients before any accept, so they wait in the listen backlog of 16
    // until they are accepted here.
    for (int i = 0; i < indexer::kMaxClients; ++i)
        accepted.push_back(::accept(listener, nullptr, nullptr));
    std::vector<double> plainMs;
    for (int r = 0; r < rounds; ++r) {
        plain.arrived = 0;
        // The frame is built before the clock starts, so only the sends and the arrivals are
        // timed; nothing here needs Qt events, so the wait just yields.
        const QByteArray frame = indexer::makeFrame(QStringLiteral(">[progress]=%1").arg(r % 101));
        const auto t = Clock::now();
        for (int fd : accepted)
            ::send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL);
        while (plain.arrived < indexer::kMaxClients)
            std::this_thread::yield();
        plainMs.push_back(plain.lastArrivalMs(t));
    }
    plain.end();
    for (int fd : accepted)
        ::close(fd);
    ::close(listener);
    std::printf("one broadcast frame until all %d clients have it, %d rounds:\n", indexer::kMaxClients, rounds);
    std::printf("  engine link     median %7.3f ms   p99 %7.3f ms\n", median(oursMs), percentile(oursMs, 0.99));
    std::printf("  plain send()    median %7.3f ms   p99 %7.3f ms\n", median(plainMs), percentile(plainMs, 0.99));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Defaults are 10000 folders, a temporary work folder and 20 rounds; the broadcast runs 50
    // times as many rounds, 1000 by default.
    const int folders = args.size() > 1 ? args[1].toInt() : 10000;
    QTemporaryDir temp;
    const QString work = args.size() > 2 ? args[2] : temp.path();
    const int rounds = args.size() > 3 ? args[3].toInt() : 20;
    QDir().mkpath(work);
    // TUNARO_HOME is pointed into the work folder before either measurement runs.
    qputenv("TUNARO_HOME", QFile::encodeName(work + QStringLiteral("/home")));
    changeCheck(folders, work, rounds);
    broadcast(rounds * 50);
    return 0;
}
