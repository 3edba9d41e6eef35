/*
 * Wraps one LAME encoding stream, and supplies a VBR/Info header frame when LAME would leave it
 * out. open() configures and checks the stream, and uses lameWritesHeader to decide whether a
 * frame of our own is wanted. encode() and flush() send all their output through passOutput. On
 * the first output, passOutput moves the audio forward to reserve an empty frame sized by
 * infoFrameShape, then keeps a running byte count and CRC of the audio. After the flush,
 * headerFrame() returns LAME's tag frame or one built by ownHeaderFrame, which the caller writes
 * over the start of the stream.
 */
#include "platform/lame/Encoder.h"

#include <lame/lame.h>

#include <array>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tn::lame {

namespace {

// LAME prints warnings to stderr by default; the encoder reports through its results instead.
void quiet(const char*, va_list) {}

// LAME takes buffer sizes as int, so a larger span is capped at INT_MAX instead of wrapping to a
// negative size.
int clampInt(size_t n) {
    return n > size_t(INT_MAX) ? INT_MAX : int(n);
}

// The CRC-16 of the LAME tag (polynomial 0x8005, bits reflected, as LAME computes it).
uint16_t crc16(uint16_t crc, const uint8_t* data, size_t size) {
    // Built once on first use; entry i is byte i run through eight reflected shift steps, so each
    // input byte then costs one lookup.
    static const auto table = [] {
        std::array<uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            unsigned c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
            t[i] = uint16_t(c);
        }
        return t;
    }();
    for (size_t i = 0; i < size; ++i)
        crc = uint16_t((crc >> 8) ^ table[(crc ^ data[i]) & 0xFF]);
    return crc;
}

// Bytes of the Xing/Info header with the LAME extension, after the frame header and side information.
constexpr int kInfoBytes = 120 + 36;

// A bitrateIndex and size of 0 mean no usable shape; sideInfo excludes the 4-byte frame header.
struct FrameShape {
    int bitrateIndex = 0;
    int size = 0;
    int sideInfo = 0;
};

// The smallest frame of the stream's MPEG version, rate and channel mode that holds the Info header.
FrameShape infoFrameShape(const uint8_t* header) {
    // Indexed by the header's 4-bit bitrate index; index 0 (free format) is never tried.
    static const int mpeg1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int mpeg2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const int rates[] = {44100, 48000, 32000};
    const int version = (header[1] >> 3) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int rateIndex = (header[2] >> 2) & 3;
    // Reserved version or rate codes, or a layer other than III, give an empty shape, and the
    // caller then reserves nothing.
    if (version == 1 || rateIndex == 3 || ((header[1] >> 1) & 3) != 1)
        return {};
    const bool v1 = version == 3;
    // MPEG-2 halves the table rate and MPEG-2.5 quarters it, so rateIndex 0 under MPEG-2 gives
    // 22050.
    const int rate = rates[rateIndex] >> (v1 ? 0 : version == 2 ? 1 : 2);
    const bool mono = ((header[3] >> 6) & 3) == 3;
    FrameShape f;
    f.sideInfo = v1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    for (int i = 1; i < 15; ++i) {
        // Layer III frame length in bytes without padding. For MPEG-1 stereo at 44100 it needs 4 +
        // 32 + 156 = 192: indexes 1 to 4 give 104, 130, 156 and 182 bytes, and index 5 (64 kbps)
        // gives 208, which is chosen.
        const int size = (v1 ? 144000 : 72000) * (v1 ? mpeg1[i] : mpeg2[i]) / rate;
        if (size >= 4 + f.sideInfo + kInfoBytes) {
            f.bitrateIndex = i;
            f.size = size;
            return f;
        }
    }
    return {};
}

// Whether LAME makes its own header frame for the stream: it does unless the frame it would use, of the
// stream's constant rate or of its fixed rate for a variable one, is too small to hold it (LAME's own rule).
bool lameWritesHeader(lame_global_flags* gf) {
    // Uses LAME's own numbering (1 for MPEG-1), not the header bit values that infoFrameShape
    // reads.
    const int version = lame_get_version(gf); // 1 MPEG-1, 0 MPEG-2, 2 MPEG-2.5
    const int rate = lame_get_out_samplerate(gf);
    if (rate <= 0)
        return true;
    const bool v1 = version == 1, mono = lame_get_mode(gf) == MONO;
    // The fixed rate assumed for VBR and ABR streams; CBR replaces it with the configured bitrate.
    int kbps = v1 ? 128 : rate < 16000 ? 32 : 64;
    if (lame_get_VBR(gf) == vbr_off)
        kbps = lame_get_brate(gf);
    const int sideInfo = 4 + (v1 ? (mono ? 17 : 32) : (mono ? 9 : 17)) + (lame_get_error_protection(gf) ? 2 : 0);
    // For example, CBR at 48 kbps, 44100 Hz stereo gives 144000 * 48 / 44100 = 156 bytes, below 36
    // + 156 = 192, so LAME writes no header; at 128 kbps the frame is 417 bytes and it does.
    return (v1 ? 144000 : 72000) * kbps / rate >= sideInfo + kInfoBytes;
}

void putBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

} // namespace

Encoder::~Encoder() {
    close();
}

// Takes the header state along with the handle, so a stream moved mid-encode keeps its
// reservation, byte count and CRC.
Encoder& Encoder::operator=(Encoder&& other) noexcept {
    if (this != &other) {
        close();
        gf_ = other.gf_;
        header_ = other.header_;
        other.gf_ = nullptr;
    }
    return *this;
}

void Encoder::close() {
    if (gf_) {
        lame_close(gf_);
        gf_ = nullptr;
    }
}

Error Encoder::open(const Settings& s) {
    // Releases any earlier stream first, so a failed open leaves the encoder closed.
    close();
    lame_global_flags* gf = lame_init();
    if (!gf)
        return Error(-2, QStringLiteral("lame_init: out of memory"));
    lame_set_errorf(gf, quiet);
    lame_set_debugf(gf, quiet);
    lame_set_msgf(gf, quiet);
    // Keeps LAME from adding ID3 tags to the output on its own.
    lame_set_write_id3tag_automatic(gf, 0);
    // Channel count and rate are range-checked here before LAME sees them; a setter that reports
    // failure is refused the same way.
    if (s.inputChannels < 1 || s.inputChannels > 2 || s.inputRate <= 0 ||
        lame_set_in_samplerate(gf, s.inputRate) < 0 || lame_set_num_channels(gf, s.inputChannels) < 0) {
        lame_close(gf);
        return Error(-3, QStringLiteral("lame: the input must be 1 or 2 channels at a positive rate"));
    }
    if (s.outputRate > 0)
        lame_set_out_samplerate(gf, s.outputRate);
    // The Mode values 0 to 3 are passed straight through as LAME's MPEG_mode values.
    lame_set_mode(gf, MPEG_mode(int(s.mode)));
    switch (s.rateControl) {
    case RateControl::Cbr:
        lame_set_VBR(gf, vbr_off);
        if (s.bitrateKbps > 0)
            lame_set_brate(gf, s.bitrateKbps);
        break;
    case RateControl::Abr:
        lame_set_VBR(gf, vbr_abr);
        if (s.bitrateKbps > 0)
            lame_set_VBR_mean_bitrate_kbps(gf, s.bitrateKbps);
        break;
    case RateControl::Vbr:
        lame_set_VBR(gf, vbr_default);
        lame_set_VBR_quality(gf, s.vbrQuality);
        if (s.bitrateKbps > 0)
            lame_set_VBR_min_bitrate_kbps(gf, s.bitrateKbps);
        break;
    }
    // A maximum bitrate applies only to ABR and VBR.
    if (s.rateControl != RateControl::Cbr && s.maxBitrateKbps > 0)
        lame_set_VBR_max_bitrate_kbps(gf, s.maxBitrateKbps);
    if (s.algorithmQuality >= 0)
        lame_set_quality(gf, s.algorithmQuality);
    lame_set_original(gf, s.original ? 1 : 0);
    lame_set_copyright(gf, s.copyright ? 1 : 0);
    lame_set_error_protection(gf, s.crc ? 1 : 0);
    lame_set_extension(gf, s.privateBit ? 1 : 0);
    lame_set_strict_ISO(gf, s.strictIso ? 1 : 0);
    lame_set_disable_reservoir(gf, s.disableReservoir ? 1 : 0);
    lame_set_bWriteVbrTag(gf, s.writeVbrTag ? 1 : 0);
    // LAME checks and finalises all the settings here; on failure its negative code is returned
    // and the handle is freed.
    const int rc = lame_init_params(gf);
    if (rc < 0) {
        lame_close(gf);
        return Error(rc, QStringLiteral("lame_init_params: the settings were refused"));
    }
    // The handle is kept only after every check has passed, and the header state is reset so
    // nothing carries over from a previous stream.
    gf_ = gf;
    header_ = Header();
    header_.wanted = s.writeVbrTag && !lameWritesHeader(gf);
    return {};
}

int Encoder::frameSize() const {
    return gf_ ? lame_get_framesize(gf_) : 0;
}
int Encoder::outputRate() const {
    return gf_ ? lame_get_out_samplerate(gf_) : 0;
}

// Sets *written to 0 before any check, so a caller sees no bytes on every error path; a frame
// count of 0 or less is a successful no-op.
Error Encoder::encode(const int16_t* interleaved, int frames, std::span<uint8_t> out, int* written) {
    *written = 0;
    if (!gf_)
        return Error(-3, QStringLiteral("lame_encode: no stream"));
    if (frames <= 0)
        return {};
    int rc;
    // LAME's interleaved call takes a non-const pointer; a mono stream passes the same buffer as
    // both channel pointers.
    if (lame_get_num_channels(gf_) == 2)
        rc = lame_encode_buffer_interleaved(gf_, const_cast<short*>(interleaved), frames, out.data(),
                                            clampInt(out.size()));
    else
        rc = lame_encode_buffer(gf_, interleaved, interleaved, frames, out.data(), clampInt(out.size()));
    if (rc < 0)
        return Error::fromResult(rc, "lame_encode");
    return passOutput(out, rc, written);
}

Error Encoder::passOutput(std::span<uint8_t> out, int produced, int* written) {
    // Stays 0 except on the call that reserves the header frame, when it equals the frame size.
    int reserved = 0;
    // The decision is made once, on the first call that produces bytes, even when no frame gets
    // reserved.
    if (produced > 0 && !header_.started) {
        header_.started = true;
        // Reserves only when the output starts with a frame sync, so out[0..3] is a real frame
        // header.
        if (header_.wanted && produced >= 4 && out[0] == 0xFF && (out[1] & 0xE0) == 0xE0) {
            const FrameShape shape = infoFrameShape(out.data());
            if (shape.size > 0) {
                // Fails with -1, LAME's code for a buffer that is too small; outputBufferSize adds
                // kMaxHeaderFrame for this room.
                if (size_t(produced) + size_t(shape.size) > out.size())
                    return Error(-1, QStringLiteral("lame_encode: no room for the header frame"));
                std::memcpy(header_.first, out.data(), 4);
                // The ranges overlap, hence memmove; the audio now starts at shape.size and the
                // zeroed bytes before it await headerFrame().
                std::memmove(out.data() + shape.size, out.data(), size_t(produced));
                std::memset(out.data(), 0, size_t(shape.size));
                header_.own = reserved = shape.size;
            }
        }
    }
    // Counts only audio: on the reserving call the CRC skips the reserved bytes, and later calls
    // start at 0.
    if (header_.own > 0) {
        header_.audioBytes += uint64_t(produced);
        header_.audioCrc = crc16(header_.audioCrc, out.data() + reserved, size_t(produced));
    }
    *written = produced + reserved;
    return {};
}

Error Encoder::flush(std::span<uint8_t> out, int* written) {
    *written = 0;
    if (!gf_)
        return Error(-3, QStringLiteral("lame_encode_flush: no stream"));
    // Flushed bytes also pass through passOutput, so they count toward the length and CRC, and a
    // stream whose first bytes come only from the flush still gets its reservation.
    const int rc = lame_encode_flush(gf_, out.data(), clampInt(out.size()));
    if (rc < 0)
        return Error::fromResult(rc, "lame_encode_flush");
    return passOutput(out, rc, written);
}

int Encoder::headerFrame(std::span<uint8_t> out) const {
    if (!gf_)
        return 0;
    if (header_.own > 0)
        return ownHeaderFrame(out);
    // LAME reports the size its tag frame needs; a result larger than the buffer is treated as no
    // frame and gives 0.
    const size_t n = lame_get_lametag_frame(gf_, out.data(), out.size());
    return n > out.size() ? 0 : int(n);
}

// An Info header with the LAME extension, laid out as LAME lays out its own, in a frame of the stream's shape.
int Encoder::ownHeaderFrame(std::span<uint8_t> out) const {
    // Recomputed from the saved first header; it must match the reserved size, or the frame would
    // not fit the space kept at the start.
    const FrameShape shape = infoFrameShape(header_.first);
    if (shape.size != header_.own || out.size() < size_t(shape.size))
        return 0;
    uint8_t* f = out.data();
    // The fields this function does not set stay zero.
    std::memset(f, 0, size_t(shape.size));
    f[0] = 0xFF;
    // Setting the protection bit marks the frame as having no CRC, so the side info starts
    // straight after the 4 header bytes.
    f[1] = uint8_t(header_.first[1] | 0x01); // no CRC
    // The mask keeps the sample-rate bits and the private bit and clears padding; the new bitrate
    // index fills the top four bits.
    f[2] = uint8_t((shape.bitrateIndex << 4) | (header_.first[2] & 0x0D)); // rate and private bit, no padding
    f[3] = uint8_t(header_.first[3] & 0xCF); // channel mode, no mode extension
    uint8_t* p = f + 4 + shape.sideInfo;
    // The stream length counts this header frame as well as the audio.
    const uint64_t streamBytes = header_.audioBytes + uint64_t(shape.size);
    std::memcpy(p, "Info", 4);
    putBe32(p + 4, 0x0F); // frames, bytes, seek table and quality follow
    // A negative frame count is written as 0.
    putBe32(p + 8, uint32_t(qMax(0, lame_get_frameNum(gf_))));
    putBe32(p + 12, uint32_t(qMin<uint64_t>(streamBytes, UINT32_MAX)));
    for (int i = 0; i < 100; ++i) // a constant rate: the seek table is a straight line
        p[16 + i] = uint8_t(qMin(255, i * 256 / 100));
    // For example, VBR quality 4 and algorithm quality 3 give 100 - 40 - 3 = 57; the result is
    // kept within 0 to 100.
    putBe32(p + 116, uint32_t(qBound(0, 100 - 10 * lame_get_VBR_q(gf_) - lame_get_quality(gf_), 100)));
    uint8_t* x = p + 120;
    char version[16];
    // "LAME" plus the short version, left-aligned and space-padded to five characters; only the
    // first 9 bytes are copied.
    std::snprintf(version, sizeof version, "LAME%-5.5s", get_lame_short_version());
    std::memcpy(x, version, 9);
    const vbr_mode rc = lame_get_VBR(gf_);
    x[9] = uint8_t(rc == vbr_off ? 1 : rc == vbr_abr ? 3 : 4);
    // The lowpass frequency in units of 100 Hz, rounded, so 16500 Hz gives 165.
    x[10] = uint8_t(qBound(0, (lame_get_lowpassfreq(gf_) + 50) / 100, 255));
    x[19] = uint8_t(lame_get_ATHtype(gf_) & 0x0F);
    x[20] = uint8_t(qBound(0, lame_get_brate(gf_), 255));
    // Delay and padding are 12 bits each, packed into three bytes: delay 576 (0x240) and padding
    // 1000 (0x3E8) give 0x24, 0x03 and 0xE8.
    const int delay = qBound(0, lame_get_encoder_delay(gf_), 4095);
    const int padding = qBound(0, lame_get_encoder_padding(gf_), 4095);
    x[21] = uint8_t(delay >> 4);
    x[22] = uint8_t(((delay & 0x0F) << 4) | (padding >> 8));
    x[23] = uint8_t(padding & 0xFF);
    static const int stereoModes[] = {1, 3, 2, 0}; // LAME's codes for stereo, joint, dual, mono
    const int mode = lame_get_mode(gf_);
    const int in = lame_get_in_samplerate(gf_);
    // A 44100 input gives 1, 48000 gives 2, above 48000 gives 3, and 32000 or less gives 0; the
    // code goes in the top two bits.
    const int sourceRate = in <= 32000 ? 0 : in == 48000 ? 2 : in > 48000 ? 3 : 1;
    x[24] = uint8_t(((mode >= 0 && mode < 4 ? stereoModes[mode] : 1) << 2) | (sourceRate << 6));
    putBe32(x + 28, uint32_t(qMin<uint64_t>(streamBytes, UINT32_MAX)));
    x[32] = uint8_t(header_.audioCrc >> 8);
    x[33] = uint8_t(header_.audioCrc);
    // Covers every byte from the frame header up to the tag CRC itself, which is 190 bytes for
    // MPEG-1 stereo.
    const uint16_t tagCrc = crc16(0, f, size_t(x + 34 - f));
    x[34] = uint8_t(tagCrc >> 8);
    x[35] = uint8_t(tagCrc);
    return shape.size;
}

} // namespace tn::lame
