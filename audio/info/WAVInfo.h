#pragma once
// Format facts of a WAV file.
#include <QString>

namespace tn::audio {

class ovWAVInfo {
public:
    QString WAVFile() const { return path_; }
    // Loads the file; a file that is not RIFF WAVE or has no readable format chunk leaves the object empty
    // (IsWAV may still be true).
    void setWAVFile(const QString& path);
    bool Loaded() const { return !path_.isEmpty(); }
    bool IsWAV() const { return isWav_; }
    qint64 FileSize() const { return fileSize_; }
    // Seconds: the whole file's size over the average byte rate, so headers count too.
    float AudioLength() const { return audioLength_; }
    // Bits per second.
    qint32 Bitrate() const { return bitrate_; }
    QString BitRateDesc() const;
    qint32 Channels() const { return channels_; }
    QString ChannelMode() const;
    qint32 SampleRate() const { return sampleRate_; }
    QString SampleRateDesc() const;
    qint32 SampleSize() const { return sampleSize_; }
    QString SampleSizeDesc() const;

private:
    bool LoadWave(const QString& path);

    QString path_;
    bool isWav_ = false;
    qint64 fileSize_ = 0;
    float audioLength_ = 0;
    qint32 bitrate_ = 0, channels_ = 0, sampleRate_ = 0, sampleSize_ = 0;
};

} // namespace tn::audio
