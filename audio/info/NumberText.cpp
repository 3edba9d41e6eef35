/*
 * Formats the value with vb::formatNumber, then strips trailing zeros and a bare decimal
 * separator; the separator check keeps the zeros of whole numbers such as 100.
 */
#include "audio/info/NumberText.h"

#include "platform/vbrt/NumberFormat.h"

namespace tn::audio {

QString compactNumber(double value, int decimals, const vb::NumberFormat& format) {
    QString text = vb::formatNumber(value, decimals, false, format);
    if (decimals > 0 && text.contains(format.decimalSeparator)) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(format.decimalSeparator))
            text.chop(1);
    }
    return text;
}

} // namespace tn::audio
