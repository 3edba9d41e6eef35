/*
 * Declares OvButton, a QAbstractButton whose colours, picture alignment and face style are plain
 * integer fields read at paint time. Each colour, alignment and style setter stores the value and
 * schedules a repaint. A Click signal carries the button's control-array index.
 */
#pragma once
// A push button with a two-colour gradient face, a hover colour, an outline and an optional picture.
#include "utility/controls/PropertyBag.h"

#include <QAbstractButton>
#include <QPixmap>
#include <cstdint>

namespace tn::controls {

class OvButton : public QAbstractButton {
    Q_OBJECT
public:
    // Stored in icAlign_ as int32_t; any value other than IconRight or IconTop is laid out as
    // IconLeft.
    enum IconAlign { IconLeft = 0, IconRight = 1, IconTop = 2 };
    // Vertical fades top to bottom, Horizontal left to right, and Flat fills with the second
    // colour.
    enum FaceStyle { Vertical = 0, Horizontal = 1, Flat = 2 };

    explicit OvButton(QWidget* parent = nullptr);

    int32_t Color1() const { return c1_; }
    void setColor1(int32_t c) { c1_ = c; update(); }
    int32_t Color2() const { return c2_; }
    void setColor2(int32_t c) { c2_ = c; update(); }
    int32_t HoverColor() const { return hover_; }
    void setHoverColor(int32_t c) { hover_ = c; update(); }
    int32_t TextColor() const { return textColor_; }
    void setTextColor(int32_t c) { textColor_ = c; update(); }
    int32_t OutlineColor() const { return outline_; }
    void setOutlineColor(int32_t c) { outline_ = c; update(); }
    QString Caption() const { return text(); }
    void setCaption(const QString& t) { setText(t); }
    int32_t IconAlignment() const { return icAlign_; }
    void setIconAlignment(int32_t a) { icAlign_ = a; update(); }
    int32_t GradientType() const { return gType_; }
    void setGradientType(int32_t g) { gType_ = g; update(); }
    QPixmap Picture() const { return picture_; }
    void setPicture(const QPixmap& p);
    int Index() const { return index_; }
    // Does not repaint, because the index only travels with Click.
    void setIndex(int index) { index_ = index; }
    // True between the enter and leave events; paintEvent then uses the hover colour as the top
    // colour if the button is enabled.
    bool hovered() const { return hovered_; }

    QSize sizeHint() const override;

    void ReadProperties(const PropertyBag& bag);
    PropertyBag WriteProperties() const;

Q_SIGNALS:
    // Raised with clicked(); carries the element's index in a control array (-1 outside one).
    void Click(int index);

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    // Colours as set: c1_, c2_ and hover_ are passed through color::translateColor at paint time,
    // and textColor_ and outline_ go straight to color::toQColor.
    int32_t c1_ = 0xFFFFFF, c2_ = 0xD8D0C8, hover_ = 0xF0E0D0, textColor_ = 0, outline_ = 0x808080;
    int32_t icAlign_ = IconLeft, gType_ = Vertical;
    QPixmap picture_;
    int index_ = -1;
    bool hovered_ = false;
};

} // namespace tn::controls
