#include "platform/av/Error.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace tn::av {

void quietLibraryLog() {
    // The layer reports through its results; FFmpeg's own warnings about the streams it reads stay quiet.
    static const bool once = (av_log_set_level(AV_LOG_FATAL), true);
    (void)once;
}

bool Error::interrupted() const {
    return code_ == AVERROR_EXIT;
}

Error Error::fromResult(int result, const char* call) {
    if (result >= 0)
        return {};
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(result, text, sizeof text);
    return Error(result, QStringLiteral("%1: %2").arg(QLatin1String(call), QString::fromUtf8(text)));
}

} // namespace tn::av
