#pragma once
// The player object of one micro player: plays a file or a CD track, reports status at most once a second,
// and raises events when playing starts, stops or fails.
#include "microplayer/MpMod.h"

#include <QObject>
#include <functional>
#include <optional>

namespace tn::microplayer {

class clsMPlayer : public QObject {
    Q_OBJECT
public:
    // Milliseconds of a monotonic clock; the default is the steady clock, tests pass their own.
    using Clock = std::function<qint64()>;
    explicit clsMPlayer(QObject* parent = nullptr, Clock clock = {});
    // Stops and closes the device, without an event.
    ~clsMPlayer() override;

    bool Playing() const;
    QString PlayTime();
    float PlayTimePC();
    qint32 TracksInCD(const QString& drive) const;
    QString TrackTime(const QString& drive, qint32 trackNr) const;
    // A CD drive's path (as the CD layer names drives) plays its track; any other text is a file.
    void Play(const QString& mItem, qint32 cdTrackNr);
    void Stop_();

Q_SIGNALS:
    void CdPlayStart(const QString& drive, qint32 trackNr);
    void FilePlayStart(const QString& file);
    void Stopped();
    void MPError(const QString& errorText);

private:
    void refresh();

    Clock clock_;
    std::optional<qint64> lastRefresh_;
    PLAY_STATUS status_;
    qint32 cdTrack_ = 0; // the disc track playing, 0 for a file
};

// Whether the text names a CD drive (or an image the CD layer lists as one).
bool IsDriveText(const QString& text);

} // namespace tn::microplayer
