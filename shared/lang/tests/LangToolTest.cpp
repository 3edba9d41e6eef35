#include "shared/lang/LangFile.h"
#include "tests/support/TestHome.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace tn::lang;

namespace {

struct ToolRun {
    int exitCode = -1;
    QByteArray out;
};

ToolRun tnlangc(const QStringList& args) {
    QProcess p;
    p.start(tn::test::binaryDir() + QStringLiteral("/bin/tnlangc"), args);
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput()};
}

QByteArray source(const QByteArray& body) {
    return "TNLF V1.0$1033$English\n; " + QByteArray(1100, '-') + "\n" + body + "\n\n";
}

} // namespace

TEST(LangTool, BuildsLanguageFilesFromSourcesWithPlainLineFeeds) {
    tn::test::TempHome home;
    const QString src = home.file(QStringLiteral("English.lang"));
    const QString lng = home.file(QStringLiteral("English.lng"));
    tn::test::writeFile(src, source("$001=Hello||world\n$002=Gr\xc3\xbc\xc3\x9f\x65"));
    ASSERT_EQ(tnlangc({src, lng}).exitCode, 0);
    const QString text = DecodeLangFile(lng);
    EXPECT_TRUE(text.startsWith(QLatin1String("TNLF V1.0$1033$English\r\n; ---")));
    EXPECT_FALSE(text.endsWith(u'\n')) << "no line break after the last line";
    const LangText parsed = parseLangText(text);
    ASSERT_EQ(parsed.entries.size(), 2);
    EXPECT_EQ(parsed.entries[0].text, QStringLiteral("Hello\r\nworld"));
    EXPECT_EQ(parsed.entries[1].text, QStringLiteral("Grüße"));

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
        EXPECT_EQ(tnlangc({src, lng}).exitCode, 1) << c.what;
        EXPECT_FALSE(QFile::exists(lng)) << c.what;
    }
    EXPECT_EQ(
        tnlangc({home.file(QStringLiteral("missing.lang")), home.file(QStringLiteral("x.lng"))}).exitCode, 1);
    EXPECT_EQ(tnlangc({QStringLiteral("--decode"), home.file(QStringLiteral("missing.lng"))}).exitCode, 1);
}
