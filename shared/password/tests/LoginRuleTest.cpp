// The login settings as every program reads them: a missing row asks for a login.
#include "shared/password/LoginRule.h"

#include <gtest/gtest.h>

using namespace tn::password;

// Only the exact text "0" turns the login off, while a missing row, other text and "0" with a
// leading blank all ask for a login.
TEST(LoginRule, MissingMeansRequired) {
    const std::pair<std::optional<QString>, bool> cases[] = {
        {std::nullopt, true}, {QStringLiteral("1"), true}, {QStringLiteral("0"), false},
        {QString(), true},    {QStringLiteral("yes"), true}, {QStringLiteral(" 0"), true},
    };
    for (const auto& [value, required] : cases)
        EXPECT_EQ(loginRequired(value), required) << value.value_or(QStringLiteral("<missing>")).toStdString();
    // The setting name is trimmed and matched in any letter case, so the padded lower-case and the
    // upper-case names both resolve, and an unknown name gets a null QString.
    EXPECT_EQ(loginSettingDefault(QStringLiteral(" serverlogin ")), QStringLiteral("1"));
    EXPECT_EQ(loginSettingDefault(QStringLiteral("LOGIN_EXTONLY")), QStringLiteral("0"));
    EXPECT_EQ(loginSettingDefault(QStringLiteral("OTHER")), QString());
}
