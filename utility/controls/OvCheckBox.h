#pragma once
// A check box with a caption, usable as a control array: Value is 1 checked, 0 not; Click reports only a
// change made by the user, with the element's index (-1 outside an array).
#include "utility/controls/PropertyBag.h"

#include <QCheckBox>
#include <cstdint>

namespace tn::controls {

class OvCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit OvCheckBox(QWidget* parent = nullptr);

    int16_t Value() const { return isChecked() ? 1 : 0; }
    // Any non-zero value checks the box; setting it raises no Click.
    void setValue(int16_t v);
    int Index() const { return index_; }
    void setIndex(int index) { index_ = index; }

    void ReadProperties(const PropertyBag& bag);
    PropertyBag WriteProperties() const;

Q_SIGNALS:
    void Click(int index);

private:
    int index_ = -1;
};

} // namespace tn::controls
