#pragma once
// The audio of the ID3 tests that other programs read too.
#include "tests/support/TestHome.h"

#include <QByteArray>
#include <QString>

namespace tn::audio::testbytes {

// A short MP3 made by lame from a generated tone, no tag of its own; made once per run.
inline QByteArray lameAudio() {
    static const QByteArray audio = [] {
        test::TempHome home;
        const QString mp3 = home.file(QStringLiteral("tone.mp3"));
        test::python(QStringLiteral(R"(
import math, struct, subprocess, sys, wave
wav = sys.argv[1] + '.wav'
with wave.open(wav, 'wb') as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(22050)
    w.writeframes(b''.join(struct.pack('<h', int(8000 * math.sin(i / 8))) for i in range(6615)))
subprocess.run(['lame', '--quiet', '-b', '32', wav, sys.argv[1]], check=True)
)"),
                     {mp3});
        return test::readFile(mp3);
    }();
    return audio;
}

} // namespace tn::audio::testbytes
