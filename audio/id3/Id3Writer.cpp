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
#include <array>
#include <cerrno>
#include <cstring>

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

// One reading of a tag's frame sizes (ID3v2.4 plain or synchsafe): the frames it finds, whether it walks the
// tag cleanly, and where its frames end.
struct Reading {
    bool plainSizes = false;
    QList<QByteArray> frames;
    bool clean = false;
    qint64 end = 0;
};

Reading readFrames(const QByteArray& area, int major, qint64 from, bool plainSizes) {
    AreaBytes bytes{area};
    Reading r;
    r.plainSizes = plainSizes;
    FrameWalk walk(bytes, major, from, area.size(), plainSizes);
    FrameHeader f;
    while (walk.next(f))
        r.frames.append(area.mid(f.pos, f.headerSize + f.size));
    r.clean = endsCleanly(bytes, major, plainSizes, walk.ended(), walk.position(), area.size());
    r.end = walk.position();
    return r;
}

// The readings readers take of a tag's frame area: ours (the editor's), the standard's readers' and the
// counting readers' (each of these one of the first two when they read alike).
using Readings = std::array<Reading, 3>;
Readings readingsOf(const QByteArray& area, int major, qint64 from) {
    AreaBytes bytes{area};
    const SizeReadings sizes = major == 4 ? frameSizes(bytes, from, area.size()) : SizeReadings{};
    const Reading ours = readFrames(area, major, from, sizes.ours);
    const bool readersDiffer = sizes.standard != sizes.ours || sizes.counting != sizes.ours;
    const Reading other = readersDiffer ? readFrames(area, major, from, !sizes.ours) : ours;
    const auto reading = [&](bool plain) { return plain == sizes.ours ? ours : other; };
    return {ours, reading(sizes.standard), reading(sizes.counting)};
}

// An ID3v2 tag taken apart for an edit: each frame as it stands (header and body), and what lies around
// the frames.
struct EditableTag {
    int major = 4;
    char revision = 0;
    uchar flags = 0;
    // How readers read the old tag: what each of them held, the edit keeps for it.
    Readings readers;
    // The extended header as it stands (tag-wide unsynchronisation undone).
    QByteArray extended;
    QList<QByteArray> frames;
    // Bytes behind the last frame up to the zeros at the end: zeros and what no reader reaches behind them, or
    // another program's leftovers at the start of the padding. Padding, kept as it stands while the frames
    // leave room for it.
    QByteArray rest;
    // The size the old tag stated: what lay between its header and its footer.
    qint64 room = 0;

    qint64 frameHeaderSize() const { return id3::frameHeaderSize(major); }
    QByteArrayView id(const QByteArray& frame) const { return QByteArrayView(frame.constData(), major == 2 ? 3 : 4); }
};

constexpr const char* kReadTwoWays = "the frame sizes of its ID3v2.4 tag read two ways, and programs that read it "
                                    "either way would not all see the edit";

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
    t.room = ReadTagNumber(h + 6, true);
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
    t.readers = readingsOf(area, t.major, pos);
    const Reading& ours = t.readers[0];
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
    t.rest = area.mid(ours.end, last - ours.end);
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

// Frames this editor knows; the tag format's "discard when the tag is altered" flag is for the others.
bool isKnown(int major, QByteArrayView id) {
    return isDatePart(major, id) || std::any_of(std::begin(kFieldFrames), std::end(kFieldFrames),
                                                [&](const FieldFrames& f) { return carries(f, major, id); });
}

// Whether the frame already holds the value, so the edit leaves it as it is: the same text, or a timestamp
// of the year a year edit sets.
bool holds(const EditableTag& t, const QByteArray& frame, const QString& value) {
    const qint64 hs = t.frameHeaderSize();
    // Only a plain body can be compared, or one that is only unsynchronised.
    const uchar format = t.major >= 3 ? uchar(frame[9]) : 0;
    if (format != 0 && !(t.major == 4 && format == 0x02))
        return false;
    QByteArray body = frame.mid(hs);
    if (format)
        body.chop(RemoveUnsynchronisation(body.data(), body.size()));
    const QByteArrayView id = t.id(frame);
    const QString text = DecodeFrameText(body.constData(), id, body.size());
    return text == value || (id == QByteArrayView("TDRC") && value.size() == 4 && text.left(4) == value &&
                             (text.size() == 4 || text[4] == u'-' || text[4] == u'T'));
}

// What an edit changed: the fields it was asked to write, and whether the year and the tag changed.
struct Edits {
    unsigned fields = 0;
    bool yearChanged = false;
    bool changed = false;
    // A text frame it wrote is longer than a field's text is read.
    bool tooLong = false;
};

// Whether the edit rewrites or removes the frame wherever it stands.
bool touches(const EditableTag& t, const Edits& e, const QByteArray& frame) {
    const QByteArrayView id = t.id(frame);
    if (std::any_of(std::begin(kFieldFrames), std::end(kFieldFrames),
                    [&](const FieldFrames& f) { return (e.fields & f.field) && carries(f, t.major, id); }))
        return true;
    if (e.yearChanged && isDatePart(t.major, id))
        return true;
    return e.changed && t.major >= 3 && (uchar(frame[8]) & (t.major == 3 ? 0x80 : 0x40)) && !isKnown(t.major, id);
}

// Writes the fields into the tag's frames. A new year takes the old year's day, month and time with it, and
// once the tag changes, unknown frames flagged to be discarded then go.
Edits applyEdits(EditableTag& t, const ID3_TAG_INFO& tag, unsigned fields) {
    bool changed = false, yearChanged = false, tooLong = false;
    const auto written = [&](QByteArray frame) {
        tooLong |= frame.size() - t.frameHeaderSize() > kMaxFrameText;
        return frame;
    };
    for (const FieldFrames& f : kFieldFrames) {
        if (!(fields & f.field))
            continue;
        const QString& value = tag.*(f.value);
        bool placed = false, fieldChanged = false;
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
            if (!holds(t, old, value)) {
                t.frames[i] = written(textFrame(t, t.id(old), value, &old));
                fieldChanged = true;
            }
            ++i;
        }
        if (!placed && !value.isEmpty()) {
            const char* id = t.major == 2 ? f.v22 : t.major == 3 ? f.v23 : f.v24;
            t.frames.append(written(textFrame(t, id, value, nullptr)));
            fieldChanged = true;
        }
        changed |= fieldChanged;
        yearChanged |= fieldChanged && f.field == TagYear;
    }
    if (yearChanged)
        t.frames.removeIf([&](const QByteArray& frame) { return isDatePart(t.major, t.id(frame)); });
    if (changed && t.major >= 3) {
        const uchar discard = t.major == 3 ? 0x80 : 0x40;
        t.frames.removeIf([&](const QByteArray& frame) {
            return (uchar(frame[8]) & discard) && !isKnown(t.major, t.id(frame));
        });
    }
    return {fields, yearChanged, changed, tooLong};
}

// Whether every reader reads the edited tag cleanly, with each frame the edit does not touch as that reader
// read it in the old tag (where it read that cleanly) and in its order, and each edited field as edited.
bool keptByEveryReader(const EditableTag& t, const QByteArray& rendered, const ID3_TAG_INFO& tag,
                       const Edits& e) {
    const QByteArray area = rendered.mid(kTagHeaderSize, ReadTagNumber(rendered.constData() + 6, true));
    // Frames compared by id, flags and body: the edit may write a frame's size in the standard's form.
    const auto untouched = [&](const QList<QByteArray>& frames) {
        QList<QByteArray> kept;
        for (const QByteArray& frame : frames)
            if (!touches(t, e, frame))
                kept.append(t.major == 2 ? frame : frame.left(4) + frame.mid(8));
        return kept;
    };
    const Readings now = readingsOf(area, t.major, t.extended.size());
    for (size_t reader = 0; reader < now.size(); ++reader) {
        const Reading& old = t.readers[reader];
        const Reading& next = now[reader];
        if (!next.clean || (old.clean && untouched(next.frames) != untouched(old.frames)))
            return false;
        for (const FieldFrames& f : kFieldFrames) {
            if (!(e.fields & f.field))
                continue;
            const auto first =
                std::find_if(next.frames.begin(), next.frames.end(),
                             [&](const QByteArray& frame) { return carries(f, t.major, t.id(frame)); });
            const QString& value = tag.*(f.value);
            if (first == next.frames.end() ? !value.isEmpty() : !holds(t, *first, value))
                return false;
        }
    }
    return true;
}

// The tag's bytes with its frames as they are now. It keeps its size where the frames fit, so the audio
// behind it stays where it was; a tag that must grow gets room for later edits. Tag-wide unsynchronisation
// is not written again: the frames read the same without it.
// Empty when the tag would outgrow the largest size a tag can state.
QByteArray renderTag(EditableTag t) {
    QByteArray frames;
    for (const QByteArray& f : t.frames)
        frames += f;
    const bool footer = t.major == 4 && (t.flags & 0x10);
    const qint64 content = t.extended.size() + frames.size();
    // The leftovers in the padding are padding: frames that need their room take it.
    if (content <= t.room && content + t.rest.size() > t.room)
        t.rest.clear();
    const qint64 used = content + t.rest.size();
    // A tag with a footer has no padding.
    const qint64 zeros = footer ? 0 : used <= t.room ? t.room - used : kNewPadding;
    const qint64 padding = t.rest.size() + zeros;
    if (content + padding > kMaxTagBody)
        return {};
    QByteArray& x = t.extended;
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
            const QByteArray covered = frames + t.rest + QByteArray(zeros, '\0');
            const quint32 crc = quint32(
                crc32(0, reinterpret_cast<const Bytef*>(covered.constData()), uInt(covered.size())));
            for (int i = 0; i < 5; ++i)
                x[at + 1 + i] = char((quint64(crc) >> (7 * (4 - i))) & 0x7F);
        }
    }
    const uchar flags = t.major <= 3 ? uchar(t.flags & ~0x80) : t.flags;
    const QByteArray size = synchsafe(quint32(content + padding));
    QByteArray out = QByteArray("ID3") + char(t.major) + t.revision + char(flags) + size;
    out += x;
    out += frames;
    out += t.rest;
    out += QByteArray(zeros, '\0');
    if (footer)
        out += QByteArray("3DI") + char(t.major) + t.revision + char(flags) + size;
    return out;
}

// A year as every reader reads it: ID3v2.3 and its readers take four digits only, and our reader takes the
// first four characters of an ID3v2.4 timestamp.
bool isYear(const QString& year) {
    return year.size() == 4 && std::all_of(year.begin(), year.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

enum class TagPlace { None, Found, Damaged };

// Start and length of the file's ID3v2 tag (header to footer): the one at its start, else one appended
// before the end (and before an ID3v1 tag). An appended tag is found by its footer, so it is edited only
// when its header agrees with that footer: an edit must leave it where readers find it.
TagPlace findTag(ByteSource& file, qint64& start, qint64& length) {
    start = 0;
    length = 0;
    char h[kTagHeaderSize];
    const auto tagAt = [&](qint64 at) {
        if (at < 0 || !file.readExact(at, h, kTagHeaderSize) || std::memcmp(h, "ID3", 3) != 0)
            return false;
        start = at;
        length = kTagHeaderSize + qint64(ReadTagNumber(h + 6, true)) + footerSize(h);
        return true;
    };
    if (tagAt(0))
        return TagPlace::Found;
    const AppendedTag appended = findAppendedTag(file);
    if (!tagAt(appended.start))
        return TagPlace::None;
    return (footerSize(h) > 0 && start + length == appended.end) ? TagPlace::Found : TagPlace::Damaged;
}

files::EditResult writeTags(const QString& path, const ID3_TAG_INFO& tag, unsigned fields, bool clearReadOnly,
                            bool addV2) {
    // One open, locked, for the read and the write: the file written is the file read, and another edit of
    // it waits for this one.
    files::EditedFile out(path, clearReadOnly ? files::EditedFile::ReadOnly::Clear : files::EditedFile::ReadOnly::Keep);
    return out.isOpen() ? WriteID3Tags(out, tag, fields, addV2) : out.result(false);
}

} // namespace

files::EditResult WriteID3Tags(files::EditedFile& out, const ID3_TAG_INFO& tag, unsigned fields, bool addV2) {
    const auto refused = [](const char* why) { return files::EditResult::refused(QString::fromLatin1(why)); };
    if ((fields & TagYear) && !tag.year.isEmpty() && !isYear(tag.year))
        return files::EditResult::refused(QStringLiteral("a year is four digits, such as 1990, not \"%1\"").arg(tag.year));
    FileSource in;
    if (!in.open(out))
        return files::EditResult::refused(QString::fromLocal8Bit(std::strerror(errno)));
    const qint64 size = in.size();
    qint64 tagStart = 0, tagLength = 0;
    const TagPlace place = findTag(in, tagStart, tagLength);
    const bool hasV2 = place != TagPlace::None;
    // Nothing the ID3v2 tag holds was edited: the file is not rewritten.
    if ((!hasV2 && !addV2) || (fields & ~unsigned(TagComment)) == 0)
        return WriteID3v1Tag(out, tag, fields);

    EditableTag edited;
    Edits edits;
    if (hasV2) {
        // A tag that claims more than the file holds is damaged: which bytes are frames is anybody's guess.
        if (place == TagPlace::Damaged || tagStart + tagLength > size)
            return refused("its ID3v2 tag is damaged");
        QByteArray bytes(tagLength, Qt::Uninitialized);
        if (!in.readExact(tagStart, bytes.data(), tagLength))
            return refused("its ID3v2 tag cannot be read");
        if (const char* why = takeApart(bytes, edited))
            return refused(why);
        // The ID3v2 tag already says what the edit says: it stays as it is, byte for byte. Not when the file
        // ends inside the tag: bytes there that look like an ID3v1 tag are the tag's, and the rewrite below
        // puts the ID3v1 tag behind it.
        edits = applyEdits(edited, tag, fields);
        if (!edits.changed && size - kV1Size >= tagStart + tagLength)
            return WriteID3v1Tag(out, tag, fields);
    } else {
        // A new tag carries every field of the record, not only the edited one (a year only in the form
        // every reader reads); without any, there is none.
        const Edits all = applyEdits(edited, tag, isYear(tag.year) ? AllTagFields : AllTagFields & ~TagYear);
        if (!all.changed)
            return WriteID3v1Tag(out, tag, fields);
        edits.tooLong = all.tooLong;
    }
    if (edits.tooLong)
        return refused("a text it would write is longer than a tag field's text is read back (65,536 bytes)");
    const QByteArray rendered = renderTag(edited);
    if (rendered.isEmpty())
        return refused("its ID3v2 tag would outgrow the largest size a tag can state");
    if (!keptByEveryReader(edited, rendered, tag, edits)) {
        const auto& readers = edited.readers;
        const bool twoWays = std::any_of(readers.begin(), readers.end(), [&](const Reading& r) {
            return r.clean && r.plainSizes != readers[0].plainSizes;
        });
        return refused(twoWays ? kReadTwoWays : "its edited ID3v2 tag would not read back as written");
    }

    const qint64 tagEnd = tagStart + tagLength;
    qint64 audioEnd = size;
    QByteArray oldV1;
    if (size - kV1Size >= tagEnd) {
        oldV1.resize(kV1Size);
        if (!in.readExact(size - kV1Size, oldV1.data(), kV1Size))
            return refused("its ID3v1 tag cannot be read");
        if (oldV1.startsWith("TAG"))
            audioEnd = size - kV1Size;
        else
            oldV1.clear();
    }
    return out.result(out.append(0, tagStart) && out.write(rendered) && out.append(tagEnd, audioEnd - tagEnd) &&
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
