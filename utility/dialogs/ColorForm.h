#pragma once
// The window "Select Color": a base colour from RGB scroll bars, a spectrum, a web-safe palette or value boxes,
// then a pointer on a strip from white through the base colour to black picks the final colour.
#include <QDialog>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <cstdint>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QScrollBar;
namespace tn::lang {
class clsMUI;
}

namespace tn::dialogs {

// A sunken picture box with a two-pixel edge whose inner area shows an image; mouse positions are reported in
// inner pixels.
class PictureBox : public QFrame {
    Q_OBJECT
public:
    explicit PictureBox(QWidget* parent = nullptr);
    // The inner image, sized to the inner area.
    QImage& surface();
    void setPicture(const QImage& picture, const QColor& background);
    // The colour at an inner position; invalid outside the inner area.
    QColor colorAt(const QPoint& inner) const;

Q_SIGNALS:
    void hovered(const QPoint& inner);
    void clicked(const QPoint& inner);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void fitSurface() const;
    mutable QImage surface_;
};

// The spectrum (96 x 96) and the web-safe palette (144 x 96) pictures.
QImage spectrumPicture();
QImage webSafePicture();
// The hexadecimal text of a colour value as red, green, blue, two upper-case digits each.
QString colorHex(int32_t color);

class ColorForm : public QDialog {
    Q_OBJECT
public:
    explicit ColorForm(QWidget* parent = nullptr);

    void setLanguage(const tn::lang::clsMUI* mui);
    // The starting colour (the base colour swatch).
    void setColor(int32_t color);
    // The final colour.
    int32_t Color() const;
    bool ColorChosen() const { return chosen_; }

    int32_t baseColor() const;
    // The pointer's top in window pixels and the strip's inner row it points at.
    int pointerTop() const;
    int pointerRow() const;
    // Moves the pointer by a drag of dy pixels, within its range.
    void dragPointer(int dy);

    QComboBox* panels() const { return ccCombo_; }
    QScrollBar* scrollBar(int i) const { return cl_[i]; }
    QLineEdit* valueBox(int i) const { return vl_[i]; }
    QLineEdit* finalValue(int i) const { return fVL_[i]; }
    QLineEdit* hexBox() const { return fHEX_; }
    PictureBox* spectrum() const { return specPic_; }
    PictureBox* palette() const { return pltPic_; }
    PictureBox* strip() const { return gradPic_; }
    QWidget* pointer() const { return pointer_; }
    QPushButton* okButton() const { return okBut_; }

protected:
    void showEvent(QShowEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setBaseColor(int32_t c);
    void centerPointer();
    void readFinalColor();
    void writeValueBoxes(int32_t c);
    void valueBoxChanged(int i);
    void pictureClicked();

    QComboBox* ccCombo_;
    QLabel* specRes_;
    QGroupBox* cFrame_[4];
    QScrollBar* cl_[3];
    QLineEdit* vl_[3];
    QLineEdit* fVL_[3];
    QLineEdit* fHEX_;
    PictureBox* specPic_;
    PictureBox* pltPic_;
    PictureBox* gradPic_;
    QLabel* pointer_;
    QLabel* nc_;
    QPushButton* okBut_;
    QPushButton* cancelBut_;
    int32_t base_ = 0, final_ = 0;
    bool chosen_ = false, firstActivation_ = true, busy_ = false, dragging_ = false;
    int pressY_ = 0, pressTop_ = 0;
};

} // namespace tn::dialogs
