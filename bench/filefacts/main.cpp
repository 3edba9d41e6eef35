// File facts for many files against a bare stat loop, and ripping a CD image track against cd-paranoia, in
// the same run on the same files.
//   bench_filefacts [WORK_DIR] [FILES] [ROUNDS] [facts|rip]
#include "utility/cdaudio/CdRipper.h"
#include "utility/cdaudio/DriveSource.h"
#include "utility/cdaudio/tests/CdImage.h"
#include "utility/fileinfo/FileInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace tn::utility;

namespace {

// Drive source that offers the one cue file as its only drive; watching does nothing because the
// image never changes.
class OneImage : public CdDriveSource {
public:
    explicit OneImage(const QString& cue) : cue_(cue) {}
    QStringList drives() override { return {cue_}; }
    void startWatching() override {}
    void stopWatching() override {}

private:
    QString cue_;
};

// Takes the vector by value and returns the upper middle value for an even count.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Each pass stores its total here; the volatile write keeps the compiler from dropping the loops
// as unused.
volatile long long sink;

void fileFacts(const QString& dir, int count, int rounds) {
    QDir().mkpath(dir);
    QStringList paths;
    std::vector<QByteArray> native;
    // Files go 500 to a folder and are written only when missing, so a reused WORK_DIR keeps them:
    // file 1234 is dir/2/track01234.mp3, holding 1000 + 45658 % 4000 = 2658 bytes of 'm'.
    for (int i = 0; i < count; ++i) {
        const QString p =
            QStringLiteral("%1/%2/track%3.mp3").arg(dir).arg(i / 500).arg(i, 5, 10, QLatin1Char('0'));
        if (!QFile::exists(p)) {
            QDir().mkpath(QFileInfo(p).path());
            QFile f(p);
            f.open(QIODevice::WriteOnly);
            f.write(QByteArray(1000 + (i * 37) % 4000, char('a' + i % 26)));
        }
        paths << p;
        // Native names are encoded here so the stat loop times only the calls.
        native.push_back(QFile::encodeName(p));
    }
    std::vector<double> bare, ours, reading;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        long long total = 0;
        for (const auto& p : native) {
            struct stat st {};
            // Size and time are both summed so both fields read are used.
            if (::stat(p.constData(), &st) == 0)
                total += st.st_size + st.st_mtime;
        }
        sink = total;
        bare.push_back(t.nsecsElapsed() / 1e6);

        t.restart();
        total = 0;
        for (const auto& p : paths) {
            // A new object per file, set up by path alone, as in each pass that uses it.
            ovkFileInfo f;
            f.setPath(p);
            // What the file-properties dialog reads.
            total += f.InfoItem(FI_SIZE).toLongLong() + f.InfoItem(FI_SIZEDESC).toString().size() +
                     f.InfoItem(FI_DATETIME_MODIFIED).toString().size() +
                     f.InfoItem(FI_DATETIME_CREATION).toString().size() +
                     f.InfoItem(FI_DATETIME_LASTACCESSED).toString().size();
        }
        sink = total;
        ours.push_back(t.nsecsElapsed() / 1e6);

        // The reading alone, with the numbers it gives (no texts made).
        t.restart();
        total = 0;
        for (const auto& p : paths) {
            ovkFileInfo f;
            f.setPath(p);
            total += f.InfoItem(FI_SIZE).toLongLong() + f.InfoItem(FI_STOREDSIZE).toLongLong();
        }
        sink = total;
        reading.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("file facts, %d files, %d rounds (median ms): stat loop %.2f, ovkFileInfo with size and time "
                "texts %.2f "
                "(ratio %.2f), reading and sizes only %.2f (ratio %.2f); goal 1.5\n",
                count, rounds, median(bare), median(ours), median(ours) / median(bare), median(reading),
                median(reading) / median(bare));
}

void rip(const QString& dir, int rounds) {
    // 3 minutes of tone: 13500 sectors.
    const QString cue = tn::test::writeCdImage(dir, QStringLiteral("bench"), {{true, 75 * 180, 440.0}});
    // From here the ripper's drive list is the single image.
    setCdDriveSource(std::make_shared<OneImage>(cue));
    std::vector<double> ours, peer;
    for (int r = 0; r < rounds; ++r) {
        const QString wav = dir + QStringLiteral("/ours.wav");
        QElapsedTimer t;
        t.start();
        {
            CdRipper ripper;
            QEventLoop loop;
            bool failed = true;
            // The second argument of TrackComplete is kept as the failure flag, and the signal
            // ends the wait.
            QObject::connect(&ripper, &CdRipper::TrackComplete, &loop, [&](qint32, bool f) {
                failed = f;
                loop.quit();
            });
            if (!ripper.OpenDrive(1) || !ripper.RipTrack(1, wav)) {
                std::printf("rip could not start\n");
                return;
            }
            loop.exec();
            if (failed) {
                std::printf("rip failed\n");
                return;
            }
        }
        ours.push_back(t.nsecsElapsed() / 1e6);

        t.restart();
        QProcess p;
        // cd-paranoia reads the same cue file as its device and writes track 1 to peer.wav,
        // quietly; its time includes starting the process.
        p.start(QStringLiteral("cd-paranoia"), {QStringLiteral("-q"), QStringLiteral("-d"), cue,
                                                QStringLiteral("1"), dir + QStringLiteral("/peer.wav")});
        p.waitForFinished(-1);
        peer.push_back(t.nsecsElapsed() / 1e6);
        if (p.exitCode() != 0) {
            std::printf("cd-paranoia failed\n");
            return;
        }
        QFile a(wav), b(dir + QStringLiteral("/peer.wav"));
        a.open(QIODevice::ReadOnly);
        b.open(QIODevice::ReadOnly);
        // Drops the first 44 bytes of ours and compares the rest with the same number of bytes
        // from the end of cd-paranoia's file, so the two headers need not match: for a
        // 31752044-byte file of ours, the last 31752000 bytes of each are compared.
        if (a.readAll().mid(44) != b.readAll().right(a.size() - 44))
            std::printf("samples differ from cd-paranoia's\n");
    }
    std::printf("rip of a 3-minute track, %d rounds (median ms): CdRipper %.1f, cd-paranoia %.1f, ratio %.2f "
                "(goal <= 1)\n",
                rounds, median(ours), median(peer), median(ours) / median(peer));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    const int count = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
    const QByteArray only = argc > 4 ? QByteArray(argv[4]) : QByteArray();
    // A fourth argument of rip skips the file facts and facts skips the rip; anything else runs
    // both. The rip gets half the rounds, at least one: 7 gives 3.
    if (only != "rip")
        fileFacts(dir + QStringLiteral("/files"), count, rounds);
    if (only != "facts")
        rip(dir + QStringLiteral("/cd"), std::max(1, rounds / 2));
    return 0;
}
