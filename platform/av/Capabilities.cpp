/*
 * Each query asks the linked FFmpeg whether a component of exactly that name is registered;
 * hasMuxer looks the name up as a short format name.
 */
#include "platform/av/Capabilities.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tn::av {

bool hasDecoder(const char* name) {
    return avcodec_find_decoder_by_name(name) != nullptr;
}
bool hasEncoder(const char* name) {
    return avcodec_find_encoder_by_name(name) != nullptr;
}
bool hasDemuxer(const char* name) {
    return av_find_input_format(name) != nullptr;
}
bool hasMuxer(const char* name) {
    return av_guess_format(name, nullptr, nullptr) != nullptr;
}

} // namespace tn::av
