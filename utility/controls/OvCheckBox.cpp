/*
 * Wraps QCheckBox for control arrays. User clicks come back as Click with the element's index,
 * while setValue changes the state with signals blocked. ReadProperties and WriteProperties carry
 * the caption, an optional font and the value.
 */
#include "utility/controls/OvCheckBox.h"

namespace tn::controls {

OvCheckBox::OvCheckBox(QWidget* parent) : QCheckBox(parent) {
    // QAbstractButton::clicked comes only from the user (mouse, key, click()), never from setChecked.
    connect(this, &QAbstractButton::clicked, this, [this] { Q_EMIT Click(index_); });
}

void OvCheckBox::setValue(int16_t v) {
    // Blocks toggled and stateChanged as well, so code that sets the value triggers no handler.
    const QSignalBlocker block(this);
    setChecked(v != 0);
}

void OvCheckBox::ReadProperties(const PropertyBag& bag) {
    setText(bag.read(QStringLiteral("text"), QString()).toString());
    const QVariant f = bag.read(QStringLiteral("font"), QVariant());
    if (f.isValid())
        setFont(f.value<QFont>());
    setValue(int16_t(bag.read(QStringLiteral("value"), 0).toInt()));
}

PropertyBag OvCheckBox::WriteProperties() const {
    PropertyBag bag;
    bag.write(QStringLiteral("text"), text(), QString());
    // Only a font that differs from a default QFont is saved; when the key is missing,
    // ReadProperties keeps the current font.
    if (font() != QFont())
        bag.write(QStringLiteral("font"), font(), QVariant());
    bag.write(QStringLiteral("value"), int(Value()), 0);
    return bag;
}

} // namespace tn::controls
