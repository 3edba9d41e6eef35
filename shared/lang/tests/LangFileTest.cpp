/*
 * Checks the language file reader and writer end to end: the writer's size floor, the byte layout
 * as an outside Python reader sees it, reading files Python wrote, and that damaged or foreign
 * bytes decode to an empty text. Each test works in a throwaway home folder from TempHome. A last
 * test pins the line parser's rules for keys, values, comments and the header.
 */
#include "shared/lang/LangFile.h"
#include "platform/files/Files.h"
#include "shared/lang/tests/LangTestUtil.h"
#include "platform/vbrt/OleDate.h"
#include "tests/support/TestHome.h"
#include "shared/zip/ZipString.h"

#include <QDateTime>
#include <QProcess>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace tn;
using namespace tn::lang;

namespace {


// A language text of exactly `size` characters.
QString textOfSize(qsizetype size) {
    // A valid header and one entry, then a comment line, so padding adds characters but never
    // entries.
    QString t = headerLine(1033, QStringLiteral("English")) + QStringLiteral("\r\n$001=Hello\r\n; ");
    while (t.size() < size)
        t += u'x';
    // When the wanted size is below the prefix length the loop does nothing and this cut shortens
    // the header text itself.
    t.truncate(size);
    return t;
}

} // namespace

TEST(LangFile, WriterNeedsAThousandCharacters) {
    tn::test::TempHome home;
    struct Case {
        qsizetype size;
        bool written;
    };
    // The writer's floor lies between 1023 and 1024 characters: one character short is refused,
    // exactly 1024 is written.
    const Case cases[] = {{1023, false}, {1024, true}, {5000, true}};
    for (const auto& c : cases) {
        const QString source = home.file(QStringLiteral("src.txt"));
        const QString target = home.file(QStringLiteral("out%1.lng").arg(c.size));
        // The target is filled first so a refused write can be shown to leave it untouched rather
        // than emptied or replaced.
        tn::test::writeFile(target, "old");
        tn::test::writeFile(source, textOfSize(c.size).toUtf8());
        EXPECT_EQ(EncodeLangFile(source, target), c.written) << c.size;
        if (c.written)
            EXPECT_EQ(DecodeLangFile(target), textOfSize(c.size)) << c.size;
        else
            EXPECT_EQ(tn::test::readFile(target), QByteArray("old")) << "target left as it was";
    }
    // A missing source fails and must not create the target at all.
    EXPECT_FALSE(
        EncodeLangFile(home.file(QStringLiteral("missing.txt")), home.file(QStringLiteral("x.lng"))));
    EXPECT_FALSE(files::exists(home.file(QStringLiteral("x.lng"))));
}

TEST(LangFile, LayoutIsReadByAnIndependentReader) {
    tn::test::TempHome home;
    const QString source = home.file(QStringLiteral("English.txt"));
    const QString target = home.file(QStringLiteral("English.lng"));
    const QString text = textOfSize(3000) + QStringLiteral("\r\n$002=Grüße – ♪");
    tn::test::writeFile(source, text.toUtf8());
    // A fixed modification time lets the header's date be compared exactly with its OLE date form.
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 30, 15));
    ASSERT_TRUE(files::setModifiedTime(source, when));
    ASSERT_TRUE(EncodeLangFile(source, target));

    const QByteArray bytes = tn::test::readFile(target);
    ASSERT_GT(bytes.size(), kHeaderSize + 2);
    // Four marker bytes, then the version as major 1 and minor 0.
    EXPECT_EQ(bytes.left(6), QByteArray("TNLF\x01\x00", 6));
    // The little-endian int32 at offsets 6 to 9, which the Python reader below also reports as
    // 760920.
    EXPECT_EQ(bytes.mid(6, 4), QByteArray("\x58\x9c\x0b\x00", 4));
    // The gzip magic bytes right at offset 26, so the payload starts directly after the 26-byte
    // header.
    EXPECT_EQ(uchar(bytes[26]), 0x1f);
    EXPECT_EQ(uchar(bytes[27]), 0x8b);
    // The int32 at offset 22 is the payload length and must equal everything after the header.
    EXPECT_EQ(qFromLittleEndian<int32_t>(bytes.constData() + 22), bytes.size() - kHeaderSize);
    LangFileHeader h;
    ASSERT_TRUE(readHeader(bytes, &h));
    // The source length counts UTF-8 bytes of the source file, not QString characters.
    EXPECT_EQ(h.SourceLength, text.toUtf8().size());
    EXPECT_DOUBLE_EQ(h.SourceDate, vb::toOleDate(when));

    // Python unpacks the header and the gzip payload on its own.
    const QByteArray verdict =
        tn::test::python(QStringLiteral("import sys,struct,gzip\n"
                              "b=open(sys.argv[1],'rb').read()\n"
                              "magic,ma,mi,const,srclen,date,plen=struct.unpack('<4sBBiidi', b[:26])\n"
                              "src=open(sys.argv[2],'rb').read()\n"
                              "print(magic==b'TNLF', ma, mi, const, srclen==len(src), plen==len(b)-26,\n"
                              "      gzip.decompress(b[26:])==src)"),
               {target, source});
    // The format '<4sBBiidi' is 4+1+1+4+4+8+4 = 26 bytes, so this verdict confirms the header
    // size, each field and that the gzip payload inflates back to the source bytes.
    EXPECT_EQ(verdict.trimmed(), QByteArray("True 1 0 760920 True True True"));
}

TEST(LangFile, ReadsFilesWrittenElsewhere) {
    tn::test::TempHome home;
    const QString target = home.file(QStringLiteral("py.lng"));
    tn::test::python(
        QStringLiteral("import sys,struct,gzip\n"
                       "t=('TNLF V1.0$1031$Deutsch\\r\\n$001=Hallo||Welt\\r\\n;'+'x'*1100).encode('utf-8')\n"
                       "p=gzip.compress(t)\n"
                       "open(sys.argv[1],'wb').write(struct.pack('<4sBBiidi',b'TNLF',1,0,760920,len(t),45000."
                       "5,len(p))+p)\n"),
        {target});
    // The Python text pads with 1100 'x' after a ';' to pass the size floor, as the engine's
    // writer requires.
    const LangText parsed = parseLangText(DecodeLangFile(target));
    ASSERT_TRUE(parsed.valid);
    EXPECT_EQ(parsed.lcidField, QStringLiteral("1031"));
    EXPECT_EQ(parsed.nameField, QStringLiteral("Deutsch"));
    ASSERT_EQ(parsed.entries.size(), 1);
    // "||" inside a value is read as a CRLF line break.
    EXPECT_EQ(parsed.entries[0].text, QStringLiteral("Hallo\r\nWelt"));
}

TEST(LangFile, DamagedFilesReadAsNoLanguage) {
    bool ok = false;
    // Arguments after the text are the source length and the date, neither of which affects
    // decoding here.
    const QByteArray good = encodeLangText(textOfSize(2000), 2000, 0, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(decodeLangBytes(good), textOfSize(2000));

    const auto patched = [&](int at, const QByteArray& with) {
        QByteArray b = good;
        b.replace(at, with.size(), with);
        return b;
    };
    // Rewrites only the payload length at offset 22, leaving the bytes themselves as written.
    const auto withLength = [&](int32_t n) {
        QByteArray b = good;
        qToLittleEndian<int32_t>(n, b.data() + 22);
        return b;
    };
    // A stream that expands far beyond any language text.
    QByteArray bomb;
    {
        // Kept as a gzip form so the header and length checks pass; only the limit on inflated
        // size can reject it.
        bool packed = false;
        const QByteArray payload =
            zip::deflateBytes(QByteArray(kMaxTextSize + 1, 'a'), zip::kGzipForm, &packed);
        ASSERT_TRUE(packed);
        bomb = good.left(kHeaderSize) + payload;
        qToLittleEndian<int32_t>(int32_t(payload.size()), bomb.data() + 22);
    }
    QByteArray flipped = good;
    // Flips one bit of the byte at the middle of the file.
    flipped[good.size() / 2] = char(flipped[good.size() / 2] ^ 0x40);

    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // The length field must match the bytes present exactly: one too many, one too few, negative
    // and zero are all refused.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"header only", good.left(kHeaderSize)},
        {"short header", good.left(10)},
        {"wrong magic", patched(0, "TNLX")},
        {"version 2", patched(4, "\x02")},
        {"payload longer than the file", withLength(good.size())},
        {"payload shorter than the file", withLength(good.size() - kHeaderSize - 1)},
        {"negative payload", withLength(-5)},
        {"zero payload", withLength(0)},
        {"truncated", good.left(good.size() - 7)},
        {"damaged payload", flipped},
        {"plain text", textOfSize(2000).toUtf8()},
        {"expands beyond the cap", bomb},
    };
    // Every damaged form reads as an empty text, the same result as no file.
    for (const auto& c : cases)
        EXPECT_TRUE(decodeLangBytes(c.bytes).isEmpty()) << c.what;

    tn::test::TempHome home;
    tn::test::writeFile(home.file(QStringLiteral("plain.lng")), textOfSize(2000).toUtf8());
    // An uncompressed language text saved as .lng is refused just like a missing file.
    EXPECT_TRUE(DecodeLangFile(home.file(QStringLiteral("plain.lng"))).isEmpty());
    EXPECT_TRUE(DecodeLangFile(home.file(QStringLiteral("none.lng"))).isEmpty());
}

TEST(LangFile, ParsesLines) {
    // The name has spaces around it to show the header name is trimmed, while entry keys and
    // values keep theirs.
    const QString text =
        headerLine(1033, QStringLiteral(" English ")) + QStringLiteral("\r\n$001=Two||lines"
                                                                       "\r\n key = value "
                                                                       "\r\n   ;comment=not an entry"
                                                                       "\r\n; another=comment"
                                                                       "\r\nno equals sign"
                                                                       "\r\n"
                                                                       "\r\na=b=c"
                                                                       "\r\nempty="
                                                                       "\r\nx;=y");
    const LangText p = parseLangText(text);
    ASSERT_TRUE(p.valid);
    EXPECT_EQ(p.lcidField, QStringLiteral("1033"));
    EXPECT_EQ(p.nameField, QStringLiteral("English"));
    struct Expected {
        const char* key;
        const char* text;
    };
    // Splitting is at the first '=', a ';' later in a key is kept, and comment, blank and '='-less
    // lines give no entry.
    const Expected expected[] = {
        {"$001", "Two\r\nlines"}, {" key ", " value "}, {"a", "b=c"}, {"empty", ""}, {"x;", "y"}};
    ASSERT_EQ(p.entries.size(), qsizetype(std::size(expected)));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(p.entries[qsizetype(i)].key, QString::fromUtf8(expected[i].key));
        EXPECT_EQ(p.entries[qsizetype(i)].text, QString::fromUtf8(expected[i].text));
    }

    // Line feeds alone do not separate lines: the whole text is one header line.
    const LangText lf = parseLangText(QStringLiteral("TNLF V1.0$1033$English\n$001=Hello\n$002=World"));
    EXPECT_TRUE(lf.valid);
    EXPECT_TRUE(lf.entries.isEmpty());
    // The marker is compared case-sensitively.
    EXPECT_FALSE(parseLangText(QStringLiteral("tnlf v1.0$1033$English\r\na=b")).valid);
    EXPECT_FALSE(parseLangText(QString()).valid);
    // A header with only an LCID is still valid; hasName records that the name is missing.
    const LangText noName = parseLangText(QStringLiteral("TNLF V1.0$1046"));
    EXPECT_TRUE(noName.valid);
    EXPECT_FALSE(noName.hasName);
}
