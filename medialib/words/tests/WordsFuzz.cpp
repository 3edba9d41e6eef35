// Tag texts and file names are outside input: the word pass, the codes and the name patterns over any text.
#include "medialib/search/MediaSearch.h"
#include "medialib/words/Soundex.h"
#include "medialib/words/SoundexWords.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const tn::medialib::SoundexWord& w : tn::medialib::soundexWords(text)) {
        if (w.word.size() < 4 || w.code.size() != 4 || w.code != tn::medialib::Soundex(w.word, 4))
            std::abort();
    }
    for (int length : {0, 4, 6, 8, 20}) {
        const QString code = tn::medialib::Soundex(text, length);
        if (!code.isEmpty() && code.size() != qBound(4, length, 8))
            std::abort();
    }
    // The first line as the pattern, the rest as the name.
    const qsizetype cut = text.indexOf(u'\n');
    if (cut >= 0)
        tn::medialib::matchesWildcard(QStringView(text).left(cut), QStringView(text).mid(cut + 1));
    return 0;
}
