/*
 * Builds test sources by running ffmpeg and lame through runTool and writing WMA tags with a
 * mutagen script, then reads a result back through ffprobe (probe, into a Probe) or through
 * mutagen (mutagenTags). Every command-line tool goes through runTool, so a failing tool records a
 * test failure rather than stopping the test.
 */
#pragma once
// Short audio files for the converter's tests, made by the outside tools, and what the outside tools read
// back from a result.
#include "tests/support/TestHome.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace tn::test {

// Waits up to 120000 ms, two minutes. A timeout or a non-zero exit only adds a gtest failure
// showing the command line and its stderr, and the test goes on with whatever stdout was read.
inline QByteArray runTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(120000)) << qPrintable(program);
    EXPECT_EQ(p.exitCode(), 0) << qPrintable(program) << " " << qPrintable(args.join(u' ')) << "\n"
                               << p.readAllStandardError().constData();
    return p.readAllStandardOutput();
}

// A stereo 44.1 kHz sine of `seconds` as WAV, MP3 (lame) or WMA (ffmpeg), tagged for MP3 and WMA.
inline QString makeSource(const QString& path, double seconds) {
    // A .wav target is written directly. Any other target first gets a sibling "<path>.src.wav"
    // for the encoder to read, and for .mp3 and .wma that sibling is removed afterwards. A .wav
    // result carries no tags.
    const QString wav = path.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive) ? path : path + u".src.wav";
    // QString::arg on the double gives "duration=1" for 1.0 and "duration=120" for 120.0.
    runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                       QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), "-ac", "2",
                                       "-ar", "44100", "-c:a", "pcm_s16le", wav});
    if (path.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive)) {
        runTool(QStringLiteral("lame"), {"--silent", "-b", "128", "--tt", "Song Title", "--ta", "The Artist", "--tl",
                                         "The Album", "--ty", "1999", "--tn", "7", "--tg", "Jazz", wav, path});
        QFile::remove(wav);
    } else if (path.endsWith(QLatin1String(".wma"), Qt::CaseInsensitive)) {
        runTool(QStringLiteral("ffmpeg"),
                {"-v", "error", "-y", "-i", wav, "-c:a", "wmav2", "-b:a", "128k", path});
        QFile::remove(wav);
        // The genre by name only, as many players write it.
        python(QStringLiteral(R"(
import sys
from mutagen.asf import ASF
f = ASF(sys.argv[1])
for k, v in (('Title', 'Song Title'), ('Author', 'The Artist'), ('WM/AlbumTitle', 'The Album'),
             ('WM/Year', '1999'), ('WM/TrackNumber', '7'), ('WM/Genre', 'Jazz')):
    f[k] = [v]
f.save()
)"),
               {path});
    }
    return path;
}

struct Probe {
    QString codec;
    double duration = 0;
};

inline Probe probe(const QString& path) {
    const QByteArray out = runTool(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries",
                                                               "format=duration:stream=codec_name", "-of", "json",
                                                               path});
    const QJsonObject o = QJsonDocument::fromJson(out).object();
    Probe p;
    p.codec = o.value("streams").toArray().at(0).toObject().value("codec_name").toString();
    p.duration = o.value("format").toObject().value("duration").toString().toDouble();
    return p;
}

// Title, artist, album, year, track and genre as mutagen reads them, one per line.
inline QStringList mutagenTags(const QString& path) {
    const QByteArray out = python(QStringLiteral(R"(
import sys, mutagen
f = mutagen.File(sys.argv[1])
def first(*keys):
    for k in keys:
        if f.tags is not None and k in f.tags:
            v = f.tags[k]
            v = v[0] if isinstance(v, list) else v
            return str(getattr(v, 'value', v))
    return ''
if sys.argv[1].lower().endswith('.mp3'):
    from mutagen.id3 import ID3
    keys = [('TIT2',), ('TPE1',), ('TALB',), ('TDRC', 'TYER'), ('TRCK',), ('TCON',)]
else:
    keys = [('Title',), ('Author',), ('WM/AlbumTitle',), ('WM/Year',), ('WM/TrackNumber', 'WM/Track'), ('WM/Genre',)]
for k in keys:
    print(first(*k))
)"),
                                    {path});
    // Each of the six printed lines ends in a newline, so split yields seven items with the last
    // one empty. mid(0, 6) keeps the six values, with "" for any tag the script did not find.
    return QString::fromUtf8(out).split(u'\n').mid(0, 6);
}

} // namespace tn::test
