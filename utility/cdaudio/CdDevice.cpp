/*
 * Maps a 1-based drive number to its path in audioCdDrives(), empty outside the list.
 */
#include "utility/cdaudio/CdDevice.h"

#include "utility/cdaudio/DriveSource.h"

namespace tn::utility {

QString CdDevice::DrivePath(qint32 drive) const {
    return audioCdDrives().value(drive - 1);
}

} // namespace tn::utility
