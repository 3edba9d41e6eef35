#pragma once
// Path and time helpers of the player engine.
#include <QString>

namespace tn::microplayer {

// Whether the path names an existing file or folder.
bool PathExists(const QString& path);
// The canonical form of an existing path (what stands in for a short path here); "" when it does not exist.
QString ShortPathOf(const QString& path);
// The text after the last "/" or "\", or the whole text.
QString FileNameOf(const QString& path);
// The text before the first NUL character.
QString TrimAtNull(const QString& text);
// The time of day that many seconds after midnight, "hh:mm:ss" (24-hour; whole seconds, halves to even).
QString SecondsToClock(double seconds);

} // namespace tn::microplayer
