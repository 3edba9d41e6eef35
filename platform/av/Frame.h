/*
 * Move-only owners of one FFmpeg frame or packet record each, reached through get() or ->. The
 * forward declarations keep FFmpeg's headers out of the files that include this one. A moved-from
 * owner holds null, which its destructor passes to FFmpeg's free functions, and these accept a
 * null record.
 */
#pragma once
// Owners of FFmpeg's frame and packet records.
struct AVFrame;
struct AVPacket;

namespace tn::av {

class Frame {
public:
    Frame();
    ~Frame();
    Frame(Frame&& o) noexcept : f_(o.f_) { o.f_ = nullptr; }
    Frame& operator=(Frame&& o) noexcept;
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    AVFrame* get() const { return f_; }
    AVFrame* operator->() const { return f_; }
    void unref();

private:
    AVFrame* f_;
};

class Packet {
public:
    Packet();
    ~Packet();
    Packet(Packet&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Packet& operator=(Packet&& o) noexcept;
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;
    AVPacket* get() const { return p_; }
    AVPacket* operator->() const { return p_; }
    void unref();

private:
    AVPacket* p_;
};

} // namespace tn::av
