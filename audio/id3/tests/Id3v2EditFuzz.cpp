// The ID3v2 tag edit on any file: it never fails unsafely, and a file it wrote has an ID3v2 tag that our
// reader reads the edit back from and ends in an ID3v1 tag.
#include "audio/id3/Id3Tags.h"
#include "audio/testbytes/FuzzFile.h"

#include <cstdint>
#include <cstdlib>

using namespace tn::audio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static testbytes::FuzzFile scratch("edit.mp3");
    const QString& path = scratch.write(reinterpret_cast<const char*>(data), qint64(size));
    ID3_TAG_INFO tag;
    tag.title = QStringLiteral("Edited \u00e9\u6771");
    tag.year = QStringLiteral("2024");
    if (!WriteID3TagsAddingV2(path, tag, TagTitle | TagYear, false))
        return 0;
    FileSource file;
    ID3_TAG_INFO v1, v2;
    if (!file.open(path) || !HasID3v2Tag(file) || !ReadID3v1Tag(file, v1) || v1.year != tag.year ||
        !ReadID3v2Tags(file, v2) || v2.title != tag.title || v2.year != tag.year)
        std::abort();
    return 0;
}
