#pragma once
// BIN/CUE disc images written at test time: audio tracks of tones and optional data tracks.
#include <QByteArray>
#include <QString>
#include <QVector>

namespace tn::test {

struct ImageTrack {
    bool audio = true;
    int sectors = 0;      // 2352 bytes each
    double hertz = 440.0; // tone of an audio track
};

// Writes <dir>/<name>.bin and <dir>/<name>.cue and returns the cue's path. Sparse tracks (hertz 0) are left
// as holes in the file, so long silent tracks cost no disk space.
QString writeCdImage(const QString& dir, const QString& name, const QVector<ImageTrack>& tracks);

} // namespace tn::test
