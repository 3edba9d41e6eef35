#include "audio/wma/TagWriter.h"

#include "audio/outfile/TempOutput.h"

#include <QFile>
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

bool copyFile(const QString& from, const QString& to) {
    QFile in(from), out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray buf(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buf.data(), buf.size());
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (out.write(buf.constData(), n) != n)
            return false;
    }
    out.setPermissions(in.permissions());
    return out.flush();
}

} // namespace

bool writeTags(const QString& path, const TagValues& v) {
    TempOutput out(path);
    if (out.path().isEmpty() || !copyFile(path, out.path()))
        return false;
    {
        TagLib::ASF::File file(QFile::encodeName(out.path()).constData(), false);
        if (!file.isValid() || file.readOnly() || !file.tag())
            return false;
        TagLib::ASF::Tag* tag = file.tag();
        tag->setAlbum(str(v.album));
        if (v.album.isEmpty())
            tag->removeItem("WM/AlbumTitle");
        tag->setArtist(str(v.artist));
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
