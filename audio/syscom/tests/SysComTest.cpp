// The capability probe: the real machine against the command-line tools, and each engine missing in turn.
#include "audio/syscom/SysCom.h"
#include "audio/codectest/CodecTest.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tn::audio;

// Runs the real system probes, so it expects this machine to have every engine. The tag writer's
// version must be three dotted numbers, and LAME's major.minor must equal what lame --version
// prints.
TEST(SysCom, ThisMachineMatchesItsTools) {
    const ovSysCom sys;
    EXPECT_TRUE(sys.LameInstalled());
    EXPECT_TRUE(sys.WMPInstalled());
    EXPECT_TRUE(sys.WMEncoderInstalled());
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(sys.WMPVersion()).hasMatch());
    // Only the version comparison needs the command-line tool; the installed flags above are
    // checked even without it.
    if (!codectest::haveTool("lame"))
        GTEST_SKIP() << "lame missing";
    const QString text = QString::fromLatin1(codectest::run("lame", {QStringLiteral("--version")}));
    const auto m = QRegularExpression(QStringLiteral("version (\\d+\\.\\d+)")).match(text);
    ASSERT_TRUE(m.hasMatch());
    EXPECT_EQ(sys.LameVersion(), m.captured(1));
}

// Each case gives one set of probes and the five answers expected. The first case passes an empty
// Probes with no function set, and everything must then be reported missing.
TEST(SysCom, MissingEnginesAreReportedAsMissing) {
    struct Case {
        const char* name;
        ovSysCom::Probes probes;
        bool lame;
        QString lameVersion;
        bool wmp;
        QString wmpVersion;
        bool encoder;
    } cases[] = {
        {"nothing", {}, false, QStringLiteral("0.0"), false, QString(), false},
        {"lame fails",
         {[](int& a, int& b) {
              // These values are written before a false return and must not show up: the
              // constructor resets them, so the version reads 0.0.
              a = 3;
              b = 99;
              return false;
          },
          [] { return QString(); }, [] { return false; }},
         false,
         QStringLiteral("0.0"),
         false,
         QString(),
         false},
        {"lame 3.97",
         {[](int& a, int& b) {
              a = 3;
              b = 97;
              return true;
          },
          [] { return QStringLiteral("1.13.0"); }, [] { return true; }},
         true,
         QStringLiteral("3.97"),
         true,
         QStringLiteral("1.13.0"),
         true},
        {"lame reports 0.0",
         {[](int& a, int& b) {
              // Success with version 0.0 still means not installed. The tag-writer probe is left
              // unset here, so WMPInstalled must be false with an empty version while the encoder
              // probe is still honoured.
              a = b = 0;
              return true;
          },
          {},
          [] { return true; }},
         false,
         QStringLiteral("0.0"),
         false,
         QString(),
         true},
    };
    // SCOPED_TRACE tags each failure with the case's name, since all cases share the same EXPECT
    // lines.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ovSysCom sys(c.probes);
        EXPECT_EQ(sys.LameInstalled(), c.lame);
        EXPECT_EQ(sys.LameVersion(), c.lameVersion);
        EXPECT_EQ(sys.WMPInstalled(), c.wmp);
        EXPECT_EQ(sys.WMPVersion(), c.wmpVersion);
        EXPECT_EQ(sys.WMEncoderInstalled(), c.encoder);
    }
}
