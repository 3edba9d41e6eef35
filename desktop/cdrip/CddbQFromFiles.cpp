/*
 * Builds a CDDB disc id and "cddb query" command from a list of track lengths kept in one
 * process-wide table. ClearCddbTracks empties it, each AddCddbTrack appends an offset after an
 * optional 2-second gap, and CddbDiscId and BuildCddbQuery read the table as it then stands.
 * Offsets and the total are whole seconds; only the query turns offsets into frames.
 */
#include "desktop/cdrip/CddbQFromFiles.h"

#include "platform/vbrt/VbRuntime.h"

#include <QStringList>
#include <array>
#include <cmath>

namespace tn::desktop {

namespace {

// Offsets and the total include every gap, so the first offset is 2 when the first track has one.
struct TrackTable {
    int count = 0;
    std::array<int32_t, kMaxCddbTracks> offsets{}; // seconds from the start of the disc
    int32_t totalSeconds = 0;
};

TrackTable& table() {
    static TrackTable t;
    return t;
}

// A length in seconds from "s", "m:ss" or "h:mm:ss"; -1 when it does not read as one.
double parseLength(const QString& text) {
    const QStringList parts = text.trimmed().split(u':');
    if (parts.isEmpty() || parts.size() > 3)
        return -1;
    double seconds = 0;
    for (const QString& part : parts) {
        bool ok = false;
        const double v = part.trimmed().toDouble(&ok);
        if (!ok || v < 0)
            return -1;
        // Each part shifts the sum by 60: "1:02:03" gives (1*60+2)*60+3 = 3723; fields are not
        // limited to 59, so "1:75" reads as 135.
        seconds = seconds * 60 + v;
    }
    return seconds;
}

} // namespace

void ClearCddbTracks() {
    // Offsets are left as they are; count alone bounds what is read.
    table().count = 0;
    table().totalSeconds = 0;
}

bool AddCddbTrack(double seconds, bool noGap) {
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e8)
        return false;
    TrackTable& t = table();
    if (t.count >= kMaxCddbTracks)
        return false;
    // Example: tracks of 200.5 and 180 seconds, both with gaps, give offsets 2 and 204 and a total
    // of 384, as 200.5 rounds half-even to 200.
    const auto length = static_cast<int32_t>(tn::vb::roundHalfEven(seconds));
    if (!noGap)
        t.totalSeconds = AddNoOverflow(t.totalSeconds, 2);
    t.offsets[size_t(t.count)] = t.totalSeconds;
    t.totalSeconds = AddNoOverflow(t.totalSeconds, length);
    ++t.count;
    return true;
}

bool AddCddbTrack(const QString& length, bool noGap) {
    const double seconds = parseLength(length);
    return seconds >= 0 && AddCddbTrack(seconds, noGap);
}

int CddbTrackCount() {
    return table().count;
}

int32_t DigitSum(int32_t n) {
    int32_t sum = 0;
    for (; n > 0; n /= 10)
        sum += n % 10;
    return sum;
}

int32_t AddNoOverflow(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int32_t ShiftLeftLong(int32_t value, int32_t n) {
    if (n < 1)
        return value;
    if (n > 31)
        return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(value) << n);
}

QString CddbDiscId() {
    const TrackTable& t = table();
    int32_t n = 0;
    for (int i = 0; i < t.count; ++i)
        n = AddNoOverflow(n, DigitSum(t.offsets[size_t(i)]));
    // With the offsets 2 and 204 above: digit sums 2 + 6 = 8, length 382, count 2, so the id is
    // 0x08017E02, written "8017E02".
    const int32_t length = t.count > 0 ? t.totalSeconds - t.offsets[0] : 0;
    const int32_t id = ShiftLeftLong(static_cast<int32_t>(static_cast<uint32_t>(n) % 255u), 24) |
                       ShiftLeftLong(length, 8) | t.count;
    return QString::number(static_cast<uint32_t>(id), 16).toUpper();
}

QString BuildCddbQuery() {
    const TrackTable& t = table();
    QString q = QStringLiteral("cddb query ") + CddbDiscId() + u' ' + QString::number(t.count);
    for (int i = 0; i < t.count; ++i)
        q += u' ' + QString::number(qint64(t.offsets[size_t(i)]) * 75);
    q += u' ' + QString::number(t.totalSeconds);
    return q;
}

} // namespace tn::desktop
