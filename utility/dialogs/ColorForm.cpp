/*
 * Builds the Select Color dialog and the picture box it uses for the spectrum, the web-safe
 * palette and the shading strip. The base colour lives in the "color" property of the specRes_
 * swatch. The scroll bars, the value boxes and clicks on either picture all write it there and
 * then rebuild the strip, which shades from white through the base colour to black. Each rebuild
 * recentres the pointer and reads the final colour from the strip row under its tip into the nc_
 * swatch, the R, G, B boxes and the hex box. Color() returns that final colour, and ColorChosen()
 * is true only after OK.
 */
#include "utility/dialogs/ColorForm.h"

#include "platform/vbrt/VbRuntime.h"
#include "shared/colors/Colors.h"
#include "utility/controls/GradBar.h"
#include "utility/controls/WindowText.h"
#include "utility/dialogs/DialogTexts.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>

namespace tn::dialogs {

namespace {

// Frame line width of each PictureBox, so its inner area starts two pixels in from every side: a
// 100 x 100 box has a 96 x 96 inner area.
constexpr int kEdge = 2;
// The strip and the pointer, in window pixels.
constexpr int kStripLeft = 190, kStripTop = 12, kStripWidth = 17, kStripHeight = 168;
constexpr int kPointerLeft = 207, kPointerTip = 7; // the tip lies in pixel row 7 of the pointer
// The pointer's top may run from 7 to 170; with the tip in row 7 and the two-pixel edge, the tip
// covers inner strip rows 0 to 163, the strip's whole 164-row inner height.
constexpr int kPointerMinTop = kStripTop - 5, kPointerMaxTop = kStripTop + kStripHeight - 10;

// A 16 x 16 grey triangle on a transparent ground whose tip at x 1 points left, toward the strip
// that ends at x 207 where the pointer label begins.
QImage pointerPicture() {
    QImage img(16, 16, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    const QPolygon tri({QPoint(1, kPointerTip), QPoint(12, 1), QPoint(12, 13)});
    p.setPen(QColor(0x80, 0x80, 0x80));
    p.setBrush(QColor(218, 218, 218));
    p.drawPolygon(tri);
    return img;
}

// Shows the colour through a style sheet and also keeps the raw value in the "color" property,
// which baseColor() reads back from specRes_.
void setSwatch(QLabel* swatch, int32_t color) {
    swatch->setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid black;")
                              .arg(tn::color::toQColor(color).name()));
    swatch->setProperty("color", color);
}

} // namespace

PictureBox::PictureBox(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(kEdge);
    setMouseTracking(true);
}

// Resizes the cached image to the current inner size only when needed, keeping the old pixels at
// the top left and filling new area with the button colour; surface_ is mutable so the const
// colorAt can call this.
void PictureBox::fitSurface() const {
    const QSize inner = contentsRect().size();
    if (surface_.size() == inner)
        return;
    QImage grown(inner, QImage::Format_RGB32);
    grown.fill(palette().color(QPalette::Button));
    QPainter(&grown).drawImage(0, 0, surface_);
    surface_ = grown;
}

QImage& PictureBox::surface() {
    fitSurface();
    return surface_;
}

void PictureBox::setPicture(const QImage& picture, const QColor& background) {
    // The surface takes the current inner size, so the geometry must be set before this call; the
    // picture is drawn at the top left over the background.
    surface_ = QImage(contentsRect().size(), QImage::Format_RGB32);
    surface_.fill(background);
    QPainter(&surface_).drawImage(0, 0, picture);
    update();
}

QColor PictureBox::colorAt(const QPoint& inner) const {
    fitSurface();
    return surface_.rect().contains(inner) ? surface_.pixelColor(inner) : QColor();
}

void PictureBox::paintEvent(QPaintEvent* e) {
    QFrame::paintEvent(e);
    fitSurface();
    QPainter(this).drawImage(contentsRect().topLeft(), surface_);
}

void PictureBox::mouseMoveEvent(QMouseEvent* e) {
    // Positions are made relative to the inner area's top left, the coordinates colorAt expects;
    // mouse tracking makes this fire with no button held.
    Q_EMIT hovered(e->position().toPoint() - contentsRect().topLeft());
}

// clicked fires when the left button is released, not when it is pressed.
void PictureBox::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        Q_EMIT clicked(e->position().toPoint() - contentsRect().topLeft());
}

// Hue runs across x at full saturation and value, and each column blends linearly down to grey 78.
// Example at x 0, y 19: t is 0.2, red 255 + (78 - 255) x 0.2 = 219.6 rounds to 220, green and blue
// 78 x 0.2 = 15.6 round to 16.
QImage spectrumPicture() {
    QImage img(96, 96, QImage::Format_RGB32);
    const QColor bottom(78, 78, 78);
    for (int x = 0; x < 96; ++x) {
        // Red at x 0, yellow 16, green 32, cyan 48, blue 64, magenta 80.
        const QColor top = QColor::fromHsvF(float(x) / 96.0f, 1.0f, 1.0f);
        for (int y = 0; y < 96; ++y) {
            const double t = y / 95.0;
            img.setPixelColor(x, y, QColor(int(std::lround(top.red() + (bottom.red() - top.red()) * t)),
                                           int(std::lround(top.green() + (bottom.green() - top.green()) * t)),
                                           int(std::lround(top.blue() + (bottom.blue() - top.blue()) * t))));
        }
    }
    return img;
}

QImage webSafePicture() {
    static const int levels[6] = {0, 0x33, 0x66, 0x99, 0xCC, 0xFF};
    QImage img(144, 96, QImage::Format_RGB32);
    for (int r = 0; r < 12; ++r) {
        for (int c = 0; c < 18; ++c) {
            // A 12 x 18 grid of 8-pixel cells holds each of the 216 level combinations once: the
            // row picks red, the column picks blue, and the column's third with the row's half
            // picks green. Example r 7, c 13: red 0x33, green levels[2 + 3] = 0xFF, blue 0x33.
            const QColor color(levels[r % 6], levels[c / 6 + 3 * (r / 6)], levels[c % 6]);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    img.setPixelColor(c * 8 + x, r * 8 + y, color);
        }
    }
    return img;
}

// Always red, green, blue order with two digits each: red 255, green 8, blue 0 gives "FF0800".
QString colorHex(int32_t color) {
    return QStringLiteral("%1%2%3")
        .arg(tn::color::red(color), 2, 16, QLatin1Char('0'))
        .arg(tn::color::green(color), 2, 16, QLatin1Char('0'))
        .arg(tn::color::blue(color), 2, 16, QLatin1Char('0'))
        .toUpper();
}

ColorForm::ColorForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("bcolorForm"));
    setWindowTitle(QStringLiteral("Select Color"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(356, 244);

    ccCombo_ = new QComboBox(this);
    ccCombo_->setObjectName(QStringLiteral("ccCombo"));
    ccCombo_->setGeometry(7, 12, 141, 21);
    ccCombo_->addItems({QStringLiteral("RGB Mixer"), QStringLiteral("Spectrum"), QStringLiteral("Web-Safe Palette"),
                        QStringLiteral("Values")});
    specRes_ = new QLabel(this);
    specRes_->setObjectName(QStringLiteral("specRes"));
    specRes_->setGeometry(159, 12, 21, 21);

    // The four group boxes share one place; the combo's handler shows only the one whose index
    // matches the current entry.
    static const char* const captions[4] = {"RGB Mixer", "Color Spectrum", "Web-Safe Colors", "Color Values"};
    for (int i = 0; i < 4; ++i) {
        cFrame_[i] = new QGroupBox(QString::fromLatin1(captions[i]), this);
        cFrame_[i]->setObjectName(QStringLiteral("cFrame(%1)").arg(i));
        cFrame_[i]->setGeometry(7, 33, 173, 147);
        cFrame_[i]->hide();
    }
    // RGB mixer: a coloured square above each scroll bar; 255 stands at the top.
    static const int32_t squares[3] = {0x0000C0, 0x00C000, 0xC00000};
    for (int i = 0; i < 3; ++i) {
        auto* square = new QLabel(cFrame_[0]);
        square->setGeometry(47 + 29 * i, 21, 14, 14);
        setSwatch(square, squares[i]);
        cl_[i] = new QScrollBar(Qt::Vertical, cFrame_[0]);
        cl_[i]->setObjectName(QStringLiteral("cl(%1)").arg(i));
        cl_[i]->setGeometry(46 + 29 * i, 37, 16, 93);
        cl_[i]->setRange(0, 255);
        cl_[i]->setInvertedAppearance(true);
        cl_[i]->setInvertedControls(true);
        // A bar's value goes into its value box, whose textChanged then applies it; busy_ stops
        // this while valueBoxChanged itself moves the bar, so the box text is not rewritten during
        // typing.
        connect(cl_[i], &QScrollBar::valueChanged, this, [this, i](int v) {
            if (!busy_)
                vl_[i]->setText(QString::number(v));
        });
    }
    specPic_ = new PictureBox(cFrame_[1]);
    specPic_->setObjectName(QStringLiteral("specPic"));
    specPic_->setGeometry(37, 27, 100, 100);
    // The inner areas of these 100 x 100 and 148 x 100 boxes are 96 x 96 and 144 x 96, exactly the
    // sizes of the two pictures.
    specPic_->setPicture(spectrumPicture(), QWidget::palette().color(QPalette::Button));
    pltPic_ = new PictureBox(cFrame_[2]);
    pltPic_->setObjectName(QStringLiteral("pltPic"));
    pltPic_->setGeometry(12, 27, 148, 100);
    pltPic_->setPicture(webSafePicture(), Qt::white);
    for (PictureBox* pic : {specPic_, pltPic_}) {
        // Hovering only shows the colour under the mouse in the base swatch; the strip and the
        // value boxes follow on a click, through pictureClicked.
        connect(pic, &PictureBox::hovered, this, [this, pic](const QPoint& at) {
            const QColor c = pic->colorAt(at);
            if (c.isValid())
                setSwatch(specRes_, tn::color::fromQColor(c));
        });
        connect(pic, &PictureBox::clicked, this, [this, pic](const QPoint& at) {
            const QColor c = pic->colorAt(at);
            if (c.isValid())
                setSwatch(specRes_, tn::color::fromQColor(c));
            pictureClicked();
        });
    }
    static const char* const channels[3] = {"Red", "Green", "Blue"};
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(QString::fromLatin1(channels[i]), cFrame_[3]);
        label->setObjectName(QStringLiteral("Label(%1)").arg(i));
        label->setGeometry(52 - 30, 53 + 18 * i, 58, 17);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        vl_[i] = new QLineEdit(QStringLiteral("0"), cFrame_[3]);
        vl_[i]->setObjectName(QStringLiteral("vl(%1)").arg(i));
        vl_[i]->setGeometry(83, 51 + 18 * i, 33, 17);
        vl_[i]->setMaxLength(3);
        // Only digits can be typed (and erased).
        vl_[i]->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), vl_[i]));
        // The event filter selects the text on focus and puts back "0" when a box is left empty.
        vl_[i]->installEventFilter(this);
        connect(vl_[i], &QLineEdit::textChanged, this, [this, i] { valueBoxChanged(i); });
    }

    gradPic_ = new PictureBox(this);
    gradPic_->setObjectName(QStringLiteral("gradPic"));
    gradPic_->setGeometry(kStripLeft, kStripTop, kStripWidth, kStripHeight);
    gradPic_->setMouseTracking(false);
    pointer_ = new QLabel(this);
    pointer_->setObjectName(QStringLiteral("Image1"));
    pointer_->setPixmap(QPixmap::fromImage(pointerPicture()));
    pointer_->setGeometry(kPointerLeft, 0, 16, 16);
    pointer_->installEventFilter(this);
    auto* line = new QFrame(this);
    line->setFrameStyle(QFrame::VLine | QFrame::Sunken);
    line->setGeometry(218, 13, 2, 168);
    nc_ = new QLabel(this);
    nc_->setObjectName(QStringLiteral("nc"));
    nc_->setGeometry(238, 13, 109, 64);
    static const char* const finals[3] = {"R", "G", "B"};
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(QString::fromLatin1(finals[i]), this);
        label->setObjectName(QStringLiteral("Label(%1)").arg(3 + i));
        label->setGeometry(308, 85 + 17 * i, 10, 13);
        fVL_[i] = new QLineEdit(QStringLiteral("000"), this);
        fVL_[i]->setObjectName(QStringLiteral("fVL(%1)").arg(i));
        fVL_[i]->setGeometry(319, 82 + 18 * i, 28, 17);
        fVL_[i]->setReadOnly(true);
    }
    auto* hexLabel = new QLabel(QStringLiteral("HEX"), this);
    hexLabel->setObjectName(QStringLiteral("Label(6)"));
    hexLabel->setGeometry(272, 143, 26, 13);
    fHEX_ = new QLineEdit(this);
    fHEX_->setObjectName(QStringLiteral("fHEX"));
    fHEX_->setGeometry(300, 141, 47, 17);
    fHEX_->setReadOnly(true);
    auto* separator = new QFrame(this);
    separator->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    separator->setGeometry(0, 188, 356, 2);
    okBut_ = new QPushButton(QStringLiteral("&OK"), this);
    okBut_->setObjectName(QStringLiteral("Command2"));
    okBut_->setGeometry(195, 208, 74, 25);
    okBut_->setDefault(true);
    cancelBut_ = new QPushButton(QStringLiteral("&Cancel"), this);
    cancelBut_->setObjectName(QStringLiteral("Command1"));
    cancelBut_->setGeometry(273, 208, 74, 25);
    connect(okBut_, &QPushButton::clicked, this, [this] {
        chosen_ = true;
        accept();
    });
    connect(cancelBut_, &QPushButton::clicked, this, &QDialog::reject);
    // Cancel, the close button and Escape all end in rejected, so chosen_ is false unless OK
    // closed the window.
    connect(this, &QDialog::rejected, this, [this] { chosen_ = false; });

    connect(ccCombo_, &QComboBox::currentIndexChanged, this, [this](int index) {
        for (int i = 0; i < 4; ++i)
            cFrame_[i]->setVisible(i == index);
    });
    cFrame_[0]->show();
    // Both swatches start at 0 and the pointer at the centre; the strip is first painted when the
    // window is shown.
    setSwatch(specRes_, 0);
    setSwatch(nc_, 0);
    centerPointer();
}

void ColorForm::setLanguage(const tn::lang::clsMUI* mui) {
    tn::controls::localizeWindow(mui, this);
    // The combo entries are filled here by text number, each with its English text.
    const int numbers[4] = {kTextRgbMixer, kTextSpectrum, kTextWebSafe, kTextValues};
    static const char* const english[4] = {"RGB Mixer", "Spectrum", "Web-Safe Palette", "Values"};
    for (int i = 0; i < 4; ++i)
        ccCombo_->setItemText(i, tn::controls::windowText(mui, numbers[i], QString::fromLatin1(english[i])));
}

// Only the swatch changes; the strip and the value boxes take the colour up on the first show.
void ColorForm::setColor(int32_t color) { setSwatch(specRes_, color); }

int32_t ColorForm::Color() const { return final_; }

int32_t ColorForm::baseColor() const { return specRes_->property("color").toInt(); }

int ColorForm::pointerTop() const { return pointer_->y(); }

// The tip's window row minus the strip's top and edge: with the pointer centred at top 89 this is
// 89 + 7 - 12 - 2 = 82.
int ColorForm::pointerRow() const { return pointer_->y() + kPointerTip - kStripTop - kEdge; }

void ColorForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Only the first show builds the strip from the starting colour; later shows keep what the
    // user left.
    if (!firstActivation_)
        return;
    firstActivation_ = false;
    setBaseColor(baseColor());
    writeValueBoxes(baseColor());
    // writeValueBoxes only triggers valueBoxChanged for boxes whose text really changes, each
    // combined with the other bars' old values; this call applies all three bars once more, which
    // matters when, for example, the colour is 0 and no text changes.
    valueBoxChanged(0);
}

void ColorForm::setBaseColor(int32_t c) {
    base_ = c;
    // surface() fits the image first, so w and h are the inner size, 13 x 164 for this strip.
    QImage& s = gradPic_->surface();
    const int w = s.width(), h = s.height();
    // With h 164, half is 82, the row the centred pointer's tip reads, so a fresh strip's final
    // colour comes from the first row of the lower gradient.
    const int half = int(tn::vb::roundHalfEven(h / 2.0));
    {
        QPainter p(&s);
        tn::controls::DrawGradientRect(p, 0, 0, w, half, 0xFFFFFF, c, tn::controls::TopToBottom);
        tn::controls::DrawGradientRect(p, 0, half, w, h, c, 0x000000, tn::controls::TopToBottom);
    }
    gradPic_->update();
    centerPointer();
    readFinalColor();
}

void ColorForm::centerPointer() {
    pointer_->move(kPointerLeft, kStripTop + kStripHeight / 2 - kPointerTip);
}

void ColorForm::readFinalColor() {
    // Samples inner column 2 at the tip's row; an invalid colour comes only from outside the inner
    // area and gives 0.
    const QColor c = gradPic_->colorAt(QPoint(kEdge, pointerRow()));
    final_ = c.isValid() ? tn::color::fromQColor(c) : 0;
    setSwatch(nc_, final_);
    fVL_[0]->setText(QString::number(tn::color::red(final_)));
    fVL_[1]->setText(QString::number(tn::color::green(final_)));
    fVL_[2]->setText(QString::number(tn::color::blue(final_)));
    fHEX_->setText(colorHex(final_));
}

void ColorForm::writeValueBoxes(int32_t c) {
    vl_[0]->setText(QString::number(tn::color::red(c)));
    vl_[1]->setText(QString::number(tn::color::green(c)));
    vl_[2]->setText(QString::number(tn::color::blue(c)));
}

void ColorForm::valueBoxChanged(int i) {
    const QString text = vl_[i]->text();
    // Empty text is left alone; other non-numeric text is cleared, which re-enters here with empty
    // text and stops.
    if (!tn::vb::isNumeric(text)) {
        if (!text.isEmpty())
            vl_[i]->clear();
        return;
    }
    const double n = tn::vb::roundHalfEven(tn::vb::val(text));
    // A number above 255 is replaced by "255", whose textChanged re-enters and applies it: typing
    // 300 leaves 255 in the box and on the bar.
    if (n >= 256) {
        vl_[i]->setText(QStringLiteral("255"));
        return;
    }
    busy_ = true;
    cl_[i]->setValue(int(std::max(0.0, n)));
    busy_ = false;
    // The colour combines all three bars, so the other two channels keep their current values.
    const int32_t c = tn::color::rgb(cl_[0]->value(), cl_[1]->value(), cl_[2]->value());
    setSwatch(specRes_, c);
    setBaseColor(c);
}

// The same order as the first show; the click handler has already put the clicked colour in the
// swatch.
void ColorForm::pictureClicked() {
    setBaseColor(baseColor());
    writeValueBoxes(baseColor());
    valueBoxChanged(0);
}

void ColorForm::dragPointer(int dy) {
    // Example: top 165 dragged by 10 gives 175, clamped to 170, so the tip reads row 163, the last
    // inner row.
    const int top = std::clamp(pointer_->y() + dy, kPointerMinTop, kPointerMaxTop);
    pointer_->move(kPointerLeft, top);
    readFinalColor();
}

bool ColorForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == pointer_) {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
            return false;
        const auto* m = static_cast<const QMouseEvent*>(event);
        if (type == QEvent::MouseButtonPress && m->button() == Qt::LeftButton) {
            dragging_ = true;
            // Global coordinates are kept because the label moves under the mouse, which would
            // shift positions measured in its own coordinates.
            pressY_ = int(m->globalPosition().y());
            pressTop_ = pointer_->y();
        } else if (type == QEvent::MouseMove && dragging_) {
            // The target is the press top plus the mouse's travel, less the current top: press at
            // top 89, 20 pixels down gives dy 20 and top 109; 5 more pixels give 89 + 25 - 109 =
            // 5.
            dragPointer(pressTop_ + int(m->globalPosition().y()) - pressY_ - pointer_->y());
        } else if (type == QEvent::MouseButtonRelease) {
            dragging_ = false;
        }
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        if (watched != vl_[i])
            continue;
        if (event->type() == QEvent::FocusIn)
            QMetaObject::invokeMethod(vl_[i], &QLineEdit::selectAll, Qt::QueuedConnection);
        else if (event->type() == QEvent::FocusOut && vl_[i]->text().isEmpty())
            vl_[i]->setText(QStringLiteral("0"));
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace tn::dialogs
