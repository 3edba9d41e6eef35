// Tag writing: ID3v1 in place, and through TagLib the ID3v2 frames of files that carry an ID3v2 tag, so that
// an edit is what the next read shows.
#include "audio/id3/Id3Tags.h"

#include "platform/files/Files.h"

#include <QFile>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>

namespace tn::audio {
namespace {

TagLib::String toTagLib(const QString& text) {
    return TagLib::String(text.toUtf8().toStdString(), TagLib::String::UTF8);
}

void setTextFrame(TagLib::ID3v2::Tag& tag, const char* id, const QString& value) {
    tag.removeFrames(id);
    if (value.isEmpty())
        return;
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
    frame->setText(toTagLib(value));
    tag.addFrame(frame);
}

// Where the file's ID3v1 tag starts, or its size when it has none.
qint64 id3v1Offset(const QByteArray& data) {
    if (data.size() >= 128 && data.mid(data.size() - 128, 3) == "TAG")
        return data.size() - 128;
    return data.size();
}

} // namespace

bool WriteID3Tags(const QString& path, const ID3_TAG_INFO& tag, bool clearReadOnly) {
    return WriteID3Tags(path, tag, AllTagFields, clearReadOnly);
}

namespace {

bool writeTags(const QString& path, const ID3_TAG_INFO& tag, unsigned fields, bool clearReadOnly, bool addV2) {
    bool hasV2 = false;
    int major = 4;
    {
        FileSource file;
        if (!file.open(path))
            return false;
        hasV2 = HasID3v2Tag(file);
        char h[4];
        if (file.readExact(0, h, 4) && h[0] == 'I' && h[1] == 'D' && h[2] == '3')
            major = h[3];
    }
    // Nothing the ID3v2 tag holds was edited: the file is not rewritten.
    if ((!hasV2 && !addV2) || (fields & ~unsigned(TagComment)) == 0)
        return WriteID3v1Tag(path, tag, fields, clearReadOnly);
    // A new tag carries every field of the record, not only the edited one.
    const unsigned v2Fields = hasV2 ? fields : unsigned(AllTagFields);

    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray original = in.readAll();
    if (in.error() != QFileDevice::NoError)
        return false;
    in.close();

    TagLib::ByteVectorStream stream(TagLib::ByteVector(original.constData(), uint(original.size())));
    TagLib::MPEG::File mpeg(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    if (!mpeg.isValid())
        return false;
    TagLib::ID3v2::Tag* v2 = mpeg.ID3v2Tag(true);
    // Frames of fields that were not edited are left alone: a full date, a genre outside the table.
    const struct {
        unsigned field;
        const char* id;
        const QString& value;
    } edits[] = {
        {TagTitle, "TIT2", tag.title}, {TagArtist, "TPE1", tag.artist}, {TagAlbum, "TALB", tag.album},
        {TagTrack, "TRCK", tag.track}, {TagYear, "TDRC", tag.year},     {TagGenre, "TCON", tag.genre},
    };
    for (const auto& e : edits)
        if (v2Fields & e.field)
            setTextFrame(*v2, e.id, e.value);
    if (!mpeg.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone,
                   major == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate))
        return false;

    const TagLib::ByteVector* saved = stream.data();
    QByteArray data(saved->data(), qsizetype(saved->size()));
    const qint64 v1 = id3v1Offset(data);
    const QByteArray oldV1 = data.mid(v1);
    data.truncate(v1);
    data.append(UpdateID3v1Tag(oldV1, tag, fields));

    if (clearReadOnly)
        ClearReadOnlyAttribute(path);
    return files::replaceFile(path, data);
}

} // namespace

bool WriteID3Tags(const QString& path, const ID3_TAG_INFO& tag, unsigned fields, bool clearReadOnly) {
    return writeTags(path, tag, fields, clearReadOnly, false);
}

bool WriteID3TagsAddingV2(const QString& path, const ID3_TAG_INFO& tag, unsigned fields, bool clearReadOnly) {
    return writeTags(path, tag, fields, clearReadOnly, true);
}

} // namespace tn::audio
