#pragma once
// The tags the rip wizard and the converter write into a file they have just encoded.
#include <QString>

namespace tn::desktop {

struct TagValues {
    QString Title, Artist, Album, Year, Track;
    quint8 GenreID = 255; // none
    QString GenreText;
};

// Each writes the six fields into the file's own tag; a file its reader cannot load is left as it is.
void WriteMp3Tags(const QString& path, const TagValues& t);
void WriteWmaTags(const QString& path, const TagValues& t);

} // namespace tn::desktop
