/*
 * Computes the CDDB disc id and query line from a table of contents, counting frames from the
 * disc's very start, lead-in included.
 */
#include "utility/cdaudio/Cddb.h"

namespace tn::utility {

namespace {

int digitSum(int32_t n) {
    int s = 0;
    for (; n > 0; n /= 10)
        s += n % 10;
    return s;
}

// Frames counted from the very start of the disc, lead-in included, as the database counts them.
int32_t absoluteFrames(int32_t lsn) {
    return lsn + cdio::kLeadInFrames;
}

} // namespace

uint32_t cddbDiscId(const cdio::Toc& toc) {
    if (toc.tracks.isEmpty())
        return 0;
    uint32_t sum = 0;
    for (const auto& t : toc.tracks)
        sum += digitSum(absoluteFrames(t.lsn) / cdio::kFramesPerSecond);
    const uint32_t seconds = absoluteFrames(toc.leadoutLsn) / cdio::kFramesPerSecond -
                             absoluteFrames(toc.tracks.front().lsn) / cdio::kFramesPerSecond;
    // The top byte is the sum of the digits of each track's start second, mod 255. The middle 16
    // bits are the playing time in seconds and the low byte is the track count. An empty TOC gives
    // 0.
    return ((sum % 0xff) << 24) | ((seconds & 0xffff) << 8) |
           (static_cast<uint32_t>(toc.tracks.size()) & 0xff);
}

QString cddbQueryText(const cdio::Toc& toc) {
    if (toc.tracks.isEmpty())
        return QString();
    QString text = QStringLiteral("cddb query %1 %2")
                       .arg(cddbDiscId(toc), 8, 16, QLatin1Char('0'))
                       .arg(toc.tracks.size());
    for (const auto& t : toc.tracks)
        text += u' ' + QString::number(absoluteFrames(t.lsn));
    text += u' ' + QString::number(absoluteFrames(toc.leadoutLsn) / cdio::kFramesPerSecond);
    return text;
}

QString lengthText(int64_t seconds) {
    if (seconds < 0)
        seconds = 0;
    // Negative input shows as 0:00; 125 seconds gives 2:05.
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace tn::utility
