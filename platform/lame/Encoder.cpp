#include "platform/lame/Encoder.h"

#include <lame/lame.h>

#include <climits>
#include <cstdarg>

namespace tn::lame {

namespace {

// LAME prints warnings to stderr by default; the encoder reports through its results instead.
void quiet(const char*, va_list) {}

int clampInt(size_t n) {
    return n > size_t(INT_MAX) ? INT_MAX : int(n);
}

} // namespace

Encoder::~Encoder() {
    close();
}

Encoder& Encoder::operator=(Encoder&& other) noexcept {
    if (this != &other) {
        close();
        gf_ = other.gf_;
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
    close();
    lame_global_flags* gf = lame_init();
    if (!gf)
        return Error(-2, QStringLiteral("lame_init: out of memory"));
    lame_set_errorf(gf, quiet);
    lame_set_debugf(gf, quiet);
    lame_set_msgf(gf, quiet);
    lame_set_write_id3tag_automatic(gf, 0);
    if (s.inputChannels < 1 || s.inputChannels > 2 || s.inputRate <= 0 ||
        lame_set_in_samplerate(gf, s.inputRate) < 0 || lame_set_num_channels(gf, s.inputChannels) < 0) {
        lame_close(gf);
        return Error(-3, QStringLiteral("lame: the input must be 1 or 2 channels at a positive rate"));
    }
    if (s.outputRate > 0)
        lame_set_out_samplerate(gf, s.outputRate);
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
    const int rc = lame_init_params(gf);
    if (rc < 0) {
        lame_close(gf);
        return Error(rc, QStringLiteral("lame_init_params: the settings were refused"));
    }
    gf_ = gf;
    return {};
}

int Encoder::frameSize() const {
    return gf_ ? lame_get_framesize(gf_) : 0;
}
int Encoder::outputRate() const {
    return gf_ ? lame_get_out_samplerate(gf_) : 0;
}

Error Encoder::encode(const int16_t* interleaved, int frames, std::span<uint8_t> out, int* written) {
    *written = 0;
    if (!gf_)
        return Error(-3, QStringLiteral("lame_encode: no stream"));
    if (frames <= 0)
        return {};
    int rc;
    if (lame_get_num_channels(gf_) == 2)
        rc = lame_encode_buffer_interleaved(gf_, const_cast<short*>(interleaved), frames, out.data(),
                                            clampInt(out.size()));
    else
        rc = lame_encode_buffer(gf_, interleaved, interleaved, frames, out.data(), clampInt(out.size()));
    if (rc < 0)
        return Error::fromResult(rc, "lame_encode");
    *written = rc;
    return {};
}

Error Encoder::flush(std::span<uint8_t> out, int* written) {
    *written = 0;
    if (!gf_)
        return Error(-3, QStringLiteral("lame_encode_flush: no stream"));
    const int rc = lame_encode_flush(gf_, out.data(), clampInt(out.size()));
    if (rc < 0)
        return Error::fromResult(rc, "lame_encode_flush");
    *written = rc;
    return {};
}

int Encoder::headerFrame(std::span<uint8_t> out) const {
    if (!gf_)
        return 0;
    const size_t n = lame_get_lametag_frame(gf_, out.data(), out.size());
    return n > out.size() ? 0 : int(n);
}

} // namespace tn::lame
