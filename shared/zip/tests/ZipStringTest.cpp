/*
 * Tests the zlib helpers against fixed data, against Python's gzip and zlib modules and against
 * the gzip command. Data comes from two reproducible generators: prose, a compressible stream of
 * word fragments, and randomBytes, which barely compresses. The tests cover round trips in both
 * wrappers, the header and trailer layouts, streams written by other tools, inputs that must fail
 * without touching the argument, the expansion cap and the file members.
 */
#include "shared/zip/ZipString.h"
#include "tests/support/TestHome.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace tn;
using namespace tn::zip;

namespace {


// A linear congruential generator seeded with 12345 picks a start in words and a length of 1 to
// 11. Starts stay 12 short of the array size, so a fragment always ends before the terminating
// NUL, and the same bytes come out on every run.
QByteArray prose(qsizetype size) {
    static const char words[] =
        "the quick brown fox jumps over a lazy dog while music plays softly in the hall ";
    QByteArray out;
    quint32 x = 12345;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        const int start = int((x >> 16) % (sizeof(words) - 12));
        out.append(words + start, 1 + int((x >> 8) % 11));
    }
    out.truncate(size);
    return out;
}

// The fixed seed 42 gives the same incompressible bytes on every run.
QByteArray randomBytes(qsizetype size) {
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator gen(42);
    for (auto& c : out)
        c = char(gen.bounded(256));
    return out;
}

// Reads four bytes little-endian, the byte order of the gzip trailer.
quint32 le32(const QByteArray& b, qsizetype at) {
    return quint32(uchar(b[at])) | quint32(uchar(b[at + 1])) << 8 | quint32(uchar(b[at + 2])) << 16 |
           quint32(uchar(b[at + 3])) << 24;
}

} // namespace

// 0xCBF43926 and 0x091E01DE are the standard check values for "123456789".
TEST(ZipString, ChecksumsMatchStandardCheckValues) {
    EXPECT_EQ(quint32(clsZipString::GetCRC32(QStringLiteral("123456789"))), 0xCBF43926u);
    EXPECT_EQ(quint32(clsZipString::GetAdler32(QStringLiteral("123456789"))), 0x091E01DEu);
    EXPECT_EQ(quint32(clsZipString::GetAdler32(QStringLiteral("Wikipedia"))), 0x11E60398u);
    // An empty text gives each checksum's starting value.
    EXPECT_EQ(clsZipString::GetCRC32(QString()), 0);
    EXPECT_EQ(clsZipString::GetAdler32(QString()), 1);
    // A text beyond ASCII is summed over its UTF-8 bytes; Python computes the same values.
    const QString text = QStringLiteral("Björk – Jóga ♪");
    const QByteArray ref = test::python(QStringLiteral("import sys,zlib\n"
                                                 "b=sys.argv[1].encode('utf-8')\n"
                                                 "print(zlib.crc32(b), zlib.adler32(b))"),
                                  {text});
    // Python prints both sums as unsigned decimals, so the signed results are compared after a
    // cast to quint32.
    const QList<QByteArray> parts = ref.trimmed().split(' ');
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(quint32(clsZipString::GetCRC32(text)), parts[0].toUInt());
    EXPECT_EQ(quint32(clsZipString::GetAdler32(text)), parts[1].toUInt());
}

TEST(ZipString, RoundTripsInBothForms) {
    struct Case {
        const char* what;
        QByteArray data;
    };
    QByteArray repetitive;
    // 30000 copies of ten bytes make 300000 bytes.
    for (int i = 0; i < 300000 / 10; ++i)
        repetitive.append("abcabcabc\n");
    const Case cases[] = {
        {"prose 1000", prose(1000)},
        {"prose 70000", prose(70000)},
        {"repetitive 300000", repetitive},
        {"exactly 64 KiB", prose(65536)},
        {"exactly 128 KiB of zeros", QByteArray(131072, '\0')},
        {"all byte values",
         [] {
             // 40 rounds of all 256 byte values make 10240 bytes; the repetition lets the data
             // shrink even though it holds every value.
             QByteArray b;
             for (int r = 0; r < 40; ++r)
                 for (int i = 0; i < 256; ++i)
                     b.append(char(i));
             return b;
         }()},
    };
    clsZipString z;
    for (const int form : {kGzipForm, kZlibForm}) {
        for (const auto& c : cases) {
            QByteArray b = c.data;
            ASSERT_TRUE(z.CompressStringB(b, form)) << c.what << " form " << form;
            // Every case here is compressible, so the compressed result must be smaller.
            EXPECT_LT(b.size(), c.data.size()) << c.what;
            ASSERT_TRUE(z.UncompressStringB(b, form)) << c.what << " form " << form;
            EXPECT_EQ(b, c.data) << c.what << " form " << form;

            // The same through the text members: one character per byte.
            QString t = bytesToText(c.data);
            // The text members must carry every byte value, NUL and 0xFF included, through
            // compression and back.
            ASSERT_TRUE(z.CompressString(t, form)) << c.what;
            ASSERT_TRUE(z.UncompressString(t, form)) << c.what;
            EXPECT_EQ(t, bytesToText(c.data)) << c.what;
        }
    }
}

TEST(ZipString, WrappersAreTheStandardForms) {
    clsZipString z;
    const QByteArray data = prose(70000);
    QByteArray gz = data;
    // A gzip member has a 10-byte header and an 8-byte trailer, so it is at least 18 bytes. It
    // starts with 1f 8b and ends with the input size.
    ASSERT_TRUE(z.CompressStringB(gz, kGzipForm));
    ASSERT_GE(gz.size(), 18);
    EXPECT_EQ(uchar(gz[0]), 0x1f);
    EXPECT_EQ(uchar(gz[1]), 0x8b);
    EXPECT_EQ(le32(gz, gz.size() - 4), quint32(data.size()));

    QByteArray zl = data;
    ASSERT_TRUE(z.CompressStringB(zl, kZlibForm));
    // The zlib header's low nibble is method 8, and the two header bytes read as a big-endian
    // number are a multiple of 31.
    EXPECT_EQ(uchar(zl[0]) & 0x0f, 8); // deflate with the zlib header
    EXPECT_EQ((uchar(zl[0]) * 256 + uchar(zl[1])) % 31, 0);

    // Python reads both; gzip -d reads the gzip form.
    tn::test::TempHome home;
    const QString plain = home.file(QStringLiteral("plain.bin"));
    const QString gzFile = home.file(QStringLiteral("data.gz"));
    const QString zlFile = home.file(QStringLiteral("data.zlib"));
    tn::test::writeFile(plain, data);
    tn::test::writeFile(gzFile, gz);
    tn::test::writeFile(zlFile, zl);
    // The script prints two booleans: whether Python's gzip and zlib each decode to the plain
    // bytes.
    const QByteArray verdict = test::python(QStringLiteral("import sys,gzip,zlib\n"
                                                     "p=open(sys.argv[1],'rb').read()\n"
                                                     "g=gzip.decompress(open(sys.argv[2],'rb').read())\n"
                                                     "z=zlib.decompress(open(sys.argv[3],'rb').read())\n"
                                                     "print(g==p, z==p)"),
                                      {plain, gzFile, zlFile});
    EXPECT_EQ(verdict.trimmed(), QByteArray("True True"));

    // -c writes the decoded data to standard output; the wait allows up to 60 seconds.
    QProcess gunzip;
    gunzip.start(QStringLiteral("gzip"), {QStringLiteral("-d"), QStringLiteral("-c"), gzFile});
    ASSERT_TRUE(gunzip.waitForFinished(60000));
    EXPECT_EQ(gunzip.exitCode(), 0);
    EXPECT_EQ(gunzip.readAllStandardOutput(), data);
}

TEST(ZipString, ExpandsStreamsMadeElsewhere) {
    tn::test::TempHome home;
    const QString out = home.file(QStringLiteral("streams"));
    // Level 9 gzip with a file name in its header, two gzip members one after the other, a zlib stream,
    // an empty payload and a 1 MiB payload whose size is a multiple of 64 KiB.
    test::python(QStringLiteral(
               "import sys,gzip,zlib,io,os\n"
               "d=sys.argv[1]; os.makedirs(d, exist_ok=True)\n"
               "data=bytes(range(256))*300\n"
               "buf=io.BytesIO()\n"
               "with gzip.GzipFile(filename='music.txt', mode='wb', fileobj=buf, compresslevel=9, mtime=0) "
               "as f: f.write(data)\n"
               "open(d+'/named.gz','wb').write(buf.getvalue())\n"
               "open(d+'/two.gz','wb').write(gzip.compress(b'first part ')+gzip.compress(b'second part'))\n"
               "open(d+'/plain.zlib','wb').write(zlib.compress(data, 9))\n"
               "open(d+'/empty.gz','wb').write(gzip.compress(b''))\n"
               "big=(b'0123456789abcdef'*65536)\n"
               "open(d+'/mib.gz','wb').write(gzip.compress(big))\n"),
           {out});
    // 300 rounds of the bytes 0 to 255, the same data the script wrote, make 76800 bytes.
    QByteArray expected;
    for (int r = 0; r < 300; ++r)
        for (int i = 0; i < 256; ++i)
            expected.append(char(i));
    clsZipString z;
    bool ok = false;
    EXPECT_EQ(z.LoadFileB(out + QStringLiteral("/named.gz"), kExpand, kGzipForm, &ok), expected);
    EXPECT_TRUE(ok);
    // Both gzip members are read and their outputs joined.
    EXPECT_EQ(z.LoadFileB(out + QStringLiteral("/two.gz"), kExpand, kGzipForm, &ok),
              QByteArray("first part second part"));
    EXPECT_TRUE(ok);
    // Operation 7 is none of the named constants and expands like kExpand.
    EXPECT_EQ(z.LoadFileB(out + QStringLiteral("/plain.zlib"), 7, kZlibForm, &ok), expected);
    EXPECT_TRUE(ok);
    // An empty payload gives an empty result, yet ok is true.
    EXPECT_EQ(z.LoadFileB(out + QStringLiteral("/empty.gz"), kExpand, kGzipForm, &ok), QByteArray());
    EXPECT_TRUE(ok);
    // 16 bytes times 65536 is exactly 1 MiB, a multiple of 64 KiB.
    EXPECT_EQ(z.LoadFileB(out + QStringLiteral("/mib.gz"), kExpand, kGzipForm, &ok),
              QByteArray("0123456789abcdef").repeated(65536));
    EXPECT_TRUE(ok);
    // The wrong form for the data fails and gives the bytes as read.
    const QByteArray raw = tn::test::readFile(out + QStringLiteral("/plain.zlib"));
    // Reading zlib data as gzip fails, and LoadFileB then returns the file's bytes unchanged.
    EXPECT_EQ(z.LoadFileB(out + QStringLiteral("/plain.zlib"), kExpand, kGzipForm, &ok), raw);
    EXPECT_FALSE(ok);
}

TEST(ZipString, RefusedInputLeavesTheArgumentAlone) {
    clsZipString z;
    struct Case {
        const char* what;
        QByteArray data;
        int form;
        bool compress;
    };
    QByteArray gz = prose(5000);
    ASSERT_TRUE(z.CompressStringB(gz, kGzipForm));
    QByteArray badCrc = gz;
    // The gzip trailer holds the CRC-32 and then the size, four bytes each, so the byte six from
    // the end lies inside the CRC. Flipping bits there must make the check fail.
    badCrc[badCrc.size() - 6] = char(badCrc[badCrc.size() - 6] ^ 0x55);
    // Every case must fail. Window bits 99 is a value zlib's init refuses.
    const Case cases[] = {
        {"empty compress", QByteArray(), kGzipForm, true},
        {"empty expand", QByteArray(), kGzipForm, false},
        {"three bytes", QByteArray("\x1f\x8b\x08", 3), kGzipForm, false},
        {"random bytes are no stream", randomBytes(4096), kGzipForm, false},
        {"random bytes are no zlib stream", randomBytes(4096), kZlibForm, false},
        {"truncated", gz.left(gz.size() / 2), kGzipForm, false},
        {"trailer cut off", gz.left(gz.size() - 4), kGzipForm, false},
        {"damaged check value", badCrc, kGzipForm, false},
        {"gzip read as zlib", gz, kZlibForm, false},
        {"window bits zlib refuses", prose(5000), 99, true},
        {"window bits zlib refuses on expand", gz, 99, false},
    };
    for (const auto& c : cases) {
        QByteArray b = c.data;
        const bool ok = c.compress ? z.CompressStringB(b, c.form) : z.UncompressStringB(b, c.form);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(b, c.data) << c.what;
        // Null-ness is kept too, so a null input does not come back as an empty non-null array.
        EXPECT_EQ(b.isNull(), c.data.isNull()) << c.what;
    }
    // A text holding a character that is no byte is refused, not mangled.
    QString t = QStringLiteral("Ωmega ") + QString::fromLatin1(prose(3000));
    const QString before = t;
    EXPECT_FALSE(z.CompressString(t, kGzipForm));
    EXPECT_EQ(t, before);
    EXPECT_FALSE(z.UncompressString(t, kGzipForm));
    EXPECT_EQ(t, before);
}

// The gzip wrapper adds 18 bytes: data too small or too random to shrink must still make a whole stream,
// which Python's gzip and zlib read back.
TEST(ZipString, DataThatDoesNotShrinkStillCompresses) {
    clsZipString z;
    struct Case {
        const char* what;
        QByteArray data;
    };
    const Case cases[] = {
        {"one byte", QByteArray("x")},
        {"ten characters", QByteArray("0123456789")},
        {"random bytes", randomBytes(4096)},
        {"a large random block", randomBytes(300000)},
        {"prose", prose(5000)},
    };
    tn::test::TempHome home;
    QStringList args;
    for (const Case& c : cases) {
        for (const int form : {kGzipForm, kZlibForm}) {
            QByteArray b = c.data;
            ASSERT_TRUE(z.CompressStringB(b, form)) << c.what << " form " << form;
            QByteArray back = b;
            ASSERT_TRUE(z.UncompressStringB(back, form)) << c.what;
            EXPECT_EQ(back, c.data) << c.what;
            // args grows by three per case, so the file names 0, 3, 6 and so on never collide.
            const QString plain = home.file(QString::number(args.size()) + QStringLiteral(".bin"));
            const QString packed = home.file(QString::number(args.size()) + QStringLiteral(".z"));
            tn::test::writeFile(plain, c.data);
            tn::test::writeFile(packed, b);
            args << QString::number(form) << plain << packed;
        }
    }
    // Form 31 is read with gzip and any other form with zlib; each case prints ok or the name of
    // the failing file.
    const QByteArray verdict = test::python(QStringLiteral("import sys,gzip,zlib\n"
                                                           "a=sys.argv[1:]\n"
                                                           "for i in range(0,len(a),3):\n"
                                                           "  p=open(a[i+1],'rb').read(); c=open(a[i+2],'rb').read()\n"
                                                           "  d=gzip.decompress(c) if a[i]=='31' else zlib.decompress(c)\n"
                                                           "  print('ok' if d==p else 'BAD '+a[i+1])\n"),
                                            args);
    // Five inputs in two forms give ten lines of ok.
    EXPECT_EQ(verdict.trimmed(), QByteArray("ok\nok\nok\nok\nok\nok\nok\nok\nok\nok"));
}

TEST(ZipString, ExpansionIsCappedWhereTheCallerSays) {
    // 1 MiB of one repeated byte compresses to a small stream in each form.
    clsZipString z;
    const QByteArray mib(1 << 20, 'x');
    QByteArray gz = mib;
    ASSERT_TRUE(z.CompressStringB(gz, kGzipForm));
    QByteArray zl = mib;
    ASSERT_TRUE(z.CompressStringB(zl, kZlibForm));

    struct Case {
        qint64 cap;
        bool ok;
    };
    // The cap is inclusive: exactly 1 MiB passes, one byte less fails, and 1 KiB and 0 fail as
    // well.
    const Case cases[] = {{(1 << 20) - 1, false}, {1 << 20, true}, {1 << 10, false}, {0, false}};
    for (const auto& c : cases) {
        z.setMaxExpandedSize(c.cap);
        const std::pair<int, QByteArray> forms[] = {{kGzipForm, gz}, {kZlibForm, zl}};
        for (const auto& [form, packed] : forms) {
            QByteArray b = packed;
            EXPECT_EQ(z.UncompressStringB(b, form), c.ok) << c.cap << " form " << form;
            // On failure, the argument keeps the compressed bytes.
            EXPECT_EQ(b, c.ok ? mib : packed) << c.cap << " form " << form;
        }
    }

    // A trailer that announces 4 GiB does not make the reader allocate it, nor does it stop the expansion.
    z.setMaxExpandedSize(kDefaultMaxExpandedSize);
    // Overwrites the four size bytes with ff ff ff ff. inflateBytes clamps its first buffer to
    // about 1032 times the input, so the false size costs little memory, and expansion runs until
    // zlib compares the size.
    QByteArray lying = gz;
    for (int i = 1; i <= 4; ++i)
        lying[lying.size() - i] = char(0xff);
    EXPECT_FALSE(z.UncompressStringB(lying, kGzipForm)); // the trailer length is checked by zlib
    // With the cap equal to the true size, the unaltered stream expands.
    EXPECT_EQ(inflateBytes(gz, kGzipForm, 1 << 20, nullptr), mib);
}

TEST(ZipString, Files) {
    tn::test::TempHome home;
    clsZipString z;
    bool ok = true;
    // A missing file gives an empty array and ok false.
    EXPECT_TRUE(z.LoadFileB(home.file(QStringLiteral("missing")), kLeave, kGzipForm, &ok).isEmpty());
    EXPECT_FALSE(ok);
    // The folder does not exist, so the write fails.
    EXPECT_FALSE(z.SaveFileB(home.file(QStringLiteral("no/such/folder/f")), "abc", kLeave, kGzipForm));

    const QByteArray data = prose(20000);
    const QString path = home.file(QStringLiteral("f.gz"));
    ASSERT_TRUE(z.SaveFileB(path, data, kCompress, kGzipForm));
    const QByteArray onDisk = tn::test::readFile(path);
    // Saved with kCompress, the file starts with the gzip magic byte 1f.
    EXPECT_EQ(uchar(onDisk[0]), 0x1f);
    EXPECT_EQ(z.LoadFileB(path, kExpand, kGzipForm, &ok), data);
    EXPECT_TRUE(ok);
    // kLeave returns the file as it is stored.
    EXPECT_EQ(z.LoadFileB(path, kLeave, kGzipForm, &ok), onDisk);
    EXPECT_TRUE(ok);
    EXPECT_EQ(z.LoadFile(path, kExpand, kGzipForm, &ok), QString::fromLatin1(data));

    // A compression that fails writes nothing, so a cached copy is never labelled compressed by mistake,
    // and the old file stays as it was.
    EXPECT_FALSE(z.SaveFileB(path, "tiny", kCompress, 99));
    EXPECT_EQ(tn::test::readFile(path), onDisk);
    // A tiny file compresses (to more than its size: the caller decides whether that is worth sending).
    const QString tiny = home.file(QStringLiteral("tiny.gz"));
    // The four bytes grow past four when compressed, yet the save succeeds and reads back.
    ASSERT_TRUE(z.SaveFileB(tiny, "tiny", kCompress, kGzipForm));
    EXPECT_EQ(z.LoadFileB(tiny, kExpand, kGzipForm, &ok), QByteArray("tiny"));

    // Texts of one character per byte are written byte for byte.
    const QString bytesText = QString::fromLatin1("caf\xe9\x00\xff", 6);
    ASSERT_TRUE(z.SaveFile(path, bytesText, kLeave, kGzipForm));
    EXPECT_EQ(tn::test::readFile(path), QByteArray("caf\xe9\x00\xff", 6));
    // € is above U+00FF, so the save is refused and the file keeps its previous bytes.
    EXPECT_FALSE(z.SaveFile(path, QStringLiteral("€"), kLeave, kGzipForm));
    EXPECT_EQ(tn::test::readFile(path), QByteArray("caf\xe9\x00\xff", 6));
}
