#include "platform/av/Error.h"

extern "C" {
#include <libavutil/error.h>
}

namespace tn::av {

Error Error::fromResult(int result, const char* call) {
    if (result >= 0)
        return {};
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(result, text, sizeof text);
    return Error(result, QStringLiteral("%1: %2").arg(QLatin1String(call), QString::fromUtf8(text)));
}

} // namespace tn::av
