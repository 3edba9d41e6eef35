// Picture load, fit and save through GD; sizes of the written files read back by Python from their headers.
#include "scripting/tests/ScriptFixture.h"

#include <QFile>
#include <gd.h>
#include <gtest/gtest.h>

using namespace tn::scripting;
using namespace tn::scripting::test;

namespace {

// "png 200 150": the format and size a file's header tells, read by Python.
QString headerOf(const QString& path) {
    // The path goes to Python as argv[1]. PNG width and height are read big-endian from the header
    // chunk, and GIF screen size little-endian. For JPEG, each segment is skipped by its length
    // field until one of the listed frame markers, whose height precedes its width. WBMP gives two
    // variable-length integers of seven bits per byte, continuing while the high bit is set. Any
    // other file prints "unknown 0 0"; trimmed() drops the trailing line feed.
    return QString::fromLatin1(tn::test::python(QStringLiteral(R"(import sys, struct
d = open(sys.argv[1], 'rb').read()
if d[:8] == b'\x89PNG\r\n\x1a\n':
    w, h = struct.unpack('>II', d[16:24]); t = 'png'
elif d[:6] in (b'GIF87a', b'GIF89a'):
    w, h = struct.unpack('<HH', d[6:10]); t = 'gif'
elif d[:2] == b'\xff\xd8':
    i = 2
    while True:
        while d[i] != 0xff: i += 1
        while d[i] == 0xff: i += 1
        m = d[i]; i += 1
        if m in (0xc0, 0xc1, 0xc2, 0xc3, 0xc5, 0xc6, 0xc7, 0xc9, 0xca, 0xcb, 0xcd, 0xce, 0xcf):
            h, w = struct.unpack('>HH', d[i + 3:i + 7]); break
        i += struct.unpack('>H', d[i:i + 2])[0]
    t = 'jpg'
elif d[:2] == b'\x00\x00':
    i = 2
    def mb():
        global i
        v = 0
        while True:
            b = d[i]; i += 1; v = (v << 7) | (b & 0x7f)
            if not b & 0x80: return v
    w = mb(); h = mb(); t = 'wbmp'
else:
    t, w, h = 'unknown', 0, 0
print(t, w, h)
)"),
                                                    {path}))
        .trimmed();
}

// A w × h RGB PNG written by Python's zlib, so the decoder reads a file it did not write.
void writePng(const QString& path, int w, int h) {
    // Each row starts with a filter byte of 0 followed by three bytes per pixel; the header chunk
    // says bit depth 8 and colour type 2. Each chunk carries its length, type, data and the CRC-32
    // of type plus data. For 400 x 300 that is 300 rows of 1 + 1200 bytes, compressed into one
    // data chunk.
    tn::test::python(QStringLiteral(R"(import sys, struct, zlib
w, h = int(sys.argv[2]), int(sys.argv[3])
raw = b''.join(b'\x00' + b''.join(bytes((x * 7 % 256, y * 5 % 256, 90)) for x in range(w)) for y in range(h))
def chunk(t, b):
    return struct.pack('>I', len(b)) + t + b + struct.pack('>I', zlib.crc32(t + b) & 0xffffffff)
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) + \
      chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
open(sys.argv[1], 'wb').write(png)
)"),
                     {path, QString::number(w), QString::number(h)});
}

// JPEG, GIF and WBMP fixtures made with GD's encoders.
void writeWithGd(const QString& path, int w, int h, const char* kind) {
    // JPEG is written from a true-colour image and the palette formats (GIF, WBMP) from a palette
    // image.
    gdImagePtr im = std::string(kind) == "jpg" ? gdImageCreateTrueColor(w, h) : gdImageCreate(w, h);
    const int white = gdImageColorAllocate(im, 255, 255, 255);
    const int black = gdImageColorAllocate(im, 0, 0, 0);
    // GD's rectangle bounds are inclusive, so w - 1, h - 1 covers the whole picture.
    gdImageFilledRectangle(im, 0, 0, w - 1, h - 1, white);
    // A diagonal gives the picture two colours, so the encoders write real content.
    gdImageLine(im, 0, 0, w - 1, h - 1, black);
    int size = 0;
    // size receives the encoded length; 90 is the JPEG quality, and for WBMP black is named as the
    // foreground colour.
    void* data = std::string(kind) == "jpg"   ? gdImageJpegPtr(im, &size, 90)
                 : std::string(kind) == "gif" ? gdImageGifPtr(im, &size)
                                              : gdImageWBMPPtr(im, &size, black);
    // The bytes are copied out before gdFree releases GD's buffer.
    tn::test::writeFile(path, QByteArray(static_cast<const char*>(data), size));
    gdFree(data);
    gdImageDestroy(im);
}

} // namespace

TEST(ImageFit, BoxRules) {
    // Source size, box size, whether the ratio is kept and whether growing is allowed, then the
    // expected size.
    struct Case {
        int w, h, tw, th;
        bool keep, grow;
        int ew, eh; // 0, 0: refused
    };
    // Traced cases: 400x300 into 200x200 keeping ratio scales by min(0.5, 0.667) to 200x150.
    // 100x100 into 200x300 with growth scales by 2 to 200x200; without growth it stays 100x100.
    // 1000x1 into 100x100 scales by 0.1, leaving a height under one pixel, so it is refused.
    // 100x50 into 400x100 keeping ratio scales by min(4, 2) to 200x100. 3x3 into 2x2 gives 2x2.
    const Case cases[] = {
        {400, 300, 200, 200, true, false, 200, 150},  {400, 300, 200, 200, true, true, 200, 150},
        {100, 100, 200, 300, true, true, 200, 200},   {100, 100, 200, 300, false, false, 100, 100},
        {400, 300, 200, 200, false, false, 200, 200}, {1000, 1, 100, 100, true, false, 0, 0},
        {1000, 1, 100, 100, true, true, 0, 0},        {300, 400, 200, 200, true, false, 150, 200},
        {100, 50, 400, 400, false, true, 400, 400},   {100, 50, 400, 100, true, true, 200, 100},
        {3, 3, 2, 2, true, false, 2, 2},
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        // w and h start at 0 and are only compared when fit accepts the box.
        const bool ok = Image::fit(c.w, c.h, c.tw, c.th, c.keep, c.grow, &w, &h);
        EXPECT_EQ(ok, c.ew != 0) << c.w << "x" << c.h << " in " << c.tw << "x" << c.th;
        if (ok) {
            EXPECT_EQ(w, c.ew) << c.w << "x" << c.h << " in " << c.tw << "x" << c.th;
            EXPECT_EQ(h, c.eh) << c.w << "x" << c.h << " in " << c.tw << "x" << c.th;
        }
    }
}

TEST(ImageFiles, LoadResizeSaveEveryFormat) {
    LibraryFixture lib;
    const QString dir = lib.home().path();
    // Four 400 x 300 sources, one per format; src.bmp holds a WBMP picture made by GD.
    writePng(dir + QStringLiteral("/src.png"), 400, 300);
    writeWithGd(dir + QStringLiteral("/src.jpg"), 400, 300, "jpg");
    writeWithGd(dir + QStringLiteral("/src.gif"), 400, 300, "gif");
    writeWithGd(dir + QStringLiteral("/src.bmp"), 400, 300, "wbmp");
    struct Case {
        const char* source;
        int type;
        const char* target;
        const char* written;
        const char* header;
    };
    // The type number is what Image.FileType reports: 0 JPEG, 1 GIF, 2 PNG, 3 WBMP. Where the
    // target name does not end in the format's own extension, the save adds it: "out.jpeg" becomes
    // "out.jpeg.jpg" and "out" becomes "out.bmp". An upper-case "OUT.JPG" is kept as given.
    const Case cases[] = {
        {"src.png", 2, "out.png", "out.png", "png 200 150"},
        {"src.jpg", 0, "out.jpeg", "out.jpeg.jpg", "jpg 200 150"},
        {"src.jpg", 0, "OUT.JPG", "OUT.JPG", "jpg 200 150"},
        {"src.gif", 1, "out.gif", "out.gif", "gif 200 150"},
        {"src.bmp", 3, "out", "out.bmp", "wbmp 200 150"},
    };
    for (const Case& c : cases) {
        QFile src(dir + u'/' + QLatin1String(c.source));
        ASSERT_TRUE(src.open(QIODevice::ReadOnly));
        // The source bytes are kept to show that loading, resizing and saving leave the source
        // file as it was.
        const QByteArray original = src.readAll();
        src.close();
        // Resize(200, 200, True) keeps the ratio, so each 400 x 300 source becomes 200 x 150, as
        // both the script output and the written header must show.
        ScriptRun r = lib.run(QStringLiteral("Out.Line Image.Load(\"%1/%2\"), Image.Loaded, Image.Width, Image.Height, Image.FileType\n"
                                             "Out.Line Image.Resize(200, 200, True), Image.Width, Image.Height\n"
                                             "Out.Line Image.Save(\"%1/%3\")\n")
                                  .arg(dir, QLatin1String(c.source), QLatin1String(c.target)));
        ASSERT_TRUE(r.ok) << c.source << " " << r.error.description.toStdString();
        EXPECT_EQ(r.out, QStringLiteral("True True 400 300 %1\nTrue 200 150\nTrue\n").arg(c.type)) << c.source;
        // The written file is checked by its header as read by Python, not by the decoder that
        // wrote it.
        EXPECT_EQ(headerOf(dir + u'/' + QLatin1String(c.written)), QString::fromLatin1(c.header)) << c.target;
        QFile again(dir + u'/' + QLatin1String(c.source));
        ASSERT_TRUE(again.open(QIODevice::ReadOnly));
        EXPECT_EQ(again.readAll(), original) << "the source is never touched";
    }
}

TEST(ImageFiles, ConvertAndReplace) {
    LibraryFixture lib;
    const QString dir = lib.home().path();
    writeWithGd(dir + QStringLiteral("/a.jpg"), 64, 48, "jpg");
    // A 100,000-byte file of one repeated letter stands where the PNG is saved, so a successful
    // save must replace it whole.
    tn::test::writeFile(dir + QStringLiteral("/old.png"), QByteArray(100000, 'z'));
    // FileType = 2 turns the loaded JPEG into PNG bytes, and b(1) to b(3) are compared with the
    // PNG signature. FileType = 7 is not a format, so the type stays 2. Saving into a folder that
    // does not exist gives False. After Reset nothing is loaded and Save and Resize give False,
    // and setting FileType = 1 still reads back 2.
    ScriptRun r = lib.run(QStringLiteral("Image.Load \"%1/a.jpg\"\nImage.FileType = 2\nb = Image.GetBytes()\n"
                                         "Out.Line Image.FileType, b(1), b(2), b(3)\n"
                                         "Image.FileType = 7\nOut.Line Image.FileType\n"
                                         "Out.Line Image.Save(\"%1/old.png\")\n"
                                         "Out.Line Image.Save(\"%1/no/such/dir/x.png\")\n"
                                         "Image.Reset\nOut.Line Image.Loaded, Image.Width, IsEmpty(Image.GetBytes()), "
                                         "Image.Save(\"%1/y.png\"), Image.Resize(10, 10)\n"
                                         "Image.FileType = 1\nOut.Line Image.FileType\n")
                              .arg(dir));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("2 80 78 71\n2\nTrue\nFalse\nFalse 0 True False False\n2\n"));
    // The replaced file now holds the 64 x 48 picture as PNG.
    EXPECT_EQ(headerOf(dir + QStringLiteral("/old.png")), QStringLiteral("png 64 48"));
    // The save after Reset wrote nothing.
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/y.png")));
}

TEST(ImageFiles, RefusedInputsAndSizes) {
    LibraryFixture lib;
    const QString dir = lib.home().path();
    // 1000 x 1 is refused by any fit into 100 x 100 (see the fit table); png.txt holds a valid PNG
    // under another extension.
    writePng(dir + QStringLiteral("/wide.png"), 1000, 1);
    writePng(dir + QStringLiteral("/small.png"), 10, 10);
    writePng(dir + QStringLiteral("/png.txt"), 10, 10);
    // A file starting with "BM" and then zeros, under the .bmp name that otherwise holds WBMP.
    QByteArray winBmp = QByteArrayLiteral("BM") + QByteArray(60, '\0');
    tn::test::writeFile(dir + QStringLiteral("/win.bmp"), winBmp);
    tn::test::writeFile(dir + QStringLiteral("/junk.png"), QByteArrayLiteral("not a picture at all"));
    struct Case {
        const char* script;
        const char* expected;
    };
    // A missing file, a PNG under .txt, the "BM" file, text under .png and the folder itself all
    // fail to load and leave nothing loaded. A refused resize keeps 1000 x 1, with or without
    // growth. A zero or negative side is refused. A width of 20,000 becomes 4096 when growth is
    // allowed without keeping the ratio. Without growth, 10 x 10 stays as it is in 200 x 300.
    const Case cases[] = {
        {"Out.Line Image.Load(\"%1/missing.png\"), Image.Loaded", "False False"},
        {"Out.Line Image.Load(\"%1/png.txt\"), Image.Loaded", "False False"},
        {"Out.Line Image.Load(\"%1/win.bmp\"), Image.Loaded", "False False"},
        {"Out.Line Image.Load(\"%1/junk.png\"), Image.Loaded", "False False"},
        {"Out.Line Image.Load(\"%1\"), Image.Loaded", "False False"},
        {"Image.Load \"%1/wide.png\"\nOut.Line Image.Resize(100, 100, True), Image.Width, Image.Height",
         "False 1000 1"},
        {"Image.Load \"%1/wide.png\"\nOut.Line Image.Resize(100, 100, True, True), Image.Width, Image.Height",
         "False 1000 1"},
        {"Image.Load \"%1/small.png\"\nOut.Line Image.Resize(0, 100), Image.Resize(100, -1), Image.Width",
         "False False 10"},
        {"Image.Load \"%1/small.png\"\nOut.Line Image.Resize(20000, 50, False, True), Image.Width, Image.Height",
         "True 4096 50"},
        {"Image.Load \"%1/small.png\"\nOut.Line Image.Resize(200, 300), Image.Width, Image.Height", "True 10 10"},
    };
    for (const Case& c : cases) {
        ScriptRun r = lib.run(QString::fromLatin1(c.script).arg(dir) + u'\n');
        ASSERT_TRUE(r.ok) << c.script << " " << r.error.description.toStdString();
        EXPECT_EQ(r.out, QString::fromLatin1(c.expected) + u'\n') << c.script;
    }
}

// A picture's pixel count is read from its header and refused before decoding: a file of a few kilobytes may
// claim hundreds of megabytes of pixels. Each format's header is read, and one just under the cap still loads.
TEST(ImageFiles, HugePicturesAreRefusedBeforeDecoding) {
    // Each case loads in a fresh run of the same fixture, so a refused file cannot leave an
    // earlier picture loaded.
    LibraryFixture lib;
    const QString dir = lib.home().path();
    // 1-bit PNGs: 9,000 x 9,000 pixels in about ten kilobytes, whole and decodable.
    tn::test::python(QStringLiteral(R"(import sys, struct, zlib
def png(path, w, h):
    row = b'\x00' + b'\x55' * ((w + 7) // 8)
    def chunk(t, b):
        return struct.pack('>I', len(b)) + t + b + struct.pack('>I', zlib.crc32(t + b) & 0xffffffff)
    open(path, 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 1, 0, 0, 0, 0)) +
                          chunk(b'IDAT', zlib.compress(row * h, 9)) + chunk(b'IEND', b''))
png(sys.argv[1] + '/huge.png', 9000, 9000)
png(sys.argv[1] + '/under.png', 6000, 6000)
# Headers alone for the other formats: a JPEG frame, a GIF screen and a WBMP of 20,000 x 20,000.
open(sys.argv[1] + '/huge.jpg', 'wb').write(b'\xff\xd8\xff\xe0\x00\x04ab\xff\xc0\x00\x11\x08' +
                                           struct.pack('>HH', 20000, 20000) + b'\x03' + b'\x00' * 9)
open(sys.argv[1] + '/huge.gif', 'wb').write(b'GIF89a' + struct.pack('<HH', 20000, 20000) + b'\x00\x00\x00;')
open(sys.argv[1] + '/huge.bmp', 'wb').write(b'\x00\x00\x81\x9c\x20\x81\x9c\x20' + b'\x00' * 64)
)"),
                     {dir});
    struct Case {
        const char* file;
        const char* expected;
    };
    // huge.png claims 9000 x 9000 = 81,000,000 pixels and is refused. under.png at 6000 x 6000 =
    // 36,000,000 loads. The JPEG, GIF and WBMP files each claim 20,000 x 20,000 = 400,000,000.
    const Case cases[] = {
        {"huge.png", "False False"}, {"huge.jpg", "False False"},
        {"huge.gif", "False False"}, {"huge.bmp", "False False"}, {"under.png", "True 6000"},
    };
    for (const Case& c : cases) {
        // On success the width is printed, otherwise Loaded, so a refusal must also leave nothing
        // loaded.
        ScriptRun r = lib.run(QStringLiteral("ok = Image.Load(\"%1/%2\")\nIf ok Then Out.Line ok, Image.Width Else "
                                             "Out.Line ok, Image.Loaded\n")
                                  .arg(dir, QString::fromLatin1(c.file)));
        ASSERT_TRUE(r.ok) << c.file << " " << r.error.description.toStdString();
        EXPECT_EQ(r.out, QString::fromLatin1(c.expected) + u'\n') << c.file;
    }
}
