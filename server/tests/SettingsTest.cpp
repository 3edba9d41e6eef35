/*
 * Tests of the server settings, each run against a fresh temporary home. The first load writes the
 * default values, which are then read back as stored texts. Saved texts are read by strict rules:
 * only "0" turns logging off, and other flags take only "1" as on. Port texts map to ports, with
 * 7007 for anything unusable. The language falls back to the desktop's stored LCID when the server
 * has none.
 */
#include "server/Settings.h"
#include "shared/programhelpers/ProgramHelpers.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

using namespace tn::server;

TEST(ServerSettings, DefaultsAreWrittenAndTextsRead) {
    tn::test::TempHome home;
    // This load on an empty home stores the defaults, which the raw reads below find; DefaultLCID
    // is left unstored, so it reads as an empty text.
    const ServerSettings d = LoadServerSettings();
    EXPECT_TRUE(d.logServer);
    EXPECT_EQ(d.port, 7007);
    EXPECT_FALSE(d.encodeStatic || d.encodeDynamic || d.encodeImages || d.runAsService || d.localhostOnly ||
                 d.localAddrControl);
    EXPECT_EQ(d.defaultDocument, QStringLiteral("index.tns"));
    EXPECT_EQ(tn::shared::ReadAppSetting(QStringLiteral("Server\\Port"), QString(), true),
              QStringLiteral("7007"));
    EXPECT_EQ(tn::shared::ReadAppSetting(QStringLiteral("Server\\LogServer"), QString(), true),
              QStringLiteral("1"));
    EXPECT_EQ(tn::shared::ReadAppSetting(QStringLiteral("Server\\EncodeStatic"), QString(), true),
              QStringLiteral("0"));
    EXPECT_EQ(tn::shared::ReadAppSetting(QStringLiteral("Server\\DefaultLCID"), QString(), true), QString());

    SaveServerSetting(QStringLiteral("LogServer"), QStringLiteral("no"));
    SaveServerSetting(QStringLiteral("EncodeStatic"), QStringLiteral("true"));
    SaveServerSetting(QStringLiteral("EncodeImages"), QStringLiteral("1"));
    SaveServerSetting(QStringLiteral("DefaultLCID"), QStringLiteral("1031"));
    const ServerSettings s = LoadServerSettings();
    EXPECT_TRUE(s.logServer); // only "0" turns it off
    // "true" is not "1", so this flag stays off.
    EXPECT_FALSE(s.encodeStatic);
    EXPECT_TRUE(s.encodeImages);
    EXPECT_EQ(s.defaultLcid, 1031);
    EXPECT_EQ(serverLanguageId(s), 1031);
    SaveServerSetting(QStringLiteral("LogServer"), QStringLiteral("0"));
    EXPECT_FALSE(LoadServerSettings().logServer);
}

TEST(ServerSettings, PortTexts) {
    // Out-of-range, zero, negative and non-numeric texts give 7007; "80.4" gives 80, and
    // surrounding spaces are ignored.
    const std::pair<const char*, int> cases[] = {
        {"8080", 8080}, {"1", 1},   {"65535", 65535}, {"65536", 7007}, {"0", 7007},  {"-5", 7007},
        {"abc", 7007},  {"", 7007}, {"80.4", 80},     {" 81 ", 81},    {"8o", 7007},
    };
    for (const auto& [text, port] : cases)
        EXPECT_EQ(portOfText(QString::fromLatin1(text)), port) << text;
}

TEST(ServerSettings, LanguageOfTheDesktopWhenNoneIsSet) {
    tn::test::TempHome home;
    // With neither DefaultLCID nor Misc\LCID stored the result is 1033; once Misc\LCID holds 1036
    // it follows that.
    EXPECT_EQ(serverLanguageId(LoadServerSettings()), 1033);
    tn::shared::WriteAppSetting(QStringLiteral("Misc\\LCID"), QStringLiteral("1036"), false);
    EXPECT_EQ(serverLanguageId(LoadServerSettings()), 1036);
}
