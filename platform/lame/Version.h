#pragma once
// The linked LAME library's version.
#include <QString>

namespace tn::lame {

struct Version {
    int major = 0;
    int minor = 0;
    int alpha = 0;
    int beta = 0;
    QString url;
};

Version libraryVersion();

} // namespace tn::lame
