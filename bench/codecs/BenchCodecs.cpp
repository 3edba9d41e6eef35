// Encoding and decoding speed against the lame and ffmpeg commands doing the same work in the same run: CPU
// time (all threads; for a command, the child's user and system time), best of N rounds.
// usage: bench_codecs [WORK_DIR] [ROUNDS]
#include "audio/decoder/DSADecoder.h"
#include "audio/riff/WavHeader.h"
#include "audio/mp3enc/MP3LameEncoder.h"
#include "audio/wmaenc/WMAEncoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtEndian>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tn::audio;

namespace {

// User plus system time. The microsecond fields are added before dividing, so a sum over 1e6 still
// converts correctly; e.g. 1 s 600000 µs + 0 s 500000 µs gives 2.1.
double seconds(const rusage& r) {
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// RUSAGE_SELF covers every thread of this process, including the worker thread an encoder runs on.
double selfCpu() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return seconds(r);
}

// CPU time of a command run to its end; negative when it failed.
double commandCpu(const QStringList& argv) {
    std::vector<QByteArray> bytes;
    for (const QString& a : argv)
        bytes.push_back(QFile::encodeName(a));
    std::vector<char*> args;
    for (QByteArray& b : bytes)
        args.push_back(b.data());
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage r{};
    if (pid < 0 || wait4(pid, &status, 0, &r) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return seconds(r);
}

// Measures the change in this process's CPU time around the work, or returns −1 if the work
// reports failure.
double ours(const std::function<bool()>& work) {
    const double before = selfCpu();
    if (!work())
        return -1;
    return selfCpu() - before;
}

// 60 seconds of stereo "music": a few drifting tones and some noise, different on each side.
void writeSource(const QString& path) {
    // 60 s at 44100 Hz is 2646000 frames. Each frame is 4 bytes: left then right, as little-endian
    // 16-bit.
    const int rate = 44100, frames = rate * 60;
    QByteArray data(frames * 4, Qt::Uninitialized);
    // A fixed seed makes the source identical on every run, so results from separate runs compare
    // the same input.
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 600);
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double base =
            5000 * std::sin(2 * M_PI * (220 + 20 * std::sin(t)) * t) + 3000 * std::sin(2 * M_PI * 660 * t);
        const double l = base + 2000 * std::sin(2 * M_PI * 1250 * t) + noise(rng);
        const double r = base + 2000 * std::sin(2 * M_PI * 3100 * t) + noise(rng);
        // Clamping to ±32767 keeps peaks of the summed tones and noise from wrapping when cast to
        // qint16.
        qToLittleEndian<qint16>(qint16(std::clamp(l, -32767.0, 32767.0)), data.data() + 4 * i);
        qToLittleEndian<qint16>(qint16(std::clamp(r, -32767.0, 32767.0)), data.data() + 4 * i + 2);
    }
    const QByteArray h = pcm16WavHeader(rate, 2, quint32(data.size()));
    QFile f(path);
    // A failed write is only printed. The rows then fail when their work cannot read the source.
    if (!f.open(QIODevice::WriteOnly) || f.write(h + data) != h.size() + data.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString work =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::temp().filePath(QStringLiteral("tn-bench-codecs"));
    // A round count that is missing defaults to 5; zero, negative or non-numeric becomes 1.
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const QString lame = QStandardPaths::findExecutable(QStringLiteral("lame"));
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (lame.isEmpty() || ffmpeg.isEmpty()) {
        std::fprintf(stderr, "lame and ffmpeg are needed\n");
        return 2;
    }
    QDir().mkpath(work);
    const QDir dir(work);
    const QString wav = dir.filePath(QStringLiteral("source.wav"));
    writeSource(wav);
    const auto out = [&](const char* name) { return dir.filePath(QLatin1String(name)); };
    // Shared prefix for every ffmpeg row: one thread, overwrite outputs, no stdin. Each row
    // appends its input after -i.
    const QStringList ff{ffmpeg,
                         QStringLiteral("-nostdin"),
                         QStringLiteral("-v"),
                         QStringLiteral("error"),
                         QStringLiteral("-y"),
                         QStringLiteral("-threads"),
                         QStringLiteral("1"),
                         QStringLiteral("-i")};

    // The same settings on both sides: joint stereo, no bit reservoir (as our encoder's record has it).
    const auto mp3 = [&](bool vbr, const QString& target) {
        ovMP3LameEncoder enc;
        enc.setWaveFile(wav);
        enc.setMp3File(target);
        enc.setEncPreset(QP_CBR_ManualBitRate); // LAME's own algorithm quality, as the command uses
        enc.setOutputChannelMode(cmJStereo);
        // In VBR mode, 32 matches the peer's -b 32 next to -V 2.
        enc.setBitrate(vbr ? 32 : 128);
        enc.setVBRMode(vbr);
        enc.setVBRQuality(2);
        return enc.Encode();
    };
    struct Row {
        const char* name;
        std::function<bool()> work;
        QStringList peer;
        const char* peerName;
        double goal;
    };
    const QString ourMp3 = out("ours-cbr.mp3"), ourWma = out("ours.wma");
    // The decode rows read files made by the peers, so both sides decode the same bytes.
    const QString peerMp3 = out("peer-cbr.mp3"), peerWma = out("peer.wma");
    // goal is the highest ours/peer CPU ratio counted as met; the rows built on ffmpeg ask for
    // ours to be at most 0.9 of its time.
    const std::vector<Row> rows = {
        {"mp3 cbr 128",
         [&] { return mp3(false, ourMp3); },
         {lame, QStringLiteral("--quiet"), QStringLiteral("--noreplaygain"), QStringLiteral("--nores"),
          QStringLiteral("-m"), QStringLiteral("j"), QStringLiteral("-b"), QStringLiteral("128"), wav,
          peerMp3},
         "lame",
         1.0},
        {"mp3 vbr q2",
         [&] { return mp3(true, out("ours-vbr.mp3")); },
         {lame, QStringLiteral("--quiet"), QStringLiteral("--noreplaygain"), QStringLiteral("--nores"),
          QStringLiteral("-m"), QStringLiteral("j"), QStringLiteral("-V"), QStringLiteral("2"),
          QStringLiteral("-b"), QStringLiteral("32"), wav, out("peer-vbr.mp3")},
         "lame",
         1.0},
        {"wma 128",
         [&] {
             ovWMAEncoder enc;
             enc.setSourceFile(wav);
             enc.setTargetFile(ourWma);
             enc.setEncPreset(EP_CBR_128);
             return enc.Encode();
         },
         ff + QStringList{wav, QStringLiteral("-c:a"), QStringLiteral("wmav2"), QStringLiteral("-b:a"),
                          QStringLiteral("128k"), peerWma},
         "ffmpeg", 0.9},
        {"decode mp3",
         [&] {
             ovDSADecoder d;
             return d.MP3Decode(peerMp3, out("ours-mp3.wav"));
         },
         ff + QStringList{peerMp3, QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"),
                          QStringLiteral("pcm_s16le"), out("peer-mp3.wav")},
         "ffmpeg", 0.9},
        {"decode wma",
         [&] {
             ovDSADecoder d;
             return d.WMADecode(peerWma, out("ours-wma.wav"));
         },
         ff + QStringList{peerWma, QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"),
                          QStringLiteral("pcm_s16le"), out("peer-wma.wav")},
         "ffmpeg", 0.9},
    };
    int failures = 0;
    for (const Row& row : rows) {
        // The two sides take turns, so both meet the same load on a shared machine.
        double peer = 1e30, mine = 1e30;
        // Rounds stop early once either side returns −1, since a failed command or encode makes
        // the timings meaningless.
        for (int i = 0; i < rounds && peer > 0 && mine > 0; ++i) {
            const double p = commandCpu(row.peer);
            const double m = ours(row.work);
            // Best of the rounds: the minimum CPU time, but −1 once any round fails.
            peer = p < 0 ? -1 : std::min(peer, p);
            mine = m < 0 ? -1 : std::min(mine, m);
        }
        // A peer time of 0 also counts as failure, because it would divide by zero in the ratio.
        if (peer <= 0 || mine < 0) {
            std::printf("%-12s failed (ours %.3f, %s %.3f)\n", row.name, mine, row.peerName, peer);
            ++failures;
            continue;
        }
        // Example: ours 0.45 s against ffmpeg 0.50 s gives a ratio of 0.9, which meets a goal of
        // 0.9.
        const double ratio = mine / peer;
        std::printf("%-12s ours_cpu=%.3fs %s_cpu=%.3fs ratio=%.3f goal<=%.1f %s\n", row.name, mine,
                    row.peerName, peer, ratio, row.goal, ratio <= row.goal ? "met" : "missed");
    }
    // Only failed rows set the exit code; a missed goal is printed but still exits 0.
    return failures ? 1 : 0;
}
