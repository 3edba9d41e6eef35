// The ID3v1 writer on any file with any field texts and any choice of edited fields: the file keeps what lies
// before its tag, ends in a tag that reads back, and the fields that were not edited keep their bytes.
#include "audio/genres/Genres.h"
#include "audio/id3/Id3Tags.h"
#include "audio/testbytes/FuzzFile.h"

#include <QFile>

#include <cstdint>
#include <cstdlib>

using namespace tn::audio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static testbytes::FuzzFile scratch("write.mp3");
    if (size < 2)
        return 0;
    // Byte 0: the edited fields; then the seven field texts as UTF-8, separated by 0x01; after a 0x02 the file.
    const unsigned fields = data[0] & AllTagFields;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const qsizetype split = rest.indexOf('\x02');
    const QByteArray texts = split < 0 ? rest : rest.left(split);
    const QByteArray file = split < 0 ? QByteArray() : rest.mid(split + 1);
    const QList<QByteArray> parts = texts.split('\x01');
    const auto part = [&](int i) { return i < parts.size() ? QString::fromUtf8(parts[i]) : QString(); };
    ID3_TAG_INFO tag;
    tag.title = part(0);
    tag.artist = part(1);
    tag.album = part(2);
    tag.year = part(3);
    tag.comment = part(4);
    tag.track = part(5);
    tag.genre = part(6);

    const QString& path = scratch.write(file.constData(), file.size());
    if (!WriteID3v1Tag(path, tag, fields, false))
        std::abort();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        std::abort();
    const QByteArray after = f.readAll();
    const bool hadTag = file.size() >= 128 && file.mid(file.size() - 128, 3) == "TAG";
    const qsizetype body = hadTag ? file.size() - 128 : file.size();
    if (after.size() != body + 128 || after.left(body) != file.left(body))
        std::abort();
    const QByteArray written = after.right(128);
    if (written != UpdateID3v1Tag(hadTag ? file.right(128) : QByteArray(), tag, fields))
        std::abort();
    if (hadTag) {
        const QByteArray old = file.right(128);
        const struct { unsigned field; int from, to; } layout[] = {
            {TagTitle, 3, 33}, {TagArtist, 33, 63}, {TagAlbum, 63, 93}, {TagYear, 93, 97},
            {TagComment, 97, 125}, {TagGenre, 127, 128}};
        for (const auto& l : layout)
            if (!(fields & l.field) && written.mid(l.from, l.to - l.from) != old.mid(l.from, l.to - l.from))
                std::abort();
    }
    if ((fields & TagGenre) || !hadTag) {
        if (uchar(written[127]) != genreNumber(tag.genre))
            std::abort();
    }
    ID3_TAG_INFO back;
    if (!ReadID3v1Tag(path, back))
        std::abort();
    return 0;
}
