#pragma once
// One LAME encoding stream: interleaved 16-bit PCM in, MPEG audio frames out.
#include "platform/lame/Error.h"

#include <cstdint>
#include <span>

struct lame_global_struct;

namespace tn::lame {

enum class Mode { Stereo = 0, JointStereo = 1, DualChannel = 2, Mono = 3 };
enum class RateControl { Cbr, Abr, Vbr };

struct Settings {
    int inputRate = 44100;
    int inputChannels = 2;
    int outputRate = 0; // 0: the encoder decides
    Mode mode = Mode::JointStereo;
    RateControl rateControl = RateControl::Cbr;
    int bitrateKbps = 128;     // CBR rate, ABR mean, VBR minimum (0: none)
    int maxBitrateKbps = 0;    // VBR/ABR maximum (0: none)
    float vbrQuality = 4;      // 0 best .. 9
    int algorithmQuality = -1; // 0 best .. 9; -1 keeps LAME's default
    bool original = true;
    bool copyright = false;
    bool crc = false;
    bool privateBit = false;
    bool strictIso = false;
    bool disableReservoir = false;
    bool writeVbrTag = true;
};

class Encoder {
public:
    Encoder() = default;
    ~Encoder();
    Encoder(Encoder&& other) noexcept : gf_(other.gf_), header_(other.header_) { other.gf_ = nullptr; }
    Encoder& operator=(Encoder&& other) noexcept;
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // Opens a stream with the settings; any earlier one is closed.
    Error open(const Settings& settings);
    void close();
    bool isOpen() const { return gf_ != nullptr; }

    // Samples per channel that make one MPEG frame.
    int frameSize() const;
    int outputRate() const;
    // The output buffer size LAME needs for `samples` input samples per channel, worst case, with room for
    // the header frame put before the first output (below).
    static int outputBufferSize(int samples) { return samples + samples / 4 + 7200 + kMaxHeaderFrame; }
    static constexpr int kMaxHeaderFrame = 2048;

    // Encodes `frames` interleaved frames (one sample per input channel each); returns the bytes written to
    // `out`, or an error.
    Error encode(const int16_t* interleaved, int frames, std::span<uint8_t> out, int* written);
    // Flushes what the stream still holds.
    Error flush(std::span<uint8_t> out, int* written);
    // The VBR/Info header frame to put back over the stream's first frame; empty when there is none.
    int headerFrame(std::span<uint8_t> out) const;

private:
    // LAME leaves out its Info frame where the stream's own frames are too small to hold it (CBR at 48 kbit/s
    // and less at 44.1 kHz): without it players know neither the encoder delay nor the padding, and read the
    // stream 1,512 samples too long. Such a stream gets an Info frame of ours, of the smallest bit rate that
    // holds it, as other encoders make: it is reserved before the first frame and filled in at the end.
    struct Header {
        bool wanted = false;   // the settings ask for a header frame and LAME makes none
        bool started = false;  // LAME has written its first bytes
        int own = 0;           // the size of our reserved frame; 0 when LAME writes its own
        uint8_t first[4]{};    // the first audio frame's header
        uint64_t audioBytes = 0;
        uint16_t audioCrc = 0;
    };
    Error passOutput(std::span<uint8_t> out, int produced, int* written);
    int ownHeaderFrame(std::span<uint8_t> out) const;

    lame_global_struct* gf_ = nullptr;
    Header header_;
};

} // namespace tn::lame
