#pragma once
// File names made from tag values: the rename by pattern and the subfolder named after a tree node.
#include <QString>

namespace tn::medialib {
struct NF_AUDIOITEM;
}

namespace tn::desktop {

// A tag value made fit to stand in a file name: folder separators ("/" and "\") and control characters
// become "_", so a value can neither lead the file into another folder nor hide characters in its name.
QString SafeNamePart(const QString& value);

// Whether a name can be given to a file beside its old one: not empty or blank, not "." or "..", and
// without "/" or NUL.
bool AcceptableFileName(const QString& name);

// The track as the pattern shows it: its number with at least two digits ("7" gives "07", "3/12" gives
// "03"); a text without a whole number unchanged.
QString PatternTrack(const QString& track);

// The new file name of an item: the pattern with "%N" (track), "%T" (title), "%A" (artist), "%B" (album)
// and "%Y" (year), in either letter case, replaced in one pass by the item's values (so a title holding
// "%A" stays as it is), each made safe; then the old file's extension, unless the name ends with it
// already (any letter case). "" when the result is no acceptable name.
QString PatternFileName(const QString& pattern, const medialib::NF_AUDIOITEM& item);

} // namespace tn::desktop
