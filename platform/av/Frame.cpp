/*
 * Each owner allocates its record when constructed and frees it when destroyed, or before taking
 * over another's record in move assignment; unref empties the record but keeps it for reuse.
 */
#include "platform/av/Frame.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/frame.h>
}

namespace tn::av {

Frame::Frame() : f_(av_frame_alloc()) {}
Frame::~Frame() {
    av_frame_free(&f_);
}
Frame& Frame::operator=(Frame&& o) noexcept {
    if (this != &o) {
        av_frame_free(&f_);
        f_ = o.f_;
        o.f_ = nullptr;
    }
    return *this;
}
void Frame::unref() {
    av_frame_unref(f_);
}

Packet::Packet() : p_(av_packet_alloc()) {}
Packet::~Packet() {
    av_packet_free(&p_);
}
Packet& Packet::operator=(Packet&& o) noexcept {
    if (this != &o) {
        av_packet_free(&p_);
        p_ = o.p_;
        o.p_ = nullptr;
    }
    return *this;
}
void Packet::unref() {
    av_packet_unref(p_);
}

} // namespace tn::av
