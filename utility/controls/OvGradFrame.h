#pragma once
// A container frame painted with a two-colour gradient, an optional border and a caption band.
#include "utility/controls/PropertyBag.h"

#include <QFont>
#include <QFrame>
#include <QVariant>
#include <cstdint>

namespace tn::controls {

class OvGradFrame : public QFrame {
    Q_OBJECT
public:
    enum CaptionAlign { AlignLeft = 0, AlignRight = 1, AlignCenter = 2 };

    explicit OvGradFrame(QWidget* parent = nullptr);

    int32_t ColorA() const { return colorA_; }
    void setColorA(int32_t c);
    int32_t ColorB() const { return colorB_; }
    void setColorB(int32_t c);
    // 0: the gradient runs from the left edge to the right edge; 1: from the top edge to the bottom edge.
    int32_t Orient() const { return orient_; }
    void setOrient(int32_t o);
    // 0 flat, 1 three-dimensional edge.
    int32_t Appearance() const { return appear_; }
    void setAppearance(int32_t a);
    // 0 none, 1 a single line in the border colour.
    int32_t BorderStyle() const { return bstyle_; }
    void setBorderStyle(int32_t b);
    int32_t BorderColor() const { return borderColor_; }
    void setBorderColor(int32_t c);
    int32_t ForeColor() const { return foreColor_; }
    void setForeColor(int32_t c);
    QString Caption() const { return caption_; }
    void setCaption(const QString& text);
    QFont CaptionFont() const { return capFont_; }
    void setCaptionFont(const QFont& f);
    // The caption band's size in pixels (0: the frame's own width or height).
    int CaptionWidth() const { return capW_; }
    void setCaptionWidth(int w);
    int CaptionHeight() const { return capH_; }
    void setCaptionHeight(int h);
    int32_t CaptionAlignment() const { return capAlign_; }
    void setCaptionAlignment(int32_t a);
    // Whether the caption stands in the middle of its band's height (else at its top).
    bool CaptionCentered() const { return capCentered_; }
    void setCaptionCentered(bool c);
    QVariant xtrVar() const { return xtrVar_; }
    void setXtrVar(const QVariant& v) { xtrVar_ = v; }

    // The rectangle the caption is drawn in, for a frame of the given size.
    QRect captionRect(const QSize& frame) const;

    void ReadProperties(const PropertyBag& bag);
    PropertyBag WriteProperties() const;

Q_SIGNALS:
    void Click();
    void Resize();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void restyle();

    int32_t colorA_ = 0xFFFFFF, colorB_ = 0xE0C8B4, orient_ = 1;
    int32_t appear_ = 0, bstyle_ = 1, borderColor_ = 0x808080, foreColor_ = 0;
    QString caption_;
    QFont capFont_;
    int capW_ = 0, capH_ = 0;
    int32_t capAlign_ = AlignLeft;
    bool capCentered_ = true;
    QVariant xtrVar_;
};

} // namespace tn::controls
