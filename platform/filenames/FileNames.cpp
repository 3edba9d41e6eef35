#include "platform/filenames/FileNames.h"

#include <QUtf8StringView>

namespace tn::filenames {

namespace {

constexpr char16_t escapeBase = 0xDC00;

bool isHigh(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

// An escaped byte: a low surrogate for 0x80..0xFF that is not the second half of a pair.
bool isEscape(QStringView s, qsizetype i) {
    const char16_t c = s[i].unicode();
    return c >= 0xDC80 && c <= 0xDCFF && (i == 0 || !isHigh(s[i - 1].unicode()));
}

// The length of the valid UTF-8 sequence at `i`, or 0 (overlong forms, encoded surrogates and values past
// U+10FFFF are not valid).
qsizetype sequenceAt(QByteArrayView b, qsizetype i) {
    const auto at = [&b](qsizetype k) { return uchar(b[k]); };
    const uchar c = at(i);
    const qsizetype left = b.size() - i;
    const auto cont = [&](qsizetype k) { return k < left && (at(i + k) & 0xC0) == 0x80; };
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF)
        return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2))
            return 0;
        const uchar d = at(i + 1);
        if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F))
            return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3))
            return 0;
        const uchar d = at(i + 1);
        if ((c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F))
            return 0;
        return 4;
    }
    return 0;
}

} // namespace

QString decodeName(QByteArrayView bytes) {
    if (QUtf8StringView(bytes.data(), bytes.size()).isValidUtf8())
        return QString::fromUtf8(bytes);
    QString out;
    out.reserve(bytes.size());
    qsizetype run = 0; // start of the valid text not yet decoded
    qsizetype i = 0;
    while (i < bytes.size()) {
        const qsizetype n = sequenceAt(bytes, i);
        if (n > 0) {
            i += n;
            continue;
        }
        out += QString::fromUtf8(bytes.sliced(run, i - run));
        out += QChar(char16_t(escapeBase + uchar(bytes[i])));
        run = ++i;
    }
    out += QString::fromUtf8(bytes.sliced(run));
    return out;
}

QByteArray encodeName(QStringView name) {
    qsizetype first = 0;
    while (first < name.size() && !isEscape(name, first))
        ++first;
    if (first == name.size())
        return name.toUtf8();
    QByteArray out;
    out.reserve(name.size() + 8);
    qsizetype run = 0;
    for (qsizetype i = first; i < name.size(); ++i) {
        if (!isEscape(name, i))
            continue;
        out += name.sliced(run, i - run).toUtf8();
        out += char(name[i].unicode() - escapeBase);
        run = i + 1;
    }
    out += name.sliced(run).toUtf8();
    return out;
}

} // namespace tn::filenames
