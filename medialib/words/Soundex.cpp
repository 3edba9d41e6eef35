#include "medialib/words/Soundex.h"

namespace tn::medialib {
namespace {

// The digit of an upper-cased character; 0 for every character without one (only ASCII letters have one).
char digitOf(QChar c) {
    switch (c.unicode()) {
    case 'B': case 'F': case 'P': case 'V': return '1';
    case 'C': case 'G': case 'J': case 'K': case 'Q': case 'S': case 'X': case 'Z': return '2';
    case 'D': case 'T': return '3';
    case 'L': return '4';
    case 'M': case 'N': return '5';
    case 'R': return '6';
    default: return 0;
    }
}

} // namespace

QString Soundex(const QString& word, int length) {
    if (word.size() < 4)
        return {};
    const QString w = word.trimmed();
    if (w.isEmpty())
        return {};
    length = qBound(4, length, 8);

    QString code;
    code.reserve(length);
    // One character at a time, so the text never changes length (as the single-byte code page did).
    code += w.at(0).toUpper();
    char previous = digitOf(code.at(0));
    for (qsizetype i = 1; i < w.size() && code.size() < length; ++i) {
        const char d = digitOf(w.at(i).toUpper());
        if (d == previous)
            continue;
        if (d)
            code += QLatin1Char(d);
        previous = d;
    }
    while (code.size() < length)
        code += QLatin1Char('0');
    return code.left(length);
}

} // namespace tn::medialib
