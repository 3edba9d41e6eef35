// The WMA tag writer edits the objects of the ASF header that hold attributes and keeps every other byte. It
// does not rebuild the attribute objects from a list of its own: an attribute keeps the object it was in, its
// place there, its language and stream, and an edit reaches every copy a file holds (writers put the title
// and author both in the content description and in the extended content description, and the same name in
// the metadata library once more).
#include "audio/wma/TagWriter.h"

#include "audio/id3/Id3Tags.h"
#include "audio/input/ByteSource.h"
#include "audio/input/Bytes.h"
#include "audio/wma/AsfGuids.h"
#include "audio/wma/AsfWalk.h"
#include "platform/files/EditedFile.h"

#include <cerrno>
#include <cstring>

#include <QList>
#include <QRegularExpression>

#include <algorithm>
#include <optional>


namespace tn::audio::wma {

namespace {

using namespace asf;
using endian::le;

// A header larger than this (pictures included) is no real file's.
constexpr qint64 kMaxHeader = 64 << 20;
// Lengths the content description and the extended content description store in 16 bits.
constexpr qint64 kMax16 = 0xFFFF;
// The header extension object: its object header, a reserved identifier, 2 reserved bytes, the data size.
constexpr qint64 kExtensionHead = kObjectHeader + 16 + 2 + 4;

enum : quint16 { TypeText = 0, TypeDword = 3, TypeQword = 4, TypeWord = 5 };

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
    MemorySource source(obj);
    Reader c(source, kObjectHeader, obj.size());
    quint16 count = 0;
    if (!c.num(count))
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
    return parseAttributes(obj, a, [](Reader& c, Attribute& x) {
        quint16 nameLen = 0, valueLen = 0;
        return c.num(nameLen) && c.bytes(nameLen, x.name) && c.num(x.type) && c.num(valueLen) &&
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
    return parseAttributes(obj, a, [](Reader& c, Attribute& x) {
        quint16 nameLen = 0;
        quint32 valueLen = 0;
        return c.num(x.language) && c.num(x.stream) && c.num(nameLen) && c.num(x.type) && c.num(valueLen) &&
               c.bytes(nameLen, x.name) && c.bytes(valueLen, x.value);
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
    QString text;                  // what a copy holding text gets; empty: every copy goes
    std::optional<quint64> number; // what a copy holding a number gets; none: such a copy takes the text
    int contentField = -1;         // the content description's field that holds it: 0 title, 1 author
    bool addWhenMissing = true;
    bool seen = false; // set where our reader takes it from: the content description or, under this very
                       // name, the extended content description
};

Edit* editOf(QList<Edit>& edits, const QByteArray& name) {
    const QString n = fromUtf16(name);
    for (Edit& e : edits)
        if (n.compare(e.name, Qt::CaseInsensitive) == 0)
            return &e;
    return nullptr;
}

// The number where the copy it replaces holds a number that wide, else the text.
void setValue(Attribute& x, const Edit& e) {
    const int width = x.type == TypeDword ? 4 : x.type == TypeQword ? 8 : x.type == TypeWord ? 2 : 0;
    if (width > 0 && e.number && (width == 8 || *e.number < (1ULL << (8 * width)))) {
        x.value = le(*e.number, width);
        return;
    }
    x.type = TypeText;
    x.value = utf16z(e.text);
}

void editAttributes(Attributes& a, QList<Edit>& edits, bool readerLooksHere) {
    for (qsizetype i = 0; i < a.list.size();) {
        Edit* e = editOf(edits, a.list[i].name);
        if (!e) {
            ++i;
            continue;
        }
        // Our reader takes a title or author from the content description only.
        if (readerLooksHere && e->contentField < 0 && fromUtf16(a.list[i].name) == e->name)
            e->seen = true;
        if (e->text.isEmpty()) {
            a.list.removeAt(i);
            continue;
        }
        setValue(a.list[i++], *e);
    }
}

// The content description with the title and author the write sets; an empty `obj` is a new one. Empty
// when it cannot be read or a text does not fit.
QByteArray editContent(const QByteArray& obj, QList<Edit>& edits) {
    QByteArray fields[5];
    QByteArray tail;
    if (!obj.isEmpty()) {
        MemorySource source(obj);
        Reader c(source, kObjectHeader, obj.size());
        quint16 len[5];
        for (quint16& l : len)
            if (!c.num(l))
                return {};
        for (int i = 0; i < 5; ++i)
            if (!c.bytes(len[i], fields[i]))
                return {};
        tail = c.rest();
    }
    for (Edit& e : edits) {
        if (e.contentField < 0)
            continue;
        e.seen = true;
        fields[e.contentField] = e.text.isEmpty() ? QByteArray() : utf16z(e.text);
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
    MemorySource source(obj);
    quint32 dataSize = 0;
    if (!Reader(source, kExtensionHead - 4, kExtensionHead).num(dataSize) ||
        qint64(dataSize) != obj.size() - kExtensionHead)
        return {};
    QByteArray data;
    bool ok = true;
    const qint64 tailAt = walkObjects(source, kExtensionHead, obj.size(), [&](const Guid& id, qint64 pos, qint64 size) {
        const QByteArray sub = obj.mid(pos, size);
        if (id != kMetadata && id != kMetadataLibrary) {
            data += sub;
            return true;
        }
        Attributes a;
        if (!parseMetadata(sub, a))
            return ok = false;
        editAttributes(a, edits, false);
        data += renderMetadata(id, a);
        return true;
    });
    if (!ok || tailAt < 0)
        return {};
    data += obj.mid(tailAt);
    return object(kHeaderExtension, obj.mid(kObjectHeader, 16 + 2) + le(quint64(data.size()), 4) + data);
}

// The number a text is written as where a copy holds a number: the text's when it is one ("05" is not).
std::optional<quint64> numberOf(const QString& text) {
    bool ok = false;
    const qulonglong n = text.toULongLong(&ok);
    return ok && text == QString::number(n) ? std::optional<quint64>(n) : std::nullopt;
}

// The track number a track text starts with: 5 of "5", "05" and "5/10". Only the zero-based WM/Track takes
// it: a copy of the track holding a number gets one only where the number is the whole text.
std::optional<quint64> trackNumber(const QString& track) {
    static const QRegularExpression number(QStringLiteral("^([0-9]{1,9})(/.*)?$"));
    const QRegularExpressionMatch m = number.match(track);
    return m.hasMatch() ? std::optional<quint64>(m.captured(1).toULongLong()) : std::nullopt;
}

QList<Edit> editsOf(const TagValues& v, unsigned fields) {
    QList<Edit> edits;
    const auto add = [&](unsigned field, const char* name, const QString& text, int contentField = -1) {
        if (fields & field)
            edits.append({QLatin1String(name), text, numberOf(text), contentField});
    };
    add(FieldTitle, "Title", v.title, 0);
    add(FieldArtist, "Author", v.artist, 1);
    add(FieldAlbum, "WM/AlbumTitle", v.album);
    add(FieldGenreId, "WM/GenreID", QString::number(v.genreId));
    add(FieldGenre, "WM/Genre", v.genre);
    add(FieldYear, "WM/Year", v.year);
    add(FieldMood, "WM/Mood", v.mood);
    if (fields & FieldTrack) {
        const QString track = v.track.trimmed();
        edits.append({QLatin1String("WM/TrackNumber"), track, numberOf(track)});
        const std::optional<quint64> n = trackNumber(track);
        // The older zero-based number goes along where a file still has it, and goes when there is none.
        Edit zeroBased{QLatin1String("WM/Track"), {}, {}, -1, false};
        if (n && *n > 0) {
            zeroBased.number = *n - 1;
            zeroBased.text = QString::number(*n - 1);
        }
        edits.append(zeroBased);
    }
    return edits;
}

// The field an attribute holds, as the user knows it.
QString fieldName(QLatin1String attribute) {
    static const struct {
        const char* attribute;
        const char* field;
    } names[] = {{"Title", "title"},        {"Author", "artist"},         {"WM/AlbumTitle", "album"},
                 {"WM/Genre", "genre"},     {"WM/GenreID", "genre"},      {"WM/Year", "year"},
                 {"WM/Mood", "mood"},       {"WM/TrackNumber", "track"}, {"WM/Track", "track"}};
    for (const auto& n : names)
        if (attribute == QLatin1String(n.attribute))
            return QString::fromLatin1(n.field);
    return attribute;
}

// The new header; empty when the old one cannot be edited safely.
QByteArray editHeader(const QByteArray& header, QList<Edit>& edits, qint64 fileSize) {
    MemorySource source(header);
    QList<QByteArray> objects;
    bool ok = true;
    const qint64 tailAt =
        walkObjects(source, kHeaderObjectSize, header.size(), [&](const Guid& id, qint64 pos, qint64 size) {
            QByteArray obj = header.mid(pos, size);
            if (id == kContentDescription) {
                obj = editContent(obj, edits);
            } else if (id == kExtendedContent) {
                Attributes a;
                if (!parseExtended(obj, a))
                    return ok = false;
                editAttributes(a, edits, true);
                obj = renderExtended(a);
            } else if (id == kHeaderExtension) {
                obj = editExtension(obj, edits);
            }
            if (obj.isEmpty())
                return ok = false;
            objects.append(obj);
            return true;
        });
    if (!ok || tailAt < 0)
        return {};
    const QByteArray tail = header.mid(tailAt);
    quint32 count = 0;
    Reader(source, 24, 28).num(count);
    // A title or author goes into a new content description when the file has none, even where another object
    // holds a copy. It goes before the extended content description: a reader that takes the first artist it
    // meets would take the album artist there instead.
    const auto isObject = [](const Guid& id) {
        return [&id](const QByteArray& o) { return isGuid(o.constData(), id); };
    };
    if (std::any_of(edits.begin(), edits.end(),
                    [](const Edit& e) { return e.contentField >= 0 && !e.seen && !e.text.isEmpty(); })) {
        const QByteArray content = editContent(QByteArray(), edits);
        if (content.isEmpty())
            return {};
        objects.insert(std::find_if(objects.begin(), objects.end(), isObject(kExtendedContent)), content);
        ++count;
    } else if (std::any_of(edits.begin(), edits.end(),
                           [](const Edit& e) { return e.contentField == 1 && !e.text.isEmpty(); })) {
        // An author edited in a content description that lies behind an extended content description with an
        // album artist moves in front of it, or that album artist would still be read first.
        const qsizetype content =
            std::find_if(objects.begin(), objects.end(), isObject(kContentDescription)) - objects.begin();
        for (qsizetype i = 0; i < content && content < objects.size(); ++i) {
            Attributes a;
            if (isGuid(objects[i].constData(), kExtendedContent) && parseExtended(objects[i], a) &&
                std::any_of(a.list.begin(), a.list.end(),
                            [](const Attribute& x) { return fromUtf16(x.name) == u"WM/AlbumArtist"; })) {
                objects.move(content, i);
                break;
            }
        }
    }
    // Any other attribute goes into the extended content description when our reader would not find it: also
    // where only a metadata object holds it.
    QList<Edit> missing;
    for (const Edit& e : edits)
        if (!e.seen && e.addWhenMissing && !e.text.isEmpty())
            missing.append(e);
    if (!missing.isEmpty()) {
        const auto ecd = std::find_if(objects.begin(), objects.end(), isObject(kExtendedContent));
        Attributes a;
        if (ecd != objects.end() && !parseExtended(*ecd, a))
            return {};
        for (const Edit& e : missing) {
            Attribute x;
            x.name = utf16z(e.name);
            setValue(x, e);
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
        if (isGuid(o.constData(), kFileProperties) && o.size() >= kObjectHeader + 24 &&
            endian::le64(o.constData() + kObjectHeader + 16) == quint64(fileSize))
            body.replace(at + kObjectHeader + 16, 8, le(quint64(newFileSize), 8));
        at += o.size();
    }
    return header.left(16) + le(quint64(newSize), 8) + le(count, 4) + header.mid(28, 2) + body;
}

} // namespace

files::EditResult writeTags(const QString& path, const TagValues& values, unsigned fields) {
    // One open, locked, for the read and the write: the file written is the file read, and another edit of
    // it waits for this one.
    files::EditedFile out(path);
    return out.isOpen() ? writeTags(out, values, fields) : out.result(false);
}

files::EditResult writeTags(files::EditedFile& out, const TagValues& values, unsigned fields) {
    const auto refused = [](const char* why) { return files::EditResult::refused(QString::fromLatin1(why)); };
    // A year is what an MP3 tag takes as one, so both kinds of file take the same years.
    if (fields & FieldYear)
        if (files::EditResult year = CheckYear(values.year); !year)
            return year;
    FileSource in;
    char head[kHeaderObjectSize];
    if (!in.open(out))
        return files::EditResult::refused(QString::fromLocal8Bit(std::strerror(errno)));
    if (!in.readExact(0, head, kHeaderObjectSize) || !isGuid(head, kHeader) || head[29] != 2)
        return refused("no ASF header this writer understands");
    const quint64 headerSize = endian::le64(head + 16);
    // The header is followed by the data object, or it is not a header this writer understands.
    char data[16];
    if (headerSize < quint64(kHeaderObjectSize) || headerSize > quint64(kMaxHeader) ||
        !in.readExact(qint64(headerSize), data, 16) || !isGuid(data, kDataObject))
        return refused("no ASF header this writer understands");
    QByteArray header(qint64(headerSize), Qt::Uninitialized);
    if (!in.readExact(0, header.data(), header.size()))
        return refused("its ASF header cannot be read");
    QList<Edit> edits = editsOf(values, fields);
    // A text field's length is 16 bits wide where readers look for it, in bytes of UTF-16 with its NUL.
    for (const Edit& e : edits)
        if (utf16z(e.text).size() > kMax16)
            return files::EditResult::refused(
                QStringLiteral("its %1 is too long for a WMA tag: at most %2 characters")
                    .arg(fieldName(e.name))
                    .arg((kMax16 - 2) / 2));
    const QByteArray edited = editHeader(header, edits, in.size());
    if (edited.isEmpty())
        return refused("its ASF header cannot be edited safely");
    // Every copy holds the value already: it is written.
    if (edited == header)
        return {true, {}};
    return out.result(out.write(edited) && out.append(header.size(), in.size() - header.size()) && out.commit());
}

QString writerVersion() {
    return QStringLiteral(TN_TAG_WRITER_VERSION);
}

} // namespace tn::audio::wma
