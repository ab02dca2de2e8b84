#include "Registry.h"

#include "Exceptions.h"
#include "RegistrySandbox.h"

#include <gtest/gtest.h>

namespace {

class RegistryTest : public ::testing::Test {
  protected:
    RegistrySandbox sandbox;
};

TEST_F(RegistryTest, StartsOnTheCurrentUserWithFullAccessAndNoKeyOpen)
{
    TRegistry registry;
    EXPECT_EQ(registry.RootKey(), HKEY_CURRENT_USER);
    EXPECT_EQ(registry.Access(), static_cast<REGSAM>(0xF003F));
    EXPECT_EQ(registry.CurrentKey(), nullptr);
    EXPECT_EQ(registry.CurrentPath(), "");
}

TEST_F(RegistryTest, ChoosingAnotherRootClosesTheOpenKeyButTheSameRootDoesNot)
{
    CreateKey(HKEY_CLASSES_ROOT, "A");
    TRegistry registry;
    registry.SetRootKey(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(registry.OpenKey("A"));
    registry.SetRootKey(HKEY_CLASSES_ROOT);
    EXPECT_NE(registry.CurrentKey(), nullptr);
    registry.SetRootKey(HKEY_USERS);
    EXPECT_EQ(registry.CurrentKey(), nullptr);
    EXPECT_EQ(registry.CurrentPath(), "");
}

TEST_F(RegistryTest, KeyExistsIgnoresCaseAndATrailingBackslash)
{
    CreateKey(HKEY_CLASSES_ROOT, "Class\\shell\\Verb");
    TRegistry registry;
    registry.SetRootKey(HKEY_CLASSES_ROOT);
    EXPECT_TRUE(registry.KeyExists("Class\\Shell\\Verb"));
    EXPECT_TRUE(registry.KeyExists("CLASS\\SHELL\\verb\\"));
    EXPECT_TRUE(registry.KeyExists("\\Class\\Shell"));
    EXPECT_FALSE(registry.KeyExists("Class\\Shell\\Other"));
    EXPECT_FALSE(registry.KeyExists("Other\\"));
}

TEST_F(RegistryTest, KeyExistsChangesNothing)
{
    CreateKey(HKEY_CLASSES_ROOT, "A\\B");
    TRegistry registry;
    registry.SetRootKey(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(registry.OpenKey("A"));
    HKEY open = registry.CurrentKey();
    EXPECT_TRUE(registry.KeyExists("B"));   // relative to the open key
    EXPECT_FALSE(registry.KeyExists("A"));  // ... so this is A\A
    EXPECT_TRUE(registry.KeyExists("\\A")); // absolute
    EXPECT_EQ(registry.CurrentKey(), open);
    EXPECT_EQ(registry.CurrentPath(), "A");
    EXPECT_EQ(registry.Access(), static_cast<REGSAM>(KEY_ALL_ACCESS));
}

TEST_F(RegistryTest, OpenKeyFollowsTheOpenKeyAndChangesNothingOnFailure)
{
    CreateKey(HKEY_CLASSES_ROOT, "A\\B\\C");
    TRegistry registry;
    registry.SetRootKey(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(registry.OpenKey("A"));
    ASSERT_TRUE(registry.OpenKey("B"));
    EXPECT_EQ(registry.CurrentPath(), "A\\B");
    HKEY open = registry.CurrentKey();
    EXPECT_FALSE(registry.OpenKey("Missing"));
    EXPECT_EQ(registry.CurrentKey(), open);
    EXPECT_EQ(registry.CurrentPath(), "A\\B");
    ASSERT_TRUE(registry.OpenKey("\\A"));
    EXPECT_EQ(registry.CurrentPath(), "A");
    registry.CloseKey();
    EXPECT_EQ(registry.CurrentKey(), nullptr);
    EXPECT_EQ(registry.CurrentPath(), "");
    registry.CloseKey(); // nothing open: nothing happens
}

struct ValueCase {
    const char* name;
    DWORD type;
    std::string data;
    const char* expected; // nullptr: raises
    const char* message;
};

class ReadStringTest : public RegistryTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ReadStringTest, ReadsTheDefaultValue)
{
    const ValueCase& c = GetParam();
    SetValue(HKEY_CLASSES_ROOT, ".ext", "", c.type, c.data);
    TRegistry registry;
    registry.SetRootKey(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(registry.OpenKey(".ext"));
    if (c.expected != nullptr) {
        EXPECT_EQ(registry.ReadString(""), c.expected);
        return;
    }
    try {
        registry.ReadString("");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.ClassName(), "ERegistryException");
        EXPECT_EQ(e.Message(), c.message);
    }
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Types, ReadStringTest,
    ::testing::Values(
        ValueCase{"Sz", REG_SZ, "txtfile\0"s, "txtfile", nullptr},
        ValueCase{"SzWithoutNul", REG_SZ, "txtfile"s, "txtfile", nullptr},
        ValueCase{"ExpandSzUnexpanded", REG_EXPAND_SZ, "%SystemRoot%\\x\0"s, "%SystemRoot%\\x",
                  nullptr},
        ValueCase{"UpToTheFirstNul", REG_SZ, "A\0B\0"s, "A", nullptr},
        ValueCase{"Empty", REG_SZ, ""s, "", nullptr},
        ValueCase{"OnlyNul", REG_SZ, "\0"s, "", nullptr},
        ValueCase{"Dword", REG_DWORD, "\1\0\0\0"s, nullptr, "Invalid data type for ''"},
        ValueCase{"Binary", REG_BINARY, "ab"s, nullptr, "Invalid data type for ''"},
        ValueCase{"MultiSz", REG_MULTI_SZ, "a\0b\0\0"s, nullptr, "Invalid data type for ''"}),
    [](const ::testing::TestParamInfo<ValueCase>& p) { return std::string(p.param.name); });

TEST_F(RegistryTest, ReadStringIsEmptyWithoutValueOrOpenKey)
{
    CreateKey(HKEY_CLASSES_ROOT, ".ext");
    TRegistry registry;
    registry.SetRootKey(HKEY_CLASSES_ROOT);
    EXPECT_EQ(registry.ReadString(""), "");
    ASSERT_TRUE(registry.OpenKey(".ext"));
    EXPECT_EQ(registry.ReadString(""), "");
}

TEST_F(RegistryTest, DeleteKeyRemovesADeepSubtreeAndKeepsItsSiblings)
{
    for (const char* path :
         {"T\\Sub\\a\\b\\c\\d", "T\\Sub\\a\\x", "T\\Sub\\y\\z", "T\\Sub2\\k", "T\\Su"})
        CreateKey(HKEY_CLASSES_ROOT, path);
    SetString(HKEY_CLASSES_ROOT, "T\\Sub\\a\\b", "v", "1");
    TRegistry registry;
    registry.SetRootKey(HKEY_CLASSES_ROOT);
    EXPECT_TRUE(registry.DeleteKey("T\\Sub\\"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "T\\Sub"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "T\\Sub2\\k"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "T\\Su"));
    EXPECT_FALSE(registry.DeleteKey("T\\Sub"));
}

TEST_F(RegistryTest, DeleteKeyLeavesTheOpenKeyAndPathAlone)
{
    CreateKey(HKEY_CLASSES_ROOT, "A\\B\\C");
    CreateKey(HKEY_CLASSES_ROOT, "D\\E");
    TRegistry registry;
    registry.SetRootKey(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(registry.OpenKey("A"));
    HKEY open = registry.CurrentKey();
    EXPECT_TRUE(registry.DeleteKey("B"));
    EXPECT_TRUE(registry.DeleteKey("\\D"));
    EXPECT_EQ(registry.CurrentKey(), open);
    EXPECT_EQ(registry.CurrentPath(), "A");
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "A"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "A\\B"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "D"));
}

TEST_F(RegistryTest, DeleteKeyRemovesAWideTree)
{
    for (int i = 0; i < 300; ++i)
        CreateKey(HKEY_CURRENT_USER, "Wide\\k" + std::to_string(i) + "\\leaf");
    TRegistry registry;
    EXPECT_TRUE(registry.DeleteKey("Wide"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Wide"));
}

} // namespace
