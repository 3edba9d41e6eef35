// The WMA tag writer edits the objects of the ASF header that hold attributes and keeps every other byte. It
// does not rebuild the attribute objects from a list of its own: an attribute keeps the object it was in, its
// place there, its language and stream, and an edit reaches every copy a file holds (writers put the title
// and author both in the content description and in the extended content description, and the same name in
// the metadata library once more).
#include "audio/wma/TagWriter.h"

#include "audio/input/ByteSource.h"
#include "audio/wma/AsfGuids.h"
#include "audio/wma/AsfHeader.h"
#include "platform/files/ReplacementFile.h"

#include <QList>

#include <algorithm>

namespace tn::audio::wma {

namespace {

using namespace asf;

// A header larger than this (pictures included) is no real file's.
constexpr qint64 kMaxHeader = 64 << 20;
// Lengths the content description and the extended content description store in 16 bits.
constexpr qint64 kMax16 = 0xFFFF;
// The header extension object: its object header, a reserved identifier, 2 reserved bytes, the data size.
constexpr qint64 kExtensionHead = kObjectHeader + 16 + 2 + 4;

enum : quint16 { TypeText = 0, TypeDword = 3, TypeQword = 4, TypeWord = 5 };

QByteArray le(quint64 v, int n) {
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char((v >> (8 * i)) & 255);
    return b;
}

QByteArray utf16z(const QString& s) {
    return QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2) + QByteArray(2, '\0');
}

QString fromUtf16(const QByteArray& b) {
    return textBeforeNul(QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData()), b.size() / 2));
}

QByteArray object(const Guid& id, const QByteArray& body) {
    return QByteArray(reinterpret_cast<const char*>(id.data()), 16) + le(quint64(kObjectHeader + body.size()), 8) +
           body;
}

// A bounded cursor over bytes held in memory.
class Cursor {
public:
    Cursor(const QByteArray& b, qint64 pos) : b_(b), pos_(pos) {}
    qint64 left() const { return b_.size() - pos_; }
    bool bytes(qint64 n, QByteArray& out) {
        if (n < 0 || n > left())
            return false;
        out = b_.mid(pos_, n);
        pos_ += n;
        return true;
    }
    template <typename T> bool num(int n, T& v) {
        if (n > left())
            return false;
        quint64 x = 0;
        for (int i = n - 1; i >= 0; --i)
            x = (x << 8) | uchar(b_[pos_ + i]);
        pos_ += n;
        v = T(x);
        return true;
    }
    QByteArray rest() const { return b_.mid(pos_); }

private:
    const QByteArray& b_;
    qint64 pos_;
};

// One attribute of the extended content description (language and stream 0) or of a metadata object.
struct Attribute {
    quint16 language = 0, stream = 0, type = 0;
    QByteArray name, value;
};

// An attribute list with what follows it in its object (normally nothing).
struct Attributes {
    QList<Attribute> list;
    QByteArray tail;
};

// Both attribute objects are a 16-bit count of records and then whatever follows; readOne reads one record.
template <typename ReadOne> bool parseAttributes(const QByteArray& obj, Attributes& a, ReadOne readOne) {
    Cursor c(obj, kObjectHeader);
    quint16 count = 0;
    if (!c.num(2, count))
        return false;
    for (int i = 0; i < count; ++i) {
        Attribute x;
        if (!readOne(c, x))
            return false;
        a.list.append(x);
    }
    a.tail = c.rest();
    return true;
}

bool parseExtended(const QByteArray& obj, Attributes& a) {
    return parseAttributes(obj, a, [](Cursor& c, Attribute& x) {
        quint16 nameLen = 0, valueLen = 0;
        return c.num(2, nameLen) && c.bytes(nameLen, x.name) && c.num(2, x.type) && c.num(2, valueLen) &&
               c.bytes(valueLen, x.value);
    });
}

// Empty when a length does not fit its 16 bits.
QByteArray renderExtended(const Attributes& a) {
    QByteArray body = le(quint64(a.list.size()), 2);
    for (const Attribute& x : a.list) {
        if (a.list.size() > kMax16 || x.name.size() > kMax16 || x.value.size() > kMax16)
            return {};
        body += le(quint64(x.name.size()), 2) + x.name + le(x.type, 2) + le(quint64(x.value.size()), 2) + x.value;
    }
    return object(kExtendedContent, body + a.tail);
}

// The metadata and metadata library objects share one record layout.
bool parseMetadata(const QByteArray& obj, Attributes& a) {
    return parseAttributes(obj, a, [](Cursor& c, Attribute& x) {
        quint16 nameLen = 0;
        quint32 valueLen = 0;
        return c.num(2, x.language) && c.num(2, x.stream) && c.num(2, nameLen) && c.num(2, x.type) &&
               c.num(4, valueLen) && c.bytes(nameLen, x.name) && c.bytes(valueLen, x.value);
    });
}

QByteArray renderMetadata(const Guid& id, const Attributes& a) {
    QByteArray body = le(quint64(a.list.size()), 2);
    for (const Attribute& x : a.list)
        body += le(x.language, 2) + le(x.stream, 2) + le(quint64(x.name.size()), 2) + le(x.type, 2) +
                le(quint64(x.value.size()), 4) + x.name + x.value;
    return object(id, body + a.tail);
}

// One attribute the write sets: the value for every copy of the name.
struct Edit {
    QLatin1String name;
    QString value;          // empty: every copy goes
    int contentField = -1;  // the content description's field that holds it: 0 title, 1 author
    bool found = false;
    bool inContent = false; // set in a content description, where readers look first for a title or author
};

Edit* editOf(QList<Edit>& edits, const QByteArray& name) {
    const QString n = fromUtf16(name);
    for (Edit& e : edits)
        if (n.compare(e.name, Qt::CaseInsensitive) == 0)
            return &e;
    return nullptr;
}

// The value in the type of the copy it replaces when it fits that type, else as text.
void setValue(Attribute& x, const QString& value) {
    const int width = x.type == TypeDword ? 4 : x.type == TypeQword ? 8 : x.type == TypeWord ? 2 : 0;
    if (width > 0) {
        bool ok = false;
        const qulonglong n = value.toULongLong(&ok);
        if (ok && value == QString::number(n) && (width == 8 || n < (1ULL << (8 * width)))) {
            x.value = le(n, width);
            return;
        }
    }
    x.type = TypeText;
    x.value = utf16z(value);
}

void editAttributes(Attributes& a, QList<Edit>& edits) {
    for (qsizetype i = 0; i < a.list.size();) {
        Edit* e = editOf(edits, a.list[i].name);
        if (!e) {
            ++i;
            continue;
        }
        e->found = true;
        if (e->value.isEmpty()) {
            a.list.removeAt(i);
            continue;
        }
        setValue(a.list[i++], e->value);
    }
}

// The content description with the title and author the write sets; an empty `obj` is a new one. Empty
// when it cannot be read or a text does not fit.
QByteArray editContent(const QByteArray& obj, QList<Edit>& edits) {
    QByteArray fields[5];
    QByteArray tail;
    if (!obj.isEmpty()) {
        Cursor c(obj, kObjectHeader);
        quint16 len[5];
        for (quint16& l : len)
            if (!c.num(2, l))
                return {};
        for (int i = 0; i < 5; ++i)
            if (!c.bytes(len[i], fields[i]))
                return {};
        tail = c.rest();
    }
    for (Edit& e : edits) {
        if (e.contentField < 0)
            continue;
        e.found = e.inContent = true;
        fields[e.contentField] = e.value.isEmpty() ? QByteArray() : utf16z(e.value);
        if (fields[e.contentField].size() > kMax16)
            return {};
    }
    QByteArray body;
    for (const QByteArray& f : fields)
        body += le(quint64(f.size()), 2);
    for (const QByteArray& f : fields)
        body += f;
    return object(kContentDescription, body + tail);
}

// The header extension with its metadata objects edited; empty when it cannot be read.
QByteArray editExtension(const QByteArray& obj, QList<Edit>& edits) {
    Cursor head(obj, kExtensionHead - 4);
    quint32 dataSize = 0;
    if (!head.num(4, dataSize) || qint64(dataSize) != obj.size() - kExtensionHead)
        return {};
    QByteArray data;
    qint64 pos = kExtensionHead;
    while (pos < obj.size()) {
        if (obj.size() - pos < kObjectHeader) {
            data += obj.mid(pos);
            break;
        }
        quint64 size = 0;
        Cursor(obj, pos + 16).num(8, size);
        if (size < quint64(kObjectHeader) || size > quint64(obj.size() - pos))
            return {};
        const QByteArray sub = obj.mid(pos, qint64(size));
        if (isGuid(sub.constData(), kMetadata) || isGuid(sub.constData(), kMetadataLibrary)) {
            const Guid& id = isGuid(sub.constData(), kMetadata) ? kMetadata : kMetadataLibrary;
            Attributes a;
            if (!parseMetadata(sub, a))
                return {};
            editAttributes(a, edits);
            data += renderMetadata(id, a);
        } else {
            data += sub;
        }
        pos += qint64(size);
    }
    return object(kHeaderExtension, obj.mid(kObjectHeader, 16 + 2) + le(quint64(data.size()), 4) + data);
}

QList<Edit> editsOf(const TagValues& v, unsigned fields) {
    QList<Edit> edits;
    const auto add = [&](unsigned field, const char* name, const QString& value, int contentField = -1) {
        if (fields & field)
            edits.append({QLatin1String(name), value, contentField});
    };
    add(FieldTitle, "Title", v.title, 0);
    add(FieldArtist, "Author", v.artist, 1);
    add(FieldAlbum, "WM/AlbumTitle", v.album);
    add(FieldGenreId, "WM/GenreID", QString::number(v.genreId));
    add(FieldGenre, "WM/Genre", v.genre);
    add(FieldYear, "WM/Year", v.year);
    add(FieldMood, "WM/Mood", v.mood);
    bool isNumber = false;
    const qint64 track = v.track.trimmed().toLongLong(&isNumber);
    if (isNumber)
        add(FieldTrack, "WM/TrackNumber", QString::number(track));
    return edits;
}

// The new header; empty when the old one cannot be edited safely.
QByteArray editHeader(const QByteArray& header, QList<Edit>& edits, qint64 fileSize) {
    QList<QByteArray> objects;
    QByteArray tail;
    qint64 pos = kHeaderObjectSize;
    while (pos < header.size()) {
        if (header.size() - pos < kObjectHeader) {
            tail = header.mid(pos);
            break;
        }
        quint64 size = 0;
        Cursor(header, pos + 16).num(8, size);
        if (size < quint64(kObjectHeader) || size > quint64(header.size() - pos))
            return {};
        QByteArray obj = header.mid(pos, qint64(size));
        if (isGuid(obj.constData(), kContentDescription)) {
            obj = editContent(obj, edits);
        } else if (isGuid(obj.constData(), kExtendedContent)) {
            Attributes a;
            if (!parseExtended(obj, a))
                return {};
            editAttributes(a, edits);
            obj = renderExtended(a);
        } else if (isGuid(obj.constData(), kHeaderExtension)) {
            obj = editExtension(obj, edits);
        }
        if (obj.isEmpty())
            return {};
        objects.append(obj);
        pos += qint64(size);
    }
    quint32 count = 0;
    Cursor(header, 24).num(4, count);
    // A title or author goes into a new content description when the file has none, even where another object
    // holds a copy; any other attribute the file lacks goes into the extended content description.
    if (std::any_of(edits.begin(), edits.end(),
                    [](const Edit& e) { return e.contentField >= 0 && !e.inContent && !e.value.isEmpty(); })) {
        const QByteArray content = editContent(QByteArray(), edits);
        if (content.isEmpty())
            return {};
        objects.append(content);
        ++count;
    }
    QList<Edit> missing;
    for (const Edit& e : edits)
        if (!e.found && !e.value.isEmpty())
            missing.append(e);
    if (!missing.isEmpty()) {
        const auto ecd = std::find_if(objects.begin(), objects.end(),
                                      [](const QByteArray& o) { return isGuid(o.constData(), kExtendedContent); });
        Attributes a;
        if (ecd != objects.end() && !parseExtended(*ecd, a))
            return {};
        for (const Edit& e : missing) {
            Attribute x;
            x.name = utf16z(e.name);
            setValue(x, e.value);
            a.list.append(x);
        }
        const QByteArray rendered = renderExtended(a);
        if (rendered.isEmpty())
            return {};
        if (ecd != objects.end()) {
            *ecd = rendered;
        } else {
            objects.append(rendered);
            ++count;
        }
    }

    QByteArray body;
    for (const QByteArray& o : objects)
        body += o;
    body += tail;
    const qint64 newSize = kHeaderObjectSize + body.size();
    // The file properties state the file's size: when they stated the old one right, they state the new one.
    const qint64 newFileSize = fileSize - header.size() + newSize;
    qint64 at = 0;
    for (const QByteArray& o : objects) {
        quint64 stated = 0;
        if (isGuid(o.constData(), kFileProperties) && o.size() >= kObjectHeader + 24 &&
            Cursor(o, kObjectHeader + 16).num(8, stated) && stated == quint64(fileSize))
            body.replace(at + kObjectHeader + 16, 8, le(quint64(newFileSize), 8));
        at += o.size();
    }
    return header.left(16) + le(quint64(newSize), 8) + le(count, 4) + header.mid(28, 2) + body;
}

} // namespace

bool writeTags(const QString& path, const TagValues& values, unsigned fields) {
    FileSource in;
    char head[kHeaderObjectSize];
    if (!in.open(path) || !in.readExact(0, head, kHeaderObjectSize) || !isGuid(head, kHeader) || head[29] != 2)
        return false;
    quint64 headerSize = 0;
    for (int i = 7; i >= 0; --i)
        headerSize = (headerSize << 8) | uchar(head[16 + i]);
    // The header is followed by the data object, or it is not a header this writer understands.
    char data[16];
    if (headerSize < quint64(kHeaderObjectSize) || headerSize > quint64(kMaxHeader) ||
        !in.readExact(qint64(headerSize), data, 16) || !isGuid(data, kDataObject))
        return false;
    QByteArray header(qint64(headerSize), Qt::Uninitialized);
    if (!in.readExact(0, header.data(), header.size()))
        return false;
    QList<Edit> edits = editsOf(values, fields);
    const QByteArray edited = editHeader(header, edits, in.size());
    if (edited.isEmpty())
        return false;
    // Nothing to change: the file stays as it is.
    if (edited == header)
        return true;
    files::ReplacementFile out(path);
    return out.isOpen() && out.write(edited) &&
           out.append(in.descriptor(), header.size(), in.size() - header.size()) && out.commit();
}

QString writerVersion() {
    return QStringLiteral(TN_TAG_WRITER_VERSION);
}

} // namespace tn::audio::wma
