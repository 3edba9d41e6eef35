#pragma once
// Decodes an MP3 or a WMA file into a 16-bit stereo PCM WAV file at the source's rate (a mono source is
// copied to both channels). The work runs on a worker thread; the caller's events are processed while a
// decode waits.
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

namespace tn::audio {

enum OVDSA_DECODE_STATE { OVDSA_IDLE, OVDSA_DECODING, OVDSA_COMPLETE, OVDSA_ERROR };

class ovDSADecoder : public QObject {
    Q_OBJECT
public:
    // The names of the decoding stages the machine offers; by default what the linked FFmpeg can do, under
    // the stage names callers know ("WM ASF Reader", "MPEG Layer-3 Decoder", ...).
    using StageLister = std::function<QStringList()>;
    static QStringList availableStages();

    explicit ovDSADecoder(QObject* parent = nullptr) : ovDSADecoder(availableStages, parent) {}
    ovDSADecoder(StageLister lister, QObject* parent = nullptr);

    QString ErrorDescription() const { return errorDescription_; }
    qint32 ErrorNumber() const { return errorNumber_; }
    bool WMADecAvailable() const { return wmaAvailable_; }
    bool MP3DecAvailable() const { return mp3Available_; }
    // The stages missing for either kind of decode, one per line (CR LF between).
    QString MissingFilters() const { return missing_; }

    void Cancel() { cancel_ = true; }
    // Looks up the available stages again.
    void Reset();
    // Decode the source into the target WAV file. Each of the two waits (for the first samples, then for the
    // end) gives up after timeOut seconds. True only when the WAV file is complete; the target is replaced
    // only then, and a failed, timed-out or cancelled decode leaves no partial file.
    bool WMADecode(const QString& srcWMAFile, const QString& trgWAVFile, qint32 timeOut = 600);
    bool MP3Decode(const QString& srcMP3File, const QString& trgWAVFile, qint32 timeOut = 600);
    // The decoding library and the WAV writer are part of the program.
    bool checkActiveMovie() const { return true; }
    bool checkFSFWRAPLib() const { return true; }

Q_SIGNALS:
    void StateChanged(int currentState, int previousState);
    void DecodeStarted();
    void DecodeStopped();
    void DecodeError(const QString& errDesc);

private:
    enum class Chain { Wma, Mp3 };
    bool Decode(Chain chain, const QString& source, const QString& target, qint32 timeOut);
    void SetState(int state);

    StageLister lister_;
    QString errorDescription_, missing_;
    qint32 errorNumber_ = 0;
    bool wmaAvailable_ = false, mp3Available_ = false;
    int state_ = OVDSA_IDLE;
    std::atomic<bool> cancel_{false};
    bool running_ = false;
};

} // namespace tn::audio
