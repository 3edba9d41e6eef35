/*
 * Draws a progress bar into an offscreen image. Each setter stores its value, emits
 * PropertyChanged in design mode and calls redraw. redraw rebuilds surface_ with the track and bar
 * gradients and an optional flat border, and paintEvent copies that image inside an optional
 * sunken frame. The shared busy_ flag lets applyTheme, ReadProperties and resizing change several
 * values with redraws and re-entry held off, then draw once. A theme number from 1 to 5 loads a
 * row of kThemes, and a colour or style changed through its setter outside applyTheme resets
 * theme_ from a positive number to 0.
 */
#include "utility/controls/OvProgressBar.h"

#include "platform/vbrt/VbRuntime.h"
#include "shared/colors/Colors.h"
#include "utility/controls/GradBar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace tn::controls {

namespace {

// One theme's colours and style values, in the order applyTheme assigns them.
struct ThemeEntry {
    int32_t bar, back, light, border, appearance, borderStyle, lightStyle;
};
constexpr ThemeEntry kThemes[] = {
    {0x873A00, 0xDED9D8, 0xFFFFFF, 0xC9A08D, 0, 1, 1},
    {0x8D918E, 0xEBF2ED, 0xFFFFFF, 0x979F8F, 0, 1, 0},
    {0x00AAFF, 0xC9E9FF, 0xE0FFFF, 0x808080, 0, 1, 0},
    {0x0000C0, 0xE0DFD7, 0xFFFFFF, 0x000000, 1, 1, 1},
    {0x509929, 0xF4FFEE, 0xFFFFFF, 0x000000, 1, 1, 0},
};

constexpr int32_t kDefaultBar = 0xBBAD9C;
// Smallest width and height the widget keeps, in pixels.
constexpr int kMinPixels = 4; // 60 twips

} // namespace

BarLength barLength(int32_t value, int32_t min, int32_t max, int extent) {
    BarLength out;
    // An empty or inverted range, or no pixels, returns the default BarLength unchanged.
    if (max <= min || extent <= 0)
        return out;
    // 64-bit products: the 32-bit range times 100 does not fit in 32 bits.
    out.percentage = double(int64_t(value) - min) * 100.0 / double(int64_t(max) - min);
    // Example: value 30 in 0..100 over 150 pixels gives 30 percent and 45 pixels; a length of 2.5
    // rounds half to even to 2.
    const double len = tn::vb::roundHalfEven(out.percentage * extent / 100.0);
    // The clamp keeps a value outside the range from drawing below zero or past the extent.
    out.length = int(std::clamp(len, 0.0, double(extent)));
    return out;
}

OvProgressBar::OvProgressBar(QWidget* parent) : QWidget(parent) {
    setMinimumSize(kMinPixels, kMinPixels);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Theme 1 loads its colours through the setters while busy_ blocks their notices; theme_ is
    // set afterwards because applyTheme does not store it.
    applyTheme(1, true);
    theme_ = 1;
    measure();
}

void OvProgressBar::announce(const QString& key) {
    // PropertyChanged is emitted only in design mode, which ReadProperties turns on when userMode
    // is false.
    if (design_)
        Q_EMIT PropertyChanged(key);
}

// stored keeps the value as given for saving, and rgb keeps the translated colour used when
// drawing.
void OvProgressBar::setColour(int32_t& stored, int32_t& rgb, int32_t value, const char* key) {
    stored = value;
    rgb = color::translateColor(value);
    // While busy_ is set, only the two values change: no notice, no theme reset and no redraw.
    if (busy_)
        return;
    announce(QString::fromLatin1(key));
    // A colour set by hand no longer matches the theme, so a positive theme becomes 0; a value of
    // 0 or below is left as it is.
    if (theme_ > 0)
        theme_ = 0;
    redraw();
}

void OvProgressBar::styleChanged(int32_t& stored, int32_t value, const char* key) {
    stored = value;
    announce(QString::fromLatin1(key));
    if (theme_ > 0)
        theme_ = 0;
    redraw();
}

void OvProgressBar::setTheme(int32_t theme) {
    theme_ = theme;
    announce(QStringLiteral("thm"));
    // Theme 0 only records the choice; other values outside 1..5 skip the table but still redraw.
    if (theme != 0)
        applyTheme(theme, false);
}

void OvProgressBar::applyTheme(int32_t theme, bool skipRedraw) {
    busy_ = true;
    if (theme >= 1 && theme <= 5) {
        const ThemeEntry& t = kThemes[theme - 1];
        setBarColor(t.bar);
        setBackColor(t.back);
        setLightColor(t.light);
        setBorderColor(t.border);
        // Style values are assigned directly, so they neither announce nor reset the theme.
        appearance_ = t.appearance;
        borderStyle_ = t.borderStyle;
        lightStyle_ = t.lightStyle;
    }
    // Cleared before the single redraw that shows all the new values.
    busy_ = false;
    if (!skipRedraw)
        redraw();
}

void OvProgressBar::setAppearance(int32_t v) { styleChanged(appearance_, v, "uappear"); }
void OvProgressBar::setBorderStyle(int32_t v) { styleChanged(borderStyle_, v, "uborder"); }
void OvProgressBar::setLightStyle(int32_t v) { styleChanged(lightStyle_, v, "lstyle"); }
void OvProgressBar::setBorderColor(int32_t c) { setColour(borderColor_, borderRgb_, c, "BorderColor"); }
void OvProgressBar::setBarColor(int32_t c) { setColour(barColor_, barRgb_, c, "BarColor"); }
void OvProgressBar::setBackColor(int32_t c) { setColour(backColor_, backRgb_, c, "BackColor"); }
void OvProgressBar::setLightColor(int32_t c) { setColour(lightColor_, lightRgb_, c, "LightColor"); }

void OvProgressBar::setOrientation(int32_t o) {
    // A new orientation swaps width and height, with busy_ set so a resize event handled during
    // the call does nothing.
    if (o != orientation_) {
        busy_ = true;
        resize(height(), width());
        busy_ = false;
    }
    orientation_ = o;
    announce(QStringLiteral("orient"));
    // resizeHandling then enforces the minimum size, remeasures and redraws once.
    resizeHandling();
}

void OvProgressBar::setMin(int32_t n) {
    // The range must stay non-empty, so a minimum at or above max_ is ignored; e.g. max 100, value
    // 10, setMin(20) raises the value to 20 without emitting Change.
    if (n >= max_)
        return;
    if (n > value_)
        value_ = n;
    min_ = n;
    announce(QStringLiteral("minv"));
    redraw();
}

void OvProgressBar::setMax(int32_t n) {
    if (n <= min_)
        return;
    if (n < value_)
        value_ = n;
    max_ = n;
    announce(QStringLiteral("maxv"));
    redraw();
}

void OvProgressBar::setValue(int32_t n) {
    // Clamped into min_..max_ first; e.g. with range 0..100, setValue(150) stores 100, and Change
    // fires only when the stored value moves.
    n = std::min(std::max(n, min_), max_);
    if (n == value_)
        return;
    value_ = n;
    announce(QStringLiteral("vl"));
    redraw();
    Q_EMIT Change();
}

void OvProgressBar::setXtrVar(const QVariant& v) {
    xtrVar_ = v;
    announce(QStringLiteral("xtrVar"));
}

void OvProgressBar::ReadProperties(const PropertyBag& bag, bool userMode) {
    // Colours go through their setters so they are translated, with busy_ set so nothing is
    // announced or redrawn.
    busy_ = true;
    setBarColor(bag.read(QStringLiteral("BarColor"), kDefaultBar).toInt());
    setBackColor(bag.read(QStringLiteral("BackColor"), 0xFFFFFF).toInt());
    setLightColor(bag.read(QStringLiteral("LightColor"), 0xFFFFFF).toInt());
    setBorderColor(bag.read(QStringLiteral("BorderColor"), 0).toInt());
    busy_ = false;
    // The remaining values are assigned directly, without the setters' checks or notices.
    lightStyle_ = bag.read(QStringLiteral("lstyle"), 0).toInt();
    orientation_ = bag.read(QStringLiteral("orient"), 1).toInt();
    appearance_ = bag.read(QStringLiteral("uappear"), 0).toInt();
    borderStyle_ = bag.read(QStringLiteral("uborder"), 0).toInt();
    min_ = bag.read(QStringLiteral("minv"), 0).toInt();
    max_ = bag.read(QStringLiteral("maxv"), 100).toInt();
    value_ = bag.read(QStringLiteral("vl"), 0).toInt();
    xtrVar_ = bag.read(QStringLiteral("xtrVar"), QVariant());
    // A saved range that breaks the setters' rules is mended rather than drawn.
    if (max_ <= min_)
        max_ = min_ + 1;
    value_ = std::min(std::max(value_, min_), max_);
    // Marks the loaded colours as custom, so no theme is applied over them.
    theme_ = 0;
    design_ = !userMode;
    // Enforces the minimum size, remeasures and draws once with everything loaded.
    resizeHandling();
}

PropertyBag OvProgressBar::WriteProperties() const {
    PropertyBag bag;
    bag.write(QStringLiteral("BarColor"), barColor_, kDefaultBar);
    bag.write(QStringLiteral("BackColor"), backColor_, 0xFFFFFF);
    bag.write(QStringLiteral("LightColor"), lightColor_, 0xFFFFFF);
    bag.write(QStringLiteral("BorderColor"), borderColor_, 0);
    bag.write(QStringLiteral("orient"), orientation_, 1);
    bag.write(QStringLiteral("lstyle"), lightStyle_, 0);
    bag.write(QStringLiteral("uappear"), appearance_, 0);
    bag.write(QStringLiteral("uborder"), borderStyle_, 0);
    bag.write(QStringLiteral("minv"), min_, 0);
    bag.write(QStringLiteral("maxv"), max_, 100);
    bag.write(QStringLiteral("vl"), value_, 0);
    bag.write(QStringLiteral("xtrVar"), xtrVar_, QVariant());
    return bag;
}

// Two pixels for the sunken frame that paintEvent draws when windowBorder_ is non-zero.
int OvProgressBar::edge() const { return windowBorder_ ? 2 : 0; }

void OvProgressBar::measure() {
    pxW_ = std::max(0, width() - 2 * edge());
    // pxW_ and pxH_ are the drawing area inside that edge, never negative.
    pxH_ = std::max(0, height() - 2 * edge());
}

void OvProgressBar::resizeHandling() {
    if (busy_)
        return;
    busy_ = true;
    // Grows a widget narrower or lower than kMinPixels; busy_ keeps the resulting resize event
    // from re-entering.
    if (height() < kMinPixels || width() < kMinPixels)
        resize(std::max(width(), kMinPixels), std::max(height(), kMinPixels));
    busy_ = false;
    measure();
    redraw();
}

void OvProgressBar::resizeEvent(QResizeEvent*) { resizeHandling(); }

void OvProgressBar::redraw() {
    if (busy_)
        return;
    busy_ = true;
    // A sunken window border exists only with appearance 1 and then follows borderStyle_; with any
    // other appearance it is always off.
    windowBorder_ = appearance_ == 1 ? borderStyle_ : 0;
    measure();
    // At least 1 by 1, so a zero drawing area still gives a valid image.
    surface_ = QImage(std::max(pxW_, 1), std::max(pxH_, 1), QImage::Format_RGB32);
    surface_.fill(color::toQColor(backRgb_));
    {
        QPainter p(&surface_);
        if (orientation_ == 0)
            drawHorizontal(p);
        else
            drawVertical(p);
        // A flat appearance with border style 1 gets a one-pixel border in the border colour,
        // drawn into the image itself.
        if (appearance_ == 0 && borderStyle_ == 1) {
            p.setPen(color::toQColor(borderRgb_));
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRect(0, 0, pxW_ - 1, pxH_ - 1));
        }
    }
    busy_ = false;
    update();
}

void OvProgressBar::drawHorizontal(QPainter& p) {
    const int w = pxW_, h = pxH_;
    const BarLength bl = barLength(value_, min_, max_, w);
    percentage_ = float(bl.percentage);
    const int L = bl.length;
    // b is one fifth of the height, rounded half to even; e.g. h 22 gives 4.4, so 4.
    const int b = int(tn::vb::roundHalfEven(h / 5.0));
    // Light style 0 draws one light-to-back gradient over the whole track, then a light-to-bar
    // gradient over the filled length L.
    if (lightStyle_ == 0) {
        DrawGradientRect(p, 0, 0, w, h, lightRgb_, backRgb_, TopToBottom);
        if (L >= 1)
            DrawGradientRect(p, 0, 0, L, h, lightRgb_, barRgb_, TopToBottom);
        return;
    }
    // Other light styles start from a solid back fill. From L rightwards, back fades to light over
    // the top fifth and light fades back to back down to one fifth above the bottom, leaving the
    // last fifth solid. The filled part repeats this with the bar colour.
    DrawGradientRect(p, 0, 0, w, h, backRgb_, backRgb_, TopToBottom);
    DrawGradientRect(p, L, 0, w, b, backRgb_, lightRgb_, TopToBottom);
    DrawGradientRect(p, L, b, w, h - b, lightRgb_, backRgb_, TopToBottom);
    if (L >= 1) {
        DrawGradientRect(p, 0, 0, L, h, barRgb_, barRgb_, TopToBottom);
        DrawGradientRect(p, 0, 0, L, b, barRgb_, lightRgb_, TopToBottom);
        DrawGradientRect(p, 0, b, L, h - b, lightRgb_, barRgb_, TopToBottom);
    }
}

void OvProgressBar::drawVertical(QPainter& p) {
    const int w = pxW_, h = pxH_;
    // The vertical bar fills from the bottom up, so the filled length L spans h - L to h.
    const BarLength bl = barLength(value_, min_, max_, h);
    percentage_ = float(bl.percentage);
    const int L = bl.length;
    // Here b is one fifth of the width, and the gradients run across it from left to right.
    const int b = int(tn::vb::roundHalfEven(w / 5.0));
    if (lightStyle_ == 0) {
        DrawGradientRect(p, 0, 0, w, h, lightRgb_, backRgb_, LeftToRight);
        if (L >= 1)
            DrawGradientRect(p, 0, h - L, w, h, lightRgb_, barRgb_, LeftToRight);
        return;
    }
    DrawGradientRect(p, 0, 0, w, h, backRgb_, backRgb_, LeftToRight);
    // Unlike the horizontal case, the second fade runs from b all the way to the right edge, with
    // no solid strip left at the far side.
    DrawGradientRect(p, 0, 0, b, h, backRgb_, lightRgb_, LeftToRight);
    DrawGradientRect(p, b, 0, w, h, lightRgb_, backRgb_, LeftToRight);
    if (L >= 1) {
        DrawGradientRect(p, 0, h - L, w, h, barRgb_, barRgb_, LeftToRight);
        DrawGradientRect(p, 0, h - L, b, h, barRgb_, lightRgb_, LeftToRight);
        DrawGradientRect(p, b, h - L, w, h, lightRgb_, barRgb_, LeftToRight);
    }
}

void OvProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int e = edge();
    if (e) {
        QStyleOptionFrame opt;
        opt.initFrom(this);
        opt.rect = rect();
        opt.lineWidth = 1;
        opt.midLineWidth = 0;
        opt.state |= QStyle::State_Sunken;
        // With an edge, the window background is filled and the style draws a sunken frame around
        // the image.
        p.fillRect(rect(), palette().window());
        style()->drawPrimitive(QStyle::PE_Frame, &opt, &p, this);
    }
    // The image is placed inside the edge and only its pxW_ by pxH_ area is copied.
    p.drawImage(e, e, surface_, 0, 0, pxW_, pxH_);
}

void OvProgressBar::mouseReleaseEvent(QMouseEvent* e) {
    // Click fires only for a left-button release inside the widget.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        Q_EMIT Click();
}

void OvProgressBar::mouseDoubleClickEvent(QMouseEvent* e) {
    // DblClick fires for a left-button double click, with no check of position.
    if (e->button() == Qt::LeftButton)
        Q_EMIT DblClick();
}

} // namespace tn::controls
