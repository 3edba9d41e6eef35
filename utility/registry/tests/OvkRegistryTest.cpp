/*
 * Tests the registry helpers and ovkRegistry through the public procedures, and checks the results
 * with the platform registry calls. The read-only switch from the testing header is used to make a
 * delete fail.
 */
#include "utility/registry/OvkRegistry.h"
#include "platform/registry/Testing.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tn::utility;
using namespace tn::shared;
namespace reg = tn::reg;

TEST(OvkRegistry, EnumSubKeysListsDirectChildrenWithCrLf) {
    for (const char* k : {"Software\\App\\beta", "Software\\App\\Alpha\\Deep", "Software\\App\\Gamma"})
        ASSERT_TRUE(CreateRegKey(HKEY_CURRENT_USER, k));
    // The lookup ignores case ("software\\app"), the names keep their stored case, and the list is
    // sorted without regard to case. "Deep" does not appear because only direct children are
    // listed.
    EXPECT_EQ(EnumSubKeys(HKEY_CURRENT_USER, "software\\app"), "Alpha\r\nbeta\r\nGamma\r\n");
    EXPECT_EQ(EnumSubKeys(HKEY_CURRENT_USER, "Software\\App\\Gamma"), "");
    EXPECT_EQ(EnumSubKeys(HKEY_CURRENT_USER, "Software\\Missing"), "");
    // A named machine that cannot be reached, and a root value the module does not accept, both
    // give an empty string rather than an error.
    EXPECT_EQ(EnumSubKeys(HKEY_CURRENT_USER, "Software\\App", "remote"), "");
    EXPECT_EQ(EnumSubKeys(7, "Software\\App"), "");
}

TEST(OvkRegistry, DeleteRegistryKeyRemovesTheTreeAndRefusesTheRoot) {
    ovkRegistry r;
    for (const char* k : {"Software\\App\\One\\Two", "Software\\App\\One\\Three", "Software\\Apple"})
        ASSERT_TRUE(r.CreateRegistryKey(HKEY_CURRENT_USER, k));
    ASSERT_TRUE(r.setStrValue(HKEY_CURRENT_USER, "Software\\App\\One\\Two", "V", "1"));

    EXPECT_TRUE(r.DeleteRegistryKey(HKEY_CURRENT_USER, "Software\\App"));
    EXPECT_EQ(reg::keyExists(reg::Hive::CurrentUser, "Software\\App"), reg::Status::NotFound);
    EXPECT_EQ(reg::keyExists(reg::Hive::CurrentUser, "Software\\App\\One\\Two"), reg::Status::NotFound);
    // "Software\\Apple" shares a prefix with "Software\\App" yet survives. The delete removes
    // whole key names, not every name that starts with the same text.
    EXPECT_EQ(reg::keyExists(reg::Hive::CurrentUser, "Software\\Apple"), reg::Status::Ok);
    EXPECT_TRUE(r.DeleteRegistryKey(HKEY_CURRENT_USER, "Software\\App")); // already gone

    for (const char* blank : {"", " ", "\\", "\\ \\", "  \\\\ "})
        EXPECT_FALSE(r.DeleteRegistryKey(HKEY_CURRENT_USER, blank)) << '"' << blank << '"';
    EXPECT_EQ(reg::keyExists(reg::Hive::CurrentUser, "Software\\Apple"), reg::Status::Ok);

    reg::testing::setReadOnly(true);
    // With the registry read-only the delete reports failure, and the key is still there once
    // writing is allowed again.
    EXPECT_FALSE(r.DeleteRegistryKey(HKEY_CURRENT_USER, "Software\\Apple"));
    reg::testing::setReadOnly(false);
    EXPECT_EQ(reg::keyExists(reg::Hive::CurrentUser, "Software\\Apple"), reg::Status::Ok);
}

TEST(OvkRegistry, StrValueLetAndGet) {
    ovkRegistry r;
    const QString key = QStringLiteral("Software\\App");
    EXPECT_FALSE(r.setStrValue(HKEY_CURRENT_USER, key, "Name", "abc")); // the let never creates the key
    EXPECT_EQ(r.Errors(), "Unable to set registry value 'abc on HKEY_CURRENT_USER\\Software\\App\\Name");
    ASSERT_TRUE(r.CreateRegistryKey(HKEY_CURRENT_USER, key));
    EXPECT_TRUE(r.setStrValue(HKEY_CURRENT_USER, key, "Name", "abc"));
    EXPECT_EQ(r.Errors(), "");
    // The value name is looked up without regard to case.
    EXPECT_EQ(r.strValue(HKEY_CURRENT_USER, key, "name"), "abc");

    // An empty value removes the value rather than leaving an empty string behind.
    EXPECT_TRUE(r.setStrValue(HKEY_CURRENT_USER, key, "Name", ""));
    QStringList names;
    ASSERT_EQ(reg::valueNames(reg::Hive::CurrentUser, key, &names), reg::Status::Ok);
    // No value names are left, which shows the empty value was removed rather than stored.
    EXPECT_TRUE(names.isEmpty());
}

TEST(OvkRegistry, AppConfigPlacesValuesUnderSoftwareApp) {
    ovkRegistry r;
    EXPECT_TRUE(r.setAppConfig("App", "Options\\Colors\\Back", "1"));
    EXPECT_EQ(reg::keyExists(reg::Hive::CurrentUser, "Software\\App\\Options\\Colors"), reg::Status::Ok);
    EXPECT_EQ(GetRegValue(HKEY_CURRENT_USER, "Software\\App\\Options\\Colors", "Back"), "1");
    // The value comes back from the same key that the write created.
    EXPECT_EQ(r.AppConfig("App", "Options\\Colors\\Back"), "1");

    // A missing value reads empty and leaves the key path created.
    EXPECT_EQ(r.AppConfig("App", "New\\Sub\\Value"), "");
    EXPECT_EQ(reg::keyExists(reg::Hive::CurrentUser, "Software\\App\\New\\Sub"), reg::Status::Ok);

    // Without "\" the value lies directly under Software\App.
    EXPECT_TRUE(r.setAppConfig("App", "Top", "t"));
    EXPECT_EQ(GetRegValue(HKEY_CURRENT_USER, "Software\\App", "Top"), "t");

    // Public settings go to the local machine's hive.
    EXPECT_TRUE(r.setAppConfig("App", "Shared\\Port", true, "7007"));
    EXPECT_EQ(GetRegValue(HKEY_LOCAL_MACHINE, "Software\\App\\Shared", "Port"), "7007");
    EXPECT_EQ(r.AppConfig("App", "Shared\\Port", true), "7007");
    // The same setting path in the current user's hive is a separate place and reads empty.
    EXPECT_EQ(r.AppConfig("App", "Shared\\Port", false), "");

    // Both reading and writing with an empty setting path throw before the registry is touched.
    EXPECT_THROW(r.AppConfig("App", ""), std::out_of_range);
    EXPECT_THROW(r.setAppConfig("App", "", "x"), std::out_of_range);
}

TEST(OvkRegistry, UnreachableMachine) {
    ovkRegistry r;
    ASSERT_TRUE(CreateRegKey(HKEY_CURRENT_USER, "Software\\App"));
    ASSERT_TRUE(SetRegValue(HKEY_CURRENT_USER, "Software\\App", "Name", "local"));
    // With a machine name that cannot be reached, every call fails or reads empty, even though the
    // local key and value exist.
    r.setRemoteAddr("fileserver");
    EXPECT_EQ(r.RemoteAddr(), "fileserver");
    EXPECT_FALSE(r.setStrValue(HKEY_CURRENT_USER, "Software\\App", "Name", "abc"));
    EXPECT_EQ(r.Errors(), "Unable to set registry value 'abc on HKEY_CURRENT_USER\\Software\\App\\Name");
    EXPECT_EQ(r.strValue(HKEY_CURRENT_USER, "Software\\App", "Name"), "");
    EXPECT_EQ(r.Errors(), ""); // a get empties the error text
    EXPECT_FALSE(r.CreateRegistryKey(HKEY_CURRENT_USER, "Software\\Remote"));
    EXPECT_FALSE(r.DeleteRegistryKey(HKEY_CURRENT_USER, "Software\\App"));
    EXPECT_FALSE(r.setAppConfig("App", "Opt\\X", true, "v"));
    // The expected text for a failed application setting is built from the root name, the
    // application name and the subkey path.
    EXPECT_EQ(r.Errors(), "Unable to set registry value 'v on HKEY_LOCAL_MACHINE\\App\\Opt");
    EXPECT_EQ(r.AppConfig("App", "Name"), "");

    r.setRemoteAddr("");
    EXPECT_EQ(r.strValue(HKEY_CURRENT_USER, "Software\\App", "Name"), "local");
    // After the calls that were aimed at the remote machine, nothing was created in the local
    // hives.
    EXPECT_EQ(reg::keyExists(reg::Hive::CurrentUser, "Software\\Remote"), reg::Status::NotFound);
    EXPECT_EQ(reg::keyExists(reg::Hive::LocalMachine, "Software\\App"), reg::Status::NotFound);
}
