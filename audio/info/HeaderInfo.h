#pragma once
// The stream facts of an MP3 file as callers read them.
#include "audio/info/MpegHeader.h"

namespace tn::audio {

class ovIHeaderInfo {
public:
    ovIHeaderInfo() = default;
    explicit ovIHeaderInfo(const MP3_HEADER_INFO& record) : r_(record) {}

    // 1 for MPEG 1, 2 for MPEG 2, 3 for MPEG 2.5, 0 without a frame.
    quint8 Version() const;
    QString VersionText() const;
    bool VBR() const { return r_.vbr; }
    bool CRCProtected() const { return r_.crcProtected; }
    // Bits per second.
    qint32 Bitrate() const { return r_.bitrate * 1000; }
    QString BitRateDesc() const;
    // Hz.
    qint32 Frequency() const { return r_.frequency; }
    QString FrequencyDesc() const;
    // 1 joint stereo, 2 dual channel, 3 mono, 0 stereo.
    quint8 ChannelMode() const;
    QString ChannelModeText() const;
    bool Copyright() const { return r_.copyright; }
    bool Original() const { return r_.original; }
    quint8 Emphasis() const { return r_.emphasis; }
    quint8 Layer() const;
    QString LayerText() const;
    qint32 Seconds() const { return r_.seconds; }
    bool ID3V1() const { return r_.id3v1 != -1; }
    bool ID3V2() const { return r_.id3v2 != -1; }

    const MP3_HEADER_INFO& record() const { return r_; }
    void SetHeader(const MP3_HEADER_INFO& record) { r_ = record; }

private:
    MP3_HEADER_INFO r_;
};

} // namespace tn::audio
