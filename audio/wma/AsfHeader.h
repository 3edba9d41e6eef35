#pragma once
// Reads the tags and stream facts of a WMA file from the objects of its ASF header. Bounded on any bytes:
// every object must be at least 24 bytes long and lie inside the header object, and every count is checked
// against the bytes there are.
#include "audio/input/ByteSource.h"

#include <QString>

namespace tn::audio::asf {

struct Facts {
    QString album, artist, title, year, track, mood, genre;
    qint32 genreId = 255;
    double bitrate = 0; // bits per second
    QString bitrateText;
    double frequency = 0; // Hz
    QString frequencyText;
    QString channelMode;
    bool vbr = false;
    double duration = 0; // seconds
    // The header lies whole in the source, and its objects one after another up to its end.
    bool whole = false;
};

// Fills `facts` from the header at the start of the source; false when it does not start with an ASF header
// object (the facts are then unspecified).
bool readHeader(ByteSource& source, Facts& facts);

} // namespace tn::audio::asf
