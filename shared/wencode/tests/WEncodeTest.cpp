/*
 * Checks the HTML and URL coders of clsWEncode against fixed tables of expected text and against
 * the output of Python's html.entities and urllib.parse. The tables pin the edge cases: entity
 * names matched in exact case and read in one pass, characters beyond code 255 left alone, URLs
 * written as UTF-8 bytes, and a URL reader that takes UTF-8 where the bytes form it and one byte
 * per character otherwise. Each table runs through check, which makes a coder and compares every
 * result. Round-trip tests decode what the encoder wrote.
 */
#include "shared/wencode/WEncode.h"
#include "tests/support/TestHome.h"

#include <QProcess>
#include <gtest/gtest.h>

using tn::wencode::clsWEncode;

namespace {

// Builds a one-character text from a character code, so rows can name characters above 127 by
// number; for example, ch(237) is í.
QString ch(int code) {
    return QString(QChar(char16_t(code)));
}

// One row of a table: the input and the exact output expected for it.
struct Case {
    QString in;
    QString out;
};

// Runs one member of a fresh coder over a table of cases.
void check(QString (clsWEncode::*member)(const QString&) const, std::initializer_list<Case> cases) {
    // Each table gets its own coder. On a mismatch the message shows at most the first 40
    // characters of the input, which keeps the 200000-character row readable.
    const clsWEncode w;
    for (const auto& c : cases)
        EXPECT_EQ((w.*member)(c.in), c.out) << c.in.left(40).toStdString();
}

} // namespace

// The space turns into &nbsp; like any other entity character. The apostrophe (code 39) has no
// entity and stays. Ω and € lie outside the 256-entry table and pass through.
TEST(WEncode, Text2HTML) {
    check(&clsWEncode::ovText2HTML,
          {
              {QStringLiteral("<a href=\"x\">&</a> b"),
               QStringLiteral("&lt;a&nbsp;href=&quot;x&quot;&gt;&amp;&lt;/a&gt;&nbsp;b")},
              {QStringLiteral("Letters stay"), QStringLiteral("Letters&nbsp;stay")},
              {ch(237), QStringLiteral("&iacute;")},
              {ch(160), QStringLiteral("&nbsp;")},
              {QStringLiteral("it's"), QStringLiteral("it's")},
              {QString(), QString()},
              {QStringLiteral("Ω€"), QStringLiteral("Ω€")}, // beyond the table: unchanged
          });

    // A long text comes out as the joined pieces.
    const QString longText = QStringLiteral("a<b ").repeated(3000);
    // Each four-character piece "a<b " becomes the twelve characters "a&lt;b&nbsp;", so 3000
    // pieces must give 36000 characters.
    EXPECT_EQ(clsWEncode().ovText2HTML(longText), QStringLiteral("a&lt;b&nbsp;").repeated(3000));
}

// The rows trace the reader. "&AMP;" stays because names match only in exact case. "&&lt;;" keeps
// the first "&", turns "&lt;" into "<" and leaves the last ";". "&lt" without its ";" is no
// entity. In 200000 ampersands before "lt;", only the last one starts an entity.
TEST(WEncode, HTML2Text) {
    check(&clsWEncode::ovHTML2Text,
          {
              {QStringLiteral("&nbsp;"), QStringLiteral(" ")},
              {QStringLiteral("&iacute;"), ch(237)},
              {QStringLiteral("&AMP;"), QStringLiteral("&AMP;")},
              {QStringLiteral("&amp;lt;"), QStringLiteral("&lt;")}, // one pass: not "<"
              {QStringLiteral("&amp;amp;"), QStringLiteral("&amp;")},
              {QStringLiteral("a &lt;b&gt; &quot;c&quot; &amp; d"), QStringLiteral("a <b> \"c\" & d")},
              {QStringLiteral("&unknown; & ;&"), QStringLiteral("&unknown; & ;&")},
              {QStringLiteral("&&lt;;"), QStringLiteral("&<;")},
              {QStringLiteral("&lt"), QStringLiteral("&lt")},
              {QString(200000, u'&') + QStringLiteral("lt;"), QString(199999, u'&') + QStringLiteral("<")},
              {QStringLiteral("&Eacute;t&eacute;"), ch(201) + QStringLiteral("t") + ch(233)},
              {QString(), QString()},
          });
}

// Python's table gives 96 names for codes 160 to 255 and 4 more for the quote, ampersand and angle
// brackets, 100 lines in all. The coder's 101st entity is the space written as &nbsp;, which has
// no line here.
TEST(WEncode, EntityTableMatchesPythonForLatin1) {
    const QByteArray out = tn::test::python(QStringLiteral("import html.entities as e\n"
                                                            "for c in range(160,256): print(c, e.codepoint2name[c])\n"
                                                            "for c in (34,38,60,62): print(c, e.codepoint2name[c])"));
    const QStringList lines = QString::fromLatin1(out).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 100);
    const clsWEncode w;
    for (const QString& line : lines) {
        // Each line reads "code name"; for example, "233 eacute" gives the expected "&eacute;".
        const int code = line.section(u' ', 0, 0).toInt();
        const QString entity = u'&' + line.section(u' ', 1, 1) + u';';
        EXPECT_EQ(w.ovText2HTML(ch(code)), entity) << code;
        // The no-break space reads back as a plain space: the space comes first in the table.
        EXPECT_EQ(w.ovHTML2Text(entity), code == 160 ? QStringLiteral(" ") : ch(code)) << code;
    }
    // Every other code below 256 has no entity and stays.
    for (int code = 0; code < 160; ++code) {
        // Skips the space and the four codes below 160 that have entities: the quote, ampersand
        // and angle brackets.
        if (code == 32 || code == 34 || code == 38 || code == 60 || code == 62)
            continue;
        EXPECT_EQ(w.ovText2HTML(ch(code)), ch(code)) << code;
    }
}

// Only letters and digits stay, so "-_.~+" is escaped as well. Codes 128 to 255 go out as two
// UTF-8 bytes (255 gives %C3%BF). A character outside the basic plane, such as 𝄞, goes out as four
// bytes.
TEST(WEncode, EncodeURL) {
    check(&clsWEncode::ovEncodeURL, {
                                        {QStringLiteral(" "), QStringLiteral("%20")},
                                        {QStringLiteral("a/b"), QStringLiteral("a%2Fb")},
                                        {ch(233), QStringLiteral("%C3%A9")},
                                        {QStringLiteral("\n"), QStringLiteral("%0A")},
                                        {QStringLiteral("AZaz09"), QStringLiteral("AZaz09")},
                                        {QStringLiteral("-_.~+"), QStringLiteral("%2D%5F%2E%7E%2B")},
                                        {ch(0) + ch(255), QStringLiteral("%00%C3%BF")},
                                        {QStringLiteral("Café — Live"),
                                         QStringLiteral("Caf%C3%A9%20%E2%80%94%20Live")},
                                        {QStringLiteral("€"), QStringLiteral("%E2%82%AC")},
                                        {QStringLiteral("♪𝄞"), QStringLiteral("%E2%99%AA%F0%9D%84%9E")},
                                        {QString(), QString()},
                                    });
}

// "%2B+" gives "+ " because "+" turns into a space before the escapes are read, so an escaped plus
// stays a plus. "100%" loses its final "%". In "%e9t%C3%A9" the lone byte E9 is read as one
// character and C3 A9 as UTF-8, giving "été".
TEST(WEncode, DecodeURL) {
    check(&clsWEncode::ovDecodeURL,
          {
              {QStringLiteral("a+b%20c"), QStringLiteral("a b c")},
              {QStringLiteral("%41%42"), QStringLiteral("AB")},
              {QStringLiteral("100%"), QStringLiteral("100")},
              {QStringLiteral("%4"), QStringLiteral("4")},
              {QStringLiteral("%4%41"), QStringLiteral("4A")},
              {QStringLiteral("%%41"), QStringLiteral("A")},
              {QStringLiteral("%e9t%C3%A9"), QStringLiteral("été")},
              {QStringLiteral("%2B+"), QStringLiteral("+ ")},
              {QStringLiteral("%zz%4g"), QStringLiteral("%zz%4g")},
              {QStringLiteral("%2"), QStringLiteral("2")},
              {QStringLiteral("%00"), ch(0)},
              {QString(), QString()},
          });
}

// Each byte of a run that is not valid UTF-8 becomes the character of its own code. "%C3%A" gives
// C3 as that character, then "A", because the last "%" has only one character after it.
TEST(WEncode, DecodeURLReadsUtf8AndFallsBackToLatin1) {
    check(&clsWEncode::ovDecodeURL,
          {
              {QStringLiteral("Caf%C3%A9%20%E2%80%94%20Live"), QStringLiteral("Café — Live")},
              {QStringLiteral("Don%E2%80%99t+Stop"), QStringLiteral("Don’t Stop")},
              {QStringLiteral("%F0%9D%84%9E"), QStringLiteral("𝄞")},
              // A byte-order mark is a character like any other, wherever it stands.
              {QStringLiteral("ad%EF%BB%BFmin"), QStringLiteral("ad") + ch(0xfeff) + QStringLiteral("min")},
              {QStringLiteral("%EF%BB%BFadmin"), ch(0xfeff) + QStringLiteral("admin")},
              {QStringLiteral("%EF%BB%BF%EF%BB%BF"), ch(0xfeff) + ch(0xfeff)},
              // Links written one byte per character.
              {QStringLiteral("Caf%E9"), QStringLiteral("Café")},
              {QStringLiteral("%E9%C3%A9%FF"), QStringLiteral("ééÿ")},
              // Byte runs that are no UTF-8: cut short, overlong, a surrogate, past U+10FFFF, split by text.
              {QStringLiteral("%E2%80"), ch(0xe2) + ch(0x80)},
              {QStringLiteral("%E2%80x"), ch(0xe2) + ch(0x80) + QStringLiteral("x")},
              {QStringLiteral("%C0%AF"), ch(0xc0) + ch(0xaf)},
              {QStringLiteral("%ED%A0%80"), ch(0xed) + ch(0xa0) + ch(0x80)},
              {QStringLiteral("%F4%90%80%80"), ch(0xf4) + ch(0x90) + ch(0x80) + ch(0x80)},
              {QStringLiteral("%C3x%A9"), ch(0xc3) + QStringLiteral("x") + ch(0xa9)},
              {QStringLiteral("%C3%zz"), ch(0xc3) + QStringLiteral("%zz")},
              {QStringLiteral("%C3%A"), ch(0xc3) + QStringLiteral("A")},
          });
}

// Every code from 0 to 255, controls included, and text beyond Latin-1 must come back unchanged
// after encoding and then decoding.
TEST(WEncode, URLRoundTrip) {
    const clsWEncode w;
    QString all;
    for (int c = 0; c < 256; ++c)
        all += ch(c);
    const QString texts[] = {all,
                             QStringLiteral("100% sure + 50%"),
                             QStringLiteral("a b/c?d=e&f"),
                             QStringLiteral("Café — Live"),
                             QStringLiteral("Don’t Stop"),
                             QStringLiteral("♪ 𝄞 € Ünïcödé ÿ")};
    for (const QString& t : texts)
        EXPECT_EQ(w.ovDecodeURL(w.ovEncodeURL(t)), t) << t.toStdString();
}

TEST(WEncode, URLCodingAgreesWithPython) {
    // Python's own URL coding (UTF-8) reads what we write, and we read what it writes as a browser would.
    const clsWEncode w;
    const QStringList texts = {QStringLiteral("Café — Live"), QStringLiteral("Don’t Stop"),
                               QStringLiteral("a b+c&d=%/é"), QStringLiteral("♪ 𝄞 ÿ\u0001"),
                               QStringLiteral("ad\uFEFFmin")};
    QStringList encoded;
    for (const QString& t : texts)
        encoded << w.ovEncodeURL(t);
    // The script gets the encoded texts first and the plain texts after them, so n is half the
    // arguments. errors='strict' makes Python fail on any byte run that is not UTF-8. quote_plus
    // writes spaces as "+", which the decoder must turn back into spaces.
    const QByteArray out = tn::test::python(
        QStringLiteral("import sys, urllib.parse as u\n"
                       "n = len(sys.argv) // 2\n"
                       "for s in sys.argv[1:n + 1]: print(u.unquote(s, errors='strict'))\n"
                       "for s in sys.argv[n + 1:]: print(u.quote_plus(s, safe=''))\n"),
        encoded + texts);
    const QStringList lines = QString::fromUtf8(out).split(u'\n');
    // Five lines from each loop, plus the empty piece that split leaves after the final newline,
    // makes 11.
    ASSERT_EQ(lines.size(), 2 * texts.size() + 1);
    for (qsizetype i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(lines[i], texts[i]) << encoded[i].toStdString();
        // The second half of the lines holds Python's encodings of the same texts, which the coder
        // must read back.
        EXPECT_EQ(w.ovDecodeURL(lines[texts.size() + i]), texts[i]) << lines[texts.size() + i].toStdString();
    }
}
