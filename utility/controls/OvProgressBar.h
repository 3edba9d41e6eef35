#pragma once
// A themable progress bar drawn entirely from gradient rectangles into a retained image, which paint events
// show. Colours are 0x00BBGGRR values; negative values name system colours.
#include "utility/controls/PropertyBag.h"

#include <QImage>
#include <QVariant>
#include <QWidget>
#include <cstdint>

namespace tn::controls {

// The bar length in pixels for a value in a range over `extent` pixels (percentage x extent / 100 rounded
// half to even, clamped to 0..extent), and the percentage it stands for.
struct BarLength {
    double percentage = 0;
    int length = 0;
};
BarLength barLength(int32_t value, int32_t min, int32_t max, int extent);

class OvProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit OvProgressBar(QWidget* parent = nullptr);

    int32_t Theme() const { return theme_; }
    void setTheme(int32_t theme);
    int32_t Appearance() const { return appearance_; }
    void setAppearance(int32_t v);
    int32_t BorderStyle() const { return borderStyle_; }
    void setBorderStyle(int32_t v);
    int32_t LightStyle() const { return lightStyle_; }
    void setLightStyle(int32_t v);
    int32_t BorderColor() const { return borderColor_; }
    void setBorderColor(int32_t c);
    int32_t BarColor() const { return barColor_; }
    void setBarColor(int32_t c);
    int32_t BackColor() const { return backColor_; }
    void setBackColor(int32_t c);
    int32_t LightColor() const { return lightColor_; }
    void setLightColor(int32_t c);
    int32_t Orientation() const { return orientation_; }
    void setOrientation(int32_t o);
    int32_t Min() const { return min_; }
    void setMin(int32_t n);
    int32_t Max() const { return max_; }
    void setMax(int32_t n);
    int32_t Value() const { return value_; }
    void setValue(int32_t n);
    // The percentage of the last drawing.
    float Percentage() const { return percentage_; }
    QVariant xtrVar() const { return xtrVar_; }
    void setXtrVar(const QVariant& v);
    // The retained drawing (the inner area, without a 3D edge).
    QImage Image() const { return surface_; }

    // Design-time properties. Reading applies them without announcing; `userMode` false keeps announcing on.
    void ReadProperties(const PropertyBag& bag, bool userMode);
    PropertyBag WriteProperties() const;

Q_SIGNALS:
    void Click();
    void DblClick();
    void Change();
    // A design-time property changed (only while not in user mode), named by its saved key.
    void PropertyChanged(const QString& key);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;

private:
    void announce(const QString& key);
    void setColour(int32_t& stored, int32_t& rgb, int32_t value, const char* key);
    void styleChanged(int32_t& stored, int32_t value, const char* key);
    void applyTheme(int32_t theme, bool skipRedraw);
    void resizeHandling();
    int edge() const;
    void measure();
    void redraw();
    void drawHorizontal(QPainter& p);
    void drawVertical(QPainter& p);

    int32_t barColor_ = 0, lightColor_ = 0, borderColor_ = 0, backColor_ = 0;
    int32_t barRgb_ = 0, lightRgb_ = 0, borderRgb_ = 0, backRgb_ = 0;
    int32_t orientation_ = 0;
    int32_t value_ = 0, min_ = 0, max_ = 100;
    int32_t lightStyle_ = 0, appearance_ = 0, borderStyle_ = 0, theme_ = 0;
    float percentage_ = 0;
    QVariant xtrVar_;
    int pxW_ = 0, pxH_ = 0;
    bool busy_ = false;
    bool design_ = true;
    int windowBorder_ = 0; // the 3D edge is drawn only with appearance 1 and border style 1
    QImage surface_;
};

} // namespace tn::controls
