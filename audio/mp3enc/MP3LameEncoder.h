#pragma once
// Encodes a 16-bit PCM WAV file into an MP3 file with LAME. The work runs on a worker thread; progress and
// cancel arrive on the caller's thread as signals while Encode waits.
#include "audio/codecerror/AudioError.h"

#include <QObject>
#include <QString>
#include <atomic>

namespace tn::audio {

enum IQUALITY_PRESET {
    QP_DEFAULTS = -1,
    QP_CBR441_128kbps = 0,
    QP_CBR441_128kbpsLow = 1,
    QP_CBR441_128kbpsHigh = 2,
    QP_VBR32_100to140kbps = 3,
    QP_VBR441_190to200kbps = 4,
    QP_CBR441_128kbpsVeryHigh = 5,
    QP_VBR441_170to210kbps = 6,
    QP_VBR441_170to210kbpsFast = 7,
    QP_VBR441_200to240kbps = 8,
    QP_VBR441_200to240kbpsFast = 9,
    QP_CBR441_320kbps = 10,
    QP_ABR_ManualBitRate = 11,
    QP_CBR_ManualBitRate = 12,
    QP_CBR441_128kbpsMedium = 13,
    QP_CBR441_128kbpsMedFast = 14,
};
enum IVBR_QUALITY {
    VQ_HIGH0,
    VQ_HIGH1,
    VQ_HIGH2,
    VQ_MID3,
    VQ_MID4,
    VQ_MID5,
    VQ_MID6,
    VQ_LOW7,
    VQ_LOW8,
    VQ_LOW9
};
enum IBIT_RATE {
    br8 = 8,
    br16 = 16,
    br24 = 24,
    br32 = 32,
    br40 = 40,
    br48 = 48,
    br56 = 56,
    br64 = 64,
    br80 = 80,
    br96 = 96,
    br112 = 112,
    br128 = 128,
    br144 = 144,
    br160 = 160,
    br192 = 192,
    br224 = 224,
    br256 = 256,
    br320 = 320
};
enum ISAMPLE_RATE {
    sr8k = 8000,
    sr11k025 = 11025,
    sr12k = 12000,
    sr16k = 16000,
    sr22k05 = 22050,
    sr24k = 24000,
    sr32k = 32000,
    sr44k1 = 44100,
    sr48k = 48000
};
enum ICHANNEL_MODE { cmStereo = 0, cmJStereo = 1, cmDualChannel = 2, cmMono = 3 };

class ovMP3LameEncoder : public QObject {
    Q_OBJECT
public:
    explicit ovMP3LameEncoder(QObject* parent = nullptr) : QObject(parent) {}

    QString WaveFile() const { return waveFile_; }
    // Kept when the file exists and its name ends in ".wav" (any case); otherwise WaveFile becomes empty.
    void setWaveFile(const QString& path);
    QString Mp3File() const { return mp3File_; }
    // Kept when the name ends in ".mp3" (any case); otherwise Mp3File becomes empty.
    void setMp3File(const QString& path);
    qint32 EncPreset() const { return preset_; }
    void setEncPreset(qint32 v) { preset_ = v; }
    qint32 VBRQuality() const { return vbrQuality_; }
    void setVBRQuality(qint32 v) { vbrQuality_ = v; }
    bool VBRMode() const { return vbrMode_; }
    void setVBRMode(bool v) { vbrMode_ = v; }
    // kbps; 0 keeps the engine's 128.
    qint32 Bitrate() const { return bitrate_; }
    void setBitrate(qint32 v) { bitrate_ = v; }
    // The output rate in Hz; 0 keeps the engine's 44100.
    qint32 SampleRate() const { return sampleRate_; }
    void setSampleRate(qint32 v) { sampleRate_ = v; }
    qint32 OutputChannelMode() const { return channelMode_; }
    void setOutputChannelMode(qint32 v) { channelMode_ = v; }

    // Encodes WaveFile into Mp3File and returns when done: true when the MP3 file is complete, false on error
    // (see LastError) or cancel. The target is replaced only by a complete file. Needs a running Qt
    // application; the caller's events are processed while it waits.
    bool Encode();
    // Asks a running Encode to stop; honoured at the next block. Progress comes per block, merged while the
    // caller is busy.
    void CancelEncoding() { cancel_ = true; }
    // The error that ended the last Encode; number 0 when it had none.
    const AudioError& LastError() const { return lastError_; }

Q_SIGNALS:
    void EncodingProgress(float pcDone);
    void Canceled();

private:
    void onProgress(qint64 done, qint64 total);

    QString waveFile_, mp3File_;
    qint32 preset_ = 0, bitrate_ = 0, sampleRate_ = 0, channelMode_ = 0, vbrQuality_ = 0;
    bool vbrMode_ = false;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> progressQueued_{false};
    std::atomic<qint64> latestDone_{0}, latestTotal_{0};
    bool canceledRaised_ = false;
    bool running_ = false;
    AudioError lastError_;
};

} // namespace tn::audio
