/*
 * Builds the 44-byte header of a 16-bit PCM WAV file: a RIFF/WAVE form with a 16-byte fmt chunk,
 * followed by the header of a data chunk of dataBytes bytes.
 */
#include "audio/riff/WavHeader.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace tn::audio {

QByteArray pcm16WavHeader(int sampleRate, int channels, qint64 dataBytes) {
    QByteArray h(44, '\0');
    char* p = h.data();
    // align is the number of bytes per frame; a channel count below 1 is counted as 1 here.
    const quint32 align = quint32(std::max(channels, 1)) * 2;
    // The size is clamped so that 36 + size fits in 32 bits and stays whole frames. For stereo,
    // align is 4 and the largest size is 4294967256.
    const qint64 largest = (qint64(0xFFFFFFFF) - 36) / align * align;
    const auto data = quint32(std::clamp<qint64>(dataBytes, 0, largest));
    std::memcpy(p, "RIFF", 4);
    qToLittleEndian<quint32>(36 + data, p + 4);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, p + 16);
    qToLittleEndian<quint16>(1, p + 20); // PCM
    qToLittleEndian<quint16>(quint16(channels), p + 22);
    qToLittleEndian<quint32>(quint32(sampleRate), p + 24);
    qToLittleEndian<quint32>(quint32(sampleRate) * align, p + 28);
    qToLittleEndian<quint16>(quint16(align), p + 32);
    qToLittleEndian<quint16>(16, p + 34);
    std::memcpy(p + 36, "data", 4);
    qToLittleEndian<quint32>(data, p + 40);
    return h;
}

} // namespace tn::audio
