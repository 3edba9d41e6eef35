#pragma once
// The 44-byte header of a canonical 16-bit PCM WAV file, the one header every writer of WAV files uses.
#include <QByteArray>
#include <QtGlobal>

namespace tn::audio {

// The sizes are 32-bit: a longer data part is given the largest whole-frame size that fits, so the RIFF size
// never wraps to a small number.
QByteArray pcm16WavHeader(int sampleRate, int channels, qint64 dataBytes);

} // namespace tn::audio
