/*
 * Builds small BIN/CUE disc images for tests. writeCdImage lays the tracks' sectors end to end in
 * one .bin file and records where each track starts in a cue sheet kept as text. Audio tracks get
 * a sine tone from toneSectors, and data tracks get mode-1 headers from dataSectors. The cue file
 * is written only after the bin has been resized and closed, and its path is returned.
 */
#include "utility/cdaudio/tests/CdImage.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cmath>
#include <stdexcept>

namespace tn::test {

namespace {

// Raw sector size in bytes; 2352 / 4 gives 588 stereo 16-bit frames per sector.
constexpr int kSector = 2352;

QByteArray toneSectors(int sectors, double hertz) {
    QByteArray out(qsizetype(sectors) * kSector, Qt::Uninitialized);
    auto* p = reinterpret_cast<uchar*>(out.data());
    // Each frame is 4 bytes, a little-endian 16-bit left sample then a right one; frame index i is
    // also the time step at 44100 Hz.
    const int frames = sectors * (kSector / 4);
    for (int i = 0; i < frames; ++i) {
        const double v = std::sin(2.0 * M_PI * hertz * i / 44100.0);
        qToLittleEndian<qint16>(static_cast<qint16>(9000 * v), p + 4 * i);
        // The right channel is an inverted, smaller copy of the tone plus i & 7, a 0-to-7 ramp
        // that repeats every 8 frames.
        qToLittleEndian<qint16>(static_cast<qint16>(-5000 * v + (i & 7)), p + 4 * i + 2);
    }
    return out;
}

QByteArray dataSectors(int sectors) {
    QByteArray out(qsizetype(sectors) * kSector, '\0');
    for (int s = 0; s < sectors; ++s) {
        char* sec = out.data() + qsizetype(s) * kSector;
        // Sync pattern, then mode 1; the payload stays blank.
        for (int i = 1; i <= 10; ++i)
            sec[i] = '\xff';
        sec[15] = 1;
    }
    return out;
}

// Cue time as minutes:seconds:frames at 75 sectors per second; e.g. sector 4576 gives 01:01:01,
// since 4576 / 4500 = 1, 4576 / 75 = 61 and 61 % 60 = 1, and 4576 % 75 = 1.
QString msf(qint64 sector) {
    return QStringLiteral("%1:%2:%3")
        .arg(sector / (75 * 60), 2, 10, QLatin1Char('0'))
        .arg(sector / 75 % 60, 2, 10, QLatin1Char('0'))
        .arg(sector % 75, 2, 10, QLatin1Char('0'));
}

} // namespace

QString writeCdImage(const QString& dir, const QString& name, const QVector<ImageTrack>& tracks) {
    QDir().mkpath(dir);
    const QString binPath = QDir(dir).filePath(name + QStringLiteral(".bin"));
    const QString cuePath = QDir(dir).filePath(name + QStringLiteral(".cue"));
    QFile bin(binPath);
    if (!bin.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write image");
    QString cue = QStringLiteral("FILE \"%1.bin\" BINARY\n").arg(name);
    // Running sector offset: each track's INDEX 01 is the sum of the sectors before it, so the
    // first track starts at 00:00:00.
    qint64 at = 0;
    for (int i = 0; i < tracks.size(); ++i) {
        const auto& t = tracks[i];
        cue += QStringLiteral("  TRACK %1 %2\n    INDEX 01 %3\n")
                   .arg(i + 1, 2, 10, QLatin1Char('0'))
                   .arg(t.audio ? QStringLiteral("AUDIO") : QStringLiteral("MODE1/2352"))
                   .arg(msf(at));
        if (t.audio && t.hertz == 0) {
            // Seeking only moves the position; the file grows when a later track is written or
            // when the final resize runs.
            bin.seek(bin.pos() + qint64(t.sectors) * kSector);
        } else {
            const QByteArray data = t.audio ? toneSectors(t.sectors, t.hertz) : dataSectors(t.sectors);
            bin.write(data);
        }
        at += t.sectors;
    }
    // Sets the length to the total of all sectors, so a seek-only track at the end still has its
    // full size in the file.
    bin.resize(at * kSector);
    bin.close();
    QFile c(cuePath);
    if (!c.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write cue sheet");
    c.write(cue.toUtf8());
    return cuePath;
}

} // namespace tn::test
