#pragma once
// The tags the rip wizard and the converter write into a file they have just encoded.
#include "platform/files/EditedFile.h"

#include <QString>

namespace tn::desktop {

struct TagValues {
    QString Title, Artist, Album, Year, Track;
    quint8 GenreID = 255; // none
    QString GenreText;
};

// Each writes the six fields into the file's own tag, in one edit of the file as every tag edit makes it (the
// tag read and written through the edit's own descriptor). Not written, with the reason, when the file cannot
// be read as its type or the write failed.
files::EditResult WriteMp3Tags(const QString& path, const TagValues& t);
// A WMA file keeps the genre text beside the genre number.
files::EditResult WriteWmaTags(const QString& path, const TagValues& t);

} // namespace tn::desktop
