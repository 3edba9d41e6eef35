#pragma once
// What the ID3 tag reader and the tag editor share: the numbers of the tag layout, the extended header, the
// reading of a tag's frame sizes, the walk over an ID3v2 tag's frames and the search for a tag appended at
// the end. Both see the same frames: a frame the reader walks past the editor keeps, and where the reader has
// to stop the editor stops too.
#include "audio/input/ByteSource.h"
#include "audio/input/Bytes.h"

#include <QByteArray>
#include <QByteArrayView>

#include <algorithm>
#include <cstring>

namespace tn::audio::id3 {

// An ID3v1 tag: the last 128 bytes of the file.
constexpr qint64 kV1Size = 128;
// An ID3v2 tag's header, and the footer of an ID3v2.4 tag.
constexpr qint64 kTagHeaderSize = 10;
// The largest body a 28-bit tag size can state.
constexpr qint64 kMaxTagBody = (qint64(1) << 28) - 1;
// A field's text frame is read this far (no field text comes anywhere near it), so the editor writes no
// longer one: what it reports written reads back whole.
constexpr qint64 kMaxFrameText = 64 * 1024;

// A frame's header: identifier, size and (from ID3v2.3 on) two flag bytes.
constexpr qint64 frameHeaderSize(int major) {
    return major == 2 ? 6 : 10;
}

// The footer's length, by the tag's header (or footer).
inline qint64 footerSize(const char* header) {
    return (uchar(header[3]) == 4 && (uchar(header[5]) & 0x10)) ? kTagHeaderSize : 0;
}

// A size's 7-bit groups, whatever their top bits: how readers of the standard take a synchsafe size.
inline qint64 sevenBits(const char* b) {
    return (qint64(b[0] & 0x7F) << 21) | (qint64(b[1] & 0x7F) << 14) | (qint64(b[2] & 0x7F) << 7) | (b[3] & 0x7F);
}

// The size a tag's header (or footer) states, read as ffmpeg reads it. A size byte with its top bit set is
// no synchsafe size: such a tag is damaged (see hasSynchsafeSize), and no edit guesses where it ends.
inline qint64 tagBodySize(const char* header) {
    return sevenBits(header + 6);
}
inline bool hasSynchsafeSize(const char* header) {
    return ((uchar(header[6]) | uchar(header[7]) | uchar(header[8]) | uchar(header[9])) & 0x80) == 0;
}

// How widely a frame id is known: ids the ID3v2.3 and ID3v2.4 standards declare that mutagen knows (what a
// reader that counts known frames surely counts), and ids some reader knows besides (mutagen's own frames,
// the standard's EQUA, which mutagen does not read, and older ids a writer put into a newer tag).
enum class KnownId { No, Surely, Some };
inline KnownId knownId(const char* id) {
    static constexpr char kSurely[] =
        "AENC APIC ASPI CHAP COMM COMR CTOC ENCR EQU2 ETCO GEOB GRID IPLS LINK MCDI MLLT OWNE PCNT POPM "
        "POSS PRIV RBUF RVA2 RVAD RVRB SEEK SIGN SYLT SYTC TALB TBPM TCOM TCON TCOP TDAT TDEN TDLY TDOR TDRC "
        "TDRL TDTG TENC TEXT TFLT TIME TIPL TIT1 TIT2 TIT3 TKEY TLAN TLEN TMCL TMED TMOO TOAL TOFN TOLY TOPE "
        "TORY TOWN TPE1 TPE2 TPE3 TPE4 TPOS TPRO TPUB TRCK TRDA TRSN TRSO TSIZ TSOA TSOP TSOT TSRC TSSE TSST "
        "TXXX TYER UFID USER USLT WCOM WCOP WOAF WOAR WOAS WORS WPAY WPUB WXXX";
    static constexpr char kSome[] = "EQUA GRP1 MVIN MVNM PCST TCAT TCMP TDES TGID TKWD TSO2 TSOC WFED";
    const auto in = [id](const char* list, size_t size) {
        for (size_t at = 0; at + 4 < size; at += 5)
            if (std::memcmp(list + at, id, 4) == 0)
                return true;
        return false;
    };
    if (in(kSurely, sizeof kSurely))
        return KnownId::Surely;
    return in(kSome, sizeof kSome) || id[3] == 0 ? KnownId::Some : KnownId::No;
}

// One frame of a tag as the walk finds it. Positions count in the frame area (tag-wide unsynchronisation
// undone).
struct FrameHeader {
    qint64 pos = 0;
    qint64 headerSize = 10; // 6 in an ID3v2.2 tag
    qint64 size = 0;        // the body's length
    char bytes[10] = {};    // the header as it stands
    QByteArrayView id() const { return QByteArrayView(bytes, headerSize == 6 ? 3 : 4); }
    uchar status() const { return headerSize == 10 ? uchar(bytes[8]) : 0; }
    uchar format() const { return headerSize == 10 ? uchar(bytes[9]) : 0; }
    qint64 bodyStart() const { return pos + headerSize; }
};

// Whether the bytes could be a frame's id: a letter, then letters and digits (a frame of the older version
// that a writer put into a newer tag ends in a 0). Zero bytes are padding, not an id.
inline bool isFrameId(const char* id, qint64 length) {
    const auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!letter(id[0]))
        return false;
    for (qint64 i = 1; i < length; ++i)
        if (!letter(id[i]) && !digit(id[i]) && !(i == 3 && id[i] == 0))
            return false;
    return true;
}

// A 28-bit synchsafe number when asked and no byte has its top bit set, else a big-endian 32-bit number.
inline quint32 tagNumber(const char* four, bool synchsafe) {
    quint32 value;
    return synchsafe && endian::synchsafe28(four, value) ? value : endian::be32(four);
}

// The body size a frame header states: 24 bits in an ID3v2.2 tag, 32 in an ID3v2.3 one, and in an ID3v2.4
// tag a synchsafe number unless plainSizes says it is a plain one.
inline qint64 frameSize(const char* header, int major, bool plainSizes) {
    return major == 2 ? qint64(endian::be24(header + 3)) : qint64(tagNumber(header + 4, major == 4 && !plainSizes));
}

// The extended header in front of a tag's frames: its length (size bytes included), and whether an ID3v2.4
// tag says it updates the tags before it. A length of -1: the header is damaged, and where the frames start
// cannot be told.
struct ExtendedHeader {
    qint64 length = 0;
    bool update = false;
};
template <typename Area> ExtendedHeader readExtendedHeader(Area& area, int major, qint64 areaLength) {
    ExtendedHeader x;
    char b[6];
    if (major < 3 || !area.read(0, b, 6)) {
        x.length = -1;
        return x;
    }
    // A v2.4 size that is not synchsafe is damaged, not a plain number: readers part ways over it.
    quint32 synchsafe = 0;
    if (major == 3)
        x.length = qint64(endian::be32(b)) + 4;
    else
        x.length = endian::synchsafe28(b, synchsafe) ? qint64(synchsafe) : -1;
    if (x.length < 6 || x.length > areaLength)
        x.length = -1;
    x.update = major == 4 && (uchar(b[5]) & 0x40);
    return x;
}

enum class WalkEnd {
    Frames,  // fewer bytes are left than a frame header takes
    Padding, // zero bytes where the next frame would start
    NoFrame, // bytes that are no frame: no frame id readers know, and a size that runs past the frame area
    Damaged, // a known frame runs past the frame area, or its bytes cannot be read
};

// The frames of a tag's frame area, front to back. `Area` reads it: bool read(qint64 pos, char* dst,
// qint64 n), exactly n bytes or false; each frame's header is read once, after the previous frame's body.
// The sizes of ID3v2.4 frames are synchsafe unless plainSizes says the tag's writer put plain numbers there.
template <typename Area> class FrameWalk {
public:
    FrameWalk(Area& area, int major, qint64 start, qint64 end, bool plainSizes = false)
        : area_(area), major_(major), plain_(plainSizes), pos_(start), end_(end) {}

    // The next frame, or false when the walk has ended (how: ended()).
    bool next(FrameHeader& f) {
        if (ended_)
            return false;
        const qint64 hs = frameHeaderSize(major_);
        if (pos_ < 0 || pos_ + hs > end_)
            return stop(WalkEnd::Frames);
        if (!area_.read(pos_, f.bytes, hs))
            return stop(WalkEnd::Damaged);
        const qint64 idLength = hs == 6 ? 3 : 4;
        if (std::memcmp(f.bytes, "\0\0\0\0", size_t(idLength)) == 0)
            return stop(WalkEnd::Padding);
        const qint64 size = frameSize(f.bytes, major_, plain_);
        // A frame no reader knows that runs past the area is read by none: bytes another program left.
        if (pos_ + hs + size > end_)
            return stop(isFrameId(f.bytes, idLength) && (idLength == 3 || knownId(f.bytes) != KnownId::No)
                            ? WalkEnd::Damaged
                            : WalkEnd::NoFrame);
        f.pos = pos_;
        f.headerSize = hs;
        f.size = size;
        pos_ += hs + size;
        if (major_ == 4 && size != frameSize(f.bytes, 4, !plain_))
            parted_ = true;
        return true;
    }
    WalkEnd ended() const { return end_reason_; }
    bool plain() const { return plain_; }
    // Where the walk stands: behind the last frame it gave.
    qint64 position() const { return pos_; }
    // Whether a frame it gave has a size that reads differently as a plain number and as a synchsafe one.
    bool parted() const { return parted_; }

    // The walk to its end.
    void finish() {
        FrameHeader f;
        while (next(f)) {
        }
    }

private:
    bool stop(WalkEnd why) {
        ended_ = true;
        end_reason_ = why;
        return false;
    }
    Area& area_;
    const int major_;
    const bool plain_;
    qint64 pos_;
    const qint64 end_;
    bool ended_ = false;
    bool parted_ = false;
    WalkEnd end_reason_ = WalkEnd::Frames;
};

// Whether no frame starts from `from` on: nowhere stands a header with a frame id whose frame would fit
// before `end`. The bytes are read front to back, a block at a time.
template <typename Area> bool holdsNoFrame(Area& area, int major, bool plainSizes, qint64 from, qint64 end) {
    const qint64 hs = frameHeaderSize(major);
    constexpr qint64 kChunk = 4096;
    QByteArray window;
    for (qint64 at = std::max<qint64>(from, 0); at < end;) {
        const qint64 n = std::min(kChunk, end - at);
        const qsizetype kept = window.size();
        window.resize(kept + n);
        if (!area.read(at, window.data() + kept, n))
            return false;
        at += n;
        // window[0] stands at `base` in the area.
        const qint64 base = at - window.size();
        const char* w = window.constData();
        qint64 i = 0;
        for (; i + hs <= window.size(); ++i) {
            if (!isFrameId(w + i, hs == 6 ? 3 : 4))
                continue;
            const qint64 size = frameSize(w + i, major, plainSizes);
            if (size > 0 && size <= end - (base + i + hs))
                return false;
        }
        window.remove(0, i);
    }
    return true;
}

// The first byte from `from` on that is not 0; `end` when there is none.
template <typename Area> qint64 skipZeros(Area& area, qint64 from, qint64 end) {
    constexpr qint64 kChunk = 4096;
    char block[kChunk];
    for (qint64 at = from; at < end;) {
        const qint64 n = std::min(kChunk, end - at);
        if (!area.read(at, block, n))
            return end;
        for (qint64 i = 0; i < n; ++i)
            if (block[i] != 0)
                return at + i;
        at += n;
    }
    return end;
}

// Whether a walk that ended (`why`, at `pos`) ended cleanly: at the end of the frame area, or where padding
// starts. Padding is zeros, and what a former tag may have left behind them: its frames, one after another,
// and again zeros; or bytes that are no frame, behind which no frame stands (another program's leftovers).
// A frame that runs past the area ends no walk cleanly.
template <typename Area>
bool endsCleanly(Area& area, int major, bool plainSizes, WalkEnd why, qint64 pos, qint64 end) {
    if (why == WalkEnd::NoFrame)
        return holdsNoFrame(area, major, plainSizes, pos, end);
    // Every round passes zeros, so the loop ends.
    while (why == WalkEnd::Padding) {
        pos = skipZeros(area, pos, end);
        if (pos >= end)
            return true;
        FrameWalk<Area> stale(area, major, pos, end, plainSizes);
        stale.finish();
        why = stale.ended();
        pos = stale.position();
        // A stale frame cut short by the tag's end is a leftover like any other.
        if (why == WalkEnd::NoFrame || why == WalkEnd::Damaged)
            return holdsNoFrame(area, major, plainSizes, pos, end);
    }
    return why == WalkEnd::Frames;
}

// Whether an ID3v2.4 tag's frame sizes read plain. The standard writes synchsafe sizes, and where their
// reading walks the tag cleanly, frame to frame to the padding or the tag's end, it is the tag, whatever
// another reading finds inside it (a private frame's payload, stale frames behind the padding); plain sizes,
// which some writers put there, only where it does not and the plain reading does. A frame whose size reads
// two ways and behind which stands neither a frame nor zeros has not been walked to its end. Where neither
// reading walks cleanly, the tag is damaged: it reads synchsafe up to where its walk goes wrong.
template <typename Area> bool plainSizes(Area& area, qint64 start, qint64 end) {
    FrameWalk synchsafe(area, 4, start, end);
    FrameHeader f;
    bool cut = false;
    while (synchsafe.next(f)) {
        char next[4];
        const qint64 after = f.bodyStart() + f.size;
        cut = cut || (f.size != frameSize(f.bytes, 4, true) && after + 4 <= end && area.read(after, next, 4) &&
                      std::memcmp(next, "\0\0\0\0", 4) != 0 && !isFrameId(next, 4));
    }
    // Where no frame's size reads two ways, the plain reading walks the same way.
    if (!synchsafe.parted())
        return false;
    // The plain reading first: where it does not walk cleanly, the synchsafe one is not walked to its end
    // (through zeros to the tag's end).
    FrameWalk plain(area, 4, start, end, true);
    plain.finish();
    return endsCleanly(area, 4, true, plain.ended(), plain.position(), end) &&
           (cut || !endsCleanly(area, 4, false, synchsafe.ended(), synchsafe.position(), end));
}

// A tag appended before the end of the data (and before an ID3v1 tag), found by its ID3v2.4 footer: where
// the footer says the tag's header is (-1 without a footer, or when that lies before the data), and where the
// footer ends.
struct AppendedTag {
    qint64 start = -1;
    qint64 end = 0;
};
AppendedTag findAppendedTag(ByteSource& source);

} // namespace tn::audio::id3
