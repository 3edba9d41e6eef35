#pragma once
// The word table SOUNDEX: words of file titles and tags with their phonetic codes, which searches use to find
// titles, albums and artists that sound like a search word.
#include "platform/db/Database.h"

#include <QList>
#include <QSet>
#include <QString>

namespace tn::medialib {

struct SoundexWord {
    QString word; // first character upper case, the rest lower case
    QString code; // Soundex(word, 4)
    bool operator==(const SoundexWord&) const = default;
};

// The words of `text` that the word table takes, in order. Letters (of any script, with their marks, so a word
// is stored whole), digits and the apostrophe stay; the
// characters _ , . - : ; \ / & ( ) [ ] { } split words; everything else is dropped. The pass ends at the
// first word shorter than four characters (an empty word between two separators included), and skips words
// that begin with a digit or an apostrophe.
QList<SoundexWord> soundexWords(const QString& text);

// Adds each pair of soundexWords(text) that the table does not hold yet. On an error the pairs before it are
// kept and the rest are not tried.
db::Error AddSoundexWords(db::Database& db, const QString& text);

// The same, keeping its statement prepared across texts (one writer per connection, for long runs), and
// remembering the pairs it stored so that the words of a library, which repeat a lot, are written once.
class SoundexWordWriter {
public:
    explicit SoundexWordWriter(db::Database& db) : db_(db) {}
    db::Error add(const QString& text);

private:
    db::Database& db_;
    db::Statement insert_;
    QSet<QString> stored_;
};

} // namespace tn::medialib
