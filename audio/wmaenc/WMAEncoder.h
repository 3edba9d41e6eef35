#pragma once
// Encodes a WAV, MP3 or WMA file into a WMA file (WMA version 2, 44.1 kHz stereo, constant bit rate). The
// work runs on a worker thread; state and progress arrive on the caller's thread as signals while Encode
// waits.
#include <QObject>
#include <QString>
#include <atomic>

namespace tn::audio {

enum WMA_ENCPRESET {
    EP_CBR_048 = 1,
    EP_CBR_064,
    EP_CBR_096,
    EP_CBR_128,
    EP_CBR_160,
    EP_CBR_192,
    EP_CBR_256,
    EP_CBR_320,
    EP_VBR_048,
    EP_VBR_064,
    EP_VBR_096,
    EP_VBR_128,
    EP_VBR_160,
    EP_VBR_192,
    EP_VBR_Q25,
    EP_VBR_Q50,
    EP_VBR_Q75,
    EP_VBR_Q90,
    EP_VBR_Q98
};
enum ENCODING_STATE_ENUM { ES_IDLE, ES_STARTING, ES_ENCODING, ES_COMPLETED, ES_CANCELED, ES_ERROR };

// The constant bit rate (bits per second) a preset encodes at; 0 for a number outside 1 to 19. The variable
// and quality presets take the nearest constant rate.
int wmaPresetBitrate(int preset);

class ovWMAEncoder : public QObject {
    Q_OBJECT
public:
    explicit ovWMAEncoder(QObject* parent = nullptr) : QObject(parent) {}

    QString LastError() const { return lastError_; }
    QString SourceFile() const { return source_; }
    // Kept only when the file exists; otherwise the old value stays.
    void setSourceFile(const QString& path);
    QString TargetFile() const { return target_; }
    void setTargetFile(const QString& path) { target_ = path; }
    qint32 EncPreset() const { return preset_; }
    // Kept only for 1 to 19; otherwise the old value stays.
    void setEncPreset(qint32 preset);

    void CancelEncoding() { cancel_ = true; }
    // Encodes SourceFile into TargetFile and returns when done: true when the file is complete; false on
    // error (LastError says why) or cancel. The target is replaced only by a complete file. Needs a running
    // Qt application; the caller's events are processed while it waits.
    bool Encode();

Q_SIGNALS:
    // Percent done (0 to 100) and the size of the output so far in bytes.
    void EncodingProgress(float percent, qint64 currentFileSize);
    void StateChanged(int state);

private:
    QString source_, target_, lastError_;
    qint32 preset_ = EP_CBR_128;
    std::atomic<bool> cancel_{false};
    bool running_ = false;
};

} // namespace tn::audio
