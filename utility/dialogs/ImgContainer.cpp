/*
 * Lays out and shows one picture inside a framed box. Every property setter stores its value,
 * emits PropertyChanged with the property's name, then reruns layoutBox. layoutBox restyles the
 * frame, reloads the picture from imagePath_ (or takes noPic_ when no path is set) and places the
 * label child where layoutImage puts it. ReadProperties raises loading_ so the seven setters skip
 * the layout, then lays out once at the end. Resizing the box also reruns the layout.
 */
#include "utility/dialogs/ImgContainer.h"

#include "platform/vbrt/VbRuntime.h"
#include "shared/colors/Colors.h"

#include <QFileInfo>
#include <QImageReader>
#include <QLabel>

namespace tn::dialogs {

namespace {
// Pixels become twips by multiplying by kTwips and go back by dividing. kMargin is the twips taken
// off the inner width and height before fitting.
constexpr int kTwips = 15;
constexpr int kMargin = 30;
} // namespace

// Fits in two passes: width first, then height. Example: a 1000 x 8160 picture in a 3810 x 4080
// available area passes the width test, so only the height pass runs: ratio 4080 / 8160 = 0.5, h =
// 4080, w = 500. When either picture size or either available size is zero or negative, the
// picture size is returned unscaled, with stretched false.
ImageLayout layoutImage(int innerWidth, int innerHeight, int pictureWidth, int pictureHeight, bool stretchToFill) {
    ImageLayout out;
    const int availW = innerWidth - kMargin, availH = innerHeight - kMargin;
    double w = pictureWidth, h = pictureHeight;
    if (w > 0 && h > 0 && availW > 0 && availH > 0) {
        out.stretched = w > availW || h > availH || stretchToFill;
        if (w > availW || stretchToFill) {
            // The ratio is taken in float and the product is rounded with roundHalfEven, so the
            // result is a whole number of twips.
            const float ratio = float(availW) / float(w);
            w = availW;
            h = tn::vb::roundHalfEven(double(ratio * float(h)));
        }
        // This pass works on the h already reduced by the width pass, so a picture too wide and
        // too high ends up within both bounds. With stretching, 3000 x 6000 first grows to 3810 x
        // 7620, then shrinks by 4080 / 7620 to 2040 x 4080.
        if (h > availH || stretchToFill) {
            const float ratio = float(availH) / float(h);
            h = availH;
            w = tn::vb::roundHalfEven(double(ratio * float(w)));
        }
    }
    out.width = int(w);
    out.height = int(h);
    // The offsets are kept as double, so an odd difference centres on a half twip, for example
    // (3840 - 1501) / 2 = 1169.5.
    out.left = innerWidth / 2.0 - w / 2.0;
    out.top = innerHeight / 2.0 - h / 2.0;
    return out;
}

// With no path and a null noPic_, the first layout leaves the label hidden and empty.
ImgContainer::ImgContainer(QWidget* parent) : QFrame(parent), img_(new QLabel(this)) {
    setObjectName(QStringLiteral("ImgContainer"));
    img_->setObjectName(QStringLiteral("img"));
    setAutoFillBackground(true);
    resize(320, 240);
    layoutBox();
}

// The signal goes out before the layout, so listeners see the new value before the picture is
// reloaded.
void ImgContainer::changed(const char* name) {
    Q_EMIT PropertyChanged(QString::fromLatin1(name));
    layoutBox();
}

void ImgContainer::setAppearence3D(bool v) { appearence3D_ = v; changed("Appearence3D"); }
void ImgContainer::setBorder(bool v) { border_ = v; changed("Border"); }
void ImgContainer::setBackColor(int32_t c) { backColor_ = c; changed("BackColor"); }
void ImgContainer::setStretchToFill(bool v) { stretch_ = v; changed("StretchToFill"); }
void ImgContainer::setForeColor(int32_t c) { foreColor_ = c; changed("ForeColor"); }
void ImgContainer::setNoPicImage(const QPixmap& p) { noPic_ = p; changed("NoPicImage"); }

void ImgContainer::setImagePath(const QString& path) {
    const QFileInfo info(path);
    // Only a non-empty path to a readable regular file of non-zero size is kept. Anything else
    // stores an empty path, which makes layoutBox fall back to noPic_.
    imagePath_ = !path.isEmpty() && info.isFile() && info.isReadable() && info.size() > 0 ? path : QString();
    changed("ImagePath");
}

void ImgContainer::resizeEvent(QResizeEvent* e) {
    QFrame::resizeEvent(e);
    layoutBox();
}

// Skipped while ReadProperties is loading, so a bag of seven properties causes one layout instead
// of eight.
void ImgContainer::layoutBox() {
    if (loading_)
        return;
    // The label is hidden and unscaled first, so every early return below leaves nothing visible.
    img_->hide();
    img_->setScaledContents(false);
    // With a border and 3D, the frame is a sunken panel two pixels wide. With a border and no 3D,
    // it is a plain box one pixel wide. With no border there is no frame, whatever the 3D setting.
    const int shape = border_ ? (appearence3D_ ? QFrame::Panel | QFrame::Sunken : QFrame::Box | QFrame::Plain)
                              : QFrame::NoFrame;
    if (frameStyle() != shape)
        setFrameStyle(shape);
    setLineWidth(border_ && appearence3D_ ? 2 : 1);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, tn::color::toQColor(backColor_));
    pal.setColor(QPalette::WindowText, tn::color::toQColor(foreColor_));
    setPalette(pal);

    // A stored path whose file fails to decode leaves shown_ null; noPic_ is used only when the
    // path is empty.
    shown_ = QPixmap();
    if (!imagePath_.isEmpty()) {
        QImageReader reader(imagePath_);
        // Applies the orientation stored in the image, so rotated photos appear upright.
        reader.setAutoTransform(true);
        const QImage image = reader.read();
        if (!image.isNull())
            shown_ = QPixmap::fromImage(image);
    } else {
        shown_ = noPic_;
    }
    img_->setPixmap(shown_);
    if (shown_.isNull())
        return;

    // contentsRect excludes the frame's line width. Example: a 260-pixel box with a two-pixel edge
    // gives 256 pixels, which is 3840 twips.
    const QRect inner = contentsRect();
    // The device-independent size divides out the pixmap's device pixel ratio, so high-DPI images
    // are laid out at their logical size.
    const QSize pic = shown_.deviceIndependentSize().toSize();
    const ImageLayout l = layoutImage(inner.width() * kTwips, inner.height() * kTwips, pic.width() * kTwips,
                                      pic.height() * kTwips, stretch_);
    img_->setScaledContents(l.stretched);
    img_->setGeometry(inner.left() + int(tn::vb::roundHalfEven(l.left / kTwips)),
                      inner.top() + int(tn::vb::roundHalfEven(l.top / kTwips)),
                      int(tn::vb::roundHalfEven(double(l.width) / kTwips)),
                      int(tn::vb::roundHalfEven(double(l.height) / kTwips)));
    // The label covers the frame, so it repeats the box's tooltip.
    img_->setToolTip(toolTip());
    img_->show();
}

void ImgContainer::ReadProperties(const tn::controls::PropertyBag& bag) {
    loading_ = true;
    setAppearence3D(bag.read(QStringLiteral("Appearence3D"), true).toBool());
    setBorder(bag.read(QStringLiteral("Border"), true).toBool());
    setBackColor(bag.read(QStringLiteral("BackColor"), 0x808080).toInt());
    setStretchToFill(bag.read(QStringLiteral("StretchToFill"), false).toBool());
    setForeColor(bag.read(QStringLiteral("ForeColor"), 0).toInt());
    setImagePath(bag.read(QStringLiteral("ImagePath"), QString()).toString());
    // Each setter still emits PropertyChanged while loading; only the layout is deferred.
    setNoPicImage(bag.read(QStringLiteral("NoPicImage"), QPixmap()).value<QPixmap>());
    loading_ = false;
    layoutBox();
}

tn::controls::PropertyBag ImgContainer::WriteProperties() const {
    // Every property is written, defaults too.
    tn::controls::PropertyBag bag;
    const QVariant none{QMetaType(QMetaType::UnknownType)};
    bag.write(QStringLiteral("Appearence3D"), appearence3D_, none);
    bag.write(QStringLiteral("Border"), border_, none);
    bag.write(QStringLiteral("BackColor"), backColor_, none);
    bag.write(QStringLiteral("StretchToFill"), stretch_, none);
    bag.write(QStringLiteral("ForeColor"), foreColor_, none);
    bag.write(QStringLiteral("ImagePath"), imagePath_, none);
    bag.write(QStringLiteral("NoPicImage"), noPic_, none);
    return bag;
}

} // namespace tn::dialogs
