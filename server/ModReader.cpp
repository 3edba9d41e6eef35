/*
 * Reads ".tnm" module archives into clsTNMod's in-memory table, keyed by a lower-case path with
 * "$" separators. setModFolder clears the table and passes each archive to readArchive, which
 * checks the file's size and hands its bytes to readArchiveBytes. That method checks the archive
 * header, inflates each entry with clsZipString, validates the entry's fields and stores its
 * content. ModReadFile and ModFileExists look entries up by the key that keyOfPath builds from a
 * web path. languageId_ must be set before reading, because it decides which tagged entries are
 * kept.
 */
#include "server/ModReader.h"

#include "platform/vbrt/OleDate.h"
#include "shared/zip/ZipString.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QtEndian>

#include <cstring>

namespace tn::server {

namespace {

constexpr qint64 kMaxArchiveSize = qint64(512) * 1024 * 1024;
constexpr qint64 kMaxEntrySize = qint64(64) * 1024 * 1024;

// memcpy allows reads at any alignment, and the bytes are taken as little-endian.
qint32 le32(const char* p) {
    quint32 v;
    std::memcpy(&v, p, 4);
    return qint32(qFromLittleEndian(v));
}

qint16 le16(const char* p) {
    quint16 v;
    std::memcpy(&v, p, 2);
    return qint16(qFromLittleEndian(v));
}

// Leading decimal digits of a text; -1 when it starts with none.
qint64 leadingNumber(QByteArrayView text) {
    qint64 v = 0;
    qsizetype i = 0;
    // At most 18 digits are read, so v stays below 10^18 and cannot overflow qint64; any further
    // digits are ignored.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i < 18)
        v = v * 10 + (text[i++] - '0');
    return i == 0 ? -1 : v;
}

// For example, "/images/" becomes "\images\", then "images\", then "images$", then "$images$".
// Both "" and "/" give "$".
QByteArray normalisedFolder(QByteArray folder) {
    folder.replace('/', '\\');
    if (folder == "\\")
        folder.clear();
    if (folder.startsWith('\\'))
        folder.remove(0, 1);
    if (!folder.isEmpty() && !folder.endsWith('\\'))
        folder += '\\';
    folder.replace('\\', '$');
    if (!folder.startsWith('$'))
        folder.prepend('$');
    return folder;
}

} // namespace

QByteArray clsTNMod::keyOfPath(QByteArrayView modPath) {
    QByteArray key = modPath.toByteArray().toLower();
    key.replace('/', '$');
    key.replace('\\', '$');
    if (key.isEmpty())
        key = "$";
    return key;
}

void clsTNMod::setModFolder(const QString& folder) {
    entries_.clear();
    const QDir dir(folder);
    const QStringList names =
        dir.entryList({QStringLiteral("*.tnm")}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QString& name : names)
        readArchive(dir.filePath(name));
}

void clsTNMod::readArchive(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const qint64 size = f.size();
    // 13 bytes is the archive header, so a smaller file cannot hold one; a file larger than the
    // cap is skipped.
    if (size < 13 || size > kMaxArchiveSize)
        return;
    const QByteArray data = f.readAll();
    // A short read leaves the entries unchanged.
    if (data.size() == size)
        readArchiveBytes(data);
}

void clsTNMod::readArchiveBytes(const QByteArray& data) {
    const qint64 size = data.size();
    if (size < 13)
        return;
    const char* p = data.constData();
    // The header is "TNMOD" at offset 0, the total size as a 32-bit value at 6, the entry count at
    // 10, and a fixed marker byte at 12.
    if (std::memcmp(p, "TNMOD", 5) != 0 || le32(p + 6) != size || quint8(p[12]) != 0xA4)
        return;
    const int count = le16(p + 10);
    qsizetype pos = 13;
    QSet<QByteArray> ownKeys;
    tn::zip::clsZipString zipper;
    // Inflation is limited to a little above the entry cap, which bounds the memory any one entry
    // can take.
    zipper.setMaxExpandedSize(kMaxEntrySize + 1024);
    for (int i = 1; i <= count; ++i) {
        // Each entry head is 11 bytes: the entry's one-based index, the head length at +1 and the
        // packed size at +5. The packed bytes follow it, then one check byte.
        if (pos + 11 > data.size())
            return;
        // The index byte must equal the entry's position, so entries must be in order, and at most
        // 255 are read.
        if (quint8(p[pos]) != quint8(i) || i > 255)
            return;
        const qint32 headLength = le32(p + pos + 1);
        const qint32 packed = le32(p + pos + 5);
        pos += 11;
        // The +1 leaves room for the check byte that follows the packed bytes.
        if (packed < 0 || pos + packed + 1 > data.size())
            return;
        QByteArray record = data.mid(pos, packed);
        pos += packed;
        const int checkByte = quint8(p[pos]);
        pos += 1;
        // A failed inflate ends the archive; entries stored before it stay.
        if (!zipper.UncompressStringB(record, tn::zip::kZlibForm))
            return;
        // folder NUL name NUL length NUL date NUL content
        qsizetype cuts[4];
        qsizetype from = 0;
        // Four NULs must be found. The content is everything after the fourth, so it may itself
        // contain NULs.
        for (qsizetype& c : cuts) {
            c = record.indexOf('\0', from);
            if (c < 0)
                return;
            from = c + 1;
        }
        const QByteArray folder = record.first(cuts[0]);
        QByteArray name = record.sliced(cuts[0] + 1, cuts[1] - cuts[0] - 1);
        const qint64 length =
            leadingNumber(QByteArrayView(record).sliced(cuts[1] + 1, cuts[2] - cuts[1] - 1));
        const QDateTime date =
            tn::vb::parseDateTimeText(QString::fromLatin1(record.sliced(cuts[2] + 1, cuts[3] - cuts[2] - 1)));
        QByteArray content = record.sliced(cuts[3] + 1);
        // The archive stops at an entry unless its date is valid and not the zero date, its name
        // is 1 to 255 bytes, the check byte equals the name's length in its low byte, and the
        // length field matches both the head length and the content's size.
        if (!date.isValid() || date == tn::vb::zeroDate() || name.isEmpty() || length <= 0 ||
            checkByte != (name.size() & 0xff) || name.size() > 255 || length != headLength ||
            length != content.size())
            return;

        const QByteArray folderKey = normalisedFolder(folder);
        // A "$" in a name marks a language tag. For example, "1031$index.tns" is kept only when
        // languageId_ is 1031, and is stored as "index.tns".
        const qsizetype dollar = name.indexOf('$');
        if (dollar < 0) {
            const QByteArray key = (folderKey + name).toLower();
            if (ownKeys.contains(key))
                continue; // the first of this archive wins
            // A plain entry whose key an earlier archive already holds ends the reading of this
            // archive.
            if (entries_.contains(key))
                return; // an earlier archive holds it
            ownKeys.insert(key);
            entries_.insert(key, std::move(content));
        } else {
            if (name.first(dollar) != QByteArray::number(languageId_))
                continue;
            name = name.sliced(dollar + 1);
            const QByteArray key = (folderKey + name).toLower();
            // A tagged entry may replace one from this archive, but a key held by an earlier
            // archive ends the reading.
            if (entries_.contains(key) && !ownKeys.contains(key))
                return;
            ownKeys.insert(key);
            entries_.insert(key, std::move(content)); // a tagged entry wins over a plain one
        }
    }
}

QByteArray clsTNMod::ModReadFile(QByteArrayView modPath) const {
    // value gives an empty array when no entry has the key.
    return entries_.value(keyOfPath(modPath));
}

bool clsTNMod::ModFileExists(QByteArrayView modPath) const {
    QByteArray key = keyOfPath(modPath);
    // A relative path such as "images/a.gif" gives "images$a.gif"; the prefix makes it find the
    // same key as "/images/a.gif".
    if (!key.startsWith('$'))
        key.prepend('$');
    return entries_.contains(key);
}

} // namespace tn::server
