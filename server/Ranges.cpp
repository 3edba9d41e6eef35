/*
 * Turns a Range list into byte ranges of one file: entries are split at commas, then at their
 * first dash, and each number must be plain decimal. Malformed entries are skipped one by one,
 * while a range that cannot be answered empties the whole result.
 */
#include "server/Ranges.h"

#include "server/Pieces.h"

namespace tn::server {

namespace {

// -1 for anything but 1 to 18 decimal digits.
qint64 plainNumber(QByteArrayView text) {
    // At most 18 digits keep v below 10^18, so it cannot overflow qint64.
    if (text.isEmpty() || text.size() > 18)
        return -1;
    qint64 v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

} // namespace

QList<ByteRange> parseRanges(QByteArrayView spec, qint64 fileLength) {
    QList<ByteRange> out;
    if (!spec.contains('-'))
        return out;
    qint64 total = 0;
    bool failed = false;
    forEachPiece(spec, ',', [&](QByteArrayView entry) {
        if (failed)
            return;
        const qsizetype dash = entry.indexOf('-');
        if (dash < 0)
            return;
        const QByteArrayView a = entry.first(dash);
        QByteArrayView b = entry.sliced(dash + 1);
        const qsizetype second = b.indexOf('-');
        // Anything after a second dash is ignored: "5-9-3" reads as 5-9.
        if (second >= 0)
            b = b.first(second);
        if (a.isEmpty() && b.isEmpty())
            return;
        ByteRange r;
        if (a.isEmpty()) {
            const qint64 count = plainNumber(b);
            if (count < 0)
                return;
            // "-100" on a 60-byte file gives first max(0, -40) = 0 and last 59.
            r.first = std::max<qint64>(0, fileLength - count);
            r.last = fileLength - 1;
        } else {
            r.first = plainNumber(a);
            r.last = b.isEmpty() ? fileLength - 1 : plainNumber(b);
            if (r.first < 0 || r.last < 0)
                return;
            r.last = std::min(r.last, fileLength - 1);
        }
        total += r.length();
        out.append(r);
        // Checked after the append, so a seventeenth range fails the list.
        failed = r.first > r.last || r.first >= fileLength || out.size() > kMaxRanges ||
                 total > fileLength + kRangeSlack;
    });
    return failed ? QList<ByteRange>() : out;
}

} // namespace tn::server
