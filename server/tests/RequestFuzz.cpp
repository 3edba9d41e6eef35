// Request heads and bodies as they come off the wire: the parser, the range list and the web-path rule.
#include "server/HttpParser.h"
#include "server/Ranges.h"
#include "server/WebPath.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024)
        return 0;
    const QByteArray request(reinterpret_cast<const char*>(data), qsizetype(size));
    tn::server::clsHTTPParser parser;
    parser.setHTTPData(request);
    for (int method : {0, 1, 3, 4})
        parser.RequestVar(QStringLiteral("a"), method);
    for (qint64 length : {qint64(0), qint64(1), qint64(1000), qint64(1) << 40}) {
        const auto ranges = tn::server::parseRanges(parser.RangeRequest(), length);
        for (const auto& r : ranges)
            if (r.first < 0 || r.last >= length || r.first > r.last)
                __builtin_trap();
    }
    const QByteArray path =
        tn::server::percentDecoded(QByteArray(parser.documentPathBytes() + parser.documentTitleBytes()));
    if (tn::server::isSafeWebPath(path) && (path.contains('\0') || path.contains('\\')))
        __builtin_trap();
    return 0;
}
