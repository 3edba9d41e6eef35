// Tag writing: ID3v1, and through TagLib the ID3v2 frames of files that carry an ID3v2 tag, so that
// an edit is what the next read shows.
#include "audio/id3/Id3Tags.h"

#include "platform/files/FileDescriptor.h"
#include "platform/files/ReplacementFile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>

namespace tn::audio {
namespace {

constexpr qint64 kV1Size = 128;
constexpr qint64 kAudioLookahead = 64 * 1024;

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

    // Only the tag at the front is read into memory; the audio behind it is streamed into the new version.
    const files::FileDescriptor in = files::openFile(path, O_RDONLY);
    struct stat st {};
    if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const qint64 size = st.st_size;
    qint64 audioStart = 0;
    char header[10];
    if (files::readFullAt(in.get(), header, sizeof header, 0) == sizeof header && std::memcmp(header, "ID3", 3) == 0)
        audioStart = std::min<qint64>(size, 10 + qint64(ReadTagNumber(header + 6, true)) +
                                                 ((header[3] == 4 && (header[5] & 0x10)) ? 10 : 0));
    // The tag and a little of the audio, so the tag reader sees a file that goes on after it.
    QByteArray head(std::min<qint64>(size, audioStart + kAudioLookahead), Qt::Uninitialized);
    if (files::readFullAt(in.get(), head.data(), size_t(head.size()), 0) != head.size())
        return false;
    qint64 audioEnd = size;
    QByteArray oldV1;
    if (size - kV1Size >= audioStart) {
        oldV1.resize(kV1Size);
        if (files::readFullAt(in.get(), oldV1.data(), size_t(kV1Size), size - kV1Size) != kV1Size)
            return false;
        if (oldV1.startsWith("TAG"))
            audioEnd = size - kV1Size;
        else
            oldV1.clear();
    }

    TagLib::ByteVectorStream stream(TagLib::ByteVector(head.constData(), uint(head.size())));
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
    const TagLib::ByteVector rendered = v2->render(major == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4);

    if (clearReadOnly)
        ClearReadOnlyAttribute(path);
    files::ReplacementFile out(path);
    return out.write(rendered.data(), qint64(rendered.size())) &&
           out.append(in.get(), audioStart, audioEnd - audioStart) &&
           out.write(UpdateID3v1Tag(oldV1, tag, fields)) && out.commit();
}

} // namespace

bool WriteID3Tags(const QString& path, const ID3_TAG_INFO& tag, unsigned fields, bool clearReadOnly) {
    return writeTags(path, tag, fields, clearReadOnly, false);
}

bool WriteID3TagsAddingV2(const QString& path, const ID3_TAG_INFO& tag, unsigned fields, bool clearReadOnly) {
    return writeTags(path, tag, fields, clearReadOnly, true);
}

} // namespace tn::audio
