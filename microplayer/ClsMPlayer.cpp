/*
 * Turns the engine's command wrappers into one player object: Play stops whatever was open, then
 * starts a disc track or a file and reports the outcome as a signal. PlayTime and PlayTimePC read
 * a cached PLAY_STATUS that refresh renews at most once per 1000 ms of the injected clock.
 * cdTrack_ is set only when a disc track starts and is cleared by Stop_. It is passed to
 * MciPlayStatus so that a disc's status follows the track that was started.
 */
#include "microplayer/ClsMPlayer.h"

#include "microplayer/MainMod.h"
#include "utility/cdaudio/DriveSource.h"

#include <QElapsedTimer>

#include <memory>

namespace tn::microplayer {

bool IsDriveText(const QString& text) {
    return !text.isEmpty() && utility::isCdDriveName(text);
}

// The default clock's timer is held by a shared pointer so the captured lambda stays copyable, as
// std::function needs.
clsMPlayer::clsMPlayer(QObject* parent, Clock clock) : QObject(parent), clock_(std::move(clock)) {
    if (!clock_) {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        clock_ = [timer] { return timer->elapsed(); };
    }
}

clsMPlayer::~clsMPlayer() {
    MciStopClose();
}

bool clsMPlayer::Playing() const {
    return MciIsPlaying();
}

void clsMPlayer::refresh() {
    // At most one status exchange a second, however often the display asks.
    const qint64 now = clock_();
    // An empty lastRefresh_ makes the first call exchange at once; starting from 5000, a call at
    // 5999 reuses the status and one at 6000 renews it.
    if (!lastRefresh_ || now - *lastRefresh_ >= 1000) {
        status_ = MciPlayStatus(cdTrack_);
        lastRefresh_ = now;
    }
}

QString clsMPlayer::PlayTime() {
    refresh();
    return status_.Position.isEmpty() ? QStringLiteral("--:--:--") : status_.Position;
}

float clsMPlayer::PlayTimePC() {
    refresh();
    return status_.Percent;
}

qint32 clsMPlayer::TracksInCD(const QString& drive) const {
    return CdTrackCount(drive);
}

QString clsMPlayer::TrackTime(const QString& drive, qint32 trackNr) const {
    return CdTrackLength(drive, trackNr);
}

void clsMPlayer::Play(const QString& mItem, qint32 cdTrackNr) {
    Stop_();
    const QString item = mItem.trimmed();
    if (item.isEmpty())
        return;
    if (IsDriveText(item)) {
        if (!IsAudioCd(item))
            return;
        if (cdTrackNr < 1 || cdTrackNr > 99)
            cdTrackNr = 1;
        if (MciPlayCdTrack(item, cdTrackNr)) {
            cdTrack_ = cdTrackNr;
            Q_EMIT CdPlayStart(item, cdTrackNr);
        } else {
            Q_EMIT MPError(LastMciError());
        }
        return;
    }
    if (!PathExists(item))
        return;
    if (MciPlayFile(item))
        Q_EMIT FilePlayStart(item);
    else
        Q_EMIT MPError(LastMciError());
}

void clsMPlayer::Stop_() {
    MciStopClose();
    cdTrack_ = 0;
    Q_EMIT Stopped();
}

} // namespace tn::microplayer
