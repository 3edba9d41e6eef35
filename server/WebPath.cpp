#include "server/WebPath.h"

#include "server/Pieces.h"

namespace tn::server {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

QByteArray percentDecoded(QByteArrayView text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool isSafeWebPath(QByteArrayView path) {
    if (path.contains('\0') || path.contains('\\'))
        return false;
    bool climbs = false;
    forEachPiece(path, '/', [&](QByteArrayView segment) { climbs = climbs || segment == ".."; });
    return !climbs;
}

} // namespace tn::server
