#pragma once
// The genre table the whole system shows and stores genres by: 148 names numbered from 0, 255 for none.
#include <QString>
#include <QStringView>

namespace tn::audio {

// Number of named genres (0 .. genreCount - 1).
inline constexpr int genreCount = 148;
// The number that stands for "no genre".
inline constexpr int noGenre = 255;

// Name of genre `number`; empty for any number outside 0 .. genreCount - 1 (255 included).
QString genreName(int number);

// Number of the genre whose name equals `name` after trimming blanks at both ends, ignoring case;
// noGenre when none does.
int genreNumber(QStringView name);

// Number of a genre text read from a tag: a table name as genreNumber finds it, else one of the other
// spellings taggers commonly write ("Psychedelic", "A Cappella", "Bebop", ...); noGenre when neither.
int readGenreNumber(QStringView name);

} // namespace tn::audio
