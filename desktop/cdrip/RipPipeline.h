#pragma once
// The work of a rip run: each chosen disc track is read into a WAV file and, for MP3 and WMA, encoded into
// its target and tagged with the disc data. It runs on a thread of its own, so the window stays responsive;
// what happens arrives as queued signals in the order the ripper and encoders raise it. Cancel stops the
// running rip or encode at its next block and leaves no partial file.
#include "desktop/encset/EncodedTags.h"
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

// Why a track was not saved.
enum class RipFailure {
    ReadFailed,   // the disc could not be read
    FolderFailed, // the file could not be made or written in the target's folder (detail: the system's reason)
    NameTaken,    // a file of the target's name appeared meanwhile; it was left alone
    EncodeFailed, // the encoder gave up (detail: its reason)
    TagsFailed,   // the tags could not be written (detail: the reason)
};

struct RipRow {
    qint32 track = 0; // the track's number on the disc
    QString target;   // full path of the file to write
    TagValues tags;   // written as they are into an MP3 or WMA file
};

struct RipJob {
    qint32 drive = 1;       // 1-based in the list of audio-CD drives
    qint32 format = OF_MP3; // OUTPUT_FORMAT
    QString folder;         // made before the first track
    QVector<RipRow> rows;
    EncoderSetup encoding;  // the MP3 or WMA encoder's setup, settled when the job is made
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
    // A track is being read from the disc.
    void trackStart(qint32 track);
    // Its reading is whole; for MP3 and WMA the encoding follows.
    void trackRipped(qint32 track);
    void encodeStart(qint32 track);
    // Every track the run reaches ends in one of these three: its file has its name in the target's folder;
    // or nothing of it is there, for the reason given or because the run was cancelled.
    void trackSaved(qint32 track);
    void trackFailed(qint32 track, tn::desktop::RipFailure why, const QString& detail);
    void trackCancelled(qint32 track);
    // Per cent of the current step and of the whole run.
    void progress(int current, int overall);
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
