/*
 * Wraps one GD picture as a scripting object. load picks a decoder from the file's extension,
 * checks the file size and the header's pixel count before decoding, and keeps the decoded image
 * with its size and path. resize replaces the pixels with a copy fitted into a box, bytes encodes
 * the current pixels in the format held in type_ (which setFileType may change), and save writes
 * that encoding. A non-empty path_ is what marks the object as loaded, and reset frees the picture
 * and clears it.
 */
#include "scripting/Image.h"

#include "platform/files/Files.h"
#include "platform/vbrt/VbRuntime.h"
#include "scripting/Support.h"
#include "vbscript/Convert.h"

#include <QFile>
#include <QFileInfo>
#include <gd.h>

namespace tn::scripting {

using vbs::Args;
using vbs::ClassBuilder;
using vbs::ClassDesc;
using vbs::Value;

namespace {

// Indexed by the ImageType value, so its order must follow the enum's: Jpg, Gif, Png, Bmp.
const char* const kExtensions[] = {"jpg", "gif", "png", "bmp"};

QString extensionAfterLastDot(const QString& path) {
    const qsizetype dot = path.lastIndexOf(u'.');
    // Without a dot the whole path comes back, which matches no known extension.
    return dot < 0 ? path : path.mid(dot + 1);
}

int roundedInt(double v) {
    const int64_t r = vb::roundToInt64(v);
    // Clamps to the int range so a huge ratio cannot overflow the cast.
    return r > INT32_MAX ? INT32_MAX : r < INT32_MIN ? INT32_MIN : static_cast<int>(r);
}


quint32 be(const uchar* p, int n) {
    quint32 v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

// WBMP's multi-byte integer: 7 bits a byte, high bit set on all but the last.
bool wbmpInt(const QByteArray& d, qsizetype& at, quint64* out) {
    quint64 v = 0;
    // At most five bytes are read; running out of data, or five bytes that all have the high bit
    // set, fails with `at` already moved past what was read.
    for (int i = 0; i < 5 && at < d.size(); ++i) {
        const uchar b = uchar(d[at++]);
        v = (v << 7) | (b & 0x7f);
        if (!(b & 0x80)) {
            *out = v;
            return true;
        }
    }
    return false;
}

// The picture's size as its header gives it, read before any decoding; false when it cannot be read.
bool headerSize(ImageType type, const QByteArray& d, quint64* w, quint64* h) {
    const auto* u = reinterpret_cast<const uchar*>(d.constData());
    switch (type) {
    case ImageType::Png:
        // The 8-byte signature comes first, then IHDR's length and type; width and height follow
        // as big-endian 32-bit numbers at offsets 16 and 20.
        if (d.size() < 24 || !d.startsWith("\x89PNG\r\n\x1a\n") || d.mid(12, 4) != "IHDR")
            return false;
        *w = be(u + 16, 4);
        *h = be(u + 20, 4);
        return true;
    // Width and height are little-endian 16-bit numbers at offsets 6 and 8.
    case ImageType::Gif: {
        // The logical screen; GD refuses frames that reach beyond it.
        if (d.size() < 13 || !d.startsWith("GIF"))
            return false;
        *w = u[6] | (u[7] << 8);
        *h = u[8] | (u[9] << 8);
        return true;
    }
    case ImageType::Jpg: {
        if (d.size() < 4 || u[0] != 0xFF || u[1] != 0xD8)
            return false;
        // Walks the marker segments after SOI until a start-of-frame marker, whose segment holds
        // the height and then the width.
        qsizetype at = 2;
        while (at + 4 <= d.size()) {
            if (u[at] != 0xFF)
                return false;
            const uchar marker = u[at + 1];
            if (marker == 0xFF) {
                ++at;
                continue;
            }
            // SOI, RST0–RST7 and TEM carry no length field.
            if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
                at += 2;
                continue;
            }
            const qsizetype length = be(u + at + 2, 2);
            // SOF0–SOF15, leaving out C4 (Huffman tables), C8 and CC, which are not frames.
            const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
            if (frame) {
                if (at + 9 > d.size() || length < 7)
                    return false;
                *h = be(u + at + 5, 2);
                *w = be(u + at + 7, 2);
                return true;
            }
            if (length < 2)
                return false;
            // The length counts its own two bytes, so the next marker lies 2 + length past this
            // one.
            at += 2 + length;
        }
        return false;
    }
    case ImageType::Bmp: {
        qsizetype at = 0;
        quint64 kind = 0;
        // Type 0 is the only WBMP type accepted, and a byte must remain for the fixed header.
        if (!wbmpInt(d, at, &kind) || kind != 0 || at >= d.size())
            return false;
        ++at; // fixed header
        return wbmpInt(d, at, w) && wbmpInt(d, at, h);
    }
    }
    return false;
}

} // namespace

Image::Image() : HostObject(describe()) {}

Image::~Image() {
    reset();
}

void Image::reset() {
    if (image_)
        gdImageDestroy(image_);
    image_ = nullptr;
    path_.clear();
    width_ = height_ = 0;
}

bool Image::load(const QString& path) {
    // Reset comes first, so every failing path below leaves nothing loaded.
    reset();
    if (!files::isRegularFile(path))
        return false;
    // The decoder is chosen by extension alone: a JPEG named .png is refused by the PNG header
    // check.
    const QString ext = extensionAfterLastDot(path).toUpper();
    ImageType type;
    if (ext == u"JPG" || ext == u"JPEG")
        type = ImageType::Jpg;
    else if (ext == u"GIF")
        type = ImageType::Gif;
    else if (ext == u"PNG")
        type = ImageType::Png;
    else if (ext == u"BMP")
        type = ImageType::Bmp;
    else
        return false;
    if (files::fileSize(path) > kMaxFileBytes)
        return false;
    QFile file;
    if (!openForReading(file, path))
        return false;
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError || data.isEmpty())
        return false;
    // A small file may hold a huge picture: its size is checked before a pixel is decoded.
    quint64 w = 0, h = 0;
    // Example: a PNG header claiming 10000 × 5000 is 50,000,000 pixels, above kMaxPixels, and is
    // refused without decoding.
    if (!headerSize(type, data, &w, &h) || w == 0 || h == 0 || w * h > quint64(kMaxPixels))
        return false;
    // type_ is set before decoding, so a failed decode leaves it changed while loaded() stays
    // false.
    type_ = type;
    const int size = static_cast<int>(data.size());
    void* p = data.data();
    switch (type) {
    case ImageType::Jpg:
        image_ = gdImageCreateFromJpegPtr(size, p);
        break;
    case ImageType::Gif:
        image_ = gdImageCreateFromGifPtr(size, p);
        break;
    case ImageType::Png:
        image_ = gdImageCreateFromPngPtr(size, p);
        break;
    case ImageType::Bmp:
        image_ = gdImageCreateFromWBMPPtr(size, p);
        break;
    }
    if (!image_)
        return false;
    // The size kept is what GD decoded, not the header's.
    width_ = gdImageSX(image_);
    height_ = gdImageSY(image_);
    path_ = path;
    return true;
}

void Image::setFileType(int type) {
    // Only changes the encoder that bytes and save use; values outside 0–3 and calls before a load
    // are ignored.
    if (loaded() && type >= 0 && type <= 3)
        type_ = static_cast<ImageType>(type);
}

bool Image::fit(int W, int H, int TW, int TH, bool keep, bool grow, int* outW, int* outH) {
    // Example with keepAspectRatio: 800 × 600 in a 400 × 400 box sets w to 400 and h to
    // round(400/800 × 600) = 300; h fits, so the result is 400 × 300. With canGrow in a 1000 ×
    // 1000 box it gives 1000 × 750, and widening to reach height 1000 would need width 1333 >
    // 1000, so 1000 × 750 stays.
    int w = W, h = H;
    if (W > TW || (W < TW && grow)) {
        w = TW;
        if (keep)
            h = roundedInt(double(TW) / W * H);
    }
    if (h > TH) {
        if (keep)
            w = roundedInt(double(TH) / h * w);
        h = TH;
    } else if (h < TH && grow) {
        if (keep) {
            // A very wide picture can round h to 0 above; this avoids dividing by it.
            if (h == 0)
                return false;
            const int w2 = roundedInt(double(TH) / h * w);
            if (w2 <= TW) {
                w = w2;
                h = TH;
            }
        } else {
            h = TH;
        }
    }
    if (w < 1 || h < 1)
        return false;
    *outW = w;
    *outH = h;
    return true;
}

bool Image::resize(int toWidth, int toHeight, bool keepAspectRatio, bool canGrow) {
    if (!loaded() || toWidth < 1 || toHeight < 1)
        return false;
    int w = 0, h = 0;
    if (!fit(width_, height_, std::min(toWidth, kMaxSide), std::min(toHeight, kMaxSide), keepAspectRatio, canGrow,
             &w, &h))
        return false;
    // The target is true-colour whatever the source was. The old picture is freed only after the
    // copy, and path_ is kept, so the object stays loaded and a later resize starts from these
    // scaled pixels.
    gdImagePtr scaled = gdImageCreateTrueColor(w, h);
    if (!scaled)
        return false;
    gdImageCopyResized(scaled, image_, 0, 0, 0, 0, w, h, width_, height_);
    gdImageDestroy(image_);
    image_ = scaled;
    width_ = w;
    height_ = h;
    return true;
}

QByteArray Image::bytes() const {
    if (!image_)
        return {};
    int size = 0;
    void* out = nullptr;
    switch (type_) {
    case ImageType::Jpg:
        // -1 asks GD for its default JPEG quality.
        out = gdImageJpegPtr(image_, &size, -1);
        break;
    case ImageType::Gif:
        out = gdImageGifPtr(image_, &size);
        break;
    case ImageType::Png:
        out = gdImagePngPtr(image_, &size);
        break;
    case ImageType::Bmp:
        out = gdImageWBMPPtr(image_, &size, 0);
        break;
    }
    if (!out)
        return {};
    // GD's buffer is copied and then freed with gdFree, the allocator that made it.
    QByteArray result(static_cast<const char*>(out), size);
    gdFree(out);
    return result;
}

bool Image::save(const QString& path) {
    if (!loaded())
        return false;
    const QByteArray data = bytes();
    if (data.isEmpty())
        return false;
    const QString ext = QLatin1String(kExtensions[static_cast<int>(type_)]);
    const qsizetype dot = path.lastIndexOf(u'.');
    // The extension is compared without case. With type Jpg, "cover.JPG" is kept as it is, while
    // "cover.jpeg" and "cover.png" become "cover.jpeg.jpg" and "cover.png.jpg".
    const QString given = dot < 0 ? QString() : path.mid(dot + 1).toLower();
    const QString target = given == ext ? path : path + u'.' + ext;
    // The old file stays until the new one is complete.
    return files::replaceFile(target, data);
}

const ClassDesc& Image::describe() {
    // Built once, on the first call; the names are what scripts see.
    static const ClassDesc d =
        ClassBuilder<Image>("TnSImage")
            .get("Width", [](Image& i) { return i.width_; })
            .get("Height", [](Image& i) { return i.height_; })
            .get("Loaded", [](Image& i) { return i.loaded(); })
            .method("Load",
                    [](Image& i, const Args& a) {
                        checkArgs(a, 1, 1);
                        return i.load(a.text(0));
                    })
            .method("Reset", [](Image& i) { i.reset(); })
            .get("FileType", [](Image& i) { return static_cast<int>(i.type_); })
            .let("FileType", [](Image& i, const Value& v) { i.setFileType(vbs::toLong(v)); })
            .method("Resize",
                    [](Image& i, const Args& a) {
                        checkArgs(a, 2, 4);
                        // Width and height are required; keepAspectRatio and canGrow default to
                        // false.
                        return i.resize(vbs::toLong(a[0]), vbs::toLong(a[1]), a.boolean(2, false), a.boolean(3, false));
                    })
            .method("GetBytes", [](Image& i) -> Value {
                // With nothing loaded, the result is an empty Value; a loaded picture that will
                // not encode raises instead.
                if (!i.loaded())
                    return Value();
                const QByteArray data = i.bytes();
                if (data.isEmpty())
                    vbs::raise(vbs::err::InvalidCall, QStringLiteral("The picture could not be encoded"));
                return byteArrayValue(data);
            })
            .method("Save",
                    [](Image& i, const Args& a) {
                        checkArgs(a, 1, 1);
                        return i.save(a.text(0));
                    })
            .build();
    return d;
}

} // namespace tn::scripting
