#pragma once
// The one way the header reader and the tag writer step through ASF bytes: a bounded cursor over a source,
// and the walk over objects that lie one after another.
#include "audio/input/ByteSource.h"
#include "audio/input/Bytes.h"
#include "audio/wma/AsfGuids.h"

#include <QByteArray>
#include <QString>

namespace tn::audio::asf {

// The text before the first NUL character; the whole text when there is none.
QString textBeforeNul(const QString& text);

// A bounded cursor over the bytes from `pos` to `end` of a source; every read fails rather than cross `end`.
class Reader {
public:
    Reader(ByteSource& s, qint64 pos, qint64 end) : s_(s), pos_(pos), end_(end) {}
    qint64 pos() const { return pos_; }
    qint64 left() const { return end_ - pos_; }
    bool skip(qint64 n) {
        if (n < 0 || n > left())
            return false;
        pos_ += n;
        return true;
    }
    bool bytes(char* dst, qint64 n) {
        if (n < 0 || n > left() || !s_.readExact(pos_, dst, n))
            return false;
        pos_ += n;
        return true;
    }
    bool bytes(qint64 n, QByteArray& out) {
        if (n < 0 || n > left())
            return false;
        out.resize(n);
        return bytes(out.data(), n);
    }
    // Everything up to the end.
    QByteArray rest() {
        QByteArray out;
        bytes(left(), out);
        return out;
    }
    // A little-endian number of sizeof(T) bytes.
    template <typename T> bool num(T& v) {
        char b[sizeof(T)];
        if (!bytes(b, sizeof(T)))
            return false;
        v = T(endian::leNumber(b, sizeof(T)));
        return true;
    }
    bool guid(Guid& g) { return bytes(reinterpret_cast<char*>(g.data()), 16); }
    // UTF-16LE text of n bytes, cut at its first NUL.
    bool text(qint64 n, QString& out) {
        QByteArray raw;
        if (!bytes(n, raw))
            return false;
        out = textBeforeNul(QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData()), n / 2));
        return true;
    }

private:
    ByteSource& s_;
    qint64 pos_, end_;
};

// Steps through the objects that lie one after another from `pos` to `end`, calling visit(id, at, size) for
// each; visit returns false to stop there. Returns where the walk ended: at `end`, where visit stopped it, at
// bytes too few for an object header, or -1 at an object whose size is below an object header's or runs past
// `end`.
template <typename Visit> qint64 walkObjects(ByteSource& s, qint64 pos, qint64 end, Visit visit) {
    while (end - pos >= kObjectHeader) {
        Reader r(s, pos, end);
        Guid id;
        quint64 size = 0;
        if (!r.guid(id) || !r.num(size) || size < quint64(kObjectHeader) || size > quint64(end - pos))
            return -1;
        if (!visit(id, pos, qint64(size)))
            return pos;
        pos += qint64(size);
    }
    return pos;
}

} // namespace tn::audio::asf
