/*
 * Turns the text fields of an MP3_HEADER_INFO record into numbers and display texts. Version and
 * layer both come from one versionLayer text such as "version 2.5 layer 3", split at "layer ". The
 * channel mode name is matched without regard to case, and ChannelModeText maps that number back
 * to a label.
 */
#include "audio/info/HeaderInfo.h"

#include "audio/info/NumberText.h"

namespace tn::audio {
namespace {
const QLatin1String kLayer("layer ");
}

quint8 ovIHeaderInfo::Version() const {
    const QString text = VersionText();
    if (text == QLatin1String("version 1"))
        return 1;
    if (text == QLatin1String("version 2"))
        return 2;
    if (text == QLatin1String("version 2.5"))
        return 3;
    return 0;
}

QString ovIHeaderInfo::VersionText() const {
    // "version 2.5 layer 3" has "layer " at 12, so the text before it, trimmed, is "version 2.5";
    // a text without "layer " gives an empty text.
    const qsizetype at = r_.versionLayer.indexOf(kLayer);
    return at < 0 ? QString() : r_.versionLayer.left(at).trimmed();
}

QString ovIHeaderInfo::BitRateDesc() const {
    return QString::number(r_.bitrate) + QLatin1String(" Kbps");
}

QString ovIHeaderInfo::FrequencyDesc() const {
    // 44.1, 22.05, 48: at most two decimals, only those the value needs.
    return compactNumber(r_.frequency / 1000.0, 2, vb::NumberFormat::user()) + QLatin1String(" KHz");
}

// "Stereo", or any text not listed here, gives 0.
quint8 ovIHeaderInfo::ChannelMode() const {
    if (r_.channelMode.compare(QLatin1String("joint stereo"), Qt::CaseInsensitive) == 0)
        return 1;
    if (r_.channelMode.compare(QLatin1String("dual channel"), Qt::CaseInsensitive) == 0)
        return 2;
    if (r_.channelMode.compare(QLatin1String("mono"), Qt::CaseInsensitive) == 0)
        return 3;
    return 0;
}

QString ovIHeaderInfo::ChannelModeText() const {
    switch (ChannelMode()) {
    case 1:
        return QStringLiteral("Joint Stereo (Stereo)");
    case 2:
        return QStringLiteral("Dual Channel (Stereo)");
    case 3:
        return QStringLiteral("Single Channel (Mono)");
    default:
        return QStringLiteral("Stereo");
    }
}

quint8 ovIHeaderInfo::Layer() const {
    // "version 1 layer 2" contains "layer 2" and gives 2; a text naming no layer from 1 to 3 gives
    // 0.
    for (int layer = 3; layer >= 1; --layer) {
        if (r_.versionLayer.contains(QLatin1String("layer ") + QChar(u'0' + layer), Qt::CaseInsensitive))
            return quint8(layer);
    }
    return 0;
}

QString ovIHeaderInfo::LayerText() const {
    const qsizetype at = r_.versionLayer.indexOf(kLayer);
    return at < 0 ? QString() : r_.versionLayer.mid(at).trimmed();
}

} // namespace tn::audio
