/*
 * Turns a request path into bytes and judges it: percentDecoded decodes %XX escapes in one pass,
 * then isSafeWebPath refuses a result holding a NUL, a backslash or a ".." segment.
 */
#include "server/WebPath.h"

#include "server/Pieces.h"
#include "shared/wencode/WEncode.h"

namespace tn::server {

QByteArray percentDecoded(QByteArrayView text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // "%2e%2E" becomes ".."; decoded bytes are not scanned again, so "%252e" becomes "%2e".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = wencode::hexDigitValue(char16_t(uchar(text[i + 1])));
            const int lo = wencode::hexDigitValue(char16_t(uchar(text[i + 2])));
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
    // One ".." segment anywhere refuses the path, while "..." or "a..b" pass.
    forEachPiece(path, '/', [&](QByteArrayView segment) { climbs = climbs || segment == ".."; });
    return !climbs;
}

} // namespace tn::server
