/*
 * Fills buffers from getrandom and turns them into hexadecimal tokens, giving an empty result
 * rather than partial data when the source fails.
 */
#include "platform/random/Random.h"

#include <cerrno>
#include <sys/random.h>

namespace tn::random {

QByteArray bytes(int n) {
    if (n <= 0)
        return {};
    QByteArray buffer(n, '\0');
    qsizetype got = 0;
    while (got < buffer.size()) {
        // A call may return fewer bytes than asked or be interrupted, so the loop continues from
        // the count already filled.
        const ssize_t r = getrandom(buffer.data() + got, size_t(buffer.size() - got), 0);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return {};
        }
        got += r;
    }
    return buffer;
}

QString hexToken(int digits) {
    if (digits <= 0)
        return {};
    // Each byte gives two digits. For 7 digits, 4 bytes give 8 digits, and the first 7 are kept.
    const QByteArray raw = bytes((digits + 1) / 2);
    if (raw.isEmpty())
        return {};
    return QString::fromLatin1(raw.toHex().first(digits));
}

} // namespace tn::random
