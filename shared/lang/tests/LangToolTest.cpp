/*
 * Runs the tnlangc tool as a child process and checks what it builds, refuses and reports. Sources
 * use plain line feeds and the tool must write CRLF text the library's decoder and parser accept.
 * Faulty sources and unreadable inputs must end with exit code 1, no output file and a reason on
 * standard error. A permission test runs the tool as another user when the tests run as root.
 */
#include "shared/lang/LangFile.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace tn::lang;

namespace {

// Exit code -1 stands for a crash or a process that never finished, so neither can pass as 0 or 1.
struct ToolRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// With a prefix, its first element is started as the program and the tool path with its arguments
// follows the rest, which lets setpriv run the tool as another user.
ToolRun tnlangc(const QStringList& args, const QString& program = QStringLiteral("/bin/tnlangc"),
                const QStringList& prefix = {}) {
    QProcess p;
    const QString tool = tn::test::binaryDir() + program;
    if (prefix.isEmpty())
        p.start(tool, args);
    else
        p.start(prefix.first(), prefix.mid(1) + QStringList{tool} + args);
    // One minute allows for slow machines; a hang fails here rather than blocking the suite.
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

// The 1100-dash comment puts the text over the size floor; the trailing blank lines test that the
// tool drops line breaks at the end.
QByteArray source(const QByteArray& body) {
    return "TNLF V1.0$1033$English\n; " + QByteArray(1100, '-') + "\n" + body + "\n\n";
}

// Builds English.lng from a small English.lang in the home with the tool; the two paths.
std::pair<QString, QString> builtLanguageFile(const tn::test::TempHome& home) {
    const QString src = home.file(QStringLiteral("English.lang"));
    const QString lng = home.file(QStringLiteral("English.lng"));
    tn::test::writeFile(src, source("$001=Hello"));
    EXPECT_EQ(tnlangc({src, lng}).exitCode, 0);
    return {src, lng};
}

} // namespace

TEST(LangTool, BuildsLanguageFilesFromSourcesWithPlainLineFeeds) {
    tn::test::TempHome home;
    const QString src = home.file(QStringLiteral("English.lang"));
    const QString lng = home.file(QStringLiteral("English.lng"));
    // The bytes after "Gr" are UTF-8 for "üße", so the tool must read sources as UTF-8.
    tn::test::writeFile(src, source("$001=Hello||world\n$002=Gr\xc3\xbc\xc3\x9f\x65"));
    ASSERT_EQ(tnlangc({src, lng}).exitCode, 0);
    const QString text = DecodeLangFile(lng);
    // The source's plain line feeds come out as CRLF, which the parser needs to split lines.
    EXPECT_TRUE(text.startsWith(QLatin1String("TNLF V1.0$1033$English\r\n; ---")));
    EXPECT_FALSE(text.endsWith(u'\n')) << "no line break after the last line";
    const LangText parsed = parseLangText(text);
    ASSERT_EQ(parsed.entries.size(), 2);
    EXPECT_EQ(parsed.entries[0].text, QStringLiteral("Hello\r\nworld"));
    EXPECT_EQ(parsed.entries[1].text, QStringLiteral("Grüße"));

    // --decode writes the stored text unchanged to standard output.
    const ToolRun decoded = tnlangc({QStringLiteral("--decode"), lng});
    EXPECT_EQ(decoded.exitCode, 0);
    EXPECT_EQ(QString::fromUtf8(decoded.out), text);
}

TEST(LangTool, RefusesFaultySources) {
    tn::test::TempHome home;
    struct Case {
        const char* what;
        QByteArray body;
    };
    // The tool is stricter than the parser: it rejects duplicate keys compared without case,
    // spaces around a key, a text under the size floor, a missing name and a non-numeric LCID.
    const Case cases[] = {
        {"no marker", "TNLF? " + source("$001=a")},
        {"key given twice", source("$001=a\n$001=b")},
        {"key given twice in another case", source("mainForm.Caption=a\nMAINFORM.caption=b")},
        {"spaces around a key", source("$001 =a")},
        {"too short", "TNLF V1.0$1033$English\n$001=a"},
        {"no language name", "TNLF V1.0$1033\n; " + QByteArray(1100, '-')},
        {"LCID not a number", "TNLF V1.0$abc$English\n; " + QByteArray(1100, '-')},
    };
    for (const auto& c : cases) {
        const QString src = home.file(QStringLiteral("bad.lang"));
        const QString lng = home.file(QStringLiteral("bad.lng"));
        tn::test::writeFile(src, c.body);
        // Each refusal must exit with 1 and leave no partial output file behind.
        EXPECT_EQ(tnlangc({src, lng}).exitCode, 1) << c.what;
        EXPECT_FALSE(QFile::exists(lng)) << c.what;
    }
    EXPECT_EQ(
        tnlangc({home.file(QStringLiteral("missing.lang")), home.file(QStringLiteral("x.lng"))}).exitCode, 1);
    EXPECT_EQ(tnlangc({QStringLiteral("--decode"), home.file(QStringLiteral("missing.lng"))}).exitCode, 1);
}

TEST(LangTool, SaysWhatIsWrongWithAnInput) {
    tn::test::TempHome home;
    const auto [src, lng] = builtLanguageFile(home);
    const QByteArray good = tn::test::readFile(lng);
    ASSERT_GT(good.size(), kHeaderSize);

    // A copy of the good file with `extra` bytes after its compressed text, the header's length agreeing.
    const auto padded = [&](const QByteArray& extra) {
        QByteArray b = good + extra;
        const qint32 length = qint32(b.size() - kHeaderSize);
        std::memcpy(b.data() + 22, &length, 4);
        return b;
    };
    QByteArray brokenStream = good;
    // Damages a byte twelve bytes into the payload, inside the compressed stream.
    brokenStream[kHeaderSize + 12] = char(brokenStream[kHeaderSize + 12] ^ 0x5a);
    QDir().mkpath(home.file(QStringLiteral("folder.lng")));
    // Opening a FIFO for reading waits for a writer, so the tool has to reject it by its kind
    // without reading it; the 60-second wait would catch a hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(home.file(QStringLiteral("fifo.lng"))).constData(), 0600), 0);

    const struct {
        const char* what;
        QByteArray bytes; // written to "case.lng" unless empty
        QString path;
        const char* says;
    } cases[] = {
        {"missing", {}, home.file(QStringLiteral("missing.lng")), "no such file"},
        {"under a file", {}, lng + QStringLiteral("/x.lng"), "no such file"},
        {"a folder", {}, home.file(QStringLiteral("folder.lng")), "not a file"},
        {"a FIFO", {}, home.file(QStringLiteral("fifo.lng")), "not a file"},
        {"cut short", good.left(good.size() - 5), {}, "damaged: no language file header"},
        {"not a language file", QByteArray(100, 'x'), {}, "damaged: no language file header"},
        {"a broken stream", brokenStream, {}, "damaged: the compressed text cannot be read"},
        {"garbage after the data", padded("garbage"), {}, "damaged: data follows the compressed text"},
        {"a NUL after the data", padded(QByteArray(1, '\0')), {}, "damaged: data follows the compressed text"},
    };
    // Cases without a path write their bytes to case.lng first.
    for (const auto& c : cases) {
        QString path = c.path;
        if (path.isEmpty()) {
            path = home.file(QStringLiteral("case.lng"));
            tn::test::writeFile(path, c.bytes);
        }
        const ToolRun decoded = tnlangc({QStringLiteral("--decode"), path});
        EXPECT_EQ(decoded.exitCode, 1) << c.what;
        EXPECT_TRUE(decoded.err.contains(c.says)) << c.what << ": " << decoded.err.toStdString();
        EXPECT_TRUE(decoded.out.isEmpty()) << c.what;
        // Only the path cases are retried as build sources, since the byte cases are damaged .lng
        // contents.
        if (!c.path.isEmpty()) { // the same reasons for a source
            const ToolRun built = tnlangc({path, home.file(QStringLiteral("out.lng"))});
            EXPECT_EQ(built.exitCode, 1) << c.what;
            EXPECT_TRUE(built.err.contains(c.says)) << c.what << ": " << built.err.toStdString();
        }
    }
    // No failed build may have left an output file.
    EXPECT_FALSE(QFile::exists(home.file(QStringLiteral("out.lng"))));
    // A good file still decodes: the checks refuse only what is wrong.
    EXPECT_EQ(tnlangc({QStringLiteral("--decode"), lng}).exitCode, 0);
}

TEST(LangTool, TellsAPermissionErrorApart) {
    tn::test::TempHome home;
    const auto [src, lng] = builtLanguageFile(home);
    // Both files get mode 0, so neither can be opened by an owner without root's privileges.
    ASSERT_EQ(::chmod(QFile::encodeName(src).constData(), 0), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(lng).constData(), 0), 0);
    // File modes do not bind root: then the tool runs as the unprivileged "nobody", who may pass the folder.
    QStringList asOther;
    if (!tn::test::permissionsApply()) {
        if (!QFile::exists(QStringLiteral("/usr/bin/setpriv")))
            GTEST_SKIP() << "running as root without setpriv: no way to be refused a file";
        // The folder is opened up so that the refusal comes from the files' own modes, not from
        // the folder.
        ASSERT_EQ(::chmod(QFile::encodeName(home.path()).constData(), 0755), 0);
        asOther = {QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--reuid=65534"),
                   QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")};
    }
    // The error must name the permission problem, not report the file as missing or damaged.
    const ToolRun decoded = tnlangc({QStringLiteral("--decode"), lng}, QStringLiteral("/bin/tnlangc"), asOther);
    EXPECT_EQ(decoded.exitCode, 1);
    EXPECT_TRUE(decoded.err.contains("permission denied")) << decoded.err.toStdString();
    const ToolRun built = tnlangc({src, home.file(QStringLiteral("x.lng"))}, QStringLiteral("/bin/tnlangc"), asOther);
    EXPECT_EQ(built.exitCode, 1);
    EXPECT_TRUE(built.err.contains("permission denied")) << built.err.toStdString();
}
