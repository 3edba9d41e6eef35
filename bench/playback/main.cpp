// Playback benchmark: CPU time to decode and play 60 s of MP3 to the null output against `ffmpeg -f null` on
// the same file in the same run; memory while playing; status exchanges per second while the micro player
// polls its display.
//   bench_playback [WORK_DIR [ROUNDS [POLL_SECONDS]]]
#include "microplayer/MpMod.h"
#include "microplayer/uPlayer.h"
#include "platform/playback/Interpreter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdio>

using namespace tn;

namespace {

// Adds user and system time for who. For example, 1 s 300000 µs of user time plus 100000 µs of
// system time gives 1.4. RUSAGE_CHILDREN counts only children that have ended and been waited for,
// so it is read after ffmpeg finishes.
double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Reads a line such as "VmRSS:  123456 kB" and returns 123456. It returns 0 if the file cannot be
// opened or has no such line.
long rssKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

// Waits with no timeout. It succeeds only on a normal exit with code 0; a program that fails to
// start also gives false. stderr is collected either way.
bool run(const QString& program, const QStringList& args, QByteArray* err = nullptr) {
    QProcess p;
    p.start(program, args);
    const bool ok = p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (err)
        *err = p.readAllStandardError();
    return ok;
}

// user + system seconds from ffmpeg's "bench: utime=0.046s stime=0.010s rtime=..." line; -1 without one.
double ffmpegBench(const QByteArray& err) {
    // For the example line, mid(u + 6) begins "0.046s", and splitting on 's' leaves "0.046".
    // Adding 0.010 gives 0.056.
    for (const QByteArray& line : err.split('\n')) {
        const int u = line.indexOf("utime="), st = line.indexOf("stime=");
        if (line.startsWith("bench:") && u >= 0 && st >= 0)
            return line.mid(u + 6).split('s').first().toDouble() + line.mid(st + 6).split('s').first().toDouble();
    }
    return -1;
}

QString makeMp3(const QString& dir) {
    const int rate = 44100, seconds = 60;
    // Holds 60 s of 16-bit stereo at 44100 Hz, 4 bytes per frame: 10584000 bytes.
    QByteArray pcm(rate * seconds * 4, '\0');
    auto* p = reinterpret_cast<uchar*>(pcm.data());
    for (int i = 0; i < rate * seconds; ++i) {
        const double t = double(i) / rate;
        // A sine at amplitude 9000 whose frequency swings between 180 and 260 Hz. The right
        // channel below is its negation.
        const auto v = qint16(9000 * std::sin(2 * M_PI * (220 + 40 * std::sin(t)) * t));
        qToLittleEndian<qint16>(v, p + 4 * i);
        qToLittleEndian<qint16>(qint16(-v), p + 4 * i + 2);
    }
    QByteArray h("RIFF");
    // Appends the n low bytes of v, least significant byte first.
    auto le = [&h](quint32 v, int n) {
        for (int i = 0; i < n; ++i)
            h += char((v >> (8 * i)) & 255);
    };
    // The RIFF size counts the 36 header bytes after it plus the data.
    le(36 + pcm.size(), 4);
    h += "WAVEfmt ";
    // The fmt chunk is 16 bytes: PCM format 1, 2 channels, the sample rate, 176400 bytes per
    // second, a 4-byte frame and 16 bits per sample.
    le(16, 4), le(1, 2), le(2, 2), le(rate, 4), le(rate * 4, 4), le(4, 2), le(16, 2);
    h += "data";
    le(pcm.size(), 4);
    const QString wav = dir + QStringLiteral("/bench.wav"), mp3 = dir + QStringLiteral("/bench.mp3");
    QFile f(wav);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(h + pcm);
    f.close();
    // Encodes at 192 kbps. An empty string signals any failure to the caller.
    if (!run(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("192"), wav, mp3}))
        return {};
    return mp3;
}

QString ask(playback::Interpreter& mci, const QString& command) {
    QString reply;
    mci.sendString(command, &reply);
    return reply;
}

// Plays the whole file to the null output on a clock of the given speed; returns the milliseconds played.
int playThrough(const QString& mp3, double speed, const std::function<void()>& whilePlaying = {}) {
    // Each run builds a new interpreter whose output factory makes a null output on a clock of the
    // given speed.
    playback::Interpreter mci([speed] { return playback::makeNullOutput(playback::Clock(speed)); });
    mci.sendString(QStringLiteral("open \"%1\" alias b wait").arg(mp3), nullptr);
    mci.sendString(QStringLiteral("play b"), nullptr);
    // Polls until the mode is no longer "playing", calling whilePlaying once per poll. At speed 20
    // it waits 100 ms between polls, so a 3 s play yields about 30 memory samples.
    while (ask(mci, QStringLiteral("status b mode")) == QLatin1String("playing")) {
        if (whilePlaying)
            whilePlaying();
        QThread::msleep(speed > 1000 ? 2 : 100);
    }
    // Reads the position once playback has stopped, so it reports how much of the file was played.
    const int played = ask(mci, QStringLiteral("status b position")).toInt();
    mci.sendString(QStringLiteral("close b"), nullptr);
    return played;
}

// Counts the commands the micro player sends; a status exchange begins with the millisecond time format.
struct CountingLayer : playback::CommandLayer {
    // Every command is passed on to this interpreter, so the micro player sees normal replies.
    playback::Interpreter inner;
    int commands = 0, exchanges = 0;
    QElapsedTimer clock;
    std::vector<double> at; // when each exchange began, ms
    int sendString(const QString& c, QString* reply) override {
        ++commands;
        if (c == QLatin1String("set mplayer time format milliseconds wait")) {
            ++exchanges;
            // Times come from clock, which main must start before the player runs.
            at.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
        return inner.sendString(c, reply);
    }
    QString errorString(int code) override { return inner.errorString(code); }
    bool setVolume(uint32_t v) override { return inner.setVolume(v); }
    bool getVolume(uint32_t* v) override { return inner.getVolume(v); }
};

} // namespace

int main(int argc, char** argv) {
    // Lets the QApplication start without a display, unless a platform is already set.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir tmp;
    // A directory given on the command line is kept after the run; the default temporary one is
    // removed.
    const QString work = argc > 1 ? QString::fromLocal8Bit(argv[1]) : tmp.path();
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    const int pollSeconds = argc > 3 ? std::max(1, atoi(argv[3])) : 5;
    QDir().mkpath(work);
    const QString mp3 = makeMp3(work);
    if (mp3.isEmpty()) {
        std::fprintf(stderr, "cannot make the MP3 (lame missing?)\n");
        return 1;
    }

    // Each figure keeps the lowest CPU time over the rounds. 1e9 only marks "not yet set".
    double ours = 1e9, peer = 1e9, peerLoop = 1e9;
    int played = 0;
    for (int r = 0; r < rounds; ++r) {
        // RUSAGE_SELF covers every thread of this process, including its start-up and polling
        // work.
        const double a = cpuSeconds(RUSAGE_SELF);
        played = playThrough(mp3, 1e7);
        ours = std::min(ours, cpuSeconds(RUSAGE_SELF) - a);
        const double b = cpuSeconds(RUSAGE_CHILDREN);
        QByteArray err;
        if (!run(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-benchmark"),
                                            QStringLiteral("-i"), mp3, QStringLiteral("-f"), QStringLiteral("null"),
                                            QStringLiteral("-")},
                 &err)) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
        peer = std::min(peer, cpuSeconds(RUSAGE_CHILDREN) - b);
        // ffmpeg's own figure is kept only when its bench line was found and is positive.
        if (const double loop = ffmpegBench(err); loop > 0)
            peerLoop = std::min(peerLoop, loop);
    }
    std::printf("decode and play 60 s of MP3 (%d ms played): %.3f s CPU; ffmpeg -f null: %.3f s CPU for the whole "
                "process, ratio %.2f (goal <= 1.2); %.3f s by ffmpeg's own -benchmark (without its start-up), "
                "ratio %.2f\n",
                played, ours, peer, ours / peer, peerLoop, ours / peerLoop);

    // Memory over one play at 20 times real speed (3 s of wall time).
    std::vector<long> rss;
    playThrough(mp3, 20, [&rss] { rss.push_back(rssKb()); });
    if (!rss.empty()) {
        const auto [lo, hi] = std::minmax_element(rss.begin(), rss.end());
        std::printf("memory while playing: %zu samples, RSS first %ld KB, last %ld KB, min %ld KB, max %ld KB\n",
                    rss.size(), rss.front(), rss.back(), *lo, *hi);
    }

    // The micro player polling its display at real speed.
    CountingLayer layer;
    layer.clock.start();
    microplayer::SetCommandLayer(&layer);
    {
        microplayer::uPlayer player;
        player.LoadMedia(mp3);
        const int before = layer.commands, exchangesBefore = layer.exchanges;
        QElapsedTimer t;
        t.start();
        // Runs the event loop for pollSeconds so the player's timers can poll, then quits it.
        QTimer::singleShot(pollSeconds * 1000, &app, &QApplication::quit);
        app.exec();
        const double s = t.elapsed() / 1000.0;
        // The shortest time between two exchanges. The player reads a millisecond clock, so a second by its
        // clock may be up to a millisecond less on this finer one.
        double gap = 1e9;
        // With fewer than two exchanges, gap stays at 1e9.
        for (size_t i = 1; i < layer.at.size(); ++i)
            gap = std::min(gap, layer.at[i] - layer.at[i - 1]);
        // The rates count only exchanges and commands made after LoadMedia, divided by the
        // measured seconds.
        std::printf("micro player polling every 250 ms for %.1f s: %.2f status exchanges/s, shortest time between "
                    "two %.1f ms (goal: one a second at most, >= 999 ms), %.1f commands/s\n",
                    s, (layer.exchanges - exchangesBefore) / s, gap, (layer.commands - before) / s);
    }
    microplayer::SetCommandLayer(nullptr);
    return 0;
}
