// The root object's own members and the engine helpers, through scripts where pages reach them.
#include "scripting/Helpers.h"
#include "scripting/tests/ScriptFixture.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tn::scripting;
using namespace tn::scripting::test;

// Each name goes through both TnS.ContentTypeOf and the bare ContentTypeOf, and the two must
// agree. The cases show that extensions match regardless of case (".MP3", ".WAV"), that only the
// last extension counts ("archive.tar.gz" gives gzip), that a dot in a directory name is not an
// extension, and that an empty name falls back to octet-stream.
TEST(CoreHelpers, ContentTypes) {
    LibraryFixture lib;
    struct Case {
        const char* name;
        const char* type;
    };
    const Case cases[] = {
        {"/music/Song.MP3", "audio/mpeg"},
        {"track.wma", "application/octet-stream"}, // the engine's table has no .wma
        {"README", "application/octet-stream"},
        {"index.tns", "text/html"},
        {"archive.tar.gz", "application/x-gzip"},
        {"/some.dir/noext", "application/octet-stream"},
        {"list.m3u", "audio/x-mpegurl"},
        {"a.WAV", "audio/x-wav"},
        {"", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        // The name is substituted into both %1 markers, so the two calls get the same argument.
        ScriptRun r = lib.run(QStringLiteral("Out.Line TnS.ContentTypeOf(\"%1\"), ContentTypeOf(\"%1\")\n")
                                  .arg(QString::fromLatin1(c.name)));
        ASSERT_TRUE(r.ok) << r.error.description.toStdString();
        // Out.Line separates its items with one space, so both calls must print "type type" on one
        // line.
        EXPECT_EQ(r.out, QStringLiteral("%1 %1\n").arg(QString::fromLatin1(c.type))) << c.name;
    }
}

TEST(CoreHelpers, LocalAddresses) {
    const char* local[] = {"127.0.0.1", "172.16.0.1", "172.31.255.255", "192.168.0.7", "::1",
                           "::ffff:192.168.1.2", "0:0:0:0:0:0:0:1"};
    const char* remote[] = {"127.0.0.2", "10.0.0.1", "10.255.255.255", "fc00::1", "fe80::1", "::ffff:10.1.2.3",
                            "172.15.0.1", "172.32.0.1", "172.16.1", "192.169.0.1", "8.8.8.8", "localhost", "",
                            " 127.0.0.1", "127.0.0.1 ", "127.000.0.1", "127.0.0.256", "1.2.3.4.5", "fec0::1",
                            "2001:db8::1", "::ffff:8.8.8.8", "::", "fe80::1%eth0", "[::1]", "-1.0.0.0", "192.168.0.7x"};
    LibraryFixture lib;
    // A variable holding a non-address gives False and keeps its value, so the line prints "False
    // x".
    QString script = QStringLiteral("a = \"x\"\nOut.Line IsLocalIP(a), a\n");
    for (const char* a : local)
        script += QStringLiteral("Out.Line \"%1\", IsLocalIP(\"%1\")\n").arg(QString::fromLatin1(a));
    for (const char* a : remote)
        script += QStringLiteral("Out.Line \"%1\", TnS.IsLocalIP(\"%1\")\n").arg(QString::fromLatin1(a));
    // All cases run in one script, so any single wrong answer makes the whole output differ.
    ScriptRun r = lib.run(script);
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    QString expected = QStringLiteral("False x\n");
    for (const char* a : local)
        expected += QString::fromLatin1(a) + QStringLiteral(" True\n");
    for (const char* a : remote)
        expected += QString::fromLatin1(a) + QStringLiteral(" False\n");
    EXPECT_EQ(r.out, expected);
}

TEST(CoreHelpers, LikeEscapeAndPatterns) {
    // LikeEscape puts a backslash before %, _ and backslash itself.
    EXPECT_EQ(LikeEscape(QStringLiteral("100%_pure")), QStringLiteral("100\\%\\_pure"));
    // Quotes and square brackets pass through unescaped.
    EXPECT_EQ(LikeEscape(QStringLiteral("a\\b'\"[x]")), QStringLiteral("a\\\\b'\"[x]"));
    struct Case {
        const char* text;
        const char* pattern;
    };
    // With a minimum of 2, words shorter than that are dropped ("x abbey y" gives "%abbey%"). Runs
    // of blanks collapse into one %, and the result is wrapped in %. When no word survives ("a b",
    // "a", ""), the pattern is empty.
    const Case cases[] = {
        {"abbey road", "%abbey%road%"}, {"  abbey    road  ", "%abbey%road%"}, {"a b", ""},
        {"a", ""},                      {"ab", "%ab%"},                        {"x abbey y", "%abbey%"},
        {"50% off_", "%50\\%%off\\_%"}, {"", ""},
    };
    // In "50% off_" each word is LIKE-escaped before joining, giving "%50\%%off\_%".
    for (const Case& c : cases)
        EXPECT_EQ(LikePattern(QString::fromLatin1(c.text), 2), QString::fromLatin1(c.pattern)) << c.text;
}

TEST(CoreHelpers, DurationTexts) {
    struct Case {
        double seconds;
        const char* text;
    };
    const Case cases[] = {{61, "00:01:01"},  {-5, "00:00:00"},   {0, "00:00:00"},     {3599.5, "01:00:00"},
                          {2.5, "00:00:02"}, {3.5, "00:00:04"},  {86399, "23:59:59"}, {90000, "01:00:00"},
                          {1e6, "13:46:40"}};
    for (const Case& c : cases)
        EXPECT_EQ(DurationText(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

// Matching ignores case and the word's outer blanks, but a candidate's blanks count. A candidate
// with nothing in common can still win ("xyz" picks the first, "Abc"). Far longer candidates or an
// empty list give no result.
TEST(CoreHelpers, ClosestWord) {
    struct Case {
        const char* word;
        QStringList candidates;
        const char* expected; // "-" for no word
    };
    const Case cases[] = {
        {"beatels", {"Beatles"}, "Beatles"},
        {"BEATELS", {"Beatles", "Beetles", "Battles"}, "Beatles"},
        {"xyz", {"Abc", "Def"}, "Abc"},
        {"ABCDEFGH", {"ABXXXXXXXXXXXXXXXXXXX", "ABYYYYYYYYYYYY"}, "-"},
        {"  queen ", {"Quiet", " queens", "Queen"}, "Queen"},
        {"Queen", {"Queens", "Queenie"}, "Queens"},
        {"ab cd", {"ab", "abx"}, "ab"}, // the shorter candidate padded with blanks shares "ab "
        {"word", {}, "-"},
    };
    for (const Case& c : cases) {
        // An empty optional is shown as "-" so it can be compared against the table.
        const std::optional<QString> got = ClosestMatch(QString::fromLatin1(c.word), c.candidates);
        EXPECT_EQ(got.value_or(QStringLiteral("-")), QString::fromLatin1(c.expected)) << c.word;
    }
}

// The first line checks that TnS.Version equals the bare Version, that Lib.Ready is True, and the
// TypeName of each root member.
TEST(Core, VersionAndReadOnlyMembers) {
    LibraryFixture lib;
    ScriptRun r = lib.run(QStringLiteral("Out.Line TnS.Version = Version, Lib.Ready, TypeName(Data), TypeName(Users), "
                                         "TypeName(Config), TypeName(Image), TypeName(FileBin)\n"));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("True True TnSData TnSUsers TnSConfig TnSImage clsFileBin\n"));
    // The version must be three dot-separated non-negative integers without leading zeros.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$"))
                    .match(Core::version())
                    .hasMatch());
    // Each assignment to a root member, or to a member of Data, must stop the run, so "changed" is
    // never printed.
    const char* writes[] = {"Set TnS.Data = Nothing", "Set TnS.Users = Nothing", "Set TnS.Lib = Nothing",
                            "Set TnS.Config = Nothing", "Set TnS.Image = Nothing", "Set TnS.FileBin = Nothing",
                            "TnS.Version = \"9\"", "Set TnS.Data.iLib = Nothing"};
    for (const char* w : writes) {
        ScriptRun bad = lib.run(QString::fromLatin1(w) + QStringLiteral("\nOut.Line \"changed\"\n"));
        EXPECT_FALSE(bad.ok) << w;
        EXPECT_TRUE(bad.out.isEmpty()) << w;
    }
    // After the refused writes, the shared fixture still exposes the original Data object.
    r = lib.run(QStringLiteral("Out.Line TypeName(TnS.Data)\n"));
    EXPECT_EQ(r.out, QStringLiteral("TnSData\n"));
}

// TnS.Lib is the library's root object on the engine's database: pages read items, fields and filters by it.
TEST(Core, LibIsTheLibraryRootObject) {
    LibraryFixture lib;
    // The rating of 4 is read back below as LibData field 17.
    const qint64 id = lib.add({.artist = "Queen", .album = "Opera", .title = "Lazing", .rating = 4});
    lib.exec(QStringLiteral("INSERT INTO MFILTERS (DESCRIPT, QSQL) VALUES ('Loved', 'SELECT * FROM FILES')"));
    // Field numbers 11, 14 and 17 yield artist, title and rating. An unknown field number or item
    // id yields an empty string rather than an error.
    ScriptRun r = lib.run(QStringLiteral("Out.Line TypeName(Lib), Lib.Ready, Lib.Busy\n"
                                         "Out.Line Lib.LibData(%1, 11), Lib.LibData(%1, 14), Lib.LibData(%1, 17)\n"
                                         "Out.Line \"[\" & Lib.LibData(%1, 99) & \"]\", \"[\" & Lib.LibData(999, 11) & \"]\"\n"
                                         "f = Lib.FilterID(\"loved\")\nOut.Line f > 0, Lib.FilterDescription(f)\n"
                                         "Out.Line \"[\" & Lib.AlbumArt(%1) & \"]\"\n")
                              .arg(id));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    // AlbumArt prints nothing for this item, shown as "[]".
    EXPECT_EQ(r.out, QStringLiteral("NFMediaLibrary True False\nQueen Lazing 4\n[] []\nTrue Loved\n[]\n"));
}

TEST(Core, StreamFileReturnsTheWholeFile) {
    LibraryFixture lib;
    QByteArray bytes;
    // The bytes run 0..255 and repeat, so byte 256 is 0 and byte 599 is 599 mod 256 = 87.
    for (int i = 0; i < 600; ++i)
        bytes += char(i % 256);
    const qint64 id = lib.add({.artist = "A", .title = "Bytes", .contents = bytes});
    // This file is one byte over the streaming limit.
    lib.add({.artist = "A", .title = "Big", .contents = QByteArray(Core::kMaxStreamBytes + 1, 'x')});
    // StreamFile accepts an item id, a file name or a title and returns a zero-based byte array,
    // so 600 bytes give UBound 599. An unknown id and an oversized file both raise 3002 and leave
    // the variable Empty.
    ScriptRun r = lib.run(QStringLiteral(
        "b = StreamFile(%1)\nOut.Line TypeName(b), UBound(b), b(0), b(255), b(256), b(599)\n"
        "b = StreamFile(\"Bytes.mp3\")\nOut.Line UBound(b)\n"
        "b = StreamFile(\"Bytes\")\nOut.Line UBound(b)\n"
        "On Error Resume Next\n"
        "b = Empty\nb = StreamFile(9999)\nOut.Line Err.Number, IsEmpty(b)\nErr.Clear\n"
        "b = StreamFile(\"Big\")\nOut.Line Err.Number, IsEmpty(b)\n")
                              .arg(id));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Variant() 599 0 255 0 87\n599\n599\n3002 True\n3002 True\n"));
}

// Fields can be read by case-insensitive name or by index, and the second column of GetArtists is
// named "Cnt".
TEST(Recordset, WalkingAndFieldAccess) {
    LibraryFixture lib;
    lib.add({.artist = "Abba"});
    lib.add({.artist = "Blur"});
    // Reading a field past the last row, or calling MoveNext at EOF, raises 3021. MoveFirst
    // rewinds to the first row. An unknown name or an index past the columns raises 3265, and any
    // use after Close raises 3704.
    ScriptRun r = lib.run(QStringLiteral(
        "Set rs = Data.GetArtists()\n"
        "Out.Line rs.BOF, rs.EOF, rs.RecordCount, rs(\"key\"), rs(0), rs.Fields(\"KEY\").Value, rs.Fields(1).Name, "
        "rs.Fields.Count\n"
        "rs.MoveNext\nOut.Line rs.BOF, rs.EOF, rs(\"Key\")\n"
        "rs.MoveNext\nOut.Line rs.EOF\n"
        "On Error Resume Next\n"
        "x = rs(\"Key\")\nOut.Line Err.Number\nErr.Clear\n"
        "rs.MoveNext\nOut.Line Err.Number\nErr.Clear\n"
        "rs.MoveFirst\nOut.Line rs(\"Key\"), rs.EOF\n"
        "x = rs(\"Nope\")\nOut.Line Err.Number\nErr.Clear\n"
        "x = rs(2)\nOut.Line Err.Number\nErr.Clear\n"
        "rs.Close\nx = rs.EOF\nOut.Line Err.Number\nErr.Clear\n"
        "Set e = Data.GetAlbums(\"nobody\")\nOut.Line e.BOF, e.EOF, e.RecordCount\n"));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    // A recordset with no rows reports BOF and EOF both True and a RecordCount of 0.
    EXPECT_EQ(r.out, QStringLiteral("False False 2 Abba Abba Abba Cnt 2\nFalse False Blur\nTrue\n3021\n3021\n"
                                    "Abba False\n3265\n3265\n3704\nTrue True 0\n"));
}

// Too few arguments raise 449 and too many raise 450. Under On Error Resume Next the run still
// succeeds and prints the number.
TEST(Core, MissingAndSurplusArguments) {
    LibraryFixture lib;
    struct Case {
        const char* call;
        int number;
    };
    const Case cases[] = {
        {"x = Data.Item()", 449},          {"x = Data.Item(1, 2)", 450},      {"x = Data.SearchFor()", 449},
        {"x = Data.GetAlbums()", 449},     {"x = Data.GetFiles()", 449},      {"x = StreamFile()", 449},
        {"x = IsLocalIP()", 449},          {"x = ContentTypeOf(1, 2)", 450}, {"x = Users.Validate(\"a\")", 449},
        {"x = FileBin.Add()", 449},        {"x = Image.Resize(1)", 449},      {"x = Config()", 449},
        {"x = Data.GetArtists(1, 2, 3, 4, 5, 6, 7)", 450},
    };
    for (const Case& c : cases) {
        ScriptRun r = lib.run(QStringLiteral("On Error Resume Next\n%1\nOut.Line Err.Number\n").arg(QString::fromLatin1(c.call)));
        ASSERT_TRUE(r.ok) << c.call;
        EXPECT_EQ(r.out, QStringLiteral("%1\n").arg(c.number)) << c.call;
    }
}
