/*
 * Reads and writes the map by scanning every entry with a case-insensitive key compare, so writing
 * leaves each key stored at most once, in lower case.
 */
#include "utility/controls/PropertyBag.h"

namespace tn::controls {

QVariant PropertyBag::read(const QString& key, const QVariant& defaultValue) const {
    for (auto it = values_.constBegin(); it != values_.constEnd(); ++it) {
        if (it.key().compare(key, Qt::CaseInsensitive) == 0)
            return it.value();
    }
    return defaultValue;
}

void PropertyBag::write(const QString& key, const QVariant& value, const QVariant& defaultValue) {
    const QString lower = key.toLower();
    for (auto it = values_.begin(); it != values_.end();) {
        if (it.key().compare(key, Qt::CaseInsensitive) == 0)
            it = values_.erase(it);
        else
            ++it;
    }
    // Erasing before this test also drops an older value when the new one equals its default.
    if (value != defaultValue)
        values_.insert(lower, value);
}

} // namespace tn::controls
