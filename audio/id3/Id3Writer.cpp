// Tag writing: the ID3v1 tag, and the ID3v2 frames of the fields an edit changes. The ID3v2 tag is edited
// frame by frame in its own version: every frame the edit does not change keeps its bytes (an ID3v2.4 tag
// whose writer put plain sizes gets them in the standard's form), whether or not this reader understands it,
// so what other programs stored (ratings, volume adjustments, pictures, damaged frames) survives an edit.
#include "audio/id3/Id3Tags.h"

#include "audio/id3/Id3Frames.h"
#include "audio/input/ByteSource.h"
#include "audio/input/Bytes.h"
#include "platform/files/EditedFile.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <cerrno>
#include <cstring>

#include <QDate>
#include <QHash>
#include <QList>

#include <zlib.h>

namespace tn::audio {
namespace {

using namespace id3;

// Room left behind a tag that had to grow, so that the next edits fit without moving the audio again.
constexpr qint64 kNewPadding = 1024;
inline uchar u8(const char* p, qint64 i) {
    return static_cast<uchar>(p[i]);
}

QByteArray synchsafe(quint32 value) {
    QByteArray b(4, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i)
        b[i] = char((value >> (7 * (3 - i))) & 0x7F);
    return b;
}

QByteArray bigEndian32(quint32 value) {
    QByteArray b(4, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i)
        b[i] = char((value >> (8 * (3 - i))) & 0xFF);
    return b;
}

// The unsynchronisation scheme: a 0 after every 0xFF that a 0xE0-or-higher byte or a 0 follows, and after a
// final 0xFF.
QByteArray unsynchronise(const QByteArray& data) {
    QByteArray out;
    out.reserve(data.size() + data.size() / 16 + 1);
    for (qsizetype i = 0; i < data.size(); ++i) {
        out.append(data[i]);
        if (u8(data.constData(), i) == 0xFF && (i + 1 == data.size() || u8(data.constData(), i + 1) >= 0xE0 ||
                                                data[i + 1] == 0))
            out.append('\0');
    }
    return out;
}

// The fields an edit writes and the frames that carry each of them in a tag of each version. The reader
// takes the year from either year frame, so an edit rewrites every one the tag has.
struct FieldFrames {
    unsigned field;
    QString ID3_TAG_INFO::*value;
    const char* v22;
    const char* v23; // the frame a new ID3v2.3 tag gets
    const char* v24; // the frame a new ID3v2.4 tag gets
};
constexpr FieldFrames kFieldFrames[] = {
    {TagTitle, &ID3_TAG_INFO::title, "TT2", "TIT2", "TIT2"},
    {TagArtist, &ID3_TAG_INFO::artist, "TP1", "TPE1", "TPE1"},
    {TagAlbum, &ID3_TAG_INFO::album, "TAL", "TALB", "TALB"},
    {TagTrack, &ID3_TAG_INFO::track, "TRK", "TRCK", "TRCK"},
    {TagYear, &ID3_TAG_INFO::year, "TYE", "TYER", "TDRC"},
    {TagGenre, &ID3_TAG_INFO::genre, "TCO", "TCON", "TCON"},
};

bool carries(const FieldFrames& f, int major, QByteArrayView id) {
    if (major == 2)
        return id == QByteArrayView(f.v22);
    return id == QByteArrayView(f.v23) || id == QByteArrayView(f.v24);
}

// A frame area held in memory, read as the frame walk reads.
struct AreaBytes {
    const QByteArray& bytes;
    bool read(qint64 at, char* dst, qint64 n) const {
        if (at < 0 || n < 0 || at + n > bytes.size())
            return false;
        std::memcpy(dst, bytes.constData() + at, size_t(n));
        return true;
    }
};

// A tag's frames as our reader reads them: whether it walks the tag cleanly, and where its frames end.
struct Reading {
    QList<QByteArray> frames;
    bool clean = false;
    qint64 end = 0;
};

Reading readFrames(const QByteArray& area, int major, qint64 from) {
    AreaBytes bytes{area};
    Reading r;
    FrameWalk walk(bytes, major, from, area.size(), major == 4 && plainSizes(bytes, from, area.size()));
    FrameHeader f;
    while (walk.next(f))
        r.frames.append(area.mid(f.pos, f.headerSize + f.size));
    r.clean = endsCleanly(bytes, major, walk.plain(), walk.ended(), walk.position(), area.size());
    r.end = walk.position();
    return r;
}

// An ID3v2 tag taken apart for an edit: each frame as it stands (header and body), and what lies around
// the frames.
struct EditableTag {
    int major = 4;
    char revision = 0;
    uchar flags = 0;
    // The extended header as it stands (tag-wide unsynchronisation undone).
    QByteArray extended;
    QList<QByteArray> frames;
    // What lies in the padding that is not zero (another program's leftovers, stale frames): kept while the
    // frames leave room for it, `gap` zeros behind them as it stood.
    QByteArray leftovers;
    qint64 gap = 0;
    // The size the old tag stated: what lay between its header and its footer.
    qint64 room = 0;

    qint64 frameHeaderSize() const { return id3::frameHeaderSize(major); }
    QByteArrayView id(const QByteArray& frame) const { return QByteArrayView(frame.constData(), major == 2 ? 3 : 4); }
};

// The bytes of a tag (header, body and footer) taken apart. When its frames cannot be told apart safely, or
// a SEEK frame names a further tag (whose fields readers that follow it take over the edited ones), the edit
// is refused and the file left alone: the result then says why; it is null when the tag was taken apart.
const char* takeApart(const QByteArray& bytes, EditableTag& t) {
    const char* h = bytes.constData();
    t.major = u8(h, 3);
    t.revision = h[4];
    t.flags = u8(h, 5);
    if (t.major < 2 || t.major > 4)
        return "its ID3v2 tag is of a version that is not edited";
    if (t.major == 2 && (t.flags & 0x40))
        return "its ID3v2.2 tag is compressed";
    t.room = tagBodySize(h);
    QByteArray area = bytes.mid(kTagHeaderSize, t.room);
    // ID3v2.4 marks unsynchronisation frame by frame; older tags are unsynchronised as a whole.
    if (t.major <= 3 && (t.flags & 0x80))
        area.chop(RemoveUnsynchronisation(area.data(), area.size()));
    AreaBytes frameArea{area};
    qint64 pos = 0;
    if (t.major >= 3 && (t.flags & 0x40)) {
        const qint64 length = readExtendedHeader(frameArea, t.major, area.size()).length;
        if (length < 0)
            return "the extended header of its ID3v2 tag is damaged";
        t.extended = area.left(length);
        pos = length;
    }
    // The reader's walk: a frame it passes over, whatever its id, is kept as it stands (its size in the
    // standard's form). Where the walk does not end cleanly, which bytes are frames is anybody's guess.
    const Reading ours = readFrames(area, t.major, pos);
    if (!ours.clean)
        return "the frames of its ID3v2 tag cannot be told apart";
    for (const QByteArray& frame : ours.frames)
        if (t.id(frame) == QByteArrayView("SEEK"))
            return "its ID3v2 tag names a further tag, whose fields readers take over the edited ones";
    t.frames = ours.frames;
    // An ID3v2.4 tag is written in the standard's sizes, which every reader reads, whatever its writer used.
    if (t.major == 4)
        for (QByteArray& frame : t.frames)
            frame.replace(4, 4, synchsafe(quint32(frame.size() - t.frameHeaderSize())));
    qint64 last = area.size();
    while (last > ours.end && area[last - 1] == 0)
        --last;
    qint64 first = ours.end;
    while (first < last && area[first] == 0)
        ++first;
    t.gap = first - ours.end;
    t.leftovers = area.mid(first, last - first);
    return nullptr;
}

// The text in the frame's encoding when it has one that holds the text, else in the plainest one that does.
QByteArray encodedText(const QString& text, int major, int oldEncoding) {
    const bool latin1 = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
    int encoding = oldEncoding;
    const bool known = encoding == 0 || encoding == 1 || (major == 4 && (encoding == 2 || encoding == 3));
    if (!known || (encoding == 0 && !latin1))
        encoding = latin1 ? 0 : major == 4 ? 3 : 1;
    QByteArray body(1, char(encoding));
    switch (encoding) {
    case 0:
        return body + text.toLatin1();
    case 3:
        return body + text.toUtf8();
    default: {
        if (encoding == 1)
            body.append("\xFF\xFE", 2);
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            const char lo = char(u & 0xFF), hi = char(u >> 8);
            if (encoding == 1)
                body.append(lo).append(hi);
            else
                body.append(hi).append(lo);
        }
        return body;
    }
    }
}

// A text frame with the value, in the place and with the status flags of `old` when there is one.
QByteArray textFrame(const EditableTag& t, QByteArrayView id, const QString& value, const QByteArray* old) {
    int oldEncoding = -1;
    char status = 0;
    if (old) {
        const qint64 hs = t.frameHeaderSize();
        // Only a plain body starts with its encoding byte.
        if (old->size() > hs && (t.major == 2 || (*old)[9] == 0))
            oldEncoding = u8(old->constData(), hs);
        if (t.major >= 3)
            status = (*old)[8];
    }
    QByteArray body = encodedText(value, t.major, oldEncoding);
    QByteArray frame = id.toByteArray();
    if (t.major == 2) {
        const quint32 n = quint32(body.size());
        frame.append(char(n >> 16)).append(char(n >> 8)).append(char(n));
        return frame + body;
    }
    char format = 0;
    // In an ID3v2.4 tag marked unsynchronised as a whole, every frame is.
    if (t.major == 4 && (t.flags & 0x80)) {
        body = unsynchronise(body);
        format = 0x02;
    }
    frame += t.major == 4 ? synchsafe(quint32(body.size())) : bigEndian32(quint32(body.size()));
    frame.append(status).append(format);
    return frame + body;
}

// Frames that hold the rest of a date whose year the year frame holds: day and month, time and recording
// dates (ID3v2.3 and its ID3v2.2 forms).
bool isDatePart(int major, QByteArrayView id) {
    if (major == 2)
        return id == QByteArrayView("TDA") || id == QByteArrayView("TIM") || id == QByteArrayView("TRD");
    return id == QByteArrayView("TDAT") || id == QByteArrayView("TIME") || id == QByteArrayView("TRDA");
}

// The frame's text where its body reads as it stands (plain, or only unsynchronised); none else.
std::optional<QString> plainText(const EditableTag& t, const QByteArray& frame) {
    const uchar format = t.major >= 3 ? uchar(frame[9]) : 0;
    if (format != 0 && !(t.major == 4 && format == 0x02))
        return std::nullopt;
    QByteArray body = frame.mid(t.frameHeaderSize());
    if (format)
        body.chop(RemoveUnsynchronisation(body.data(), body.size()));
    return DecodeFrameText(body.constData(), t.id(frame), body.size());
}

// Whether a date says what the timestamp `value` says: the same, or the same and more (1999-04-03 for 1999).
bool agrees(const QString& date, const QString& value) {
    return date == value || (date.startsWith(value) && (date[value.size()] == u'-' || date[value.size()] == u'T' ||
                                                         date[value.size()] == u':'));
}

// A timestamp as a tag before ID3v2.4 keeps it: the year, the day and month (DDMM) where the day is given,
// hour and minute (HHMM) where the minute is; and the timestamp readers make of them again.
struct OlderDate {
    QString year, dayMonth, time;
    QString timestamp() const {
        QString d = year;
        if (dayMonth.size() == 4)
            d += u'-' + dayMonth.mid(2, 2) + u'-' + dayMonth.left(2);
        if (dayMonth.size() == 4 && time.size() == 4)
            d += u'T' + time.left(2) + u':' + time.mid(2, 2);
        return d;
    }
};
OlderDate olderDate(const QString& value) {
    OlderDate d{value.left(4), {}, {}};
    if (value.size() >= 10)
        d.dayMonth = value.mid(8, 2) + value.mid(5, 2);
    if (value.size() >= 16)
        d.time = value.mid(11, 2) + value.mid(14, 2);
    return d;
}
// The date an older tag's year, date and time frames give together, as readers put it together.
QString olderDate(const EditableTag& t) {
    OlderDate d;
    const auto digits = [](const QString& s) {
        return s.size() == 4 && std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    };
    for (const QByteArray& frame : t.frames) {
        const QByteArrayView id = t.id(frame);
        QString* part = id == QByteArrayView(t.major == 2 ? "TYE" : "TYER")   ? &d.year
                        : id == QByteArrayView(t.major == 2 ? "TDA" : "TDAT") ? &d.dayMonth
                        : id == QByteArrayView(t.major == 2 ? "TIM" : "TIME") ? &d.time
                                                                              : nullptr;
        if (part && part->isNull())
            *part = plainText(t, frame).value_or(QStringLiteral("?"));
    }
    if (!digits(d.dayMonth))
        d.dayMonth.clear();
    if (!digits(d.time))
        d.time.clear();
    return d.timestamp();
}

// Whether the frame already holds the value, so the edit leaves it as it is: the same text, or a timestamp
// that says the same and more.
bool holds(const EditableTag& t, const QByteArray& frame, const QString& value) {
    const std::optional<QString> text = plainText(t, frame);
    return text && (*text == value || (t.id(frame) == QByteArrayView("TDRC") && agrees(*text, value)));
}

// What an edit did: whether the tag changed.
struct Edits {
    bool changed = false;
    // A text frame it wrote is longer than a field's text is read.
    bool tooLong = false;
};

// Writes the fields into the tag's frames; every other frame stays. A timestamp goes whole into a
// timestamp frame, and into a tag before ID3v2.4 as its year, day and month, and time; a new one takes the
// old one's day, month and time with it.
Edits applyEdits(EditableTag& t, const ID3_TAG_INFO& tag, unsigned fields) {
    bool changed = false, yearChanged = false, tooLong = false;
    const auto written = [&](QByteArray frame) {
        tooLong |= frame.size() - t.frameHeaderSize() > kMaxFrameText;
        return frame;
    };
    const OlderDate date = olderDate(tag.year);
    const auto textOf = [&](const FieldFrames& f, QByteArrayView id) {
        const QString& value = tag.*(f.value);
        return f.field == TagYear && id != QByteArrayView("TDRC") ? date.year : value;
    };
    for (const FieldFrames& f : kFieldFrames) {
        if (!(fields & f.field))
            continue;
        const QString& value = tag.*(f.value);
        // An older tag's date, as readers put it together, says it already (or all of it the tag can say).
        const bool older = f.field == TagYear && t.major <= 3 && !value.isEmpty();
        if (older) {
            const QString held = olderDate(t);
            if (agrees(held, value) || held == date.timestamp())
                continue;
        }
        bool placed = false, fieldChanged = older;
        for (qsizetype i = 0; i < t.frames.size();) {
            const QByteArray old = t.frames[i];
            if (!carries(f, t.major, t.id(old))) {
                ++i;
                continue;
            }
            placed = true;
            // An empty field has no frame.
            if (value.isEmpty()) {
                t.frames.removeAt(i);
                fieldChanged = true;
                continue;
            }
            if (!holds(t, old, textOf(f, t.id(old)))) {
                t.frames[i] = written(textFrame(t, t.id(old), textOf(f, t.id(old)), &old));
                fieldChanged = true;
            }
            ++i;
        }
        if (!placed && !value.isEmpty()) {
            const char* id = t.major == 2 ? f.v22 : t.major == 3 ? f.v23 : f.v24;
            t.frames.append(written(textFrame(t, id, textOf(f, id), nullptr)));
            fieldChanged = true;
        }
        changed |= fieldChanged;
        yearChanged |= fieldChanged && f.field == TagYear;
    }
    if (yearChanged) {
        t.frames.removeIf([&](const QByteArray& frame) { return isDatePart(t.major, t.id(frame)); });
        if (t.major <= 3 && !date.dayMonth.isEmpty())
            t.frames.append(written(textFrame(t, t.major == 2 ? "TDA" : "TDAT", date.dayMonth, nullptr)));
        if (t.major <= 3 && !date.time.isEmpty())
            t.frames.append(written(textFrame(t, t.major == 2 ? "TIM" : "TIME", date.time, nullptr)));
    }
    return {changed, tooLong};
}

// How an edited tag is laid out: its frames in an order, and its leftovers (when kept) `gap` zeros behind them.
struct Arrangement {
    QList<qsizetype> order;
    qint64 gap = 0;
    bool leftovers = true;
};

// A tag's frame area laid out from its pieces without putting them together: each piece is bytes, or (null)
// that many zeros. Read as the frame walk reads.
class Layout {
public:
    void bytes(const QByteArray& b) { append({&b, b.size()}); }
    void zeros(qint64 n) { append({nullptr, n}); }
    qint64 size() const { return size_; }
    bool read(qint64 pos, char* dst, qint64 n) const {
        if (pos < 0 || n < 0 || pos + n > size_)
            return false;
        if (n == 0)
            return true;
        auto it = std::upper_bound(pieces_.begin(), pieces_.end(), pos,
                                   [](qint64 p, const Piece& x) { return p < x.at; }) -
                  1;
        for (; n > 0; ++it) {
            const qint64 off = pos - it->at, k = std::min(n, it->length - off);
            if (it->bytes)
                std::memcpy(dst, it->bytes->constData() + off, size_t(k));
            else
                std::memset(dst, 0, size_t(k));
            dst += k;
            pos += k;
            n -= k;
        }
        return true;
    }

private:
    struct Piece {
        const QByteArray* bytes;
        qint64 length;
        qint64 at = 0;
    };
    void append(Piece p) {
        if (p.length <= 0)
            return;
        p.at = size_;
        size_ += p.length;
        pieces_.append(p);
    }
    QList<Piece> pieces_;
    qint64 size_ = 0;
};

// An arrangement of a tag laid out: its frame area (extended header, frames, padding), where each frame starts
// and ends, and the padding (leftovers included). False when it does not fit: leftovers kept where the frames
// need their room, or a tag larger than a tag can state.
struct Laid {
    Layout area;
    QList<std::pair<qint64, qint64>> frames; // start and end in the area
    qint64 framesEnd = 0, gap = 0, zeros = 0;
    qint64 dataEnd = 0; // where the zeros at the end start
    bool leftovers = false;
};
bool layOut(const EditableTag& t, const Arrangement& a, Laid& out) {
    out.area.bytes(t.extended);
    qint64 at = t.extended.size();
    for (const qsizetype i : a.order) {
        out.area.bytes(t.frames[i]);
        out.frames.append({at, at + t.frames[i].size()});
        at += t.frames[i].size();
    }
    out.framesEnd = at;
    out.leftovers = a.leftovers && !t.leftovers.isEmpty();
    out.gap = out.leftovers ? a.gap : 0;
    const qint64 used = at + out.gap + (out.leftovers ? t.leftovers.size() : 0);
    // Frames that fit take the leftovers' room; a tag that has to grow gets room for later edits. A tag with
    // a footer has no padding.
    if (at <= t.room && used > t.room)
        return false;
    const bool footer = t.major == 4 && (t.flags & 0x10);
    out.zeros = footer ? 0 : used <= t.room ? t.room - used : kNewPadding;
    if (used + out.zeros > kMaxTagBody)
        return false;
    out.area.zeros(out.gap);
    if (out.leftovers)
        out.area.bytes(t.leftovers);
    out.dataEnd = out.area.size();
    out.area.zeros(out.zeros);
    return true;
}

bool isStrictId(const char* id) {
    return std::all_of(id, id + 4, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// Whether ffprobe reads the laid-out tag as written: it walks frame to frame, and in an ID3v2.4 tag takes a
// size above 127 as synchsafe only when a frame id or zeros stand where that ends the frame, else as plain
// when they stand there, else stops; it walks zeros ten bytes at a time and reads a frame wherever it lands
// on one. So every frame must be read at its place and in its length, and nothing else be read as a frame.
bool ffprobeReads(const Laid& l, int major) {
    const qint64 hs = frameHeaderSize(major), end = l.area.size();
    const auto tagAt = [&](qint64 p) {
        char id[4];
        return p + 4 <= end && l.area.read(p, id, 4) && (std::memcmp(id, "\0\0\0\0", 4) == 0 || isStrictId(id));
    };
    qsizetype next = 0;
    char h[10];
    // In the zeros at the end it finds nothing.
    for (qint64 pos = l.frames.isEmpty() ? l.framesEnd : l.frames.front().first; end - pos >= hs && pos < l.dataEnd;) {
        l.area.read(pos, h, hs);
        qint64 size = major == 2 ? qint64(endian::be24(h + 3)) : qint64(endian::be32(h + 4));
        if (major == 4 && size > 0x7F) {
            if (size >= end - pos)
                size = sevenBits(h + 4);
            else if (tagAt(pos + hs + sevenBits(h + 4)))
                size = sevenBits(h + 4);
            else if (!tagAt(pos + hs + size))
                break;
        }
        if (size > end - pos - hs)
            break;
        if (next < l.frames.size() && l.frames[next].first == pos) {
            if (pos + hs + size != l.frames[next].second)
                return false;
            ++next;
        } else if (size != 0 && h[0] >= 'A' && h[0] <= 'Z') {
            return false;
        } else if (size != 0 && h[0] == 0) {
            break;
        }
        pos += hs + size;
    }
    return next == l.frames.size();
}

// Whether mutagen reads the laid-out ID3v2.4 tag in synchsafe sizes, and then only its frames. It walks the
// frames both ways, up to ten zero bytes, and reads the sizes plain where that walk lands on more frames it
// knows, or on as many while the synchsafe walk runs past the tag's end and the plain one does not. Counted
// surely: ids it may know on the plain walk against standard ids it surely knows on the synchsafe one, both
// behind the places the two walks share.
bool mutagenReads(const Laid& l) {
    const qint64 from = l.frames.isEmpty() ? l.framesEnd : l.frames.front().first, end = l.area.size();
    struct Walk {
        QList<qint64> at;
        qint64 past = 0; // how far past the end it ran
    };
    const auto walk = [&](bool synchsafeSizes) {
        Walk w;
        char h[10];
        qint64 o = from;
        for (; o < end - 10; ) {
            l.area.read(o, h, 10);
            if (std::all_of(h, h + 10, [](char c) { return c == 0; })) {
                w.past = -((end - o) % 10);
                return w;
            }
            w.at.append(o);
            o += 10 + (synchsafeSizes ? sevenBits(h + 4) : qint64(endian::be32(h + 4)));
        }
        w.past = o - end;
        return w;
    };
    const Walk synchsafe = walk(true), plain = walk(false);
    qsizetype shared = 0;
    while (shared < synchsafe.at.size() && shared < plain.at.size() && synchsafe.at[shared] == plain.at[shared])
        ++shared;
    const auto isFrame = [&](qint64 p) {
        const auto it = std::lower_bound(l.frames.begin(), l.frames.end(), p,
                                         [](const std::pair<qint64, qint64>& f, qint64 v) { return f.first < v; });
        return it != l.frames.end() && it->first == p;
    };
    char id[4];
    qint64 known = 0, named = 0;
    for (qsizetype i = 0; i < synchsafe.at.size(); ++i) {
        l.area.read(synchsafe.at[i], id, 4);
        // Behind the frames, its reading goes on where its walk does: no frame may stand there. An id it does
        // not know whose size runs past the tag (another program's bytes in the padding) it keeps unread.
        const bool last = i + 1 == synchsafe.at.size() && synchsafe.past > 0;
        if (!isFrame(synchsafe.at[i]) && isStrictId(id) && !(last && knownId(id) == KnownId::No))
            return false;
        known += i >= shared && knownId(id) == KnownId::Surely ? 1 : 0;
    }
    for (qsizetype i = shared; i < plain.at.size(); ++i) {
        l.area.read(plain.at[i], id, 4);
        named += isStrictId(id) && knownId(id) != KnownId::No ? 1 : 0;
    }
    return named < known || (named == known && !(synchsafe.past >= 1 && plain.past <= 1));
}

// Whether every reader reads the laid-out tag as it is written: ours, ffprobe and mutagen find each frame
// whole at its place, and none finds another.
bool readAsWritten(const Laid& l, int major) {
    qsizetype next = 0;
    FrameWalk walk(l.area, major, l.frames.isEmpty() ? l.framesEnd : l.frames.front().first, l.area.size());
    FrameHeader f;
    while (walk.next(f))
        if (next >= l.frames.size() || l.frames[next++] != std::pair(f.pos, f.pos + f.headerSize + f.size))
            return false;
    return next == l.frames.size() &&
           endsCleanly(l.area, major, false, walk.ended(), walk.position(), l.area.size()) &&
           ffprobeReads(l, major) && (major != 4 || mutagenReads(l));
}

// Orders of frames tried after the tag's own, at most.
constexpr int kMaxOrders = 720;
// What the search may spend, in frames laid out and walked (zeros count one per 256 bytes, other bytes in the
// padding one per 16, as they are searched for frames): every order of a usual tag, and a fraction of a
// second on a tag of many thousands of frames, whose file is locked while the search runs.
constexpr qint64 kSearchBudget = 1'000'000;

// What frames whose order says something have in common: frames of one id, as readers take the first of
// them. The standard tells private frames apart by their whole contents, and ratings, unique file ids and
// audio encryption by their owner: of these, only frames of one owner (or one content) say anything by
// their order.
QByteArray orderKey(const EditableTag& t, const QByteArray& frame) {
    const QByteArrayView id = t.id(frame);
    if (id == QByteArrayView("PRIV"))
        return frame;
    const bool plainBody = t.major >= 3 && frame[9] == 0;
    if (plainBody && (id == QByteArrayView("POPM") || id == QByteArrayView("UFID") || id == QByteArrayView("AENC"))) {
        const QByteArray body = frame.mid(t.frameHeaderSize());
        return id.toByteArray() + '\0' + body.left(body.indexOf('\0'));
    }
    return id.toByteArray();
}

// The first arrangement every reader reads as written, from the one that changes least: the frames in their
// order, the leftovers where they stood, else further behind zeros; then with frames whose size reads two
// ways (a body of 128 bytes or more) behind the others, in their order and then in other orders; then the
// same without the leftovers. Frames whose order says something keep it among themselves (orderKey). False
// when none is, or the search has spent its budget.
bool arrange(const EditableTag& t, Arrangement& chosen) {
    QList<qsizetype> own, small, large;
    // Each frame's order key, as a number.
    QList<qsizetype> keys;
    QHash<QByteArray, qsizetype> numbers;
    for (qsizetype i = 0; i < t.frames.size(); ++i) {
        own.append(i);
        (t.frames[i].size() - t.frameHeaderSize() >= 128 ? large : small).append(i);
        const QByteArray key = orderKey(t, t.frames[i]);
        if (!numbers.contains(key))
            numbers.insert(key, numbers.size());
        keys.append(numbers.value(key));
    }
    // Only the large frames change places, behind the small ones: a small frame of the same key behind a
    // large one in the tag rules every such order out, and among the large ones each key keeps its order.
    QHash<qsizetype, qsizetype> lastSmall;
    for (const qsizetype i : small)
        lastSmall[keys[i]] = i;
    const bool movable = std::none_of(large.begin(), large.end(), [&](qsizetype i) {
        return lastSmall.value(keys[i], -1) > i;
    });
    const auto keepsIdOrder = [&](const QList<qsizetype>& rest) {
        QHash<qsizetype, qsizetype> seen;
        for (const qsizetype i : rest) {
            qsizetype& last = seen[keys[i]];
            if (last > i)
                return false;
            last = i;
        }
        return true;
    };
    QList<qint64> gaps{t.gap};
    if (!t.leftovers.isEmpty())
        for (qint64 g = 10; g <= 50; ++g)
            if (g != t.gap)
                gaps.append(g);
    const qint64 cost = t.frames.size() + t.room / 256 + t.leftovers.size() / 16 + 1;
    qint64 spent = 0;
    const auto fits = [&](const QList<qsizetype>& order, qint64 gap, bool leftovers) {
        spent += cost;
        const Arrangement a{order, gap, leftovers};
        Laid l;
        if (!layOut(t, a, l) || !readAsWritten(l, t.major))
            return false;
        chosen = a;
        return true;
    };
    for (const qint64 gap : gaps) {
        if (fits(own, gap, true))
            return true;
        if (spent >= kSearchBudget)
            return false;
    }
    if (!movable)
        return false;
    for (const bool leftovers : {true, false}) {
        QList<qsizetype> rest = large;
        int tried = 0;
        do {
            if (spent >= kSearchBudget)
                return false;
            if (!keepsIdOrder(rest))
                continue;
            const QList<qsizetype> order = small + rest;
            if ((order != own || !leftovers) && fits(order, t.gap, leftovers))
                return true;
        } while (++tried < kMaxOrders && std::next_permutation(rest.begin(), rest.end()));
        if (t.leftovers.isEmpty())
            break;
    }
    return false;
}

// The tag's bytes as arranged. It keeps its size where the frames fit, so the audio behind it stays where it
// was. Tag-wide unsynchronisation is not written again: the frames read the same without it.
QByteArray renderTag(const EditableTag& t, const Arrangement& a) {
    Laid l;
    layOut(t, a, l);
    QByteArray frames;
    for (const qsizetype i : a.order)
        frames += t.frames[i];
    const QByteArray rest = QByteArray(l.gap, '\0') + (l.leftovers ? t.leftovers : QByteArray());
    const qint64 padding = rest.size() + l.zeros;
    QByteArray x = t.extended;
    if (t.major == 3 && x.size() >= 10) {
        // Padding size, and the CRC of the frames when the header carries one.
        x.replace(6, 4, bigEndian32(quint32(padding)));
        if ((uchar(x.at(4)) & 0x80) && x.size() >= 14)
            x.replace(10, 4,
                      bigEndian32(quint32(crc32(0, reinterpret_cast<const Bytef*>(frames.constData()),
                                                uInt(frames.size())))));
    } else if (t.major == 4 && x.size() >= 6 && (uchar(x.at(5)) & 0x20)) {
        // The CRC's data follows the (empty) data of the update flag.
        const qsizetype at = 6 + ((uchar(x.at(5)) & 0x40) ? 1 : 0);
        if (x.size() >= at + 6 && x[at] == 5) {
            const QByteArray covered = frames + rest + QByteArray(l.zeros, '\0');
            const quint32 crc = quint32(
                crc32(0, reinterpret_cast<const Bytef*>(covered.constData()), uInt(covered.size())));
            for (int i = 0; i < 5; ++i)
                x[at + 1 + i] = char((quint64(crc) >> (7 * (4 - i))) & 0x7F);
        }
    }
    const uchar flags = t.major <= 3 ? uchar(t.flags & ~0x80) : t.flags;
    const QByteArray size = synchsafe(quint32(x.size() + frames.size() + padding));
    QByteArray out = QByteArray("ID3") + char(t.major) + t.revision + char(flags) + size;
    out += x;
    out += frames;
    out += rest;
    out += QByteArray(l.zeros, '\0');
    if (t.major == 4 && (t.flags & 0x10))
        out += QByteArray("3DI") + char(t.major) + t.revision + char(flags) + size;
    return out;
}

enum class TagPlace { None, Found, Damaged };

// Start and length of the file's ID3v2 tag (header to footer): the one at its start, else one appended
// before the end (and before an ID3v1 tag). An appended tag is found by its footer, so it is edited only
// when its header agrees with that footer: an edit must leave it where readers find it. A tag is damaged
// where its end cannot be told: a size that is not synchsafe (readers disagree on it, and the audio
// may start inside the tag), a tag that claims more than the file holds, or a footer its header announces
// that is not there (what stands there is the audio, which the edit's footer would overwrite).
TagPlace findTag(ByteSource& file, qint64& start, qint64& length) {
    start = 0;
    length = 0;
    char h[kTagHeaderSize];
    const auto tagAt = [&](qint64 at) {
        if (at < 0 || !file.readExact(at, h, kTagHeaderSize) || std::memcmp(h, "ID3", 3) != 0)
            return false;
        start = at;
        length = kTagHeaderSize + tagBodySize(h) + footerSize(h);
        return true;
    };
    const auto whole = [&] {
        char footer[kTagHeaderSize];
        if (!hasSynchsafeSize(h) || start + length > file.size())
            return false;
        return footerSize(h) == 0 ||
               (file.readExact(start + length - kTagHeaderSize, footer, kTagHeaderSize) &&
                std::memcmp(footer, "3DI", 3) == 0 && hasSynchsafeSize(footer) && tagBodySize(footer) == tagBodySize(h));
    };
    if (tagAt(0))
        return whole() ? TagPlace::Found : TagPlace::Damaged;
    const AppendedTag appended = findAppendedTag(file);
    if (!tagAt(appended.start))
        return TagPlace::None;
    return footerSize(h) > 0 && start + length == appended.end && whole() ? TagPlace::Found : TagPlace::Damaged;
}

files::EditResult writeTags(const QString& path, const ID3_TAG_INFO& tag, unsigned fields, bool clearReadOnly,
                            bool addV2) {
    // One open, locked, for the read and the write: the file written is the file read, and another edit of
    // it waits for this one.
    files::EditedFile out(path, clearReadOnly ? files::EditedFile::ReadOnly::Clear : files::EditedFile::ReadOnly::Keep);
    return out.isOpen() ? WriteID3Tags(out, tag, fields, addV2) : out.result(false);
}

} // namespace

files::EditResult CheckYear(const QString& year) {
    // Each form is the start of the full one.
    static const QString kFull = QStringLiteral("0000-00-00T00:00:00");
    const auto number = [&](qsizetype at) { return year.mid(at, 2).toInt(); };
    const qsizetype n = year.size();
    bool ok = n == 0 || n == 4 || n == 7 || n == 10 || n == 13 || n == 16 || n == 19;
    for (qsizetype i = 0; ok && i < n; ++i)
        ok = kFull[i] == u'0' ? year[i] >= u'0' && year[i] <= u'9' : year[i] == kFull[i];
    ok = ok && (n < 7 || (number(5) >= 1 && number(5) <= 12)) &&
         (n < 10 || QDate::fromString(year.left(10), Qt::ISODate).isValid()) && (n < 13 || number(11) <= 23) &&
         (n < 16 || number(14) <= 59) && (n < 19 || number(17) <= 59);
    if (ok)
        return {true, {}};
    return files::EditResult::refused(
        QStringLiteral("a year is four digits, or a date and time such as 1990-05 or 1990-05-06T10:20, not \"%1\"")
            .arg(year));
}

files::EditResult WriteID3Tags(files::EditedFile& out, const ID3_TAG_INFO& tag, unsigned fields, bool addV2) {
    const auto refused = [](const char* why) { return files::EditResult::refused(QString::fromLatin1(why)); };
    if (fields & TagYear)
        if (files::EditResult year = CheckYear(tag.year); !year)
            return year;
    FileSource in;
    if (!in.open(out))
        return files::EditResult::refused(QString::fromLocal8Bit(std::strerror(errno)));
    const qint64 size = in.size();
    qint64 tagStart = 0, tagLength = 0;
    const TagPlace place = findTag(in, tagStart, tagLength);
    // Not even the ID3v1 tag is written: whether the last bytes are the ID3v2 tag's is anybody's guess.
    if (place == TagPlace::Damaged)
        return refused("its ID3v2 tag is damaged");
    const bool hasV2 = place != TagPlace::None;
    const qint64 tagEnd = tagStart + tagLength;
    // An ID3v1 tag in front of a tag appended at the end (a writer appended it behind the ID3v1 tag): readers
    // look for the ID3v1 tag in the last 128 bytes, so the edit puts it there.
    qint64 v1At = -1;
    if (place == TagPlace::Found && tagStart >= kV1Size && tagEnd == size) {
        char v1[3];
        if (in.readExact(tagStart - kV1Size, v1, 3) && std::memcmp(v1, "TAG", 3) == 0)
            v1At = tagStart - kV1Size;
    }
    // Nothing the ID3v2 tag holds was edited: the file is not rewritten.
    if (v1At < 0 && ((!hasV2 && !addV2) || (fields & ~unsigned(TagComment)) == 0))
        return WriteID3v1Tag(out, tag, fields);

    EditableTag edited;
    Edits edits;
    QByteArray bytes;
    if (hasV2) {
        bytes.resize(tagLength);
        if (!in.readExact(tagStart, bytes.data(), tagLength))
            return refused("its ID3v2 tag cannot be read");
        if (const char* why = takeApart(bytes, edited))
            return refused(why);
        // The ID3v2 tag already says what the edit says: it stays as it is, byte for byte. Not when the file
        // ends inside the tag: bytes there that look like an ID3v1 tag are the tag's, and the rewrite below
        // puts the ID3v1 tag behind it.
        edits = applyEdits(edited, tag, fields);
        if (!edits.changed && size - kV1Size >= tagEnd)
            return WriteID3v1Tag(out, tag, fields);
    } else {
        // A new tag carries every field of the record, not only the edited one (a year only in the form
        // every reader reads); without any, there is none.
        const Edits all = applyEdits(edited, tag, CheckYear(tag.year) ? AllTagFields : AllTagFields & ~TagYear);
        if (!all.changed)
            return WriteID3v1Tag(out, tag, fields);
        edits = all;
    }
    if (edits.tooLong)
        return refused("a text it would write is longer than a tag field's text is read back (65,536 bytes)");
    QByteArray rendered = bytes;
    if (edits.changed) {
        Arrangement arranged;
        if (!arrange(edited, arranged)) {
            QList<qsizetype> own(edited.frames.size());
            std::iota(own.begin(), own.end(), 0);
            Laid l;
            const bool fits = layOut(edited, {own, 0, false}, l);
            return refused(fits ? "its edited ID3v2 tag would not be read back as written by every reader"
                                : "its ID3v2 tag would outgrow the largest size a tag can state");
        }
        rendered = renderTag(edited, arranged);
    }

    qint64 audioEnd = v1At >= 0 ? v1At : size;
    QByteArray oldV1;
    if (v1At >= 0 || size - kV1Size >= tagEnd) {
        const qint64 at = v1At >= 0 ? v1At : size - kV1Size;
        oldV1.resize(kV1Size);
        if (!in.readExact(at, oldV1.data(), kV1Size))
            return refused("its ID3v1 tag cannot be read");
        if (oldV1.startsWith("TAG"))
            audioEnd = at;
        else
            oldV1.clear();
    }
    // The audio between the tags (none behind an appended tag); the ID3v1 tag last.
    const qint64 head = v1At >= 0 ? v1At : tagStart;
    return out.result(out.append(0, head) && out.write(rendered) &&
                      (v1At >= 0 || out.append(tagEnd, audioEnd - tagEnd)) &&
                      out.write(UpdateID3v1Tag(oldV1, tag, fields)) && out.commit());
}

files::EditResult WriteID3Tags(const QString& path, const ID3_TAG_INFO& tag, bool clearReadOnly) {
    return WriteID3Tags(path, tag, AllTagFields, clearReadOnly);
}

files::EditResult WriteID3Tags(const QString& path, const ID3_TAG_INFO& tag, unsigned fields, bool clearReadOnly) {
    return writeTags(path, tag, fields, clearReadOnly, false);
}

files::EditResult WriteID3TagsAddingV2(const QString& path, const ID3_TAG_INFO& tag, unsigned fields,
                                       bool clearReadOnly) {
    return writeTags(path, tag, fields, clearReadOnly, true);
}

} // namespace tn::audio
