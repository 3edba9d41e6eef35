#pragma once
// File and folder names of a rip, built from the user's pattern and the disc's texts. Disc texts come from
// outside (the disc, the CD database), so before they become part of a name each loses its path separators
// and control characters, and a text that is only "." or ".." is replaced: a name can never leave the
// chosen folder.
#include <QString>

namespace tn::desktop {

// The disc text as a part of a name: "/" and "\" become "-", control characters go, "." and ".." become "_".
QString RipNamePart(const QString& discText);
// "%n", "%t", "%a", "%b", "%y" as their capital forms.
QString RipPattern(const QString& pattern);
// The file name of one track: "%N" (two digits), "%T", "%A", "%B", "%Y" replaced in one pass, so a disc text
// holding a placeholder stays as it is; the extension (".mp3" ...) appended unless the name ends in it (any
// case).
QString RipFileName(const QString& pattern, qint32 track, const QString& title, const QString& artist,
                    const QString& album, const QString& year, const QString& extension);
// "Artist - Album", "Artist", "Album" or "" by which of the two are given.
QString RipSubfolder(const QString& artist, const QString& album);
// Whether `name` is a single name that, put in `folder`, stays directly inside it.
bool StaysInside(const QString& folder, const QString& name);

} // namespace tn::desktop
