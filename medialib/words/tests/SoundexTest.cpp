#include "medialib/words/Soundex.h"

#include <gtest/gtest.h>

using tn::medialib::Soundex;

TEST(Soundex, WorkedCodes) {
    struct Case { const char* word; int length; const char* code; };
    const Case cases[] = {
        {"Robert", 4, "R163"},   {"Rupert", 4, "R163"},    {"Tymczak", 4, "T522"},   {"Honeyman", 4, "H555"},
        {"Jackson", 4, "J250"},  {"Beatles", 4, "B342"},   {"Ashcraft", 4, "A226"},  {"Ashcraft", 6, "A22613"},
        {"Robert", 6, "R16300"}, {"Pfister", 4, "P236"},   {"Lloyd", 4, "L300"},     {"1999", 4, "1000"},
        {"Robert", 2, "R163"},   {"Robert", 12, "R1630000"}, {"ROBERT", 4, "R163"},  {"robert", 4, "R163"},
        {"Lee", 4, ""},          {" abc", 4, "A120"},      {"    ", 4, ""},          {"Rock'n'roll", 4, "R256"},
        {"Music", 4, "M220"},    {"Hello", 4, "H400"},     {"World", 4, "W643"},     {"Love", 4, "L100"},
        // Characters outside the letter table have no digit and reset the previous one.
        {"Bébé", 4, "B100"},     {"Tt-t", 4, "T300"},      {"T-tt", 4, "T300"},      {"T.t.t", 4, "T330"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Soundex(QString::fromUtf8(c.word), c.length), QString::fromUtf8(c.code))
            << c.word << " length " << c.length;
}
