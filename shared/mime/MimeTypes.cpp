/*
 * Maps file names and extensions to MIME types. A fixed table of lower-case dotted extensions is
 * turned into a hash the first time table() is called. extensionOf takes the text from the last
 * dot and lowers it, and typeOf and scriptTypeOf look that up in the hash with their own defaults.
 * isServableExtension checks the extension against a shorter dotted list, and tableSize and keyAt
 * give the table's entries in their fixed order.
 */
#include "shared/mime/MimeTypes.h"

#include <QHash>

#include <array>

namespace tn::mime {
namespace {

// One extension, lower case with its dot, and its MIME type, both as Latin-1 literals.
struct Entry {
    const char* key;
    const char* type;
};

// In the order the server has always built its table; every key lower case with its dot.
constexpr std::array kTable = std::to_array<Entry>({
    {".tns", "text/html"},
    {".gif", "image/gif"},
    {".jpg", "image/jpeg"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".mp3", "audio/mpeg"},
    {".wma", "audio/x-ms-wma"},
    {".wav", "audio/x-wav"},
    {".m3u", "audio/x-mpegurl"},
    {".wpl", "application/vnd.ms-wpl"},
    {".ra", "audio/x-pn-realaudio"},
    {".ram", "audio/x-pn-realaudio"},
    {".snd", "audio/basic"},
    {".mid", "audio/mid"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".css", "text/css"},
    {".txt", "text/plain"},
    {".js", "application/x-javascript"},
    {".mov", "video/quicktime"},
    {".mpg", "video/mpeg"},
    {".avi", "video/x-msvideo"},
    {".qt", "video/quicktime"},
    {".tif", "image/tiff"},
    {".wmf", "application/x-msmetafile"},
    {".zip", "application/zip"},
    {".exe", "application/octet-stream"},
    {".pdf", "application/pdf"},
    {".323", "text/h323"},
    {".acx", "application/internet-property-stream"},
    {".ai", "application/postscript"},
    {".aif", "audio/x-aiff"},
    {".aifc", "audio/x-aiff"},
    {".aiff", "audio/x-aiff"},
    {".asf", "video/x-ms-asf"},
    {".asp", "text/html"},
    {".asr", "video/x-ms-asf"},
    {".asx", "video/x-ms-asf"},
    {".au", "audio/basic"},
    {".axs", "application/olescript"},
    {".bas", "text/plain"},
    {".bcpio", "application/x-bcpio"},
    {".bin", "application/octet-stream"},
    {".bmp", "image/bmp"},
    {".c", "text/plain"},
    {".cat", "application/vnd.ms-pkiseccat"},
    {".cdf", "application/x-cdf"},
    {".cer", "application/x-x509-ca-cert"},
    {".class", "application/octet-stream"},
    {".clp", "application/x-msclip"},
    {".cmx", "image/x-cmx"},
    {".cod", "image/cis-cod"},
    {".cpio", "application/x-cpio"},
    {".crd", "application/x-mscardfile"},
    {".crl", "application/pkix-crl"},
    {".crt", "application/x-x509-ca-cert"},
    {".csh", "application/x-csh"},
    {".dcr", "application/x-director"},
    {".der", "application/x-x509-ca-cert"},
    {".dir", "application/x-director"},
    {".dll", "application/x-msdownload"},
    {".dms", "application/octet-stream"},
    {".doc", "application/msword"},
    {".dot", "application/msword"},
    {".dvi", "application/x-dvi"},
    {".dxr", "application/x-director"},
    {".eps", "application/postscript"},
    {".etx", "text/x-setext"},
    {".evy", "application/envoy"},
    {".fif", "application/fractals"},
    {".flr", "x-world/x-vrml"},
    {".gtar", "application/x-gtar"},
    {".gz", "application/x-gzip"},
    {".h", "text/plain"},
    {".hdf", "application/x-hdf"},
    {".hlp", "application/winhlp"},
    {".hqx", "application/mac-binhex40"},
    {".hta", "application/hta"},
    {".htc", "text/x-component"},
    {".htt", "text/webviewhtml"},
    {".ief", "image/ief"},
    {".iii", "application/x-iphone"},
    {".ins", "application/x-internet-signup"},
    {".isp", "application/x-internet-signup"},
    {".jfif", "image/pipeg"},
    {".jpe", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".latex", "application/x-latex"},
    {".lha", "application/octet-stream"},
    {".lsf", "video/x-la-asf"},
    {".lsx", "video/x-la-asf"},
    {".lzh", "application/octet-stream"},
    {".m13", "application/x-msmediaview"},
    {".m14", "application/x-msmediaview"},
    {".man", "application/x-troff-man"},
    {".mdb", "application/x-msaccess"},
    {".me", "application/x-troff-me"},
    {".mht", "message/rfc822"},
    {".mhtml", "message/rfc822"},
    {".mny", "application/x-msmoney"},
    {".movie", "video/x-sgi-movie"},
    {".mp2", "video/mpeg"},
    {".mpa", "video/mpeg"},
    {".mpe", "video/mpeg"},
    {".mpeg", "video/mpeg"},
    {".mpp", "application/vnd.ms-project"},
    {".mpv2", "video/mpeg"},
    {".ms", "application/x-troff-ms"},
    {".mvb", "application/x-msmediaview"},
    {".nws", "message/rfc822"},
    {".oda", "application/oda"},
    {".p10", "application/pkcs10"},
    {".p12", "application/x-pkcs12"},
    {".p7b", "application/x-pkcs7-certificates"},
    {".p7c", "application/x-pkcs7-mime"},
    {".p7m", "application/x-pkcs7-mime"},
    {".p7r", "application/x-pkcs7-certreqresp"},
    {".p7s", "application/x-pkcs7-signature"},
    {".pbm", "image/x-portable-bitmap"},
    {".pfx", "application/x-pkcs12"},
    {".pgm", "image/x-portable-graymap"},
    {".pko", "application/vnd.ms-pki.pko"},
    {".pma", "application/x-perfmon"},
    {".pmc", "application/x-perfmon"},
    {".pml", "application/x-perfmon"},
    {".pmr", "application/x-perfmon"},
    {".pmw", "application/x-perfmon"},
    {".pnm", "image/x-portable-anymap"},
    {".pot", "application/vnd.ms-powerpoint"},
    {".ppm", "image/x-portable-pixmap"},
    {".pps", "application/vnd.ms-powerpoint"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".prf", "application/pics-rules"},
    {".ps", "application/postscript"},
    {".pub", "application/x-mspublisher"},
    {".ras", "image/x-cmu-raster"},
    {".rgb", "image/x-rgb"},
    {".rmi", "audio/mid"},
    {".roff", "application/x-troff"},
    {".rtf", "application/rtf"},
    {".rtx", "text/richtext"},
    {".scd", "application/x-msschedule"},
    {".sct", "text/scriptlet"},
    {".setpay", "application/set-payment-initiation"},
    {".setreg", "application/set-registration-initiation"},
    {".sh", "application/x-sh"},
    {".shar", "application/x-shar"},
    {".sit", "application/x-stuffit"},
    {".spc", "application/x-pkcs7-certificates"},
    {".spl", "application/futuresplash"},
    {".src", "application/x-wais-source"},
    {".sst", "application/vnd.ms-pki.certstore"},
    {".stl", "application/vnd.ms-pki.stl"},
    {".stm", "text/html"},
    {".sv4cpio", "application/x-sv4cpio"},
    {".sv4crc", "application/x-sv4crc"},
    {".t", "application/x-troff"},
    {".tar", "application/x-tar"},
    {".tcl", "application/x-tcl"},
    {".tex", "application/x-tex"},
    {".texi", "application/x-texinfo"},
    {".texinfo", "application/x-texinfo"},
    {".tgz", "application/x-compressed"},
    {".tiff", "image/tiff"},
    {".tr", "application/x-troff"},
    {".trm", "application/x-msterminal"},
    {".tsv", "text/tab-separated-values"},
    {".uls", "text/iuls"},
    {".ustar", "application/x-ustar"},
    {".vcf", "text/x-vcard"},
    {".vrml", "x-world/x-vrml"},
    {".wcm", "application/vnd.ms-works"},
    {".wdb", "application/vnd.ms-works"},
    {".wks", "application/vnd.ms-works"},
    {".wps", "application/vnd.ms-works"},
    {".wri", "application/x-mswrite"},
    {".wrl", "x-world/x-vrml"},
    {".wrz", "x-world/x-vrml"},
    {".xaf", "x-world/x-vrml"},
    {".xbm", "image/x-xbitmap"},
    {".xla", "application/vnd.ms-excel"},
    {".xlc", "application/vnd.ms-excel"},
    {".xlm", "application/vnd.ms-excel"},
    {".xls", "application/vnd.ms-excel"},
    {".xlt", "application/vnd.ms-excel"},
    {".xlw", "application/vnd.ms-excel"},
    {".xof", "x-world/x-vrml"},
    {".xpm", "image/x-xpixmap"},
    {".xwd", "image/x-xwindowdump"},
    {".z", "application/x-compress"},
});

// Whole extensions enclosed in dots, so ".mp" never matches ".mp3".
constexpr QStringView kServable =
    u".css.bmp.gif.htm.html.ico.jpe.jpeg.jpg.js.m3u.mp3.mpg.png.tns.tif.tiff.txt.wav.wma.wpl.";

// The static local is built once, on the first call, and the language guarantees a single build
// even when first calls overlap.
const QHash<QString, QString>& table() {
    static const QHash<QString, QString> hash = [] {
        QHash<QString, QString> h;
        h.reserve(qsizetype(kTable.size()));
        for (const Entry& e : kTable)
            h.insert(QString::fromLatin1(e.key), QString::fromLatin1(e.type));
        return h;
    }();
    return hash;
}

} // namespace

QString extensionOf(QStringView path) {
    // Only the last dot counts: "archive.tar.gz" gives ".gz", "Song.MP3" gives ".mp3", and a name
    // with no dot gives an empty string.
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0)
        return QString();
    return path.mid(dot).toString().toLower();
}

QString typeOfExtension(QStringView extension) {
    // The lookup is case-sensitive, so the extension must be lower case with its dot, as
    // extensionOf gives it; an unknown extension gives an empty string.
    return table().value(extension.toString());
}

QString typeOf(QStringView path, const QString& defaultType) {
    const QString type = typeOfExtension(extensionOf(path));
    return type.isEmpty() ? defaultType : type;
}

QString scriptTypeOf(QStringView fileName) {
    const QString ext = extensionOf(fileName);
    // Here .wma is answered as application/octet-stream though the table holds audio/x-ms-wma; an
    // unknown extension gets the same octet-stream type.
    if (ext == u".wma")
        return QStringLiteral("application/octet-stream");
    const QString type = typeOfExtension(ext);
    return type.isEmpty() ? QStringLiteral("application/octet-stream") : type;
}

bool isServableExtension(QStringView path) {
    const QString ext = extensionOf(path);
    if (ext.isEmpty())
        return false;
    // ".jpg" is searched as ".jpg.", so it matches only a whole entry framed by dots.
    return kServable.contains(QString(ext + u'.'));
}

int tableSize() {
    return int(kTable.size());
}

QString keyAt(int index) {
    // An index outside 0 to tableSize()-1 gives an empty string.
    if (index < 0 || index >= tableSize())
        return QString();
    return QString::fromLatin1(kTable[size_t(index)].key);
}

} // namespace tn::mime
