#pragma once
// The MP3 encoding engine: WAV sample blocks through LAME into an MP3 file, with the encoder's settings
// record, and the LAME library's version record.
#include "audio/codecerror/AudioError.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>

namespace tn::audio {

class cLameEncoderVersion {
public:
    cLameEncoderVersion();
    // The BladeEnc-style interface version this engine stands for.
    quint8 DllMajorVersion() const { return 1; }
    quint8 DllMinorVersion() const { return 32; }
    quint8 MajorVersion() const { return major_; }
    quint8 MinorVersion() const { return minor_; }
    QDateTime ReleaseDate() const;
    QString HomePage() const { return homePage_; }
    quint8 AlphaLevel() const { return alpha_; }
    quint8 BetaLevel() const { return beta_; }
    quint8 MMXEnabled() const { return 0; }

private:
    quint8 major_ = 0, minor_ = 0, alpha_ = 0, beta_ = 0;
    QString homePage_;
};

class cLameEncoder {
public:
    // Samples done and total samples (16-bit samples, all channels), and a flag the listener sets to stop.
    using ProgressFn = std::function<void(qint64 done, qint64 total, bool& cancel)>;

    cLameEncoder();
    ~cLameEncoder();
    cLameEncoder(const cLameEncoder&) = delete;
    cLameEncoder& operator=(const cLameEncoder&) = delete;

    const cLameEncoderVersion& Version();
    QString WAVFile() const { return wavFile_; }
    // Kept only when the file exists.
    void setWAVFile(const QString& path);
    QString Mp3File() const { return mp3File_; }
    // The target; it is made unnamed in its folder and replaces an existing file only once complete.
    void setMp3File(const QString& path) { mp3File_ = path; }
    qint32 EncodingPreset() const { return config_.preset; }
    void setEncodingPreset(qint32 v) { config_.preset = v; }
    qint32 Bitrate() const { return config_.bitrate; }
    void setBitrate(qint32 v) { config_.bitrate = v; }
    bool UseVBR() const { return config_.vbrMethod != -1; }
    void setUseVBR(bool on);
    qint32 SetVBRQuality() const { return config_.vbrQuality; }
    void setSetVBRQuality(qint32 v) { config_.vbrQuality = v; }
    qint32 SampleRate() const { return config_.sampleRate; }
    void setSampleRate(qint32 v) { config_.sampleRate = v; }
    qint32 OutputMode() const { return config_.mode; }
    void setOutputMode(qint32 v) { config_.mode = v; }

    void setProgressHandler(ProgressFn fn) { progress_ = std::move(fn); }
    // Asked once more before the finished file takes the target's name.
    void setCancelCheck(std::function<bool()> fn) { cancelCheck_ = std::move(fn); }
    // Encodes WAVFile into Mp3File. Returns true when the file is complete, false when cancelled (the partial
    // file is removed). Errors are thrown as AudioError; they leave no partial file either.
    bool Encode();

    // The settings record's fields.
    struct Config {
        qint32 sampleRate = 44100;
        qint32 mode = 1;
        qint32 bitrate = 128;
        qint32 maxBitrate = 0;
        qint32 preset = 4;
        bool original = true;
        bool writeVbrHeader = true;
        bool vbrEnabled = false;
        qint32 vbrQuality = 0;
        qint32 abrBitrate = 0;
        qint32 vbrMethod = 0;
        bool noReservoir = true;
        bool strictIso = false;
        bool crc = false;
        bool copyright = false;
        bool privateBit = false;
    };
    const Config& config() const { return config_; }

private:
    Config config_;
    QString wavFile_, mp3File_;
    std::unique_ptr<cLameEncoderVersion> version_;
    ProgressFn progress_;
    std::function<bool()> cancelCheck_;
};

} // namespace tn::audio
