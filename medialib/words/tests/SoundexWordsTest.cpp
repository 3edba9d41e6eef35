// The word pass: which words of a text reach the word table, and the rows it writes.
#include "medialib/words/SoundexWords.h"

#include "medialib/library/tests/LibraryFixture.h"
#include "platform/db/tests/SqliteCli.h"

#include <gtest/gtest.h>

using tn::medialib::SoundexWord;
using tn::medialib::soundexWords;

namespace {

QString joined(const QList<SoundexWord>& words) {
    QStringList parts;
    for (const SoundexWord& w : words)
        parts << w.word + u'=' + w.code;
    return parts.join(u' ');
}

} // namespace

TEST(SoundexWords, WordsOfATextInOrder) {
    struct Case {
        const char* text;
        const char* words;
    };
    const Case cases[] = {
        {"The Beatles - Let It Be", ""},         // ends at once at a short word
        {"Beatles - Let It Be", "Beatles=B342"}, // the dash leaves an empty word, which ends the pass
        {"Love Me Tender", "Love=L100"},
        {"Rock'n'roll Music", "Rock'n'roll=R256 Music=M220"},
        {"Hello, World!", "Hello=H400"},
        {"Hello World!", "Hello=H400 World=W643"},
        {"   Hello World   ", "Hello=H400 World=W643"}, // spaces around the text go first
        {"abc", ""},
        {"a!!!", ""}, // shrinks below four characters when cleaned
        {"BEATLES beatles", "Beatles=B342 Beatles=B342"},
        {"1999 Prince", "Prince=P652"},   // a word that begins with a digit is skipped
        {"'til Tuesday", "Tuesday=T230"}, // so is one that begins with an apostrophe
        {"Pink#Floyd \"Animals\"", "Pinkfloyd=P521 Animals=A554"}, // other characters vanish, joining words
        {"Queen/Bowie", "Queen=Q500 Bowie=B000"},                  // separators become spaces
        {"Under_Pressure", "Under=U536 Pressure=P626"},
        {"Björk Homogenic", "Björk=B262 Homogenic=H525"}, // letters beyond ASCII stay and get no digit
        {"ÉCOLE normale", "École=É240 Normale=N654"},
        {"Song  Two", "Song=S520"},    // two spaces leave an empty word
        {"Song\tTwo", "Songtwo=S523"}, // a tab is no separator: it is dropped
        // Letters without a case, accents written apart and letters past the 16-bit range stay in their word.
        {"Straße Nummer", "Straße=S360 Nummer=N560"},
        {"Cafe\u0301 Society", "Cafe\u0301=C100 Society=S230"},
        {"ßtraße", "ßtraße=ß360"},
        {"Tokyo \u6771\u4eac\u5927\u5b66", "Tokyo=T200 \u6771\u4eac\u5927\u5b66=\u6771000"},
        {"Math ab\U0001D400cd \U0001D401cde", "Math=M300 Ab\U0001D400cd=A123"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(joined(soundexWords(QString::fromUtf8(c.text))).toStdString(), std::string(c.words))
            << c.text;
}

TEST(SoundexWords, StoresEachPairOnce) {
    tn::test::TempHome home;
    const QString path = tn::test::copyTemplate(home);
    auto db = tn::db::Database::open(path);
    ASSERT_TRUE(db.ok());
    tn::medialib::SoundexWordWriter writer(*db);
    for (const char* text : {"Hello World", "hello WORLD", "World Music", "Beatles - Let It Be", "Lee"})
        ASSERT_TRUE(writer.add(QString::fromUtf8(text)).ok()) << text;
    ASSERT_TRUE(tn::medialib::AddSoundexWords(*db, QStringLiteral("Tender Love")).ok());
    db->close();
    // Read back with the stock tool: the table is shared with other programs.
    EXPECT_EQ(tn::test::sqliteOut(
                  path, QStringLiteral("SELECT TNKEY || '=' || TNVAL FROM SOUNDEX ORDER BY TNKEY;")),
              QStringLiteral("Beatles=B342\nHello=H400\nLove=L100\nMusic=M220\nTender=T536\nWorld=W643"));
}

TEST(SoundexWords, AFailedInsertIsReported) {
    tn::test::TempHome home;
    const QString path = tn::test::copyTemplate(home);
    tn::test::sqliteOut(path, QStringLiteral("DROP TABLE SOUNDEX;"));
    auto db = tn::db::Database::open(path);
    ASSERT_TRUE(db.ok());
    EXPECT_TRUE(tn::medialib::AddSoundexWords(*db, QStringLiteral("Hello World")).isError());
    // A text without words touches nothing and so cannot fail.
    EXPECT_TRUE(tn::medialib::AddSoundexWords(*db, QStringLiteral("Lee")).ok());
}
