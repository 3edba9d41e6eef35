/*
 * Turns a negative LAME result into an Error whose message names the call and the code's meaning;
 * unknown negative codes read "failed", and zero or positive results give no error.
 */
#include "platform/lame/Error.h"

namespace tn::lame {

Error Error::fromResult(int result, const char* call) {
    if (result >= 0)
        return {};
    const char* what = "failed";
    switch (result) {
    case -1:
        what = "output buffer too small";
        break;
    case -2:
        what = "out of memory";
        break;
    case -3:
        what = "parameters not initialised";
        break;
    case -4:
        what = "psychoacoustic problem";
        break;
    }
    return Error(result, QStringLiteral("%1: %2").arg(QLatin1String(call), QLatin1String(what)));
}

} // namespace tn::lame
