#pragma once
// The 44-byte header of a canonical 16-bit PCM WAV file.
#include <QByteArray>

namespace tn::audio {

QByteArray pcm16WavHeader(int sampleRate, int channels, quint32 dataBytes);

} // namespace tn::audio
