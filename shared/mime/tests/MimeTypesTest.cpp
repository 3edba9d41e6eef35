/*
 * Tests the shared media-type table only through its public lookups. Each path is checked against
 * both the web server's lookup and the scripting engine's. The table's keys are compared as a set
 * with the scripting engine's alphabetical list plus ".wma", and their leading order is pinned.
 * The servable rule is tried on accepted paths and on near-misses.
 */
#include "shared/mime/MimeTypes.h"

#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>

namespace mime = tn::mime;

namespace {

// One path with the type each side must give for it; the two type texts differ only for ".wma" and
// for paths with no table key.
struct TypeCase {
    const char* path;
    const char* server; // "" = the caller's default
    const char* script;
};

} // namespace

TEST(MimeTypes, TypesByPath) {
    const TypeCase cases[] = {
        {"/music/Song.MP3", "audio/mpeg", "audio/mpeg"},
        {"a.wma", "audio/x-ms-wma", "application/octet-stream"}, // the one key the scripting side lacks
        {"a.WAV", "audio/x-wav", "audio/x-wav"},
        {"list.m3u", "audio/x-mpegurl", "audio/x-mpegurl"},
        {"list.wpl", "application/vnd.ms-wpl", "application/vnd.ms-wpl"},
        {"index.tns", "text/html", "text/html"},
        {"x.asp", "text/html", "text/html"},
        {"x.stm", "text/html", "text/html"},
        {"x.htm", "text/html", "text/html"},
        {"x.HTML", "text/html", "text/html"},
        {"x.css", "text/css", "text/css"},
        {"x.js", "application/x-javascript", "application/x-javascript"},
        {"x.bas", "text/plain", "text/plain"},
        {"x.c", "text/plain", "text/plain"},
        {"x.h", "text/plain", "text/plain"},
        {"cover.jpe", "image/jpeg", "image/jpeg"},
        {"cover.jpeg", "image/jpeg", "image/jpeg"},
        {"x.jfif", "image/pipeg", "image/pipeg"},
        {"x.ico", "image/x-icon", "image/x-icon"},
        {"x.tif", "image/tiff", "image/tiff"},
        {"x.bmp", "image/bmp", "image/bmp"},
        {"x.mpv2", "video/mpeg", "video/mpeg"},
        {"x.mp2", "video/mpeg", "video/mpeg"},
        {"x.asr", "video/x-ms-asf", "video/x-ms-asf"},
        {"x.rmi", "audio/mid", "audio/mid"},
        {"x.snd", "audio/basic", "audio/basic"},
        {"x.aifc", "audio/x-aiff", "audio/x-aiff"},
        {"x.ram", "audio/x-pn-realaudio", "audio/x-pn-realaudio"},
        {"x.qt", "video/quicktime", "video/quicktime"},
        {"x.avi", "video/x-msvideo", "video/x-msvideo"},
        {"x.pps", "application/vnd.ms-powerpoint", "application/vnd.ms-powerpoint"},
        {"x.lzh", "application/octet-stream", "application/octet-stream"},
        {"x.gz", "application/x-gzip", "application/x-gzip"},
        {"x.Z", "application/x-compress", "application/x-compress"},
        {"x.zip", "application/zip", "application/zip"},
        {"x.pdf", "application/pdf", "application/pdf"},
        {"noextension", "", "application/octet-stream"},
        {"x.unknown", "", "application/octet-stream"},
        {"some.dir/file", "", "application/octet-stream"}, // the last "." lies in a folder name
        {"trailingdot.", "", "application/octet-stream"},
    };
    // No table type equals this text, so a path with no key shows plainly on the server side,
    // while the scripting side gives application/octet-stream. "x.lzh" tells the two apart, since
    // octet-stream is its table type on both sides.
    const QString def = QStringLiteral("def/ault");
    for (const TypeCase& c : cases) {
        const QString path = QString::fromUtf8(c.path);
        // An entry whose server text has no characters expects def, the caller's fallback, rather
        // than a type.
        const QString server = *c.server ? QString::fromUtf8(c.server) : def;
        EXPECT_EQ(mime::typeOf(path, def), server) << c.path;
        EXPECT_EQ(mime::scriptTypeOf(path), QString::fromUtf8(c.script)) << c.path;
    }
}

// The scripting engine's key list, as its users know it (alphabetical, no ".wma"); the shared table must hold
// exactly these plus ".wma", with no key twice, and must start in the server's own order.
TEST(MimeTypes, TableKeys) {
    // Keys are split on single spaces: a doubled or missing space would give an empty or merged
    // key, and the count below catches that before the set comparison.
    const QStringList scriptKeys = QStringLiteral(".323 .acx .ai .aif .aifc .aiff .asf .asp .asr .asx .au "
                                                  ".avi .axs .bas .bcpio .bin .bmp .c .cat .cdf .cer "
                                                  ".class .clp .cmx .cod .cpio .crd .crl .crt .csh .css .dcr "
                                                  ".der .dir .dll .dms .doc .dot .dvi .dxr .eps .etx "
                                                  ".evy .exe .fif .flr .gif .gtar .gz .h .hdf .hlp .hqx .hta "
                                                  ".htc .htm .html .htt .ico .ief .iii .ins .isp "
                                                  ".jfif .jpe .jpeg .jpg .js .latex .lha .lsf .lsx .lzh .m13 "
                                                  ".m14 .m3u .man .mdb .me .mht .mhtml .mid .mny "
                                                  ".mov .movie .mp2 .mp3 .mpa .mpe .mpeg .mpg .mpp .mpv2 .ms "
                                                  ".mvb .nws .oda .p10 .p12 .p7b .p7c .p7m .p7r .p7s "
                                                  ".pbm .pdf .pfx .pgm .pko .pma .pmc .pml .pmr .pmw .png "
                                                  ".pnm .pot .ppm .pps .ppt .prf .ps .pub .qt .ra .ram "
                                                  ".ras .rgb .rmi .roff .rtf .rtx .scd .sct .setpay .setreg "
                                                  ".sh .shar .sit .snd .spc .spl .src .sst .stl .stm "
                                                  ".sv4cpio .sv4crc .t .tar .tcl .tex .texi .texinfo .tgz "
                                                  ".tif .tiff .tns .tr .trm .tsv .txt .uls .ustar .vcf "
                                                  ".vrml .wav .wcm .wdb .wks .wmf .wpl .wps .wri .wrl .wrz "
                                                  ".xaf .xbm .xla .xlc .xlm .xls .xlt .xlw .xof .xpm "
                                                  ".xwd .z .zip")
                                       .split(u' ');
    ASSERT_EQ(scriptKeys.size(), 189);
    // 190 is the 189 scripting keys plus ".wma"; both are assertions, so a wrong size stops the
    // test before the set comparison reports a long difference.
    ASSERT_EQ(mime::tableSize(), 190);

    QSet<QString> tableKeys;
    // Walks keyAt over the whole table: a key met twice fails, and each key must have a non-empty
    // type, so no key in the table is dead.
    for (int i = 0; i < mime::tableSize(); ++i) {
        const QString key = mime::keyAt(i);
        EXPECT_FALSE(tableKeys.contains(key)) << key.toStdString();
        tableKeys.insert(key);
        EXPECT_FALSE(mime::typeOfExtension(key).isEmpty()) << key.toStdString();
    }
    QSet<QString> expected(scriptKeys.begin(), scriptKeys.end());
    expected.insert(QStringLiteral(".wma"));
    EXPECT_EQ(tableKeys, expected);

    // These are the server's own order for its first eight keys; keyAt must keep it, so the table
    // can't be sorted like the scripting list.
    const QStringList head = {".tns", ".gif", ".jpg", ".png", ".ico", ".mp3", ".wma", ".wav"};
    for (int i = 0; i < head.size(); ++i)
        EXPECT_EQ(mime::keyAt(i), head[i]);
    // Index 189 is the last key, and index 190, one past the end, gives an empty text rather than
    // failing.
    EXPECT_EQ(mime::keyAt(189), QStringLiteral(".z"));
    EXPECT_TRUE(mime::keyAt(190).isEmpty());
    EXPECT_TRUE(mime::typeOfExtension(u"MP3").isEmpty()); // keys carry their dot and are lower case
}

TEST(MimeTypes, ServableExtensions) {
    // The 21 servable extensions, each once in lower case, then two paths that check letter case
    // and a dot inside a folder name.
    const QStringList servable = QStringLiteral("a.css a.bmp a.gif a.htm a.html a.ico a.jpe a.jpeg a.jpg "
                                                "a.js a.m3u a.mp3 a.mpg a.png a.tns a.tif a.tiff "
                                                "a.txt a.wav a.wma a.wpl Song.MP3 /x.y/INDEX.TNS")
                                     .split(u' ');
    for (const QString& p : servable)
        EXPECT_TRUE(mime::isServableExtension(p)) << p.toStdString();
    // These are near-misses: extensions that only share a start or end with a servable one (".mp",
    // ".p3", ".ht"), and table keys the server won't answer (".exe", ".zip", ".asp"). Also refused
    // are a servable extension followed by more text or dots, one inside a folder name, and paths
    // with no extension.
    const QStringList refused = {"a.mp4",     "noext", "a.",    "a.mp",  "a.p3",   "a.s",
                                 "a.ht",      "a.tn",  "a.exe", "a.zip", "a.asp",  "a.css.bak",
                                 "x.mp3/dir", ".",     "",      "a.js.", "a.tns.."};
    for (const QString& p : refused)
        EXPECT_FALSE(mime::isServableExtension(p)) << p.toStdString();
}
