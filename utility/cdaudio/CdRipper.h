#pragma once
// The facts of one audio CD and the ripping of its tracks to 16-bit stereo PCM WAV files. Drives are numbered
// from 1 in the order of audioCdDrives(); tracks from 1 over the disc's audio tracks only. A rip runs on a
// worker thread; its events arrive queued on the thread that owns the ripper, and every RipTrack call ends
// with exactly one TrackComplete.
#include "platform/cdio/Toc.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <thread>

namespace tn::utility {

class CdRipper : public QObject {
    Q_OBJECT
public:
    explicit CdRipper(QObject* parent = nullptr);
    // A running rip is cancelled and waited for; its events are not delivered.
    ~CdRipper() override;

    QString Version() const;
    // Selects the disc of that drive; False (and no disc) when the drive is outside the list or unreadable.
    bool OpenDrive(qint32 drive);
    qint32 TrackCount() const;
    // "m:ss"; "" for a track outside the disc.
    QString TrackLength(qint32 track) const;
    QString TotalLength() const;
    QString CddbQueryText() const;
    // The CD-database disc id as unsigned decimal text; "" without a disc.
    QString DiscId() const;

    // Starts writing the track to the WAV file, unnamed in its folder until it is complete (an existing file
    // of that name is then replaced, or with keepExisting kept: the rip fails and TakenName() says so). False
    // when it cannot start (no disc, no such track, a rip running); a failed TrackComplete is still delivered
    // then, except while another rip runs.
    bool RipTrack(qint32 track, const QString& wavFile, bool keepExisting = false);
    // Whether the last rip failed only because another file had taken its name meanwhile.
    bool TakenName() const { return takenName_; }
    // The system's error number when the last rip failed because its file could not be made or written (a
    // folder that cannot be written, a full disk); 0 when it did not fail so.
    int WriteError() const { return writeError_; }
    // Stops the running rip: it completes as failed and leaves no partial file.
    void CancelRip();
    bool isRipping() const { return running_; }

Q_SIGNALS:
    void TrackStart(qint32 track);
    void TrackProgress(qint32 track, float percent);
    void TrackComplete(qint32 track, bool failed);

private:
    void rip(QString source, qint32 track, int32_t firstSector, int32_t sectors, QString wavFile, bool keepExisting);

    QString source_;
    cdio::Toc toc_;
    struct AudioTrack {
        int32_t first = 0, sectors = 0;
    };
    QVector<AudioTrack> audio_;
    std::thread worker_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> takenName_{false};
    std::atomic<int> writeError_{0};
    bool running_ = false;
};

} // namespace tn::utility
