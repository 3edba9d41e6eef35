#pragma once
// The audio of the ID3 tests that other programs read too, and what those programs read.
#include "tests/support/TestHome.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace tn::audio::testbytes {

// A generated tone of `samples` samples per channel made into an MP3 by lame with `lameArgs`, no tag of its
// own.
inline QByteArray lameTone(int channels, int rate, int samples, const QStringList& lameArgs) {
    test::TempHome home;
    const QString mp3 = home.file(QStringLiteral("tone.mp3"));
    test::python(
        QStringLiteral(R"(
import math, struct, subprocess, sys, wave
mp3, channels, rate, samples = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
with wave.open(mp3 + '.wav', 'wb') as w:
    w.setnchannels(channels); w.setsampwidth(2); w.setframerate(rate)
    w.writeframes(b''.join(struct.pack('<h', int(8000 * math.sin(i / (8 + c)))) for i in range(samples)
                           for c in range(channels)))
subprocess.run(['lame', '--quiet'] + sys.argv[5:] + [mp3 + '.wav', mp3], check=True)
)"),
        QStringList{mp3, QString::number(channels), QString::number(rate), QString::number(samples)} +
            lameArgs);
    return test::readFile(mp3);
}

// A short MP3 (0.3 s mono at 32 kbps); made once per run.
inline QByteArray lameAudio() {
    static const QByteArray audio = lameTone(1, 22050, 6615, {QStringLiteral("-b"), QStringLiteral("32")});
    return audio;
}

// ffprobe's reading of a file's format, `entries` as its -show_entries takes them.
inline QJsonObject ffprobeFormat(const QString& path, const QString& entries) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"), entries,
             QStringLiteral("-of"), QStringLiteral("json"), path});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object()[u"format"].toObject();
}

// The texts of a JSON list.
inline QStringList strings(const QJsonValue& list) {
    QStringList out;
    for (const QJsonValue& v : list.toArray())
        out << v.toString();
    return out;
}

} // namespace tn::audio::testbytes
