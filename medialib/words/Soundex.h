#pragma once
// Phonetic word codes for the library's word table: the refresh writes them, searches look words up by them.
// The codes are stored in every library, so this rule must never change, quirks included: letters without a
// digit (vowels, H, W, Y) and any other character reset the previous digit, and the first character is kept
// as it is after upper-casing, even when it is no letter.
#include <QString>

namespace tn::medialib {

// The code of `word` with `length` characters (raised to 4, lowered to 8); empty when the word as given has
// fewer than 4 characters or is blank.
QString Soundex(const QString& word, int length = 4);

} // namespace tn::medialib
