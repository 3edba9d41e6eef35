#pragma once
// What the ID3 tag reader and the tag editor share: the numbers of the tag layout, the walk over an ID3v2
// tag's frames and the search for a tag appended at the end. Both see the same frames: a frame the reader
// walks past the editor keeps, and where the reader has to stop the editor stops too.
#include "audio/id3/Id3Tags.h"
#include "audio/input/ByteSource.h"
#include "audio/input/Bytes.h"

#include <QByteArrayView>

#include <cstring>

namespace tn::audio::id3 {

// An ID3v1 tag: the last 128 bytes of the file.
constexpr qint64 kV1Size = 128;
// An ID3v2 tag's header, and the footer of an ID3v2.4 tag.
constexpr qint64 kTagHeaderSize = 10;
// The largest body a 28-bit tag size can state.
constexpr qint64 kMaxTagBody = (qint64(1) << 28) - 1;

// A frame's header: identifier, size and (from ID3v2.3 on) two flag bytes.
constexpr qint64 frameHeaderSize(int major) {
    return major == 2 ? 6 : 10;
}

// The footer's length, by the tag's header (or footer).
inline qint64 footerSize(const char* header) {
    return (uchar(header[3]) == 4 && (uchar(header[5]) & 0x10)) ? kTagHeaderSize : 0;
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

enum class WalkEnd {
    Frames,  // the frame area holds no further frame header
    Padding, // zero bytes where the next frame would start
    Damaged, // a frame runs past the frame area, or its bytes cannot be read
};

// The frames of a tag's frame area, front to back. `Area` reads it: bool read(qint64 pos, char* dst,
// qint64 n), exactly n bytes or false; each frame's header is read once, after the previous frame's body.
template <typename Area> class FrameWalk {
public:
    FrameWalk(Area& area, int major, qint64 start, qint64 end)
        : area_(area), major_(major), pos_(start), end_(end) {}

    // The next frame, or false when the walk has ended (how: ended()).
    bool next(FrameHeader& f) {
        if (ended_)
            return false;
        const qint64 hs = frameHeaderSize(major_);
        if (pos_ < 0 || pos_ + hs > end_)
            return stop(WalkEnd::Frames);
        if (!area_.read(pos_, f.bytes, hs))
            return stop(WalkEnd::Damaged);
        if (std::memcmp(f.bytes, "\0\0\0\0", size_t(hs == 6 ? 3 : 4)) == 0)
            return stop(WalkEnd::Padding);
        qint64 size = 0;
        if (major_ == 2) {
            size = endian::be24(f.bytes + 3);
        } else {
            size = ReadTagNumber(f.bytes + 4, major_ == 4);
            if (pos_ + hs + size > end_)
                return stop(WalkEnd::Damaged);
            char after[4];
            if (major_ == 4 && pos_ + hs + size + 4 <= end_ && area_.read(pos_ + hs + size, after, 4) &&
                !IsValidFrameId(after)) {
                // Some writers put plain sizes into ID3v2.4 frames.
                size = endian::be32(f.bytes + 4);
            }
        }
        if (pos_ + hs + size > end_)
            return stop(WalkEnd::Damaged);
        f.pos = pos_;
        f.headerSize = hs;
        f.size = size;
        pos_ += hs + size;
        return true;
    }
    WalkEnd ended() const { return end_reason_; }
    // Where the walk stands: behind the last frame it gave.
    qint64 position() const { return pos_; }

private:
    bool stop(WalkEnd why) {
        ended_ = true;
        end_reason_ = why;
        return false;
    }
    Area& area_;
    const int major_;
    qint64 pos_;
    const qint64 end_;
    bool ended_ = false;
    WalkEnd end_reason_ = WalkEnd::Frames;
};

// A tag appended before the end of the data (and before an ID3v1 tag), found by its ID3v2.4 footer: where
// the footer says the tag's header is (-1 without a footer, or when that lies before the data), and where the
// footer ends.
struct AppendedTag {
    qint64 start = -1;
    qint64 end = 0;
};
AppendedTag findAppendedTag(ByteSource& source);

} // namespace tn::audio::id3
