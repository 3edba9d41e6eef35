/*
 * Paints a container frame. paintEvent draws the gradient over the whole widget, then the caption
 * inside the band from captionRect, then either its own one-pixel border or QFrame's styled frame.
 * restyle turns the appearance and border-style values into a QFrame style; their setters and
 * ReadProperties call it so the QFrame state matches what is painted. Left clicks inside the frame
 * and each resize are reported through the Click and Resize signals.
 */
#include "utility/controls/OvGradFrame.h"

#include "shared/colors/Colors.h"
#include "utility/controls/GradBar.h"

#include <QMouseEvent>
#include <QPainter>

namespace tn::controls {

namespace {
// Defaults shared by ReadProperties and WriteProperties, equal to the header's member
// initialisers.
constexpr int32_t kColorA = 0xFFFFFF, kColorB = 0xE0C8B4, kBorder = 0x808080;
// Horizontal inset in pixels on each side of the caption band.
constexpr int kCaptionPadding = 4;
} // namespace

// Sets the frame style from the default appearance and border values.
OvGradFrame::OvGradFrame(QWidget* parent) : QFrame(parent) { restyle(); }

void OvGradFrame::restyle() {
    // Appearance 1 takes priority and gives a sunken panel; otherwise border style 1 gives a plain
    // box, and any other value gives no frame.
    if (appear_ == 1)
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
    else if (bstyle_ == 1)
        setFrameStyle(QFrame::Box | QFrame::Plain);
    else
        setFrameStyle(QFrame::NoFrame);
    setLineWidth(1);
    update();
}

void OvGradFrame::setColorA(int32_t c) { colorA_ = c; update(); }
void OvGradFrame::setColorB(int32_t c) { colorB_ = c; update(); }
void OvGradFrame::setOrient(int32_t o) { orient_ = o; update(); }
void OvGradFrame::setAppearance(int32_t a) { appear_ = a; restyle(); }
void OvGradFrame::setBorderStyle(int32_t b) { bstyle_ = b; restyle(); }
void OvGradFrame::setBorderColor(int32_t c) { borderColor_ = c; update(); }
void OvGradFrame::setForeColor(int32_t c) { foreColor_ = c; update(); }
void OvGradFrame::setCaption(const QString& text) { caption_ = text; update(); }
void OvGradFrame::setCaptionFont(const QFont& f) { capFont_ = f; update(); }
// Negative sizes become 0, which captionRect reads as the full width or height.
void OvGradFrame::setCaptionWidth(int w) { capW_ = std::max(0, w); update(); }
void OvGradFrame::setCaptionHeight(int h) { capH_ = std::max(0, h); update(); }
void OvGradFrame::setCaptionAlignment(int32_t a) { capAlign_ = a; update(); }
void OvGradFrame::setCaptionCentered(bool c) { capCentered_ = c; update(); }

QRect OvGradFrame::captionRect(const QSize& frame) const {
    // A band wider than the frame is cut to it; e.g. capW_ 300 in a 200-wide frame gives w 200,
    // and capW_ 0 gives 200 too.
    const int w = capW_ > 0 ? std::min(capW_, frame.width()) : frame.width();
    const int h = capH_ > 0 ? std::min(capH_, frame.height()) : frame.height();
    int left = 0;
    // Any alignment other than right or centre stays at left 0.
    if (capAlign_ == AlignRight)
        left = frame.width() - w;
    else if (capAlign_ == AlignCenter)
        left = (frame.width() - w) / 2;
    // Example: frame 200 by 50, capW_ 100, capH_ 0, centred: left is 50, and the 4-pixel inset
    // gives QRect(54, 0, 92, 50).
    return QRect(left, 0, w, h).adjusted(kCaptionPadding, 0, -kCaptionPadding, 0);
}

void OvGradFrame::paintEvent(QPaintEvent* e) {
    {
        QPainter p(this);
        const QRect r = rect();
        // orient_ 0 draws left to right; every other value draws top to bottom.
        DrawGradientRect(p, 0, 0, r.width(), r.height(), color::translateColor(colorA_), color::translateColor(colorB_),
                         orient_ == 0 ? LeftToRight : TopToBottom);
        if (!caption_.isEmpty()) {
            p.setFont(capFont_);
            p.setPen(color::toQColor(isEnabled() ? foreColor_ : int32_t(0x80000011u)));
            // capCentered_ chooses between the middle and the top of the band; the horizontal flag
            // matches where captionRect placed the band.
            int flags = Qt::TextSingleLine | (capCentered_ ? Qt::AlignVCenter : Qt::AlignTop);
            flags |= capAlign_ == AlignRight ? Qt::AlignRight : capAlign_ == AlignCenter ? Qt::AlignHCenter : Qt::AlignLeft;
            p.drawText(captionRect(r.size()), flags, caption_);
        }
        // A flat frame with border style 1 draws its own border in borderColor_ and returns, so
        // QFrame's plain box in palette colours is not drawn over it.
        if (appear_ != 1 && bstyle_ == 1) {
            p.setPen(color::toQColor(borderColor_));
            p.drawRect(r.adjusted(0, 0, -1, -1));
            return;
        }
    }
    // Otherwise QFrame draws the sunken panel, or nothing for NoFrame.
    QFrame::paintEvent(e);
}

void OvGradFrame::resizeEvent(QResizeEvent* e) {
    QFrame::resizeEvent(e);
    // Resize fires after QFrame has handled the new size.
    Q_EMIT Resize();
}

void OvGradFrame::mouseReleaseEvent(QMouseEvent* e) {
    // Click fires only when the left button is released inside the frame, so dragging out before
    // releasing cancels it.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        Q_EMIT Click();
    QFrame::mouseReleaseEvent(e);
}

void OvGradFrame::ReadProperties(const PropertyBag& bag) {
    colorA_ = bag.read(QStringLiteral("colora"), kColorA).toInt();
    colorB_ = bag.read(QStringLiteral("colorb"), kColorB).toInt();
    orient_ = bag.read(QStringLiteral("orient"), 1).toInt();
    appear_ = bag.read(QStringLiteral("appear"), 0).toInt();
    bstyle_ = bag.read(QStringLiteral("bstyle"), 1).toInt();
    borderColor_ = bag.read(QStringLiteral("bordercolor"), kBorder).toInt();
    foreColor_ = bag.read(QStringLiteral("forecolor"), 0).toInt();
    caption_ = bag.read(QStringLiteral("caption"), QString()).toString();
    capW_ = bag.read(QStringLiteral("capw"), 0).toInt();
    capH_ = bag.read(QStringLiteral("caph"), 0).toInt();
    capAlign_ = bag.read(QStringLiteral("capalign"), 0).toInt();
    capCentered_ = bag.read(QStringLiteral("capcentered"), true).toBool();
    const QVariant font = bag.read(QStringLiteral("capfont"), QVariant());
    // With no saved font, the caption falls back to a default QFont and replaces any font set
    // earlier.
    capFont_ = font.isValid() ? QFont(font.value<QFont>()) : QFont();
    setEnabled(bag.read(QStringLiteral("enabled"), true).toBool());
    xtrVar_ = bag.read(QStringLiteral("xtrvar"), QVariant());
    // Applies the loaded appearance and border style to the QFrame and repaints.
    restyle();
}

PropertyBag OvGradFrame::WriteProperties() const {
    PropertyBag bag;
    bag.write(QStringLiteral("colora"), colorA_, kColorA);
    bag.write(QStringLiteral("colorb"), colorB_, kColorB);
    bag.write(QStringLiteral("orient"), orient_, 1);
    bag.write(QStringLiteral("appear"), appear_, 0);
    bag.write(QStringLiteral("bstyle"), bstyle_, 1);
    bag.write(QStringLiteral("bordercolor"), borderColor_, kBorder);
    bag.write(QStringLiteral("forecolor"), foreColor_, 0);
    bag.write(QStringLiteral("caption"), caption_, QString());
    bag.write(QStringLiteral("capw"), capW_, 0);
    bag.write(QStringLiteral("caph"), capH_, 0);
    bag.write(QStringLiteral("capalign"), capAlign_, 0);
    bag.write(QStringLiteral("capcentered"), capCentered_, true);
    // A default caption font is not written, and ReadProperties falls back to QFont() when the key
    // is missing.
    if (capFont_ != QFont())
        bag.write(QStringLiteral("capfont"), capFont_, QVariant());
    bag.write(QStringLiteral("enabled"), isEnabled(), true);
    bag.write(QStringLiteral("xtrvar"), xtrVar_, QVariant());
    return bag;
}

} // namespace tn::controls
