#include "shared/wencode/WEncode.h"
#include "tests/support/TestHome.h"

#include <QProcess>
#include <gtest/gtest.h>

using tn::wencode::clsWEncode;

namespace {

QString ch(int code) {
    return QString(QChar(char16_t(code)));
}

struct Case {
    QString in;
    QString out;
};

// Runs one member of a fresh coder over a table of cases.
void check(QString (clsWEncode::*member)(const QString&) const, std::initializer_list<Case> cases) {
    const clsWEncode w;
    for (const auto& c : cases)
        EXPECT_EQ((w.*member)(c.in), c.out) << c.in.left(40).toStdString();
}

} // namespace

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
    EXPECT_EQ(clsWEncode().ovText2HTML(longText), QStringLiteral("a&lt;b&nbsp;").repeated(3000));
}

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

TEST(WEncode, EntityTableMatchesPythonForLatin1) {
    const QByteArray out = tn::test::python(QStringLiteral("import html.entities as e\n"
                                                            "for c in range(160,256): print(c, e.codepoint2name[c])\n"
                                                            "for c in (34,38,60,62): print(c, e.codepoint2name[c])"));
    const QStringList lines = QString::fromLatin1(out).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 100);
    const clsWEncode w;
    for (const QString& line : lines) {
        const int code = line.section(u' ', 0, 0).toInt();
        const QString entity = u'&' + line.section(u' ', 1, 1) + u';';
        EXPECT_EQ(w.ovText2HTML(ch(code)), entity) << code;
        // The no-break space reads back as a plain space: the space comes first in the table.
        EXPECT_EQ(w.ovHTML2Text(entity), code == 160 ? QStringLiteral(" ") : ch(code)) << code;
    }
    // Every other code below 256 has no entity and stays.
    for (int code = 0; code < 160; ++code) {
        if (code == 32 || code == 34 || code == 38 || code == 60 || code == 62)
            continue;
        EXPECT_EQ(w.ovText2HTML(ch(code)), ch(code)) << code;
    }
}

TEST(WEncode, EncodeURL) {
    check(&clsWEncode::ovEncodeURL, {
                                        {QStringLiteral(" "), QStringLiteral("%20")},
                                        {QStringLiteral("a/b"), QStringLiteral("a%2Fb")},
                                        {ch(233), QStringLiteral("%E9")},
                                        {QStringLiteral("\n"), QStringLiteral("%0A")},
                                        {QStringLiteral("AZaz09"), QStringLiteral("AZaz09")},
                                        {QStringLiteral("-_.~+"), QStringLiteral("%2D%5F%2E%7E%2B")},
                                        {ch(0) + ch(255), QStringLiteral("%00%FF")},
                                        {QStringLiteral("€"), QStringLiteral("%E2%82%AC")},
                                        {QStringLiteral("♪𝄞"), QStringLiteral("%E2%99%AA%F0%9D%84%9E")},
                                        {QString(), QString()},
                                    });
}

TEST(WEncode, DecodeURL) {
    check(&clsWEncode::ovDecodeURL,
          {
              {QStringLiteral("a+b%20c"), QStringLiteral("a b c")},
              {QStringLiteral("%41%42"), QStringLiteral("AB")},
              {QStringLiteral("100%"), QStringLiteral("100")},
              {QStringLiteral("%4"), QStringLiteral("4")},
              {QStringLiteral("%4%41"), QStringLiteral("4A")},
              {QStringLiteral("%%41"), QStringLiteral("A")},
              {QStringLiteral("%e9t%C3%A9"), ch(233) + QStringLiteral("t") + ch(0xc3) + ch(0xa9)},
              {QStringLiteral("%2B+"), QStringLiteral("+ ")},
              {QStringLiteral("%zz%4g"), QStringLiteral("%zz%4g")},
              {QStringLiteral("%2"), QStringLiteral("2")},
              {QStringLiteral("%00"), ch(0)},
              {QString(), QString()},
          });
}

TEST(WEncode, URLRoundTripForEveryByteCharacter) {
    const clsWEncode w;
    QString all;
    for (int c = 0; c < 256; ++c)
        all += ch(c);
    const QString texts[] = {all, QStringLiteral("100% sure + 50%"), QStringLiteral("a b/c?d=e&f")};
    for (const QString& t : texts)
        EXPECT_EQ(w.ovDecodeURL(w.ovEncodeURL(t)), t);
    // Characters beyond the table travel as UTF-8 bytes; the caller reads them back from the byte text.
    const QString music = QStringLiteral("♪ 𝄞 €");
    EXPECT_EQ(QString::fromUtf8(w.ovDecodeURL(w.ovEncodeURL(music)).toLatin1()), music);
}
