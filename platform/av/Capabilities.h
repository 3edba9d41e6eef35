#pragma once
// What the linked FFmpeg can do, by FFmpeg's own component names.
namespace tn::av {

bool hasDecoder(const char* name);
bool hasEncoder(const char* name);
bool hasDemuxer(const char* name);
bool hasMuxer(const char* name);

} // namespace tn::av
