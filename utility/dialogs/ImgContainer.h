#pragma once
// An image box: one picture file shrunk to fit (or stretched on request), centred, with an optional border,
// a flat or 3D look, and a fallback picture while no file is set.
#include "utility/controls/PropertyBag.h"

#include <QFrame>
#include <QPixmap>
#include <cstdint>

class QLabel;

namespace tn::dialogs {

// Where the picture goes inside the box, all in twips (15 to a pixel): the available area is the inner size less
// 30 twips each way; a picture larger than it either way, or any picture when stretching, is scaled with its
// proportions kept, first to the available width, then to the available height.
struct ImageLayout {
    double left = 0, top = 0;
    int width = 0, height = 0;
    bool stretched = false;
};
ImageLayout layoutImage(int innerWidth, int innerHeight, int pictureWidth, int pictureHeight, bool stretchToFill);

class ImgContainer : public QFrame {
    Q_OBJECT
public:
    explicit ImgContainer(QWidget* parent = nullptr);

    bool Appearence3D() const { return appearence3D_; }
    void setAppearence3D(bool v);
    bool Border() const { return border_; }
    void setBorder(bool v);
    int32_t BackColor() const { return backColor_; }
    void setBackColor(int32_t c);
    bool StretchToFill() const { return stretch_; }
    void setStretchToFill(bool v);
    int32_t ForeColor() const { return foreColor_; }
    void setForeColor(int32_t c);
    QString ImagePath() const { return imagePath_; }
    // A missing, unreadable or empty file stores an empty path.
    void setImagePath(const QString& path);
    QPixmap NoPicImage() const { return noPic_; }
    void setNoPicImage(const QPixmap& p);

    void ReadProperties(const tn::controls::PropertyBag& bag);
    tn::controls::PropertyBag WriteProperties() const;

    // The child that shows the picture, and the picture it shows (null when none).
    QLabel* picture() const { return img_; }
    QPixmap shownPicture() const { return shown_; }

Q_SIGNALS:
    // A property changed, so that a designer saves it again.
    void PropertyChanged(const QString& name);

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void changed(const char* name);
    void layoutBox();

    bool appearence3D_ = true, border_ = true, stretch_ = false;
    int32_t backColor_ = 0x808080, foreColor_ = 0;
    QString imagePath_;
    QPixmap noPic_, shown_;
    QLabel* img_;
    bool loading_ = false;
};

} // namespace tn::dialogs
