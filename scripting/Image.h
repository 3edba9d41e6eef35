#pragma once
// TnS.Image: loads one picture (JPEG, GIF, PNG, or WBMP under the extension .bmp), scales it into a box
// with nearest-pixel copying, and gives it back as bytes or writes it to a file, through GD.
#include "vbscript/Host.h"

#include <QByteArray>
#include <QString>

struct gdImageStruct;

namespace tn::scripting {

enum class ImageType { Jpg = 0, Gif = 1, Png = 2, Bmp = 3 };

class Image : public vbs::HostObject {
public:
    // Sides above this are lowered to it before fitting.
    static constexpr int kMaxSide = 4096;
    // Picture files larger than this are not read.
    static constexpr qint64 kMaxFileBytes = 32 * 1024 * 1024;
    // Pictures of more pixels than this are refused before decoding (a few hundred kilobytes of PNG can
    // claim gigabytes of pixels).
    static constexpr qint64 kMaxPixels = 40'000'000;

    Image();
    ~Image() override;

    bool load(const QString& path);
    void reset();
    bool loaded() const { return !path_.isEmpty(); }
    int width() const { return width_; }
    int height() const { return height_; }
    ImageType fileType() const { return type_; }
    void setFileType(int type);
    bool resize(int toWidth, int toHeight, bool keepAspectRatio = false, bool canGrow = false);
    // The encoded picture; empty when nothing is loaded or the encoder failed.
    QByteArray bytes() const;
    bool save(const QString& path);

    // The fitted size of a w × h picture in a box, as resize computes it; false when a side would be 0.
    static bool fit(int w, int h, int boxW, int boxH, bool keepAspectRatio, bool canGrow, int* outW, int* outH);

    static const vbs::ClassDesc& describe();

private:
    gdImageStruct* image_ = nullptr;
    QString path_;
    int width_ = 0;
    int height_ = 0;
    ImageType type_ = ImageType::Jpg;
};

} // namespace tn::scripting
