#pragma once
// The work of a rip run: each chosen disc track is read into a WAV file and, for MP3 and WMA, encoded into
// its target and tagged with the disc data. It runs on a thread of its own, so the window stays responsive;
// what happens arrives as queued signals in the order the ripper and encoders raise it. Cancel stops the
// running rip or encode at its next block and leaves no partial file.
#include "desktop/services/AppSettings.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace tn::utility {
class CdRipper;
}
namespace tn::audio {
class ovMP3LameEncoder;
class ovWMAEncoder;
} // namespace tn::audio

namespace tn::desktop {

struct RipRow {
    qint32 track = 0;  // the track's number on the disc
    QString target;    // full path of the file to write
    QString title;     // tag fields of the track
    QString trackText; // the track number as the tag writes it
};

struct RipJob {
    qint32 drive = 1;       // 1-based in the list of audio-CD drives
    qint32 format = OF_MP3; // OUTPUT_FORMAT
    QString folder;         // made before the first track
    QVector<RipRow> rows;
    QString album, artist, year, genreDesc;
    qint32 genreId = 255;
    AppSettings settings; // the encoder settings in force when the run started
};

class RipPipeline : public QObject {
    Q_OBJECT
public:
    explicit RipPipeline(QObject* parent = nullptr);
    // A running job is cancelled and waited for.
    ~RipPipeline() override;

    // Starts the job; false while one runs.
    bool start(RipJob job);
    void cancel();
    bool running() const { return running_; }
    bool cancelled() const { return cancel_; }

Q_SIGNALS:
    void trackStart(qint32 track);
    void trackComplete(qint32 track, bool failed);
    void encodeStart(qint32 track);
    void encodeDone(qint32 track, bool ok);
    // Per cent of the current step and of the whole run.
    void progress(int current, int overall);
    // The track's file was made but its name was taken meanwhile; the file was dropped, the other stays.
    void notPlaced(qint32 track);
    // No private folder for the temporary WAV file could be made; the run ends as a cancelled one.
    void noTempFile();
    void finished(bool cancelled);

private:
    void run(RipJob job);

    std::thread worker_;
    std::atomic<bool> cancel_{false};
    bool running_ = false;
    std::mutex lock_; // guards the objects cancel() reaches
    tn::utility::CdRipper* ripper_ = nullptr;
    tn::audio::ovMP3LameEncoder* lame_ = nullptr;
    tn::audio::ovWMAEncoder* wma_ = nullptr;
};

} // namespace tn::desktop
