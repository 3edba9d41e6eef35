/*
 * Turns a TagValues record into the media library's list of tag values and hands it to the
 * library's file tag writer in one call. The MP3 and WMA writers share that list; the WMA one adds
 * the genre text as a seventh value.
 */
#include "desktop/encset/EncodedTags.h"

#include "medialib/metaedit/MetaEdit.h"

namespace tn::desktop {

namespace {

// The genre goes in as its number in decimal text, so the default GenreID of 255 is written as
// "255".
QList<medialib::TagValue> fieldsOf(const TagValues& t) {
    return {{medialib::TAG_ALBUM, t.Album}, {medialib::TAG_ARTIST, t.Artist},
            {medialib::TAG_GENRE, QString::number(t.GenreID)}, {medialib::TAG_TITLE, t.Title},
            {medialib::TAG_TRACK, t.Track}, {medialib::TAG_YEAR, t.Year}};
}

} // namespace

files::EditResult WriteMp3Tags(const QString& path, const TagValues& t) {
    return medialib::WriteFileTags(path, fieldsOf(t));
}

files::EditResult WriteWmaTags(const QString& path, const TagValues& t) {
    return medialib::WriteFileTags(path, fieldsOf(t) << medialib::TagValue{medialib::TAG_GENRESTRING, t.GenreText});
}

} // namespace tn::desktop
