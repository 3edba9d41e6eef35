/*
 * Copies the linked LAME library's numeric version into a Version, and its URL when the library
 * returns a non-null one.
 */
#include "platform/lame/Version.h"

#include <lame/lame.h>

namespace tn::lame {

Version libraryVersion() {
    lame_version_t v{};
    get_lame_version_numerical(&v);
    Version out;
    out.major = v.major;
    out.minor = v.minor;
    out.alpha = v.alpha;
    out.beta = v.beta;
    if (const char* url = get_lame_url())
        out.url = QString::fromLatin1(url);
    return out;
}

} // namespace tn::lame
