// Stored password values come from the library database: parsing must never crash or hang.
#include "shared/password/Password.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    tn::password::HashedForm form;
    if (tn::password::parse(text, &form) && form.rounds <= 1000)
        (void)tn::password::verify(QStringLiteral("pw"), text);
    return 0;
}
