// The converter against the ffmpeg and lame commands doing the same work in the same run: ten 60 s files
// MP3 to WMA and WMA to MP3, wall time, best of N rounds. The commands run one file after the other, as a
// user would type them, and also as many at once as there are cores.
// usage: bench_convert [WORK_DIR] [ROUNDS]
#include "desktop/convert/ConversionRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>

using namespace tn::desktop;

namespace {

constexpr int kFiles = 10;

// Blocks with no time limit. Returns true only if the program started, exited normally and
// returned code 0; a program that cannot be started makes waitForFinished return false.
bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Runs the command lists, at most `parallel` at once; each list is a chain run in order.
bool runCommands(const QVector<QVector<QStringList>>& chains, int parallel) {
    // Threads are created and started in the loop below and deleted only after each has been
    // waited for.
    QVector<QThread*> threads;
    // Shared index of the next unclaimed chain. Each thread takes one by post-increment, so every
    // chain runs on exactly one thread; with 10 chains and parallel 1 they run in list order.
    std::atomic<int> next{0};
    // A failed command clears this flag but does not stop the rest of its chain or the other
    // threads.
    std::atomic<bool> ok{true};
    for (int t = 0; t < parallel; ++t) {
        // Captures chains, next and ok by reference; they outlive the thread because each thread
        // is waited for below before the function returns.
        threads << QThread::create([&] {
            for (int i = next++; i < chains.size(); i = next++)
                for (const QStringList& c : chains[i])
                    if (!run(c[0], c.mid(1)))
                        ok = false;
        });
        threads.last()->start();
    }
    for (QThread* t : threads) {
        t->wait();
        delete t;
    }
    return ok;
}

// Both encoders are set to 128 kbit/s, matching the -b 128 and -b:a 128k of the commands. Returns
// true only when the finished signal reports zero failures.
bool ours(const QVector<ConversionRun::Row>& rows, const QString& output) {
    ConversionOptions o;
    o.outputType = output;
    o.addToLibrary = false;
    AppSettings settings;
    settings.EncoderSettings[OF_MP3].Bitrate = 128;
    settings.EncoderSettings[OF_WMA].Bitrate = 128;
    o.encoding = EncoderSetupFor(settings, output == QLatin1String("WMA") ? OF_WMA : OF_MP3);
    // -1 means not finished yet. If start() emits finished before returning, failures is already
    // set and the event loop is skipped.
    int failures = -1;
    // Every failure is answered with Abort.
    ConversionRun conversion(rows, o, {}, [](int, const ConversionFailure&) { return FailureAnswer::Abort; });
    QEventLoop loop;
    QObject::connect(&conversion, &ConversionRun::finished, &loop, [&] {
        failures = conversion.failures();
        loop.quit();
    });
    conversion.start();
    if (failures < 0)
        loop.exec();
    return failures == 0;
}

// Removes the directory with its contents and recreates it empty, so each round starts from an
// empty output directory.
void clear(const QString& dir) {
    QDir d(dir);
    d.removeRecursively();
    QDir().mkpath(dir);
}

// prepare runs outside the timed span. Returns the smallest wall time in seconds: times of 3.1 and
// 2.9 give 2.9. Any failed work ends the program with exit code 1.
double best(int rounds, const std::function<void()>& prepare, const std::function<bool()>& work) {
    double fastest = std::numeric_limits<double>::infinity();
    for (int r = 0; r < rounds; ++r) {
        prepare();
        QElapsedTimer t;
        t.start();
        if (!work()) {
            std::fprintf(stderr, "a conversion failed\n");
            std::exit(1);
        }
        fastest = std::min(fastest, t.nsecsElapsed() / 1e9);
    }
    return fastest;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    // With no argument, sources go in the temporary directory and are removed at exit. A given
    // directory keeps them for later runs.
    const QString work = argc > 1 ? QString::fromLocal8Bit(argv[1]) : tmp.path();
    // A non-number or zero gives atoi 0, raised to one round.
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 2;
    const int cores = std::max(1, QThread::idealThreadCount());
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const QString lame = QStandardPaths::findExecutable(QStringLiteral("lame"));
    if (ffmpeg.isEmpty() || lame.isEmpty()) {
        std::fprintf(stderr, "needs the ffmpeg and lame commands\n");
        return 2;
    }
    // Sources: ten different 60 s stereo tones as MP3 (lame) and WMA (ffmpeg).
    const QString src = work + QStringLiteral("/sources");
    QDir().mkpath(src);
    QStringList mp3s, wmas;
    for (int i = 0; i < kFiles; ++i) {
        const QString wav = src + QStringLiteral("/t%1.wav").arg(i);
        const QString mp3 = src + QStringLiteral("/t%1.mp3").arg(i), wma = src + QStringLiteral("/t%1.wma").arg(i);
        // Sources are built only when either file of the pair is missing. The WAV is made fresh,
        // and both encodes come from it.
        if (!QFile::exists(mp3) || !QFile::exists(wma)) {
            // Tone frequency is 220 + 40·i Hz: 220 Hz for file 0, 580 Hz for file 9.
            run(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i",
                         QStringLiteral("sine=frequency=%1:duration=60").arg(220 + 40 * i), "-ac", "2", "-ar",
                         "44100", wav});
            run(lame, {"--silent", "-b", "128", wav, mp3});
            run(ffmpeg, {"-v", "error", "-y", "-i", wav, "-c:a", "wmav2", "-b:a", "128k", wma});
            QFile::remove(wav);
        }
        mp3s << mp3;
        wmas << wma;
    }
    const QString out = work + QStringLiteral("/out");
    // Runs before every timed round of both sides, because they write the same target names under
    // out.
    const auto prepare = [&] { clear(out); };

    QVector<ConversionRun::Row> toWma, toMp3;
    QVector<QVector<QStringList>> peerToWma, peerToMp3;
    for (int i = 0; i < kFiles; ++i) {
        const QString wma = out + QStringLiteral("/t%1.wma").arg(i), mp3 = out + QStringLiteral("/t%1.mp3").arg(i);
        const QString wav = out + QStringLiteral("/t%1.wav").arg(i);
        toWma.append({mp3s[i], wma});
        toMp3.append({wmas[i], mp3});
        // Explicit -ar 44100 and -ac 2 keep the rate and channels of the 44.1 kHz stereo sources.
        peerToWma.append({{ffmpeg, "-v", "error", "-y", "-i", mp3s[i], "-c:a", "wmav2", "-b:a", "128k", "-ar", "44100",
                           "-ac", "2", wma}});
        // The decode to a WAV file first, as the converter does.
        peerToMp3.append({{ffmpeg, "-v", "error", "-y", "-i", wmas[i], "-c:a", "pcm_s16le", wav},
                          {lame, "--silent", "-b", "128", wav, mp3},
                          {QStringLiteral("/bin/rm"), "-f", wav}});
    }

    std::printf("ten 60 s files, %d cores, best of %d rounds, wall seconds\n", cores, rounds);
    // The ratio columns are converter time divided by command time: 2 s against 8 s prints 0.25.
    std::printf("%-12s %10s %14s %16s %10s %10s\n", "work", "converter", "commands 1x1",
                qPrintable(QStringLiteral("commands %1 at once").arg(cores)), "ratio 1x1", "ratio par");
    const struct {
        const char* name;
        QVector<ConversionRun::Row>* rows;
        QString output;
        QVector<QVector<QStringList>>* peer;
    } works[] = {{"MP3 to WMA", &toWma, QStringLiteral("WMA"), &peerToWma},
                 {"WMA to MP3", &toMp3, QStringLiteral("MP3"), &peerToMp3}};
    for (const auto& w : works) {
        // Timed first, so the duration check below reads the converter's last-round outputs before
        // the command rounds clear the output directory.
        const double a = best(rounds, prepare, [&] { return ours(*w.rows, w.output); });
        // The converter's results are whole: every file there, as long as its source.
        for (const ConversionRun::Row& r : *w.rows) {
            QProcess probe;
            // ffprobe prints the duration as a bare number of seconds.
            probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=duration", "-of",
                                                    "default=nw=1:nk=1", r.target});
            probe.waitForFinished(-1);
            const double length = probe.readAllStandardOutput().trimmed().toDouble();
            // Allows half a second either way around the 60 s sources.
            if (length < 59.5 || length > 60.5) {
                std::fprintf(stderr, "%s lasts %.2f s\n", qPrintable(r.target), length);
                return 1;
            }
        }
        const double b = best(rounds, prepare, [&] { return runCommands(*w.peer, 1); });
        // With 10 chains and 4 cores, four chains run at once.
        const double c = best(rounds, prepare, [&] { return runCommands(*w.peer, cores); });
        std::printf("%-12s %10.2f %14.2f %16.2f %10.2f %10.2f\n", w.name, a, b, c, a / b, a / c);
    }
    return 0;
}
