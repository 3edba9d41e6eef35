/*
 * Wraps libcdio-paranoia around an open Device's handle. The constructor identifies the drive,
 * opens it for audio and starts paranoia, undoing the drive on each failure. Callers then take a
 * track's sector range, seek to its first sector and call read once per sector.
 */
#include "platform/cdio/Reader.h"

#include "platform/cdio/Error.h"

#include <cdio/cdio.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

#include <utility>

namespace tn::cdio {

namespace {

// Progress callback for paranoia reads: correction progress is not reported.
void ignoreProgress(long, paranoia_cb_mode_t) {}

// Retries of one sector before the read counts as failed.
constexpr int kRetries = 20;

} // namespace

Reader::Reader(Device& device) {
    char* message = nullptr;
    // Messages are neither printed nor kept; whatever buffer the call leaves is released next.
    drive_ = cdio_cddap_identify_cdio(device.handle_, CDDA_MESSAGE_FORGETIT, &message);
    cdio_cddap_free_messages(message);
    if (!drive_)
        throw Error("not an audio CD source: " + device.source().toStdString());
    cdio_cddap_verbose_set(drive_, CDDA_MESSAGE_FORGETIT, CDDA_MESSAGE_FORGETIT);
    if (cdio_cddap_open(drive_) != 0) {
        // This close leaves the CdIo handle to the Device, which still owns it.
        cdio_cddap_close_no_free_cdio(drive_);
        throw Error("cannot read audio from " + device.source().toStdString());
    }
    paranoia_ = cdio_paranoia_init(drive_);
    if (!paranoia_) {
        cdio_cddap_close_no_free_cdio(drive_);
        throw Error("cannot start error-corrected reading");
    }
    // Full verification, but a sector that stays unreadable is skipped rather than retried forever.
    cdio_paranoia_modeset(paranoia_, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
}

// The moved-from reader keeps null pointers, so its destructor frees nothing.
Reader::Reader(Reader&& other) noexcept
    : drive_(std::exchange(other.drive_, nullptr)), paranoia_(std::exchange(other.paranoia_, nullptr)) {}

Reader::~Reader() {
    if (paranoia_)
        cdio_paranoia_free(paranoia_);
    if (drive_)
        cdio_cddap_close_no_free_cdio(drive_);
}

std::pair<int32_t, int32_t> Reader::trackSectors(int trackNumber) const {
    const auto t = static_cast<track_t>(trackNumber);
    // Numbers outside 1 to CDIO_CD_MAX_TRACKS are refused before t, the narrowed copy, is used.
    if (trackNumber < 1 || trackNumber > CDIO_CD_MAX_TRACKS || cdio_cddap_track_audiop(drive_, t) != 1)
        throw Error("not an audio track");
    const lsn_t first = cdio_cddap_track_firstsector(drive_, t);
    const lsn_t last = cdio_cddap_track_lastsector(drive_, t);
    if (first < 0 || last < first)
        throw Error("unreadable track bounds");
    return {first, last};
}

void Reader::seek(int32_t lsn) {
    cdio_paranoia_seek(paranoia_, lsn, SEEK_SET);
}

const int16_t* Reader::read() {
    // kRetries bounds the retries of one sector; a null result means paranoia gave up on it.
    const int16_t* samples = cdio_paranoia_read_limited(paranoia_, ignoreProgress, kRetries);
    if (!samples)
        throw Error("unreadable audio sector");
    return samples;
}

} // namespace tn::cdio
