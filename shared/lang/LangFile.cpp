/*
 * Parses language texts into a header and entries, and packs and unpacks language files. A file is
 * a 26-byte little-endian header, written field by field at fixed offsets, followed by the
 * gzip-compressed UTF-8 text. encodeLangText and EncodeLangFile build files. decodeLangBytes,
 * checkLangBytes and DecodeLangFile all pass through readHeader before they inflate anything. The
 * size limits bound both the file that is read and the text that is inflated.
 */
#include "shared/lang/LangFile.h"

#include "platform/files/Files.h"
#include "platform/vbrt/VbRuntime.h"
#include "shared/zip/ZipString.h"

#include <QFile>
#include <QtEndian>
#include <cstring>

namespace tn::lang {

namespace {

// A line is a comment only when its first non-space character is ";". A tab counts as content, and
// a line of nothing but spaces is not a comment.
bool isComment(QStringView line) {
    for (const QChar c : line) {
        if (c == u' ')
            continue;
        return c == u';';
    }
    return false;
}

} // namespace

LangText parseLangText(const QString& text) {
    LangText out;
    if (!text.startsWith(QLatin1String(kTextMarker)))
        return out;
    out.valid = true;
    // Only CR LF separates lines, so a lone LF stays inside its line and therefore inside an
    // entry's text.
    const QList<QStringView> lines = QStringView(text).split(u"\r\n");
    // For "TNLF V1.0$1033$English" the fields are "TNLF V1.0", "1033" and "English". A header line
    // with no "$" leaves both fields empty and hasName false.
    const QList<QStringView> fields = lines.first().split(u'$');
    if (fields.size() > 1)
        out.lcidField = fields[1].trimmed().toString();
    if (fields.size() > 2) {
        out.nameField = fields[2].trimmed().toString();
        out.hasName = true;
    }
    out.entries.reserve(lines.size() - 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringView line = lines[i];
        // The key is everything before the first "=", so "a=b=c" gives key "a" with text "b=c",
        // and "=x" gives an empty key.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0 || isComment(line))
            continue;
        QString value = line.mid(eq + 1).toString();
        value.replace(QLatin1String("||"), QLatin1String("\r\n"));
        out.entries.append({line.left(eq).toString(), std::move(value)});
    }
    return out;
}

QString headerLine(int32_t lcid, const QString& name) {
    return QLatin1String(kTextMarker) + QLatin1String("1.0$") + QString::number(lcid) + u'$' + name;
}

QByteArray encodeLangText(const QString& text, int32_t sourceLength, double sourceDate, bool* ok) {
    if (ok)
        *ok = false;
    if (text.size() < kMinSourceChars)
        return {};
    bool packed = false;
    const QByteArray payload = zip::deflateBytes(text.toUtf8(), zip::kGzipForm, &packed);
    // Capping the payload at kMaxFileSize minus the header keeps every written file within the
    // size the reader accepts.
    if (!packed || payload.size() > kMaxFileSize - kHeaderSize)
        return {};
    // Header offsets: magic 0-3, version 4-5, constant 6-9, source length 10-13, OLE date 14-21,
    // payload length 22-25.
    QByteArray out(kHeaderSize, '\0');
    char* h = out.data();
    std::memcpy(h, "TNLF", 4);
    h[4] = 1;
    h[5] = 0;
    qToLittleEndian<int32_t>(kHeaderConst, h + 6);
    qToLittleEndian<int32_t>(sourceLength, h + 10);
    qToLittleEndian<double>(sourceDate, h + 14);
    qToLittleEndian<int32_t>(int32_t(payload.size()), h + 22);
    out += payload;
    if (ok)
        *ok = true;
    return out;
}

bool readHeader(const QByteArray& fileBytes, LangFileHeader* header) {
    if (fileBytes.size() < kHeaderSize)
        return false;
    const char* h = fileBytes.constData();
    LangFileHeader r;
    std::memcpy(r.Magic, h, 4);
    r.VersionMajor = uint8_t(h[4]);
    r.VersionMinor = uint8_t(h[5]);
    r.HeaderConst = qFromLittleEndian<int32_t>(h + 6);
    r.SourceLength = qFromLittleEndian<int32_t>(h + 10);
    r.SourceDate = qFromLittleEndian<double>(h + 14);
    r.PayloadLength = qFromLittleEndian<int32_t>(h + 22);
    // Acceptance rests on the magic, the major version and the payload length alone; the minor
    // version and the constant are read but never compared.
    if (std::memcmp(r.Magic, "TNLF", 4) != 0 || r.VersionMajor != 1)
        return false;
    // The payload must be exactly the rest of the file: a truncated or padded file is damaged.
    if (r.PayloadLength <= 0 || qint64(r.PayloadLength) != qint64(fileBytes.size()) - kHeaderSize)
        return false;
    if (header)
        *header = r;
    return true;
}

QString decodeLangBytes(const QByteArray& fileBytes) {
    if (fileBytes.size() > kMaxFileSize || !readHeader(fileBytes, nullptr))
        return {};
    bool ok = false;
    const QByteArray text = zip::inflateBytes(fileBytes.mid(kHeaderSize), zip::kGzipForm, kMaxTextSize, &ok);
    if (!ok)
        return {};
    return QString::fromUtf8(text);
}

LangFileFault checkLangBytes(const QByteArray& fileBytes, QString* text) {
    if (fileBytes.size() > kMaxFileSize || !readHeader(fileBytes, nullptr))
        return LangFileFault::Header;
    bool ok = false;
    qint64 used = 0;
    const QByteArray payload = fileBytes.mid(kHeaderSize);
    const QByteArray bytes = zip::inflateBytes(payload, zip::kGzipForm, kMaxTextSize, &ok, &used);
    if (!ok)
        return LangFileFault::Payload;
    // If the stream used fewer bytes than the payload holds, data follows the compressed text;
    // decodeLangBytes lets such a file through.
    if (used != payload.size())
        return LangFileFault::TrailingData;
    if (text)
        *text = QString::fromUtf8(bytes);
    return LangFileFault::None;
}

bool EncodeLangFile(const QString& sourcePath, const QString& targetPath) {
    const qint64 size = files::fileSize(sourcePath);
    // The header's source length is the file's byte count, not its character count, and it is
    // checked against kMaxTextSize before anything is read.
    if (size <= 0 || size > kMaxTextSize)
        return false;
    QFile f(sourcePath);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return false;
    const double date = vb::toOleDate(files::modifiedTime(sourcePath));
    bool ok = false;
    const QByteArray out = encodeLangText(QString::fromUtf8(bytes), int32_t(size), date, &ok);
    return ok && files::replaceFile(targetPath, out);
}

QString DecodeLangFile(const QString& path) {
    const qint64 size = files::fileSize(path);
    if (size <= 0 || size > kMaxFileSize)
        return {};
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return decodeLangBytes(f.readAll());
}

} // namespace tn::lang
