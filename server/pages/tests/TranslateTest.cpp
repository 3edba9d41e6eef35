// Page text to script text, and include expansion, as pure functions.
#include "server/pages/PageTranslate.h"

#include <QHash>
#include <gtest/gtest.h>

using namespace tn::server::pages;

namespace {

// One translation case: what labels a failing case in the test output, page is the page text fed
// to translatePage and script is the exact script text it must return.
struct Case {
    const char* what;
    const char* page;
    const char* script;
};

// The expected scripts show the rules: each literal line becomes a response.xwrite of a quoted
// literal, followed by & vbCrLf when a CR LF follows it. A <%= %> block writes its inner text
// unchanged, spaces included. Write and End are rewritten in any case, even inside strings. A
// Redirect without parenthesis gets the ending raise appended. From the two line-break cases, a
// run of three CR LF pairs yields one empty xwrite, and a run of two yields none.
TEST(PageTranslate, PageTextToScriptText) {
    const Case cases[] = {
        {"literal only", "Hello", "response.xwrite \"Hello\"\r\n"},
        {"two literal lines", "a\r\nb", "response.xwrite \"a\" & vbCrLf\r\nresponse.xwrite \"b\"\r\n"},
        {"value block between literals", "x<%= 1 + 2 %>y",
         "response.xwrite \"x\"\r\nresponse.xwrite  1 + 2 \r\nresponse.xwrite \"y\"\r\n"},
        {"second line with = stays code", "<%a = 1\r\n=b%>", "a = 1\r\n=b\r\n"},
        {"write and end in any case, also in strings", "<% Response.WRITE \"response.End\" %>",
         " response.xwrite \"on error goto 0: err.Raise 6006\" \r\n"},
        {"createobject", "<%set d = Server.CreateObject(\"Scripting.Dictionary\")%>",
         "set d = server.xcreateobject(\"Scripting.Dictionary\")\r\n"},
        {"redirect with blank ends the page", "<%Response.Redirect \"/a.tns\"%>",
         "Response.Redirect \"/a.tns\": on error goto 0: err.Raise 6006\r\n"},
        {"redirect ending in colon", "<%response.redirectto \"x\" :%>",
         "response.redirectto \"x\" :on error goto 0: err.Raise 6006\r\n"},
        {"redirect with parenthesis is not extended", "<%Response.Redirect(\"/a.tns\")%>",
         "Response.Redirect(\"/a.tns\")\r\n"},
        {"page beginning with %>", "%>code<%", "code\r\n"},
        {"three line breaks become two", "a\r\n\r\n\r\nb",
         "response.xwrite \"a\" & vbCrLf\r\nresponse.xwrite \"\" & vbCrLf\r\nresponse.xwrite \"b\"\r\n"},
        {"two line breaks become one", "a\r\n\r\nb", "response.xwrite \"a\" & vbCrLf\r\nresponse.xwrite \"b\"\r\n"},
        {"code blocks on neighbouring lines join", "<%a=1%>\r\n<%b=2%>", "a=1\r\nb=2\r\n"},
        {"value blocks on neighbouring lines stay apart", "<%= a %>\r\n<%= b %>",
         "response.xwrite  a \r\nresponse.xwrite \"\" & vbCrLf\r\nresponse.xwrite \"\"\r\nresponse.xwrite  b \r\n"},
        {"quotes inside literal", "a\"b", "response.xwrite \"a\" & chr(34) & \"b\"\r\n"},
        {"lone quote", "\"", "response.xwrite chr(34)\r\n"},
        {"lines end at CR LF only", "a\nb", "response.xwrite \"a\nb\"\r\n"},
        {"empty page", "", ""},
    };
    // Streaming c.what names the failing case, since the expected texts alone are hard to tell
    // apart.
    for (const Case& c : cases)
        EXPECT_EQ(translatePage(QString::fromUtf8(c.page)), QString::fromUtf8(c.script)) << c.what;
}

// Each double quote becomes chr(34) joined by &, and quoted text around it is kept. An empty line
// still yields a pair of quotes, while a lone quote yields chr(34) with no empty literals beside
// it.
TEST(PageTranslate, QuotedLiterals) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "\"\""}, {"ab", "\"ab\""}, {"\"a", "chr(34) & \"a\""}, {"a\"", "\"a\" & chr(34)"}, {"\"", "chr(34)"}};
    for (const auto& [line, quoted] : cases)
        EXPECT_EQ(quotedLiteral(QString::fromUtf8(line)), QString::fromUtf8(quoted)) << line;
}

// Valid UTF-8 is decoded as UTF-8, and anything else as Latin-1: "caf\xe9" is not valid UTF-8, so
// \xe9 stays é. A leading UTF-8 byte order mark is dropped. Each bare LF becomes CR LF, while a
// lone CR at the end stays as it is.
TEST(PageTranslate, PageBytesAreUtf8ElseLatin1) {
    EXPECT_EQ(pageTextOf(QByteArray("caf\xc3\xa9")), QString::fromUtf8("café"));
    EXPECT_EQ(pageTextOf(QByteArray("caf\xe9")), QString::fromLatin1("caf\xe9"));
    EXPECT_EQ(pageTextOf(QByteArray("\xef\xbb\xbfx")), QStringLiteral("x"));
    EXPECT_EQ(pageTextOf(QByteArray("a\nb\r\nc\n\nd\r")), QStringLiteral("a\r\nb\r\nc\r\n\r\nd\r"));
}

// The fixture stands in for the file system: expandIncludes asks the callback for each included
// name, and the callback fills out and returns true only for a key present in files.
class PageIncludes : public ::testing::Test {
protected:
    // Maps include names to contents. Each test fills it, and gtest makes a fresh fixture per
    // test.
    QHash<QString, QString> files;
    QString expand(const QString& text) {
        return expandIncludes(text, [this](const QString& name, QString* out) {
            if (!files.contains(name))
                return false;
            *out = files.value(name);
            return true;
        });
    }
};

// The cases show how expansion works. A file= directive is replaced by the file's text, and nested
// directives are expanded too. The rest of the line after a directive, up to and including its CR
// LF, is dropped, while with no line break after it the following text is kept. A missing file
// turns the whole result into a message naming the file in lower case. A page with a virtual=
// directive is returned as written, including the file= directive after it. An unclosed directive
// also stays as written.
TEST_F(PageIncludes, Expansion) {
    files[QStringLiteral("head.inc")] = QStringLiteral("HEAD\r\n<!-- #include file=\"inner.inc\" -->\r\n");
    files[QStringLiteral("inner.inc")] = QStringLiteral("INNER");
    files[QStringLiteral("Mixed.INC")] = QStringLiteral("M");
    const std::pair<const char*, const char*> cases[] = {
        {"a<!-- #include file=\"head.inc\" --> dropped\r\nb", "aHEAD\r\nINNERb"},
        {"<!-- #include file=\"Mixed.INC\" -->\r\nx", "Mx"},
        {"<!-- #include file=\"gone.inc\" -->\r\nx", "Include file not found 'gone.inc'"},
        {"<!-- #include file=\"GONE.inc\" -->\r\nx", "Include file not found 'gone.inc'"},
        {"<!-- #include virtual=\"head.inc\" -->\r\n<!-- #include file=\"inner.inc\" -->\r\n",
         "<!-- #include virtual=\"head.inc\" -->\r\n<!-- #include file=\"inner.inc\" -->\r\n"},
        {"<!-- plain comment -->\r\nx", "<!-- plain comment -->\r\nx"},
        {"<!-- #include file=\"inner.inc\" -->tail", "INNERtail"},
        {"<!-- #include file=\"inner.inc\"", "<!-- #include file=\"inner.inc\""},
        // Markup, a broken opener and a "<" at the very end around directives: only "<!--" starts one.
        {"<p><!- <<!-- #include file=\"inner.inc\" -->\r\n<i><!-- #include file=\"head.inc\" -->\r\n<",
         "<p><!- <INNER<i>HEAD\r\nINNER<"},
    };
    for (const auto& [page, expanded] : cases)
        EXPECT_EQ(expand(QString::fromUtf8(page)), QString::fromUtf8(expanded)) << page;
}

// A file that includes itself must stop with the nesting message rather than recurse forever.
TEST_F(PageIncludes, DepthAndSizeAreBounded) {
    files[QStringLiteral("self.inc")] = QStringLiteral("x<!-- #include file=\"self.inc\" -->\r\n");
    EXPECT_EQ(expand(QStringLiteral("<!-- #include file=\"self.inc\" -->\r\n")),
              QStringLiteral("Include files nest too deep at 'self.inc'"));
    // Many includes side by side are not nesting.
    files[QStringLiteral("one.inc")] = QStringLiteral("1");
    QString page;
    for (int i = 0; i < 40; ++i)
        page += QStringLiteral("<!-- #include file=\"one.inc\" -->\r\n");
    // Forty includes in sequence each add one character, so the result is forty '1's, with no
    // nesting error.
    EXPECT_EQ(expand(page), QString(40, u'1'));
    // Two copies of kMaxTranslatedLength / 2 + 1 characters come to at least kMaxTranslatedLength
    // + 1, one more than the limit, so the size message is expected.
    files[QStringLiteral("big.inc")] = QString(kMaxTranslatedLength / 2 + 1, u'b');
    EXPECT_EQ(expand(QStringLiteral("<!-- #include file=\"big.inc\" -->\r\n<!-- #include file=\"big.inc\" -->\r\n")),
              QStringLiteral("Page too large"));
}

} // namespace

// The count of expansions is kept over the whole page. Exactly kMaxIncludes includes pass, and one
// more gives the size message.
TEST_F(PageIncludes, ExpansionsAreCountedAcrossTheWholePage) {
    files[QStringLiteral("one.inc")] = QStringLiteral("1");
    QString side;
    for (int i = 0; i < kMaxIncludes; ++i)
        side += QStringLiteral("<!-- #include file=\"one.inc\" -->\r\n");
    EXPECT_EQ(expand(side), QString(kMaxIncludes, u'1'));
    EXPECT_EQ(expand(side + QStringLiteral("<!-- #include file=\"one.inc\" -->\r\n")), QStringLiteral("Page too large"));
    // Small files that each include the next twice: shallow and short, yet thousands of expansions.
    for (int i = 0; i < 12; ++i)
        files[QStringLiteral("f%1.inc").arg(i)] =
            QStringLiteral("<!-- #include file=\"f%1.inc\" -->\r\n<!-- #include file=\"f%1.inc\" -->\r\n").arg(i + 1);
    files[QStringLiteral("f12.inc")] = QStringLiteral("1");
    // f0 expands once, f1 twice, and so on up to f12 4096 times, 8191 expansions in all. The
    // expected text is the size message, not the nesting one.
    EXPECT_EQ(expand(QStringLiteral("<!-- #include file=\"f0.inc\" -->\r\n")), QStringLiteral("Page too large"));
}
