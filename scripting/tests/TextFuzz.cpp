// Page and request texts reach the address rule, the search pattern builder and the word picker: none may
// crash, hang or build a pattern that lets a user character act as a wildcard.
#include "scripting/Helpers.h"
#include "shared/netaddr/LocalAddress.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)tn::netaddr::isLocalAddress(text);
    const QString pattern = tn::scripting::LikePattern(text, 2);
    // Outside the escapes, the only wildcards are the "%" joints the builder puts in.
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == u'\\') {
            if (i + 1 >= pattern.size())
                std::abort();
            ++i;
        } else if (pattern[i] == u'_') {
            std::abort();
        }
    }
    const QStringList words = text.split(u'\n');
    (void)tn::scripting::ClosestMatch(words.value(0), words.mid(1));
    return 0;
}
