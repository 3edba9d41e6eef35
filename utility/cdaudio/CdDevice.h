#pragma once
// The media path of a drive holding an audio CD, for playback.
#include <QString>

namespace tn::utility {

class CdDevice {
public:
    // The path of that drive (1-based in audioCdDrives()); "" outside the list.
    QString DrivePath(qint32 drive) const;
};

} // namespace tn::utility
