#pragma once
// HTML text and URL coding by fixed tables over the character codes 0 to 255 (Latin-1).
#include <QHash>
#include <QString>
#include <array>

namespace tn::wencode {

class clsWEncode {
public:
    clsWEncode();

    // Every character with one of the 101 entities becomes that entity (the space too, as "&nbsp;");
    // other characters stay.
    QString ovText2HTML(const QString& text) const;
    // The 101 entity names (exact case) become their characters, in one pass: "&amp;lt;" gives "&lt;".
    // "&nbsp;" gives a space.
    QString ovHTML2Text(const QString& text) const;
    // Letters A-Z, a-z and digits stay; every other character of code 0 to 255 becomes "%" and two capital
    // hexadecimal digits. A character above U+00FF is written as its UTF-8 bytes, each escaped.
    QString ovEncodeURL(const QString& text) const;
    // "+" becomes a space, then "%" and two hexadecimal digits become the character of that code (0 to 255).
    // A "%" with fewer than two characters after it is dropped; one followed by two characters that are not
    // hexadecimal stays as it is.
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
