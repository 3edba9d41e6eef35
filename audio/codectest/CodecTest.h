#pragma once
// Test helpers of the encoders and the decoder: PCM fixtures, and ffprobe/ffmpeg as the outside reference.
#include "audio/input/Bytes.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <cmath>
#include <cstdint>
#include <vector>

namespace tn::audio::codectest {

inline bool haveTool(const char* name) {
    return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty();
}

// Interleaved 16-bit samples of a sine tone, the same on every channel.
inline std::vector<int16_t> tone(int rate, int channels, double seconds, double freq = 1000,
                                 double amp = 12000) {
    const auto frames = size_t(std::llround(rate * seconds));
    std::vector<int16_t> pcm(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            pcm[i * size_t(channels) + size_t(c)] =
                int16_t(std::lround(amp * std::sin(2 * M_PI * freq * double(i) / rate)));
    return pcm;
}

// A canonical PCM WAV file.
inline QByteArray wavBytes(int rate, int channels, int bits, const QByteArray& data) {
    using endian::le;
    const int align = channels * bits / 8;
    QByteArray fmt =
        le(1, 2) + le(channels, 2) + le(rate, 4) + le(rate * align, 4) + le(align, 2) + le(bits, 2);
    QByteArray body =
        QByteArray("WAVE") + "fmt " + le(16, 4) + fmt + "data" + le(quint32(data.size()), 4) + data;
    if (data.size() & 1)
        body.append('\0');
    return QByteArray("RIFF") + le(quint32(body.size()), 4) + body;
}

inline QByteArray pcmBytes(const std::vector<int16_t>& pcm) {
    QByteArray d(qsizetype(pcm.size() * 2), '\0');
    for (size_t i = 0; i < pcm.size(); ++i)
        qToLittleEndian<qint16>(pcm[i], d.data() + 2 * i);
    return d;
}

// Writes a tone as a 16-bit PCM WAV file and returns its path.
inline QString writeToneWav(const QString& path, int rate, int channels, double seconds, double freq = 440) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(wavBytes(rate, channels, 16, pcmBytes(tone(rate, channels, seconds, freq))));
    return path;
}

inline QByteArray run(const char* tool, const QStringList& args, bool* ok = nullptr) {
    QProcess p;
    p.start(QStandardPaths::findExecutable(QString::fromLatin1(tool)), args);
    const bool done =
        p.waitForFinished(300000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok)
        *ok = done;
    return p.readAllStandardOutput();
}

// ffprobe's view of the file: {"format": {...}, "stream": first audio stream}.
inline QJsonObject probe(const QString& path) {
    const QByteArray out = run("ffprobe", {QStringLiteral("-v"), QStringLiteral("error"),
                                           QStringLiteral("-show_format"), QStringLiteral("-show_streams"),
                                           QStringLiteral("-of"), QStringLiteral("json"), path});
    const QJsonObject o = QJsonDocument::fromJson(out).object();
    QJsonObject r;
    r[QStringLiteral("format")] = o.value(QStringLiteral("format"));
    for (const auto& s : o.value(QStringLiteral("streams")).toArray())
        if (s.toObject().value(QStringLiteral("codec_type")).toString() == QLatin1String("audio")) {
            r[QStringLiteral("stream")] = s;
            break;
        }
    return r;
}

// ffmpeg's decode of the file as interleaved 16-bit samples with `channels` channels at its own rate.
inline std::vector<int16_t> ffmpegDecode(const QString& path, int channels, bool* ok = nullptr) {
    const QByteArray raw =
        run("ffmpeg",
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-f"),
             QStringLiteral("s16le"), QStringLiteral("-ac"), QString::number(channels), QStringLiteral("-")},
            ok);
    std::vector<int16_t> pcm(size_t(raw.size() / 2));
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = qFromLittleEndian<qint16>(raw.constData() + 2 * i);
    return pcm;
}

// The best signal-to-noise ratio in dB of `test` against `ref` (first channel), over shifts of 0..maxLag
// frames in either direction, on up to 16384 frames from the middle of the signal. The level is fitted first:
// encoders may scale.
inline double bestSnr(const std::vector<int16_t>& ref, const std::vector<int16_t>& test, int channels,
                      int maxLag) {
    const long frames = long(std::min(ref.size(), test.size()) / size_t(channels));
    const long from = maxLag + frames / 10, to = std::min(frames - maxLag - frames / 10, from + 16384);
    double best = -1e9;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double rr = 0, rt = 0;
        for (long i = from; i < to; ++i) {
            const double a = ref[size_t(i * channels)], b = test[size_t((i + lag) * channels)];
            rr += a * a;
            rt += a * b;
        }
        if (rr <= 0)
            continue;
        const double g = rt / rr;
        double noise = 0;
        for (long i = from; i < to; ++i) {
            const double a = ref[size_t(i * channels)], b = test[size_t((i + lag) * channels)];
            noise += (g * a - b) * (g * a - b);
        }
        best = std::max(best, 10 * std::log10(g * g * rr / std::max(noise, 1e-9)));
    }
    return best;
}

} // namespace tn::audio::codectest
