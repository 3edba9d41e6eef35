#pragma once
// A generated music folder for the tests that scan one.
#include "tests/support/TestHome.h"

#include <QString>

namespace tn::desktop::test {

// Small WAV files (a tenth of a second of a tone each) below `root`.
inline void makeWavs(const QString& root, int count) {
    tn::test::python(QStringLiteral(R"PY(
import math, os, struct, sys, wave
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    p = os.path.join(root, "disc%d" % (i % 3), "track%02d.wav" % i)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with wave.open(p, "wb") as w:
        w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
        w.writeframes(b"".join(struct.pack("<h", int(6000 * math.sin((j + i) / 5))) for j in range(800)))
)PY"),
                     {root, QString::number(count)});
}

} // namespace tn::desktop::test
