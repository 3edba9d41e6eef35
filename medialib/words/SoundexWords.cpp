#include "medialib/words/SoundexWords.h"

#include "audio/id3/ID3InfoClass.h"
#include "medialib/words/Soundex.h"

#include <algorithm>

namespace tn::medialib {
namespace {

bool isLetter(char32_t c) {
    // ASCII (nearly every tag) without the Unicode tables.
    if (c < 0x80)
        return (c | 0x20) >= U'a' && (c | 0x20) <= U'z';
    return QChar::isLetter(c);
}

// The letter or digit at `i` (with the mark or low surrogate that goes with it, counted in `length`): a
// letter without a case (ß, or one of a script without cases) and an accent written apart belong to its word,
// which is stored whole.
bool keeps(QStringView text, qsizetype i, qsizetype* length) {
    const QChar c = text.at(i);
    *length = 1;
    char32_t code = c.unicode();
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        code = QChar::surrogateToUcs4(c, text.at(i + 1));
        *length = 2;
    }
    return isLetter(code) || (code >= 0x80 && QChar::isMark(code)) || (code >= U'0' && code <= U'9') ||
           code == U'\'' || code == U' ';
}

bool isAscii(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

bool isSeparator(QChar c) {
    switch (c.unicode()) {
    case '_':
    case ',':
    case '.':
    case '-':
    case ':':
    case ';':
    case '\\':
    case '/':
    case '&':
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
        return true;
    default:
        return false;
    }
}

} // namespace

QList<SoundexWord> soundexWords(const QString& text) {
    QList<SoundexWord> words;
    const QString trimmed = audio::trimBlanks(text);
    if (trimmed.size() < 4)
        return words;

    QString cleaned(trimmed.size(), Qt::Uninitialized);
    QChar* out = cleaned.data();
    for (qsizetype i = 0, length = 1; i < trimmed.size(); i += length) {
        if (keeps(trimmed, i, &length)) {
            for (qsizetype k = 0; k < length; ++k)
                *out++ = trimmed.at(i + k);
        } else if (isSeparator(trimmed.at(i))) {
            *out++ = u' ';
        }
    }
    cleaned.truncate(out - cleaned.constData());
    if (cleaned.size() < 4)
        return words;

    // Split at every single space: two in a row leave an empty word, which ends the pass.
    const QString rest = audio::trimBlanks(cleaned);
    for (qsizetype from = 0; from <= rest.size();) {
        qsizetype to = rest.indexOf(u' ', from);
        if (to < 0)
            to = rest.size();
        const QStringView part = QStringView(rest).sliced(from, to - from);
        from = to + 1;
        if (part.size() < 4)
            break;
        // Its code keeps its first character as it is: one of two 16-bit units does not begin a word.
        if (part.at(0).isSurrogate() || !isLetter(part.at(0).unicode()))
            continue;
        QString word;
        if (isAscii(part)) {
            word = part.toString();
            QChar* c = word.data();
            c[0] = QChar(c[0].unicode() & ~0x20); // a letter, see above
            for (qsizetype i = 1; i < word.size(); ++i) {
                if (c[i].unicode() >= u'A' && c[i].unicode() <= u'Z')
                    c[i] = QChar(c[i].unicode() | 0x20);
            }
        } else {
            QString upper = part.left(1).toString().toUpper();
            // A letter that upper-cases to two (ß) stays as it is: the word is stored as it was written.
            if (upper.size() != 1)
                upper = part.left(1).toString();
            word = upper + part.mid(1).toString().toLower();
        }
        QString code = Soundex(word, 4);
        if (!code.isEmpty())
            words.append({std::move(word), std::move(code)});
    }
    return words;
}

db::Error AddSoundexWords(db::Database& db, const QString& text) {
    return SoundexWordWriter(db).add(text);
}

db::Error SoundexWordWriter::add(const QString& text) {
    const QList<SoundexWord> words = soundexWords(text);
    if (words.isEmpty())
        return {};
    if (!insert_.isValid()) {
        // The UNIQUE index on (TNKEY, TNVAL) keeps one row per pair, also when two programs add the same
        // word.
        auto st = db_.prepare(QStringLiteral("INSERT OR IGNORE INTO SOUNDEX (TNVAL, TNKEY) VALUES (?, ?)"));
        if (!st)
            return st.error();
        insert_ = std::move(st).value();
    }
    // A bound on what is remembered: a library has tens of thousands of distinct words at most.
    constexpr qsizetype rememberedLimit = 200000;
    for (const SoundexWord& w : words) {
        const QString pair = w.word + u'\n' + w.code;
        if (stored_.contains(pair))
            continue;
        insert_.reset();
        if (auto e = insert_.bind(1, w.code).bind(2, w.word).exec(); e.isError())
            return e;
        if (stored_.size() >= rememberedLimit)
            stored_.clear();
        stored_.insert(pair);
    }
    return {};
}

} // namespace tn::medialib
