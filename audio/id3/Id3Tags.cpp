/*
 * Reads and writes ID3 tags into and out of ID3_TAG_INFO. An ID3v1 tag is a fixed 128-byte record
 * at the file's end, decoded field by field, rebuilt from an old record or from zeros, and written
 * over the old record or after the data. An ID3v2 tag is read by ParseID3v2Tag: a FrameWalk goes
 * over a TagBytes area that undoes unsynchronisation, and the wanted text frames are decoded and
 * mapped onto the fields. ReadID3v2Tags follows SEEK frames from a tag at the file's start, or
 * else reads one tag found by its footer near the end.
 */
#include "audio/id3/Id3Tags.h"

#include "audio/genres/Genres.h"
#include "audio/id3/ID3InfoClass.h"
#include "audio/id3/Id3Frames.h"
#include "audio/input/Bytes.h"
#include "platform/filenames/FileNames.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/EditedFile.h"
#include "platform/vbrt/VbRuntime.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QList>
#include <QVarLengthArray>

#include <zlib.h>

namespace tn::audio {
namespace {

using namespace id3;

// A SEEK chain longer than this is not a real file.
constexpr int kMaxChainedTags = 8;

// The byte as unsigned, so that bytes from 0x80 up compare as 0x80 to 0xFF rather than as negative
// values.
inline uchar u8(const char* p, qint64 i) {
    return static_cast<uchar>(p[i]);
}

// Reads byte pairs as UTF-16 code units in the given order. An odd last byte is ignored, carriage
// returns are dropped, and surrogates pass through as units. For example, 00 41 00 0D 00 42 read
// big-endian gives "AB".
QString fromUtf16(const char* bytes, qint64 count, bool bigEndian, bool stopAtNul) {
    QString out(count / 2, Qt::Uninitialized);
    char16_t* d = reinterpret_cast<char16_t*>(out.data());
    qsizetype n = 0;
    for (qint64 i = 0; i + 1 < count; i += 2) {
        const char16_t c = bigEndian ? char16_t((u8(bytes, i) << 8) | u8(bytes, i + 1))
                                     : char16_t((u8(bytes, i + 1) << 8) | u8(bytes, i));
        if (c == 0 && stopAtNul)
            break;
        if (c != u'\r')
            d[n++] = c;
    }
    // The buffer was sized for every pair; dropped carriage returns and a stop at a zero unit
    // leave n smaller.
    out.truncate(n);
    return out;
}

// A frame id compared with a literal; inline, as every frame of every tag goes through it.
template <size_t N> inline bool isId(QByteArrayView id, const char (&name)[N]) {
    return id.size() == qsizetype(N - 1) && std::memcmp(id.data(), name, N - 1) == 0;
}

// A frame id and the member of ID3_TAG_INFO that its text fills.
struct V2Field {
    const char* id;
    QString ID3_TAG_INFO::*field;
};

// ID3v2.3/2.4 ids and their ID3v2.2 three-letter counterparts fill the same fields. A TDRC time
// such as "2004-05-12" gives "2004". TYER and TDRC both write the year, so whichever comes later
// in the tag wins. Ids not listed are ignored.
void mapFrame(QByteArrayView id, const QString& text, ID3_TAG_INFO& tag) {
    static const V2Field plain[] = {
        {"TPE1", &ID3_TAG_INFO::artist}, {"TP1", &ID3_TAG_INFO::artist}, {"TALB", &ID3_TAG_INFO::album},
        {"TAL", &ID3_TAG_INFO::album},   {"TIT2", &ID3_TAG_INFO::title}, {"TT2", &ID3_TAG_INFO::title},
        {"TRCK", &ID3_TAG_INFO::track},  {"TRK", &ID3_TAG_INFO::track},  {"TYER", &ID3_TAG_INFO::year},
        {"TYE", &ID3_TAG_INFO::year},
    };
    for (const auto& f : plain) {
        // The length check first, so a 3-byte id is never compared against the first bytes of a
        // 4-letter one.
        if (id.size() == qsizetype(std::strlen(f.id)) && std::memcmp(id.data(), f.id, size_t(id.size())) == 0) {
            tag.*(f.field) = text;
            return;
        }
    }
    if (isId(id, "TDRC"))
        tag.year = text.left(4);
    else if (isId(id, "TCON") || isId(id, "TCO"))
        tag.genre = ResolveContentType(text);
}

// True for the frames the mapping uses, so the others are passed over without decoding.
bool isWanted(QByteArrayView id) {
    // Must cover every id that mapFrame or handle uses, since a frame not wanted here is never
    // read. SEEK is wanted for the tag chain, although mapFrame ignores it.
    if (id.size() == 3)
        return isId(id, "TP1") || isId(id, "TAL") || isId(id, "TT2") || isId(id, "TRK") || isId(id, "TYE") ||
               isId(id, "TCO");
    return isId(id, "TPE1") || isId(id, "TALB") || isId(id, "TIT2") || isId(id, "TRCK") || isId(id, "TYER") ||
           isId(id, "TDRC") || isId(id, "TCON") || isId(id, "SEEK");
}

// Each unit at most 0xFF; an empty text counts as Latin-1.
bool isLatin1(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
}

bool parseDecimal(const QString& text, qint64& value) {
    bool ok = false;
    value = text.toLongLong(&ok);
    return ok;
}

} // namespace

void ClearTagInfo(ID3_TAG_INFO& tag) {
    tag = ID3_TAG_INFO{};
}

// The encoding is the ID3v2 text encoding byte: 0 Latin-1, 1 UTF-16 with an optional byte-order
// mark, 2 UTF-16 big-endian, 3 UTF-8; any other value gives an empty text. With stopAtNul the text
// ends at its first terminator, and in every encoding carriage returns are removed.
QString BytesToText(const char* bytes, qint64 count, int encoding, bool stopAtNul) {
    if (count <= 0 || !bytes)
        return {};
    switch (encoding) {
    case 0: {
        qint64 n = count;
        if (stopAtNul) {
            const void* nul = std::memchr(bytes, 0, static_cast<size_t>(count));
            if (nul)
                n = static_cast<const char*>(nul) - bytes;
        }
        QString out = QString::fromLatin1(bytes, n);
        if (std::memchr(bytes, '\r', static_cast<size_t>(n)))
            out.remove(QLatin1Char('\r'));
        return out;
    }
    case 1:
        if (count >= 2 && u8(bytes, 0) == 0xFE && u8(bytes, 1) == 0xFF)
            return fromUtf16(bytes + 2, count - 2, true, stopAtNul);
        if (count >= 2 && u8(bytes, 0) == 0xFF && u8(bytes, 1) == 0xFE)
            return fromUtf16(bytes + 2, count - 2, false, stopAtNul);
        // UTF-16 without a byte-order mark is read little-endian.
        return fromUtf16(bytes, count, false, stopAtNul);
    case 2:
        return fromUtf16(bytes, count, true, stopAtNul);
    case 3: {
        qint64 n = count;
        if (stopAtNul) {
            const void* nul = std::memchr(bytes, 0, static_cast<size_t>(count));
            if (nul)
                n = static_cast<const char*>(nul) - bytes;
        }
        QString out = QString::fromUtf8(bytes, n);
        if (out.contains(QLatin1Char('\r')))
            out.remove(QLatin1Char('\r'));
        return out;
    }
    default:
        return {};
    }
}

// Copies at most maximum characters (maximum below 1 or beyond the text means all of it). Each
// unit from 256 up becomes '?', so "a€b" gives "a?b". With addNul a zero follows at dest[n], so
// dest needs n + 1 bytes; the count of bytes written is returned.
qint64 TextToBytes(const QString& text, int maximum, char* dest, bool addNul) {
    const qint64 n = (maximum >= 1 && maximum <= text.size()) ? maximum : text.size();
    for (qint64 i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        dest[i] = c < 256 ? char(c) : '?';
    }
    if (addNul) {
        dest[n] = 0;
        return n + 1;
    }
    return n;
}

quint32 ReadTagNumber(const char* four, bool synchsafe) {
    return tagNumber(four, synchsafe);
}

// Header, stated body and, when the ID3v2.4 footer flag is set, footer. For example, size bytes 00
// 00 02 01 state 2 × 128 + 1 = 257, giving 267, or 277 with a footer.
qint64 ID3v2TagLength(const char* header) {
    return kTagHeaderSize + tagBodySize(header) + footerSize(header);
}

// Removes, in place, the zero stuffed after each FF and returns how many were removed, for the
// caller to shrink by. For example, FF 00 E0 becomes FF E0 and returns 1; FF 00 00 becomes FF 00.
// It works in place because write never passes read.
qint64 RemoveUnsynchronisation(char* bytes, qint64 length) {
    qint64 write = 0;
    for (qint64 read = 0; read < length; ++read) {
        bytes[write++] = bytes[read];
        if (u8(bytes, read) == 0xFF && read + 1 < length && bytes[read + 1] == 0)
            ++read;
    }
    return length - write;
}

// Each of the four bytes must be A to Z, 0 to 9 or zero; unlike isFrameId, a zero may stand
// anywhere.
bool IsValidFrameId(const char* four) {
    for (int i = 0; i < 4; ++i) {
        const char c = four[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == 0))
            return false;
    }
    return true;
}

// Resolves a TCON text to a genre name. "(17)" and "(17)Rock" both give "Rock", because only the
// text between the first "(" and the first ")" counts. "(RX)" gives "Remix" and "(CR)" gives
// "Cover". Other bracketed text comes back whole, a bare number from 0 to 255 gives its table name
// (empty from 148 up), and plain text such as "Rock" is returned unchanged.
QString ResolveContentType(const QString& text) {
    const qsizetype open = text.indexOf(QLatin1Char('('));
    const qsizetype close = text.indexOf(QLatin1Char(')'));
    if (open >= 0 && close > open) {
        const QStringView digits = QStringView(text).mid(open + 1, close - open - 1);
        // The usual "(17)" is read directly; any other inner text goes the general way below.
        if (!digits.isEmpty() && digits.size() <= 9 &&
            std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
            // At most 9 digits, so n stays below one billion and cannot overflow.
            qint64 n = 0;
            for (const QChar c : digits)
                n = n * 10 + (c.unicode() - u'0');
            return n < genreCount ? genreName(int(n)) : QString();
        }
        const QString inner = digits.toString();
        // Other inner text that the runtime's numeric test accepts is rounded to a whole number
        // and looked up the same way.
        if (vb::isNumeric(inner)) {
            const qint64 n = vb::roundToInt64(vb::val(inner));
            return (n >= 0 && n < genreCount) ? genreName(int(n)) : QString();
        }
        if (inner == QLatin1String("RX"))
            return QStringLiteral("Remix");
        if (inner == QLatin1String("CR"))
            return QStringLiteral("Cover");
        return text;
    }
    // ID3v2.4 writes genre numbers without brackets.
    bool ok = false;
    const int n = text.toInt(&ok);
    // The digit check keeps "+5" and " 5", which toInt accepts, as text.
    if (ok && !text.isEmpty() && text[0].isDigit() && n >= 0 && n <= 255)
        return genreName(n);
    return text;
}

// A text frame (any id starting with T) is its encoding byte followed by the text up to the first
// terminator. SEEK gives its 4-byte big-endian offset as decimal text, which handle parses back.
// Every other id gives an empty text.
QString DecodeFrameText(const char* body, QByteArrayView id, qint64 length) {
    if (length <= 0)
        return {};
    if (id.startsWith('T')) {
        // A byte-order mark under the Latin-1 encoding is a writer's slip for an empty UTF-16 text, not "þÿ".
        if (u8(body, 0) == 0 && length >= 3 && ((u8(body, 1) == 0xFE && u8(body, 2) == 0xFF) ||
                                                (u8(body, 1) == 0xFF && u8(body, 2) == 0xFE)) &&
            (length == 3 || body[3] == 0))
            return {};
        return BytesToText(body + 1, length - 1, u8(body, 0), true);
    }
    if (isId(id, "SEEK") && length >= 4)
        return QString::number(endian::be32(body));
    return {};
}

// Offsets hold "TAG", title 30 bytes at 3, artist 30 at 33, album 30 at 63, year 4 at 93, comment
// at 97, and the genre byte at 127. The comment is not read. The tag info is cleared only once the
// marker is found, so a file without one leaves it untouched and returns false.
bool ReadID3v1Tag(ByteSource& source, ID3_TAG_INFO& tag) {
    const qint64 size = source.size();
    char b[kV1Size];
    if (size < kV1Size || !source.readExact(size - kV1Size, b, kV1Size) || std::memcmp(b, "TAG", 3) != 0)
        return false;
    ClearTagInfo(tag);
    tag.title = trimBlanks(BytesToText(b + 3, 30, 0, true));
    tag.artist = trimBlanks(BytesToText(b + 33, 30, 0, true));
    tag.album = trimBlanks(BytesToText(b + 63, 30, 0, true));
    tag.year = trimBlanks(BytesToText(b + 93, 4, 0, true));
    // A zero at 125 followed by a nonzero byte marks the ID3v1.1 track number; a track byte of 0
    // means no track.
    if (b[125] == 0 && b[126] != 0)
        tag.track = QString::number(u8(b, 126));
    // Genre bytes from 148 up, 255 included, give an empty name.
    tag.genre = genreName(u8(b, 127));
    return true;
}

bool ReadID3v1Tag(const QString& path, ID3_TAG_INFO& tag) {
    FileSource file;
    return file.open(path) && ReadID3v1Tag(file, tag);
}

QByteArray BuildID3v1Tag(const ID3_TAG_INFO& tag) {
    return UpdateID3v1Tag(QByteArray(), tag, AllTagFields);
}

// A valid old record (128 bytes starting with "TAG") is kept, and only the fields in `fields` are
// overwritten; without one, a zeroed record gets every field. Each field is zero-filled and then
// gets its text cut to the field width, with no terminator.
QByteArray UpdateID3v1Tag(const QByteArray& old, const ID3_TAG_INFO& tag, unsigned fields) {
    const bool keep = old.size() == kV1Size && old.startsWith("TAG");
    if (!keep)
        fields = AllTagFields;
    QByteArray b = keep ? old : QByteArray(kV1Size, 0);
    char* d = b.data();
    std::memcpy(d, "TAG", 3);
    const auto put = [&](unsigned field, const QString& text, int offset, int length) {
        if (!(fields & field))
            return;
        std::memset(d + offset, 0, size_t(length));
        // A text Latin-1 cannot hold is left out rather than written as question marks.
        if (isLatin1(QStringView(text).left(length)))
            TextToBytes(text, length, d + offset, false);
    };
    put(TagTitle, tag.title, 3, 30);
    put(TagArtist, tag.artist, 33, 30);
    put(TagAlbum, tag.album, 63, 30);
    put(TagYear, tag.year, 93, 4);
    QString comment = tag.comment;
    comment.replace(QLatin1String("\r\n"), QLatin1String(" "));
    put(TagComment, comment, 97, 28);
    if (fields & TagTrack) {
        const QString track = trackNumberText(tag.track);
        int trackByte = 0;
        // Only the part before "/" counts: "3/12" gives byte 3, while "0", "256" and four or more
        // characters give 0, meaning no track.
        if (track.size() < 4 && vb::isNumeric(track)) {
            const qint64 n = vb::roundToInt64(vb::val(track));
            if (n >= 1 && n <= 255)
                trackByte = int(n);
        }
        // The track takes the last two bytes of an ID3v1.0 comment.
        d[125] = 0;
        d[126] = char(trackByte);
    }
    if (fields & TagGenre)
        d[127] = char(genreNumber(tag.genre));
    return b;
}

// Whether the trimmed value survives an ID3v1 record unchanged. The track must be plain decimal
// from 0 to 255, so "7" fits but "07" and "2/8" do not. The genre must be empty or a table name as
// genreNumber finds it. Fields without a case, such as the comment, always fit.
bool FitsID3v1(unsigned field, const QString& value) {
    const QString text = trimBlanks(value);
    switch (field) {
    case TagTitle:
    case TagArtist:
    case TagAlbum:
        return text.size() <= 30 && isLatin1(text);
    case TagYear:
        return text.size() <= 4 && isLatin1(text);
    case TagTrack: {
        if (text.isEmpty())
            return true;
        bool ok = false;
        const int n = text.toInt(&ok);
        return ok && n >= 0 && n <= 255 && text == QString::number(n);
    }
    case TagGenre:
        return text.isEmpty() || genreNumber(text) != noGenre;
    }
    return true;
}

files::EditResult WriteID3v1Tag(const QString& path, const ID3_TAG_INFO& tag, bool clearReadOnly) {
    return WriteID3v1Tag(path, tag, AllTagFields, clearReadOnly);
}

files::EditResult WriteID3v1Tag(const QString& path, const ID3_TAG_INFO& tag, unsigned fields, bool clearReadOnly) {
    files::EditedFile file(path, clearReadOnly ? files::EditedFile::ReadOnly::Clear : files::EditedFile::ReadOnly::Keep);
    return file.isOpen() ? WriteID3v1Tag(file, tag, fields) : file.result(false);
}

// An existing record in the last 128 bytes is written over (pos = size - 128); otherwise pos stays
// at the file's size, after the data.
files::EditResult WriteID3v1Tag(files::EditedFile& file, const ID3_TAG_INFO& tag, unsigned fields) {
    const qint64 size = file.size();
    qint64 pos = size;
    QByteArray old(kV1Size, 0);
    if (size >= kV1Size && files::readFullAt(file.fd(), old.data(), kV1Size, size - kV1Size) == kV1Size &&
        old.startsWith("TAG"))
        pos = size - kV1Size;
    // The old record is passed only when one was found, so the fields not chosen keep its bytes.
    const QByteArray bytes = UpdateID3v1Tag(pos < size ? old : QByteArray(), tag, fields);
    return file.result(file.append(0, pos) && file.write(bytes) && file.commit());
}

namespace {

// The frame area of a tag read front to back. Tag-wide unsynchronisation is undone on the way, so however
// large a tag claims to be, only one block of it is held at a time.
class TagBytes {
public:
    // Positions given to read count logical bytes from the area's start, that is, with
    // unsynchronisation undone; start is the file offset of the first raw byte.
    TagBytes(ByteSource& source, qint64 start, qint64 length, bool unsync)
        : source_(source), start_(start), length_(length), unsync_(unsync) {}
    // An upper bound of the area's length (its exact length without unsynchronisation).
    qint64 length() const { return length_; }
    // Exactly n bytes at pos. With unsynchronisation, reads go forward only.
    bool read(qint64 pos, char* dst, qint64 n) {
        if (pos < 0 || n < 0 || pos + n > length_)
            return false;
        if (!unsync_)
            return source_.readExact(start_ + pos, dst, n);
        // With unsynchronisation the raw bytes are consumed as they are undone, so no earlier
        // position can be read again. ParseID3v2Tag builds such an area only for ID3v2.2 and
        // ID3v2.3 tags, where plainSizes, which walks the area twice, is not called.
        if (pos < logical_)
            return false;
        // Skips the gap up to pos, then copies n bytes.
        return take(pos - logical_, nullptr) && take(n, dst);
    }

private:
    static constexpr qint64 kBlock = 64 * 1024;
    // Moves n bytes of the area (after undoing unsynchronisation) into dst, or past them when dst is null.
    bool take(qint64 n, char* dst) {
        while (n > 0) {
            if (at_ == filled_) {
                if (raw_ >= length_)
                    return false;
                if (block_.isEmpty())
                    block_.resize(kBlock);
                // readAt may give fewer bytes than asked; zero or less ends the read with failure.
                filled_ = source_.readAt(start_ + raw_, block_.data(), std::min(kBlock, length_ - raw_));
                if (filled_ <= 0)
                    return false;
                raw_ += filled_;
                at_ = 0;
            }
            const uchar b = uchar(block_[at_++]);
            // The zero after FF is the stuffing and is dropped. afterFF_ outlives a block refill,
            // so a pair split across two blocks is still undone, matching RemoveUnsynchronisation.
            if (afterFF_ && b == 0) {
                afterFF_ = false;
                continue;
            }
            afterFF_ = b == 0xFF;
            if (dst)
                *dst++ = char(b);
            ++logical_;
            --n;
        }
        return true;
    }

    ByteSource& source_;
    const qint64 start_, length_;
    const bool unsync_;
    QByteArray block_;
    qint64 raw_ = 0, filled_ = 0, at_ = 0, logical_ = 0;
    bool afterFF_ = false;
};

// Compressed frame data read at most; what inflates past kMaxFrameText is dropped.
constexpr qint64 kMaxCompressed = 256 * 1024;

// The zlib data of a compressed frame inflated, at most kMaxFrameText bytes of it; empty when damaged.
QByteArray inflateFrame(const QByteArray& packed) {
    // A zeroed z_stream leaves zlib's default allocators in use.
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return {};
    QByteArray out(kMaxFrameText, Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.constData()));
    z.avail_in = uInt(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    // A single call with Z_FINISH: all input is given at once into an output capped at
    // kMaxFrameText.
    const int rc = inflate(&z, Z_FINISH);
    const qint64 produced = qint64(out.size()) - z.avail_out;
    inflateEnd(&z);
    // A stream cut short by the cap still gives its first text; a damaged one gives none.
    if (rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && z.avail_out == 0))
        return {};
    out.truncate(produced);
    return out;
}

// Frames that a tag holds once: a repeat is a writer's fault, and the first one stands.
class SeenFrames {
public:
    // Records an id and returns false when it was already recorded. For example, "TIT2" packs as
    // length 4 in bit 32 and above and its bytes in the low 32 bits, while "TT2" carries length 3,
    // so it cannot collide with a 4-byte id ending in zero. A linear search suits the few wanted
    // ids; 16 fit before the array allocates.
    bool firstTime(QByteArrayView id) {
        // Frame ids are 3 or 4 bytes; each id packs into one number with its length.
        quint64 key = quint64(id.size()) << 32;
        for (qsizetype i = 0; i < id.size() && i < 4; ++i)
            key |= quint64(uchar(id[i])) << (8 * i);
        for (const quint64 s : seen_)
            if (s == key)
                return false;
        seen_.append(key);
        return true;
    }

private:
    QVarLengthArray<quint64, 16> seen_;
};

} // namespace

// Returns the absolute position of the next tag named by a SEEK frame, or -1. Only major versions
// 2 to 4 are read.
qint64 ParseID3v2Tag(ByteSource& source, qint64 start, ID3_TAG_INFO& tag) {
    char h[kTagHeaderSize];
    if (start < 0 || !source.readExact(start, h, kTagHeaderSize))
        return -1;
    const int major = u8(h, 3);
    if (major < 2 || major > 4)
        return -1;
    const uchar flags = u8(h, 5);
    // Flag 0x80 means unsynchronisation and 0x40 an extended header, which ID3v2.2 lacks.
    const bool unsync = flags & 0x80;
    const bool extended = (major >= 3) && (flags & 0x40);
    const qint64 footer = footerSize(h);
    // Never trust the size beyond the data that is there.
    const qint64 available = std::max<qint64>(source.size() - start - kTagHeaderSize, 0);
    const qint64 wanted = tagBodySize(h) + footer;
    const qint64 length = std::min(wanted, available);
    // ID3v2.4 marks unsynchronisation per frame; older tags are unsynchronised as a whole.
    TagBytes area(source, start + kTagHeaderSize, length, major <= 3 && unsync);
    // The footer repeats the header, so frames end before it.
    const qint64 frameEnd = length - footer;

    qint64 pos = 0;
    bool update = false;
    if (extended) {
        const ExtendedHeader x = readExtendedHeader(area, major, frameEnd);
        // Behind a damaged extended header no frame can be told apart.
        pos = x.length < 0 ? frameEnd : x.length;
        update = x.length >= 0 && x.update;
    }
    // With the update flag, the fields from earlier tags in the chain stay, and this tag's frames
    // overwrite them one by one.
    if (!update)
        ClearTagInfo(tag);

    qint64 next = -1;
    SeenFrames seen;
    // Field texts are short: their bodies are read into one buffer on the stack.
    QVarLengthArray<char, 512> body;
    // Only the first frame of each id counts. A SEEK offset counts from this tag's end as read: a
    // tag at 0 with a 1000-byte body and SEEK 5000 gives 6010.
    const auto handle = [&](QByteArrayView id, const QString& text) {
        if (!seen.firstTime(id))
            return;
        if (isId(id, "SEEK")) {
            qint64 offset;
            if (parseDecimal(text, offset))
                next = start + kTagHeaderSize + length + offset;
            return;
        }
        mapFrame(id, text, tag);
    };

    // Only ID3v2.4 tags can hold synchsafe or plain frame sizes, so only they are checked for
    // which reading holds.
    FrameWalk walk(area, major, pos, frameEnd, major == 4 && plainSizes(area, pos, frameEnd));
    FrameHeader f;
    while (walk.next(f)) {
        const QByteArrayView id = f.id();
        if (!isWanted(id))
            continue;
        if (major == 2) {
            // A longer frame gives only its first kMaxFrameText bytes.
            body.resize(std::min(f.size, kMaxFrameText));
            // A failed read ends the tag; the fields already mapped stay.
            if (!area.read(f.bodyStart(), body.data(), body.size()))
                break;
            handle(id, DecodeFrameText(body.constData(), id, body.size()));
            continue;
        }
        const uchar format = f.format();
        bool encrypted = false, compressed = false, frameUnsync = false, lengthIndicator = false;
        qint64 lead = 0;
        // ID3v2.3 format flags: 0x80 compressed, 0x40 encrypted, 0x20 one group byte in front. In
        // ID3v2.4: 0x40 group byte, 0x08 compressed, 0x04 encrypted, 0x02 unsynchronised, 0x01 a
        // 4-byte data length in front.
        if (major == 3) {
            encrypted = format & 0x40;
            compressed = format & 0x80;
            if (format & 0x20)
                lead += 1;
        } else {
            if (format & 0x40)
                lead += 1;
            encrypted = format & 0x04;
            compressed = format & 0x08;
            // The tag-wide flag of an ID3v2.4 tag is applied to every frame.
            frameUnsync = (format & 0x02) || unsync;
            lengthIndicator = format & 0x01;
        }
        // ID3v2.3 puts the inflated size in front of compressed data; ID3v2.4 a data length indicator.
        if (major == 3 && compressed)
            lead += 4;
        if (lengthIndicator)
            lead += 4;
        // A frame too short for the bytes its flags put in front of the data is skipped.
        const qint64 n = f.size - lead;
        if (n < 0)
            continue;
        // Such a frame's text cannot be read, yet its field is set to empty and its id counts as
        // seen, so a later repeat of it does not stand in.
        if (encrypted || (major == 4 && compressed && !lengthIndicator)) {
            handle(id, QString());
            continue;
        }
        body.resize(std::min(n, compressed ? kMaxCompressed : kMaxFrameText));
        if (!area.read(f.bodyStart() + lead, body.data(), body.size()))
            break;
        // Unsynchronisation comes off before inflating, since it was applied to the compressed
        // bytes.
        if (frameUnsync)
            body.resize(body.size() - RemoveUnsynchronisation(body.data(), body.size()));
        if (compressed) {
            const QByteArray text = inflateFrame(QByteArray::fromRawData(body.constData(), body.size()));
            handle(id, DecodeFrameText(text.constData(), id, text.size()));
            continue;
        }
        handle(id, DecodeFrameText(body.constData(), id, body.size()));
    }
    return next;
}

namespace id3 {

// The footer is "3DI" with the header's layout, so the header lies a body and a header in front of
// it. For example, 10000 bytes with an ID3v1 tag give end 9872, and a 500-byte body gives start
// 9872 - 10 - 500 - 10 = 9352. end is set even when no tag is found.
AppendedTag findAppendedTag(ByteSource& source) {
    const qint64 size = source.size();
    AppendedTag found;
    found.end = size;
    char b[kTagHeaderSize];
    if (size >= kV1Size && source.readExact(size - kV1Size, b, 3) && std::memcmp(b, "TAG", 3) == 0)
        found.end = size - kV1Size;
    if (found.end < kTagHeaderSize || !source.readExact(found.end - kTagHeaderSize, b, kTagHeaderSize) ||
        std::memcmp(b, "3DI", 3) != 0)
        return found;
    const qint64 start = found.end - kTagHeaderSize - tagBodySize(b) - kTagHeaderSize;
    if (start >= 0)
        found.start = start;
    return found;
}

} // namespace id3

// Every tag in the chain is parsed into the same tag info, so later tags clear or update it
// according to their flag. Without a tag at the start, one tag found by its footer is read, and
// its SEEK result is not followed.
bool ReadID3v2Tags(ByteSource& source, ID3_TAG_INFO& tag) {
    bool found = false;
    qint64 position = 0;
    char id[3];
    for (int count = 0; count < kMaxChainedTags && position >= 0; ++count) {
        if (!source.readExact(position, id, 3) || std::memcmp(id, "ID3", 3) != 0)
            break;
        found = true;
        const qint64 next = ParseID3v2Tag(source, position, tag);
        // Only strictly forward and inside the data, so a chain always ends.
        position = (next > position && next + 10 <= source.size()) ? next : -1;
    }
    if (!found) {
        const qint64 start = id3::findAppendedTag(source).start;
        if (start >= 0) {
            ParseID3v2Tag(source, start, tag);
            found = true;
        }
    }
    return found;
}

bool ReadID3v2Tags(const QString& path, ID3_TAG_INFO& tag) {
    FileSource file;
    return file.open(path) && ReadID3v2Tags(file, tag);
}

// A tag at the start, or one found near the end by its footer.
bool HasID3v2Tag(ByteSource& source) {
    char id[3];
    if (source.readExact(0, id, 3) && std::memcmp(id, "ID3", 3) == 0)
        return true;
    return id3::findAppendedTag(source).start >= 0;
}

} // namespace tn::audio
