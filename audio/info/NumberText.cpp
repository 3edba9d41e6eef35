#include "audio/info/NumberText.h"

#include "platform/vbrt/NumberFormat.h"

namespace tn::audio {

QString compactNumber(double value, int decimals) {
    QString text = vb::formatNumber(value, decimals, false, vb::NumberFormat::c());
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text;
}

} // namespace tn::audio
