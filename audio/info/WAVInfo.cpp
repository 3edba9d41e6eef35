#include "audio/info/WAVInfo.h"

#include "audio/input/ByteSource.h"
#include "audio/input/Bytes.h"
#include "audio/info/NumberText.h"
#include "audio/riff/RiffWalker.h"

#include <cstring>

namespace tn::audio {
void ovWAVInfo::setWAVFile(const QString& path) {
    path_.clear();
    if (LoadWave(path))
        path_ = path;
}

bool ovWAVInfo::LoadWave(const QString& path) {
    isWav_ = false;
    fileSize_ = 0;
    audioLength_ = 0;
    bitrate_ = channels_ = sampleRate_ = sampleSize_ = 0;
    if (path.isEmpty())
        return false;
    FileSource file;
    if (!file.open(path))
        return false;
    const auto form = riff::findForm(file, "WAVE");
    if (!form)
        return false;
    isWav_ = true;
    // Some writers state a form size smaller than its chunks (8: the form type alone); its chunks, one after
    // another, are read to the end of the file whatever the form says.
    riff::Chunk wave = *form;
    wave.size = file.size() - wave.dataOffset;
    const auto fmt = riff::findChunk(file, wave, "fmt ");
    if (!fmt)
        return false;
    uchar f[50] = {};
    const qint64 n = std::min<qint64>(fmt->size, sizeof f);
    if (!file.readExact(fmt->dataOffset, reinterpret_cast<char*>(f), n))
        return false;
    fileSize_ = file.size();
    channels_ = qint32(endian::le16(f + 2));
    sampleRate_ = qint32(endian::le32(f + 4));
    const quint32 avgBytes = endian::le32(f + 8);
    sampleSize_ = qint32(endian::le16(f + 14));
    bitrate_ = qint32(std::min<qint64>(qint64(avgBytes) * 8, 0x7FFFFFFF));
    // A zero byte rate leaves the length unknown (0) rather than failing the load.
    audioLength_ = (fileSize_ >= 1 && avgBytes > 0) ? float(double(fileSize_) / avgBytes) : 0.0f;
    return true;
}

QString ovWAVInfo::BitRateDesc() const {
    return compactNumber(bitrate_ / 1000.0, 6, vb::NumberFormat::user()) + QLatin1String(" Kbps");
}

QString ovWAVInfo::ChannelMode() const {
    return channels_ == 1 ? QStringLiteral("Mono") : QStringLiteral("Stereo");
}

QString ovWAVInfo::SampleRateDesc() const {
    return compactNumber(sampleRate_ / 1000.0, 6, vb::NumberFormat::user()) + QLatin1String(" kHz");
}

QString ovWAVInfo::SampleSizeDesc() const {
    return QString::number(sampleSize_) + QLatin1String(" Bit");
}

} // namespace tn::audio
