// The WMA tag writer on any file: it never fails unsafely, and a file it wrote still starts with an ASF header
// that reads.
#include "audio/input/ByteSource.h"
#include "audio/testbytes/FuzzFile.h"
#include "audio/wma/AsfHeader.h"
#include "audio/wma/TagWriter.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tn::audio;
    static testbytes::FuzzFile scratch("edit.wma");
    const QString& path = scratch.write(reinterpret_cast<const char*>(data), qint64(size));
    wma::TagValues v;
    v.title = QStringLiteral("Edited \u00e9\u6771");
    v.track = QStringLiteral("7");
    v.mood = QStringLiteral("Calm");
    if (!wma::writeTags(path, v, wma::AllFields))
        return 0;
    FileSource file;
    asf::Facts facts;
    if (!file.open(path) || !asf::readHeader(file, facts))
        std::abort();
    return 0;
}
