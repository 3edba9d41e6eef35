#include "audio/wma/TagWriter.h"

#include "platform/filenames/FileNames.h"
#include "platform/files/ReplacementFile.h"

#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/taglib.h>

namespace tn::audio::wma {

namespace {

TagLib::String str(const QString& s) {
    return TagLib::String(s.toStdString(), TagLib::String::UTF8);
}

void setText(TagLib::ASF::Tag* tag, const char* name, const QString& value) {
    if (value.isEmpty())
        tag->removeItem(name);
    else
        tag->setAttribute(name, TagLib::ASF::Attribute(str(value)));
}

} // namespace

bool writeTags(const QString& path, const TagValues& v) {
    // The new version is a copy of the file with its header rewritten, put in the file's place as one step.
    files::ReplacementFile out(path);
    const files::FileDescriptor in = files::openFile(path, O_RDONLY);
    struct stat st {};
    if (!out.isOpen() || !in.valid() || ::fstat(in.get(), &st) != 0 || !out.append(in.get(), 0, st.st_size))
        return false;
    {
        TagLib::ASF::File file(filenames::encodeName(out.path()).constData(), false);
        if (!file.isValid() || file.readOnly() || !file.tag())
            return false;
        TagLib::ASF::Tag* tag = file.tag();
        tag->setAlbum(str(v.album));
        if (v.album.isEmpty())
            tag->removeItem("WM/AlbumTitle");
        tag->setArtist(str(v.artist));
        // The reader takes the album artist for the artist when it comes first: both say the edited artist.
        if (tag->contains("WM/AlbumArtist"))
            setText(tag, "WM/AlbumArtist", v.artist);
        tag->setTitle(str(v.title));
        setText(tag, "WM/GenreID", QString::number(v.genreId));
        setText(tag, "WM/Genre", v.genre);
        setText(tag, "WM/Year", v.year);
        setText(tag, "WM/Mood", v.mood);
        bool isNumber = false;
        const qint64 track = v.track.trimmed().toLongLong(&isNumber);
        if (isNumber)
            setText(tag, "WM/TrackNumber", QString::number(track));
        if (!file.save())
            return false;
    }
    return out.commit();
}

QString writerVersion() {
    return QStringLiteral("%1.%2.%3")
        .arg(TAGLIB_MAJOR_VERSION)
        .arg(TAGLIB_MINOR_VERSION)
        .arg(TAGLIB_PATCH_VERSION);
}

} // namespace tn::audio::wma
