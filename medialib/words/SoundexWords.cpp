#include "medialib/words/SoundexWords.h"

#include "audio/id3/ID3InfoClass.h"
#include "medialib/words/Soundex.h"

#include <algorithm>

namespace tn::medialib {
namespace {

bool isLetter(QChar c) {
    // ASCII (nearly every tag) without the Unicode tables.
    if (c.unicode() < 0x80)
        return char16_t(c.unicode() | 0x20) >= u'a' && char16_t(c.unicode() | 0x20) <= u'z';
    return c.toUpper() != c.toLower();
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
    for (QChar c : trimmed) {
        if (isLetter(c) || (c >= u'0' && c <= u'9') || c == u'\'' || c == u' ')
            *out++ = c;
        else if (isSeparator(c))
            *out++ = u' ';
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
        if (!isLetter(part.at(0)))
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
            word = part.left(1).toString().toUpper() + part.mid(1).toString().toLower();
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
