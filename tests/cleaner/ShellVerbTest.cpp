#include "cleaner.h"

#include "Exceptions.h"
#include "Handle.h"
#include "RegistrySandbox.h"

#include <gtest/gtest.h>

namespace {

class ShellVerbTest : public ::testing::Test {
  protected:
    RegistrySandbox sandbox;
    const HKEY R = HKEY_CLASSES_ROOT;
};

TEST_F(ShellVerbTest, RemovesTheVerbOfTheExtensionsClassWithItsSubtree)
{
    SetString(R, ".exe", "", "exefile");
    CreateKey(R, "exefile\\shell\\CodeSoft\\command\\deeper");
    SetString(R, "exefile\\shell\\CodeSoft\\command", "", "x.exe %1");
    CreateKey(R, "exefile\\shell\\open\\command");
    CreateKey(R, "exefile\\shell\\CodeSoftX");
    RemoveShellVerb(".exe", "CodeSoft");
    EXPECT_FALSE(KeyExists(R, "exefile\\shell\\CodeSoft"));
    EXPECT_TRUE(KeyExists(R, "exefile\\shell\\open\\command"));
    EXPECT_TRUE(KeyExists(R, "exefile\\shell\\CodeSoftX"));
    EXPECT_TRUE(KeyExists(R, ".exe"));
}

TEST_F(ShellVerbTest, AnExtensionWithoutAKeyTouchesNothing)
{
    // Without a .txt key the name is used with its dot, and .txt\Shell\CodeTxt
    // cannot exist; neither another class's verb nor one under the root is touched.
    CreateKey(R, "txtfile\\Shell\\CodeTxt");
    CreateKey(R, "Shell\\CodeTxt");
    RemoveShellVerb(".txt", "CodeTxt");
    EXPECT_TRUE(KeyExists(R, "txtfile\\Shell\\CodeTxt"));
    EXPECT_TRUE(KeyExists(R, "Shell\\CodeTxt"));
    EXPECT_FALSE(KeyExists(R, ".txt"));
}

TEST_F(ShellVerbTest, ANameWithoutALeadingDotIsTheClassNameAndNoValueIsRead)
{
    // A non-string default value would raise if it were read.
    SetValue(R, "klass", "", REG_DWORD, std::string("\1\0\0\0", 4));
    CreateKey(R, "klass\\Shell\\CodeWord");
    RemoveShellVerb("klass", "CodeWord");
    EXPECT_FALSE(KeyExists(R, "klass\\Shell\\CodeWord"));
    EXPECT_TRUE(KeyExists(R, "klass"));
}

TEST_F(ShellVerbTest, AClassNameEndingInABackslashGetsNoSecondOne)
{
    SetString(R, ".rtf", "", "rtffile\\");
    CreateKey(R, "rtffile\\Shell\\CodeRTF\\command");
    RemoveShellVerb(".rtf", "CodeRTF\\");
    EXPECT_FALSE(KeyExists(R, "rtffile\\Shell\\CodeRTF"));
}

TEST_F(ShellVerbTest, NoVerbKeyChangesNothing)
{
    SetString(R, ".doc", "", "docfile");
    CreateKey(R, "docfile\\Shell\\open");
    RemoveShellVerb(".doc", "CodeWord");
    EXPECT_TRUE(KeyExists(R, "docfile\\Shell\\open"));
    EXPECT_TRUE(KeyExists(R, ".doc"));
}

TEST_F(ShellVerbTest, AnEmptyClassNameRemovesNothing)
{
    // Bait: with an empty class name the verb path would reach Shell\CodeSoft
    // right under the root.
    CreateKey(R, "Shell\\CodeSoft\\command");
    CreateKey(R, ".exe"); // no default value
    RemoveShellVerb(".exe", "CodeSoft");
    for (const char* name : {"", "\\", "\\\\"}) { // an empty one, only backslashes
        SetString(R, ".exe", "", name);
        RemoveShellVerb(".exe", "CodeSoft");
    }
    RemoveShellVerb("", "CodeSoft");
    EXPECT_TRUE(KeyExists(R, "Shell\\CodeSoft\\command"));
}

TEST_F(ShellVerbTest, AClassNameTooLongForTheRegistryReachesNoOtherClass)
{
    // With its length cut to 16 bits, as the system would cut it, the verb's path or
    // the class name would be exefile.
    CreateKey(R, "exefile\\Shell\\CodeSoft\\command");
    for (std::size_t tail : {65536u - 16u, 65536u}) {
        SetString(R, ".exe", "", "exefile" + std::string(tail, 'x'));
        RemoveShellVerb(".exe", "CodeSoft");
        EXPECT_TRUE(KeyExists(R, "exefile\\Shell\\CodeSoft\\command")) << tail;
    }
}

TEST_F(ShellVerbTest, AnExpandStringClassIsUsedAsStored)
{
    SetValue(R, ".exe", "", REG_EXPAND_SZ, std::string("%CLS%\0junk\0", 11));
    CreateKey(R, "%CLS%\\Shell\\CodeSoft");
    RemoveShellVerb(".exe", "CodeSoft");
    EXPECT_FALSE(KeyExists(R, "%CLS%\\Shell\\CodeSoft"));
}

TEST_F(ShellVerbTest, ANonStringDefaultValueRaisesAndRemovesNothing)
{
    SetValue(R, ".exe", "", REG_BINARY, "exefile");
    CreateKey(R, "exefile\\Shell\\CodeSoft");
    try {
        RemoveShellVerb(".exe", "CodeSoft");
        FAIL() << "no exception";
    } catch (const ERegistryException& e) {
        EXPECT_EQ(e.Message(), "Invalid data type for ''");
    }
    EXPECT_TRUE(KeyExists(R, "exefile\\Shell\\CodeSoft"));
}

// The class name goes to the registry as it is spelt, however long: a class name
// that the code page cannot spell (d, long o, cfile) names no class, rather than
// its look-alike docfile; a 255-character one is found like any other.
TEST_F(ShellVerbTest, TheClassIsTheOneTheValueNames)
{
    const std::wstring longO = L"d\u014Dcfile";
    {
        UniqueKey key;
        ASSERT_EQ(RegCreateKeyExW(R, L".exe", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Receive(),
                                  nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key.Get(), L"", 0, REG_SZ, reinterpret_cast<const BYTE*>(longO.c_str()),
                       static_cast<DWORD>((longO.size() + 1) * sizeof(wchar_t)));
    }
    CreateKey(R, "docfile\\Shell\\CodeSoft\\command");
    RemoveShellVerb(".exe", "CodeSoft");
    EXPECT_TRUE(KeyExists(R, "docfile\\Shell\\CodeSoft\\command"));

    const std::string longClass(255, 'c');
    SetString(R, ".txt", "", longClass);
    CreateKey(R, longClass + "\\Shell\\CodeTxt\\command");
    RemoveShellVerb(".txt", "CodeTxt");
    EXPECT_FALSE(KeyExists(R, longClass + "\\Shell\\CodeTxt"));
    EXPECT_TRUE(KeyExists(R, longClass + "\\Shell"));
}

// A user can plant links under the verb key, or make the verb key one; an elevated
// run removes the links and never what they point at.
TEST_F(ShellVerbTest, LinksGoAsLinksAndTheirTargetsStay)
{
    const HKEY Cu = HKEY_CURRENT_USER;
    CreateKey(Cu, "Software\\Precious\\Leaf");
    SetString(R, ".exe", "", "exefile");
    CreateKey(R, "exefile\\Shell\\CodeSoft\\command");
    CreateLink(R, "exefile\\Shell\\CodeSoft\\command\\Trap", Cu, "Software\\Precious\\Leaf");
    CreateLink(R, "exefile\\Shell\\CodeSoft\\Trap", Cu, "Software\\Precious");
    SetString(R, ".txt", "", "txtfile");
    CreateLink(R, "txtfile\\Shell\\CodeTxt", Cu, "Software\\Precious\\Leaf");
    RemoveShellVerb(".exe", "CodeSoft");
    RemoveShellVerb(".txt", "CodeTxt");
    EXPECT_FALSE(KeyExists(R, "exefile\\Shell\\CodeSoft"));
    EXPECT_FALSE(KeyExists(R, "txtfile\\Shell\\CodeTxt"));
    EXPECT_TRUE(KeyExists(R, "txtfile\\Shell"));
    EXPECT_TRUE(KeyExists(Cu, "Software\\Precious\\Leaf"));
}

} // namespace
