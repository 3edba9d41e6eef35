#pragma once
// The command wrappers of the player engine: every command goes to the playback layer as a string. One
// playback device at a time, under the alias "mplayer"; the CD probes use "audiocd_test" within one call.
// A drive text is the drive's device path (or a disc image the CD layer lists as a drive).
#include "platform/playback/CommandLayer.h"

#include <QString>

namespace tn::microplayer {

struct PLAY_STATUS {
    bool IsCD = false;
    qint32 Track = 0;
    QString Length;   // "hh:mm:ss"
    QString Position; // "hh:mm:ss"; empty when the device gave no position
    float Percent = 0;
};

// The layer the wrappers talk to: the process's interpreter unless one was set (nullptr restores it).
playback::CommandLayer& CommandLayer();
void SetCommandLayer(playback::CommandLayer* layer);

// The error text of the most recent command; empty after one that succeeded.
QString LastMciError();

bool MciSend(const QString& command);
QString MciQuery(const QString& command);
QString MciErrorText(int code);
void MciStopClose();
bool MciPlayFile(const QString& path);
bool MciPlayCdTrack(const QString& drive, qint32 track);
bool MciIsPlaying();
// `cdTrack` is the disc track that was started (0: ask the device which one it is at).
PLAY_STATUS MciPlayStatus(qint32 cdTrack = 0);
bool IsAudioCd(const QString& drive);
qint32 CdTrackCount(const QString& drive);
QString CdTrackLength(const QString& drive, qint32 track);

// Quotes a name for a command string (a quote inside is doubled).
QString QuoteName(const QString& name);

} // namespace tn::microplayer
