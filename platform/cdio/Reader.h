#pragma once
// Error-corrected reading of audio sectors through libcdio-paranoia, on an open Device.
#include "platform/cdio/Device.h"

#include <cstdint>
#include <utility>

typedef struct cdrom_drive_s cdrom_drive_t;
typedef struct cdrom_paranoia_s cdrom_paranoia_t;

namespace tn::cdio {

class Reader {
public:
    // The device must outlive the reader. Throws Error when the disc cannot be read as audio.
    explicit Reader(Device& device);
    Reader(Reader&& other) noexcept;
    Reader& operator=(Reader&&) = delete;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader();

    // The sectors of an audio track (by the disc's number) as they are read, last included. Where an audio
    // session is followed by a data session, the last audio track ends before the gap between them, unlike
    // the table of contents suggests. Throws Error for a track that is not audio.
    std::pair<int32_t, int32_t> trackSectors(int trackNumber) const;

    // Positions the reader at a sector.
    void seek(int32_t lsn);
    // The next sector: 1176 16-bit samples (stereo, interleaved) in host byte order, valid until the next
    // call. Throws Error when the sector cannot be read.
    const int16_t* read();

private:
    cdrom_drive_t* drive_ = nullptr;
    cdrom_paranoia_t* paranoia_ = nullptr;
};

} // namespace tn::cdio
