#include "medialib/words/Soundex.h"
#include "platform/db/tests/SqliteCli.h"

#include <QStringList>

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

namespace {

// Words of plain ASCII letters, 4 to 11 long, from a fixed seed; H, W and Y are frequent so that the rule for
// equal digits around them is exercised often.
QStringList generatedWords(int count) {
    const char alphabet[] = "abcdefghijklmnopqrstuvwxyzhwyhwyrrllsstt";
    quint32 state = 12345;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7fff;
    };
    QStringList words;
    for (int i = 0; i < count; ++i) {
        const int length = 4 + int(next() % 8);
        QString w;
        for (int k = 0; k < length; ++k)
            w += QLatin1Char(alphabet[next() % (sizeof alphabet - 1)]);
        if (i % 3 == 0)
            w[0] = w[0].toUpper();
        words << w;
    }
    return words;
}

} // namespace

// The stock sqlite3's soundex() follows the same rule for words made only of ASCII letters: H, W and Y reset
// the previous digit there too, and a second letter with the first letter's digit is dropped.
TEST(Soundex, AgreesWithTheStockToolOnPlainWords) {
    QStringList words = generatedWords(3000);
    words << QStringLiteral("Robert") << QStringLiteral("Rupert") << QStringLiteral("Ashcraft")
          << QStringLiteral("Ashcroft") << QStringLiteral("Tymczak") << QStringLiteral("Pfister")
          << QStringLiteral("Honeyman") << QStringLiteral("Lloyd") << QStringLiteral("Gutierrez")
          << QStringLiteral("Jackson") << QStringLiteral("Washington") << QStringLiteral("Schwarzenegger")
          << QStringLiteral("Beatles") << QStringLiteral("Abba") << QStringLiteral("Queen");
    QStringList values;
    for (const QString& w : words)
        values << QStringLiteral("('%1')").arg(w);
    const QString out = tn::test::sqliteOut(
        QStringLiteral(":memory:"),
        QStringLiteral("SELECT soundex(column1) FROM (VALUES %1);").arg(values.join(u',')));
    const QStringList codes = out.split(u'\n');
    ASSERT_EQ(codes.size(), words.size());
    int differing = 0;
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (Soundex(words[i], 4) != codes[i])
            ADD_FAILURE() << qPrintable(words[i]) << ": " << qPrintable(Soundex(words[i], 4)) << " vs "
                          << qPrintable(codes[i]) << (++differing > 20 ? " (stopping)" : "");
        if (differing > 20)
            break;
    }
}
