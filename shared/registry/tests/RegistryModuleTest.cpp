/*
 * Checks the registry module against the test store, using one fixed key under the product key in
 * the current user's hive. It covers typed reads through both the public call and a handle, writes
 * that need an existing key, key creation with its class, deletes, unreachable machines and bad
 * roots, the building blocks on a root handle, and NUL trimming. Tests that set the read-only
 * switch set it back before they end.
 */
#include "shared/registry/RegistryModule.h"
#include "platform/registry/Testing.h"

#include <gtest/gtest.h>

using namespace tn::shared;
namespace reg = tn::reg;

namespace {

const QString key = QStringLiteral("Software\\Ovadel\\Tunaro\\Test");

// Writes raw typed values straight to the store, past SetRegValue, so that types other than
// strings can be stored. Creating a key that already exists is accepted, so each case can call
// this.
void store(const QString& name, const reg::Value& v) {
    ASSERT_EQ(reg::createKey(reg::Hive::CurrentUser, key, QString()), reg::Status::Ok);
    ASSERT_EQ(reg::writeValue(reg::Hive::CurrentUser, key, name, v), reg::Status::Ok);
}

} // namespace

TEST(RegistryModule, TypedReads) {
    // 304 characters long, so the expand-string case shows the 254-character cut.
    const QString longText = QString(300, u'e') + "tail";
    const struct {
        const char* name;
        reg::Value value;
        QString expected;
    } cases[] = {
        {"sz", reg::Value::string("abc"), "abc"},
        {"sz with nul", reg::Value{reg::ValueType::String, QByteArray("abc\0", 4)}, "abc"},
        {"sz inner nul", reg::Value{reg::ValueType::String, QByteArray("ab\0cd", 5)}, "ab"},
        {"sz empty", reg::Value::string(""), ""},
        {"sz unicode", reg::Value::string(QStringLiteral("Grüße")), QStringLiteral("Grüße")},
        {"expand", reg::Value::string("%HOME%/Music", reg::ValueType::ExpandString), "%HOME%/Music"},
        {"expand long", reg::Value::string(longText, reg::ValueType::ExpandString), longText.left(254)},
        {"binary two", reg::Value::binary(QByteArray("\x2c\x01", 2)), "300"},
        {"binary one", reg::Value::binary(QByteArray("\x07", 1)), "7"},
        {"binary ffff", reg::Value::binary(QByteArray("\xff\xff", 2)), "-1"},
        {"binary long", reg::Value::binary(QByteArray("\x2c\x01\x05\x06\x07\x08", 6)), "300"},
        {"binary empty", reg::Value::binary(QByteArray()), "0"},
        {"dword", reg::Value::dword(5), ""},
        {"multi", reg::Value{reg::ValueType::MultiString, QByteArray("a\0b\0\0", 5)}, ""},
    };
    // Each case must read the same through GetRegValue and through a handle opened on the key.
    for (const auto& c : cases) {
        store(c.name, c.value);
        EXPECT_EQ(GetRegValue(HKEY_CURRENT_USER, key, c.name), c.expected) << c.name;
        EXPECT_EQ(QueryRegValue(RegHandle{reg::Hive::CurrentUser, key}, c.name), c.expected) << c.name;
    }
    // A missing value, a missing key and a null handle all read as "".
    EXPECT_EQ(GetRegValue(HKEY_CURRENT_USER, key, "missing"), "");
    EXPECT_EQ(GetRegValue(HKEY_CURRENT_USER, "Software\\Missing", "sz"), "");
    EXPECT_EQ(QueryRegValue(RegHandle{}, "sz"), "");
}

TEST(RegistryModule, SetNeedsTheKeyAndSaysWhetherItStored) {
    // Before the key exists the write fails and leaves the key uncreated.
    EXPECT_FALSE(SetRegValue(HKEY_CURRENT_USER, key, "Value", "1"));
    EXPECT_EQ(reg::keyExists(reg::Hive::CurrentUser, key), reg::Status::NotFound);
    ASSERT_TRUE(CreateRegKey(HKEY_CURRENT_USER, key));
    EXPECT_TRUE(SetRegValue(HKEY_CURRENT_USER, key, "Value", "1"));
    // Read with "value" in lower case: value names match regardless of case in this store.
    EXPECT_EQ(GetRegValue(HKEY_CURRENT_USER, key, "value"), "1");

    // An empty text stores an empty string value.
    EXPECT_TRUE(SetRegValue(HKEY_CURRENT_USER, key, "Empty", ""));
    // An empty text is stored as a string value with no data, not removed.
    reg::Value v;
    ASSERT_EQ(reg::readValue(reg::Hive::CurrentUser, key, "Empty", &v), reg::Status::Ok);
    EXPECT_EQ(v.type, reg::ValueType::String);
    EXPECT_TRUE(v.data.isEmpty());

    // While read-only the write reports false and the earlier "1" stays.
    reg::testing::setReadOnly(true);
    EXPECT_FALSE(SetRegValue(HKEY_CURRENT_USER, key, "Value", "2"));
    reg::testing::setReadOnly(false);
    EXPECT_EQ(GetRegValue(HKEY_CURRENT_USER, key, "Value"), "1");
}

TEST(RegistryModule, CreateMakesEveryLevelWithItsClass) {
    ASSERT_TRUE(CreateRegKey(HKEY_LOCAL_MACHINE, "Software\\Ovadel"));
    // The levels A and A\B are created along the way, and the loop checks that each carries the
    // class.
    ASSERT_TRUE(CreateRegKey(HKEY_LOCAL_MACHINE, "Software\\Ovadel\\A\\B\\C"));
    for (const char* p : {"Software\\Ovadel\\A", "Software\\Ovadel\\A\\B", "Software\\Ovadel\\A\\B\\C"}) {
        QString cls;
        ASSERT_EQ(reg::keyClass(reg::Hive::LocalMachine, p, &cls), reg::Status::Ok) << p;
        EXPECT_EQ(cls, "REG_DWORD") << p;
    }
    EXPECT_TRUE(CreateRegKey(HKEY_LOCAL_MACHINE, "software\\ovadel\\a")); // exists already
    // Creating in the local-machine hive leaves the current user's hive untouched.
    EXPECT_EQ(reg::keyExists(reg::Hive::CurrentUser, "Software\\Ovadel"), reg::Status::NotFound);
}

TEST(RegistryModule, DeleteSaysWhetherTheValueIsGone) {
    ASSERT_TRUE(CreateRegKey(HKEY_CURRENT_USER, key));
    ASSERT_TRUE(SetRegValue(HKEY_CURRENT_USER, key, "V", "1"));
    // Deleting by "v" removes "V", since names match regardless of case.
    EXPECT_TRUE(DeleteRegValue(HKEY_CURRENT_USER, key, "v"));
    EXPECT_EQ(GetRegValue(HKEY_CURRENT_USER, key, "V"), "");
    EXPECT_TRUE(DeleteRegValue(HKEY_CURRENT_USER, key, "V"));                 // never there
    EXPECT_TRUE(DeleteRegValue(HKEY_CURRENT_USER, "Software\\Missing", "V")); // no key, no value
    ASSERT_TRUE(SetRegValue(HKEY_CURRENT_USER, key, "V", "1"));
    reg::testing::setReadOnly(true);
    EXPECT_FALSE(DeleteRegValue(HKEY_CURRENT_USER, key, "V"));
    reg::testing::setReadOnly(false);
    EXPECT_EQ(GetRegValue(HKEY_CURRENT_USER, key, "V"), "1");
}

TEST(RegistryModule, UnreachableMachineAndBadRoot) {
    ASSERT_TRUE(CreateRegKey(HKEY_CURRENT_USER, key));
    ASSERT_TRUE(SetRegValue(HKEY_CURRENT_USER, key, "V", "local"));
    const struct {
        qint32 root;
        const char* machine;
    } cases[] = {{HKEY_CURRENT_USER, "fileserver"}, {HKEY_CURRENT_USER, " "}, {4, ""}, {-1, ""}, {4, "x"}};
    for (const auto& c : cases) {
        EXPECT_FALSE(CreateRegKey(c.root, "Software\\New", c.machine)) << c.root << c.machine;
        EXPECT_FALSE(SetRegValue(c.root, key, "V", "remote", c.machine)) << c.root << c.machine;
        EXPECT_EQ(GetRegValue(c.root, key, "V", c.machine), "") << c.root << c.machine;
        EXPECT_FALSE(DeleteRegValue(c.root, key, "V", c.machine)) << c.root << c.machine;
    }
    // The failed calls left the local value as it was and created no key.
    EXPECT_EQ(GetRegValue(HKEY_CURRENT_USER, key, "V"), "local");
    EXPECT_EQ(reg::keyExists(reg::Hive::CurrentUser, "Software\\New"), reg::Status::NotFound);
    EXPECT_TRUE(RootKeyHandle(4).isNull());
    EXPECT_EQ(RootKeyHandle(HKEY_CLASSES_ROOT).hive, reg::Hive::ClassesRoot);
}

TEST(RegistryModule, BuildingBlocksOnRootHandles) {
    // A root handle with an empty path, so the building blocks use `key` as the full path.
    const RegHandle root = RootKeyHandle(HKEY_USERS);
    // With no key, nothing is stored.
    EXPECT_FALSE(WriteRegString(root, key, "V", "1")); // no key: nothing stored
    ASSERT_TRUE(CreateRegKey(HKEY_USERS, key));
    EXPECT_TRUE(WriteRegString(root, key, "V", "1"));
    EXPECT_EQ(ReadRegValue(root, key, "V"), "1");
    EXPECT_TRUE(RemoveRegValue(root, key, "V"));
    EXPECT_EQ(ReadRegValue(root, key, "V"), "");
    // A null handle makes the write fail at once.
    EXPECT_FALSE(WriteRegString(RegHandle{}, key, "V", "1"));
}

TEST(RegistryModule, TrimAtNul) {
    const struct {
        QString in, out;
    } cases[] = {{"abc", "abc"},
                 {"", ""},
                 {QString::fromUtf16(u"ab\0cd", 5), "ab"},
                 {QString::fromUtf16(u"\0x", 2), ""},
                 {QString::fromUtf16(u"abc\0", 4), "abc"}};
    for (const auto& c : cases)
        EXPECT_EQ(TrimAtNul(c.in), c.out) << c.in.toStdString();
}
