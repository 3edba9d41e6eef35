// Control-link answers as they come off the socket: split and, for a state answer, read.
#include "servercfg/ControlLink.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray datagram(reinterpret_cast<const char*>(data), qsizetype(size));
    QString command, value;
    if (tn::servercfg::splitAnswer(datagram, &command, &value)) {
        const int state = tn::servercfg::stateOfValue(value);
        if (state < 0 || state > 2)
            __builtin_trap();
    }
    return 0;
}
