#pragma once
// Byte ranges of a Range request, checked against the file they ask of.
#include <QByteArrayView>
#include <QList>

namespace tn::server {

struct ByteRange {
    qint64 first = 0;
    qint64 last = 0; // included
    qint64 length() const { return last - first + 1; }
};

constexpr int kMaxRanges = 16;

// The accepted ranges of a range list ("0-99,200-", "-100") for a file of `fileLength` bytes, in the order
// asked; entries without "-", with both numbers missing or with a number that is not plain decimal are
// skipped. A last position at or past the end is cut to the end. Empty when nothing can be answered: no
// accepted entry, a first position after its last or past the end, more than kMaxRanges ranges, or ranges
// that add up to more than the file plus kRangeSlack bytes.
QList<ByteRange> parseRanges(QByteArrayView spec, qint64 fileLength);

constexpr qint64 kRangeSlack = qint64(1) << 20;

} // namespace tn::server
