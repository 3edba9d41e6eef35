#pragma once
// Walks the pieces of a text split at one character, empty pieces included, without copying.
#include <QByteArrayView>

namespace tn::server {

template <typename Visit> void forEachPiece(QByteArrayView text, char separator, Visit&& visit) {
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = text.indexOf(separator, start);
        if (end < 0)
            end = text.size();
        visit(text.sliced(start, end - start));
        start = end + 1;
    }
}

} // namespace tn::server
