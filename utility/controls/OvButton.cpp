/*
 * Paints and saves a gradient push button. Qt's hover events set the hovered_ flag, and paintEvent
 * reads it to choose the top colour. paintEvent fills the face with DrawGradientRect or a flat
 * fill, then places the picture beside or above the caption. sizeHint uses the same kPad margins
 * to size the button for its text and picture. ReadProperties and WriteProperties pass the same
 * key and default for each property.
 */
#include "utility/controls/OvButton.h"

#include "shared/colors/Colors.h"
#include "utility/controls/GradBar.h"

#include <QEnterEvent>

#include <algorithm>
#include <QFontMetrics>
#include <QPainter>

namespace tn::controls {

namespace {
// Defaults that ReadProperties and WriteProperties share; they equal the member initialisers in
// the header.
constexpr int32_t kC1 = 0xFFFFFF, kC2 = 0xD8D0C8, kHover = 0xF0E0D0, kOutline = 0x808080;
// Margin in pixels around the content; half of it separates the picture from the caption.
constexpr int kPad = 6;
} // namespace

OvButton::OvButton(QWidget* parent) : QAbstractButton(parent) {
    // StrongFocus lets both Tab and a click give focus, and focus draws the dotted rectangle in
    // paintEvent.
    setFocusPolicy(Qt::StrongFocus);
    // WA_Hover makes Qt send the enter and leave events that set hovered_.
    setAttribute(Qt::WA_Hover);
    // Click repeats each clicked() with index_, which stays -1 unless setIndex gave an array
    // position.
    connect(this, &QAbstractButton::clicked, this, [this] { Q_EMIT Click(index_); });
}

void OvButton::setPicture(const QPixmap& p) {
    picture_ = p;
    // A new picture changes sizeHint, so the layout is asked to recompute.
    updateGeometry();
    update();
}

QSize OvButton::sizeHint() const {
    const QFontMetrics fm(font());
    int w = fm.horizontalAdvance(text()) + 2 * kPad, h = fm.height() + 2 * kPad;
    if (!picture_.isNull()) {
        if (icAlign_ == IconTop) {
            w = std::max(w, picture_.width() + 2 * kPad);
            // IconTop stacks the picture above the text: the width is the larger of the two, and
            // the heights add with half a pad between them.
            h += picture_.height() + kPad / 2;
        } else {
            w += picture_.width() + kPad / 2;
            h = std::max(h, picture_.height() + 2 * kPad);
        }
    }
    // The hint is never below 75 by 23 pixels, however short the caption.
    return {std::max(w, 75), std::max(h, 23)};
}

void OvButton::enterEvent(QEnterEvent* e) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(e);
}

void OvButton::leaveEvent(QEvent* e) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void OvButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    // The face colours go through color::translateColor before drawing; the outline and text
    // colours go straight to color::toQColor.
    int32_t top = color::translateColor(c1_), bottom = color::translateColor(c2_);
    if (hovered_ && isEnabled())
        top = color::translateColor(hover_);
    // While the button is pressed the two ends swap, so the face looks inverted.
    if (isDown())
        std::swap(top, bottom);
    if (gType_ == Flat)
        p.fillRect(r, color::toQColor(bottom));
    else
        DrawGradientRect(p, 0, 0, r.width(), r.height(), top, bottom, gType_ == Horizontal ? LeftToRight : TopToBottom);
    p.setPen(color::toQColor(outline_));
    p.drawRect(r.adjusted(0, 0, -1, -1));

    // A button too low for the usual margin keeps what margin its picture or caption leaves, so they show.
    const int need = std::max(picture_.isNull() ? 0 : int(picture_.deviceIndependentSize().height()),
                              text().isEmpty() ? 0 : QFontMetrics(font()).height());
    // Example: height 20 with text 16 high gives (20 - 16) / 2 = 2, so the pad is 2 instead of 6;
    // a negative result clamps to 0.
    const int pad = std::clamp((r.height() - need) / 2, 0, kPad);
    QRect content = r.adjusted(pad, pad, -pad, -pad);
    if (!picture_.isNull()) {
        QRect pic(QPoint(), picture_.deviceIndependentSize().toSize());
        if (icAlign_ == IconTop) {
            // The picture is centred across the top, and the caption area starts half a pad below
            // it.
            pic.moveTopLeft({content.center().x() - pic.width() / 2, content.top()});
            content.setTop(pic.bottom() + pad / 2);
        } else if (icAlign_ == IconRight) {
            pic.moveTopLeft({content.right() - pic.width() + 1, content.center().y() - pic.height() / 2});
            content.setRight(pic.left() - pad / 2);
        } else {
            pic.moveTopLeft({content.left(), content.center().y() - pic.height() / 2});
            content.setLeft(pic.right() + pad / 2);
        }
        // A disabled button draws its picture at 40 percent opacity; the opacity is reset
        // afterwards so the text is drawn solid.
        p.setOpacity(isEnabled() ? 1.0 : 0.4);
        p.drawPixmap(pic, picture_);
        p.setOpacity(1.0);
    }
    p.setPen(color::toQColor(isEnabled() ? textColor_ : int32_t(0x80000011u)));
    // TextShowMnemonic underlines the letter after & instead of showing the ampersand.
    p.drawText(content, Qt::AlignCenter | Qt::TextShowMnemonic, text());
    if (hasFocus()) {
        QPen dotted(color::toQColor(outline_), 1, Qt::DotLine);
        p.setPen(dotted);
        // The focus rectangle is inset 3 pixels inside the outline.
        p.drawRect(r.adjusted(3, 3, -4, -4));
    }
}

void OvButton::ReadProperties(const PropertyBag& bag) {
    c1_ = bag.read(QStringLiteral("c1"), kC1).toInt();
    c2_ = bag.read(QStringLiteral("c2"), kC2).toInt();
    hover_ = bag.read(QStringLiteral("hc"), kHover).toInt();
    textColor_ = bag.read(QStringLiteral("tc"), 0).toInt();
    outline_ = bag.read(QStringLiteral("oc"), kOutline).toInt();
    setText(bag.read(QStringLiteral("ptext"), QString()).toString());
    // icalign and gtype are stored as read; paintEvent lays out any icAlign_ other than IconTop or
    // IconRight as left, and draws any gType_ other than Flat or Horizontal top to bottom.
    icAlign_ = bag.read(QStringLiteral("icalign"), 0).toInt();
    gType_ = bag.read(QStringLiteral("gtype"), 0).toInt();
    setEnabled(bag.read(QStringLiteral("enabled"), true).toBool());
    // One repaint after all the properties are in place.
    update();
}

PropertyBag OvButton::WriteProperties() const {
    PropertyBag bag;
    bag.write(QStringLiteral("c1"), c1_, kC1);
    bag.write(QStringLiteral("c2"), c2_, kC2);
    bag.write(QStringLiteral("hc"), hover_, kHover);
    bag.write(QStringLiteral("tc"), textColor_, 0);
    bag.write(QStringLiteral("oc"), outline_, kOutline);
    bag.write(QStringLiteral("ptext"), text(), QString());
    bag.write(QStringLiteral("icalign"), icAlign_, 0);
    bag.write(QStringLiteral("gtype"), gType_, 0);
    bag.write(QStringLiteral("enabled"), isEnabled(), true);
    return bag;
}

} // namespace tn::controls
