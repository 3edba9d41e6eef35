/*
 * Tests lcidForLocale, which turns POSIX locale names into LCIDs, and userDefaultLcid, which takes
 * the user's language from the locale environment variables. The table is compared with the
 * locale.windows_locale map of Python, run through tn::test::python, and hand-picked cases cover
 * suffixes, partial names and unknown names.
 */
#include "shared/lang/UserLocale.h"
#include "tests/support/TestHome.h"

#include <QMap>
#include <QProcess>
#include <gtest/gtest.h>

using namespace tn::lang;

TEST(Locale, TableAgreesWithPythonsWindowsLocaleMap) {
    const QByteArray out = tn::test::python(
        QStringLiteral("import locale\n"
                       "for k,v in sorted(locale.windows_locale.items()): print(k, v)"));
    // The lowest LCID of every locale name, without the two script-neutral Chinese entries.
    QMap<QString, int> lowest;
    // The script prints pairs sorted by LCID, so the first LCID seen for a name is its lowest.
    for (const QString& line :
         QString::fromLatin1(out).split(u'\n', Qt::SkipEmptyParts)) {
        const int lcid = line.section(u' ', 0, 0).toInt();
        const QString name = line.section(u' ', 1, 1);
        // LCIDs below 0x400 and names starting with zh_CH are left out of the comparison.
        if (lcid < 0x400 || name.startsWith(QLatin1String("zh_CH")))
            continue;
        if (!lowest.contains(name))
            lowest.insert(name, lcid);
    }
    // Guards against a missing or empty Python output passing the loop without checks.
    ASSERT_GT(lowest.size(), 150);
    for (auto it = lowest.cbegin(); it != lowest.cend(); ++it) {
        EXPECT_EQ(lcidForLocale(it.key()), it.value()) << it.key().toStdString();
        // An encoding suffix must not change the answer.
        EXPECT_EQ(lcidForLocale(it.key() + QStringLiteral(".UTF-8")), it.value()) << it.key().toStdString();
    }
}

TEST(Locale, Names) {
    struct Case {
        const char* locale;
        int lcid;
    };
    // Encodings and @modifiers are dropped; a bare language takes a default region (pt gives
    // 1046); an unknown region falls back to its language (de_XX gives 1031); C, POSIX and empty
    // give 1033; an unknown language gives 0; a hyphen works like an underscore.
    const Case cases[] = {
        {"en_US.UTF-8", 1033}, {"en_GB", 2057},      {"pt_BR.utf8", 1046},
        {"pt_PT", 2070},       {"de_DE@euro", 1031}, {"de_DE.ISO-8859-15@euro", 1031},
        {"pt", 1046},          {"de_XX", 1031},      {"C", 1033},
        {"POSIX", 1033},       {"C.UTF-8", 1033},    {"", 1033},
        {"xx_YY", 0},          {"fr-CA", 3084},      {"es_ES", 1034},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lcidForLocale(QString::fromLatin1(c.locale)), c.lcid) << c.locale;
}

TEST(Locale, UserDefaultFollowsTheMessagesCategory) {
    struct Case {
        const char* all;
        const char* messages;
        const char* lang;
        int lcid;
    };
    // LC_ALL wins over LC_MESSAGES, which wins over LANG; empty values count as unset; with no
    // usable locale the default is 1033, not the 0 that lcidForLocale gives for xx_YY.
    const Case cases[] = {
        {nullptr, nullptr, "pt_BR.UTF-8", 1046},
        {nullptr, "de_DE.UTF-8", "pt_BR.UTF-8", 1031},
        {"fr_FR.UTF-8", "de_DE.UTF-8", "pt_BR.UTF-8", 1036},
        {nullptr, nullptr, nullptr, 1033},
        {nullptr, nullptr, "xx_YY", 1033},
        {"", "", "it_IT", 1040},
    };
    for (const auto& c : cases) {
        // A null value unsets the variable, so each case starts from its own environment.
        const auto set = [](const char* name, const char* value) {
            if (value)
                qputenv(name, value);
            else
                qunsetenv(name);
        };
        set("LC_ALL", c.all);
        set("LC_MESSAGES", c.messages);
        set("LANG", c.lang);
        EXPECT_EQ(userDefaultLcid(), c.lcid) << (c.lang ? c.lang : "-");
    }
}
