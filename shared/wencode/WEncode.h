#pragma once
// HTML text coding by a fixed table over the character codes 0 to 255 (Latin-1); URL coding in UTF-8.
#include <QHash>
#include <QString>
#include <array>

namespace tn::wencode {

// The value of a hexadecimal digit (either case); -1 for any other character.
int hexDigitValue(char16_t c);

class clsWEncode {
public:
    clsWEncode();

    // Every character with one of the 101 entities becomes that entity (the space too, as "&nbsp;");
    // other characters stay.
    QString ovText2HTML(const QString& text) const;
    // The 101 entity names (exact case) become their characters, in one pass: "&amp;lt;" gives "&lt;".
    // "&nbsp;" gives a space.
    QString ovHTML2Text(const QString& text) const;
    // The text's UTF-8 bytes: letters A-Z, a-z and digits stay; every other byte becomes "%" and two capital
    // hexadecimal digits.
    QString ovEncodeURL(const QString& text) const;
    // "+" becomes a space, then runs of "%" and two hexadecimal digits are read as bytes: UTF-8 where the bytes
    // form it, otherwise each byte is the character of that code (0 to 255). A "%" with fewer than two
    // characters after it is dropped; one followed by two characters that are not hexadecimal stays as it is.
    QString ovDecodeURL(const QString& text) const;

private:
    static QString HexEscape(const QString& oneCharacter);

    std::array<QString, 256> html_;
    std::array<QString, 256> url_;
    QHash<QString, QChar>
        entities_; // entity text with "&" and ";" -> its character (first in list order wins)
    qsizetype longestEntity_ = 0;
};

} // namespace tn::wencode
