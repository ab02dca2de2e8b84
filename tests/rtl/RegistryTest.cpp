#include "Registry.h"

#include "Exceptions.h"
#include "Handle.h"
#include "LogLines.h"
#include "Paths.h"
#include "RegApi.h"
#include "RegistrySandbox.h"
#include "RunLog.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <set>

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

// Names of any characters, deep or wide, all go: the subtree's own names are never
// squeezed through the program's code page.
TEST_F(RegistryTest, DeleteKeyRemovesSubkeysWhateverTheirNames)
{
    const std::wstring names[] = {
        L"\u4E00\u4E8C", L"\u00E9t\u00E9", L"a?", L"a\u0416", L"?", std::wstring(255, L'\u0101')};
    for (const std::wstring& name : names) {
        UniqueKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (L"T\\" + name + L"\\Sub").c_str(), 0, nullptr,
                                  0, KEY_ALL_ACCESS, nullptr, key.Receive(), nullptr),
                  ERROR_SUCCESS);
    }
    TRegistry registry;
    EXPECT_TRUE(registry.DeleteKey("T"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "T"));
}

// Paths that the system would read as another key's name, or as the root itself,
// name nothing: every operation leaves the bait keys alone.
TEST_F(RegistryTest, PathsThatWouldReachAnotherKeyNameNothing)
{
    const HKEY Cr = HKEY_CLASSES_ROOT;
    const std::string longName(255, 'n');
    for (const std::string& bait : {"A"s, "A\\B"s, longName})
        CreateKey(Cr, bait + "\\Sub");
    const std::string paths[] = {
        "A\0B"s,                          // the system would read A
        "A\\B\0\\Sub"s,                   // ... A\B
        "\\A\0"s,                         // ... A, from the root
        longName + "n",                   // one past the longest name
        "A\\B\\" + std::string(400, 'x'), // longer than a path can be
        "A" + std::string(65536, 'x'),    // a 16-bit length would read A
    };
    TRegistry registry;
    registry.SetRootKey(Cr);
    for (const std::string& path : paths) {
        SCOPED_TRACE(::testing::PrintToString(path.substr(0, 40)));
        EXPECT_FALSE(registry.KeyExists(path));
        EXPECT_FALSE(registry.OpenKey(path));
        EXPECT_FALSE(registry.DeleteKey(path));
    }
    // An empty path names the root: deleting it deletes nothing.
    EXPECT_FALSE(registry.DeleteKey(""));
    EXPECT_FALSE(registry.DeleteKey("\\"));
    for (const std::string& bait : {"A"s, "A\\B"s, longName})
        EXPECT_TRUE(KeyExists(Cr, bait + "\\Sub")) << bait.substr(0, 20);
    SetString(Cr, "A", "", "value");
    ASSERT_TRUE(registry.OpenKey("A"));
    EXPECT_EQ(registry.ReadString("\0junk"s), "");
}

// A link is removed as a link, wherever it stands: its target, and everything
// beneath the target, stay. A leaf target is the telling one: deleting a link's
// path by name reaches through the link and deletes the target instead.
TEST_F(RegistryTest, DeleteKeyRemovesLinksAndNeverTheirTargets)
{
    const HKEY Cu = HKEY_CURRENT_USER;
    const HKEY Cr = HKEY_CLASSES_ROOT;
    CreateKey(Cu, "Outside\\Deep\\Leaf");
    SetString(Cu, "Outside", "v", "kept");
    CreateKey(Cu, "Victim");
    CreateKey(Cr, "T\\Sub\\a");
    CreateLink(Cr, "T\\Sub\\a\\ToOutside", Cu, "Outside");
    CreateLink(Cr, "T\\Sub\\ToLeaf", Cu, "Outside\\Deep\\Leaf");
    // A chain: First -> Second -> Victim.
    CreateLink(Cu, "Second", Cu, "Victim");
    CreateLink(Cr, "T\\Sub\\First", Cu, "Second");
    CreateLink(Cr, "Alone", Cu, "Second");

    TRegistry registry;
    registry.SetRootKey(Cr);
    EXPECT_TRUE(registry.DeleteKey("T\\Sub"));
    EXPECT_TRUE(registry.DeleteKey("Alone\\")); // the key itself is a link
    EXPECT_FALSE(KeyExists(Cr, "T\\Sub"));
    EXPECT_FALSE(KeyExists(Cr, "Alone"));
    EXPECT_TRUE(KeyExists(Cr, "T"));
    for (const char* kept : {"Outside\\Deep\\Leaf", "Victim", "Second"})
        EXPECT_TRUE(KeyExists(Cu, kept)) << kept;
    UniqueKey outside;
    ASSERT_EQ(RegOpenKeyExA(Cu, "Outside", 0, KEY_READ, outside.Receive()), ERROR_SUCCESS);
    char value[16] = {};
    DWORD size = sizeof value;
    EXPECT_EQ(RegQueryValueExA(outside.Get(), "v", nullptr, nullptr, reinterpret_cast<BYTE*>(value),
                               &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(value, "kept");
}

// A path is followed one key at a time and the keys on the way are kept for the
// next path; what the object answers is still what the registry holds now.
TEST_F(RegistryTest, PathsAreFollowedKeyByKeyAndAnswerWhatTheRegistryHolds)
{
    const HKEY Cu = HKEY_CURRENT_USER;
    CreateKey(Cu, "A\\B\\C");
    CreateKey(Cu, "A\\X");
    CreateKey(Cu, "Elsewhere\\Sub");
    TRegistry registry;
    EXPECT_TRUE(registry.KeyExists("A\\B\\C"));
    EXPECT_TRUE(registry.KeyExists("a\\b\\\\c\\")); // any case, empty names passed over
    EXPECT_TRUE(registry.KeyExists("\\A\\X"));
    EXPECT_FALSE(registry.KeyExists("\\\\A")); // a name cannot start with a backslash
    EXPECT_TRUE(registry.DeleteKey("A\\B"));
    EXPECT_FALSE(registry.KeyExists("A\\B\\C"));
    CreateKey(Cu, "A\\B\\C");
    EXPECT_TRUE(registry.KeyExists("A\\B\\C"));
    // A link made on the way since the last path: it is found.
    CreateLink(Cu, "A\\L", Cu, "Elsewhere");
    EXPECT_TRUE(registry.KeyExists("A\\L"));
    EXPECT_FALSE(registry.KeyExists("A\\L\\Sub"));
    EXPECT_FALSE(registry.DeleteKey("A\\L\\Sub"));
    EXPECT_TRUE(KeyExists(Cu, "Elsewhere\\Sub"));
}

// An open key that is a link is the link itself: its own values are read, and no
// path taken from it reaches the target.
TEST_F(RegistryTest, NothingIsFoundBelowAnOpenLink)
{
    const HKEY Cr = HKEY_CLASSES_ROOT;
    SetString(Cr, "Target", "", "target's");
    CreateKey(Cr, "Target\\Sub");
    CreateLink(Cr, "Link", Cr, "Target");
    TRegistry registry;
    registry.SetRootKey(Cr);
    ASSERT_TRUE(registry.OpenKey("Link\\"));
    EXPECT_EQ(registry.ReadString(""), "");
    EXPECT_FALSE(registry.KeyExists("Sub"));
    EXPECT_FALSE(registry.OpenKey("Sub"));
    EXPECT_FALSE(registry.DeleteKey("Sub"));
    EXPECT_TRUE(registry.KeyExists("\\Target\\Sub"));
    EXPECT_TRUE(KeyExists(Cr, "Target\\Sub"));
}

// A system that, asked to list a link, lists its target instead, and refuses to
// delete the link: the link is never listed, so its target's subkeys, which names
// taken from the link would reach, stay.
struct ListsThroughLinks : RegApiStaging {
    static inline HKEY link = nullptr;
    static inline HKEY target = nullptr;

    ListsThroughLinks()
    {
        Reg.OpenKeyExW = OpenKeyExW;
        Reg.QueryInfoKeyW = QueryInfoKeyW;
        Reg.EnumKeyExW = EnumKeyExW;
        Reg.DeleteOpenKey = DeleteOpenKey;
    }
    ~ListsThroughLinks() { link = nullptr; }

    static LONG WINAPI OpenKeyExW(HKEY base, LPCWSTR name, DWORD options, REGSAM access, PHKEY key)
    {
        LONG result = RegOpenKeyExW(base, name, options, access, key);
        if (result == ERROR_SUCCESS && std::wstring(name) == L"Link")
            link = *key;
        return result;
    }

    static LONG WINAPI QueryInfoKeyW(HKEY key, LPWSTR cls, LPDWORD clsLength, LPDWORD reserved,
                                     LPDWORD subKeys, LPDWORD maxSubKeyLength, LPDWORD maxClass,
                                     LPDWORD values, LPDWORD maxValueName, LPDWORD maxValue,
                                     LPDWORD security, PFILETIME time)
    {
        LONG result = RegQueryInfoKeyW(key, cls, clsLength, reserved, subKeys, maxSubKeyLength,
                                       maxClass, values, maxValueName, maxValue, security, time);
        if (key == link)
            RegQueryInfoKeyW(target, nullptr, nullptr, nullptr, subKeys, maxSubKeyLength, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr);
        return result;
    }

    static LONG WINAPI EnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD length,
                                  LPDWORD reserved, LPWSTR cls, LPDWORD clsLength, PFILETIME time)
    {
        return RegEnumKeyExW(key == link ? target : key, index, name, length, reserved, cls,
                             clsLength, time);
    }

    static NTSTATUS NTAPI DeleteOpenKey(HANDLE key)
    {
        if (key == link)
            return NTSTATUS(0xC0000022); // access denied
        return NtDeleteKey(key);
    }
};

TEST_F(RegistryTest, DeleteKeyNeverListsALink)
{
    const HKEY Cu = HKEY_CURRENT_USER;
    CreateKey(Cu, "Target\\a");
    CreateKey(Cu, "Target\\b\\c");
    CreateKey(Cu, "T\\Other");
    CreateLink(Cu, "T\\Link", Cu, "Target");
    UniqueKey target;
    ASSERT_EQ(RegOpenKeyExA(Cu, "Target", 0, KEY_READ, target.Receive()), ERROR_SUCCESS);
    {
        ListsThroughLinks stage;
        ListsThroughLinks::target = target.Get();
        TRegistry registry;
        EXPECT_FALSE(registry.DeleteKey("T"));
    }
    EXPECT_FALSE(KeyExists(Cu, "T\\Other"));
    for (const char* kept : {"Target\\a", "Target\\b\\c"})
        EXPECT_TRUE(KeyExists(Cu, kept)) << kept;
}

// The registry itself refusing inside a tree: a key whose rights allow neither
// listing nor deleting stays with everything beneath it, and a leaf that may be
// deleted but not listed goes. Everything else is still removed.
TEST_F(RegistryTest, DeleteKeyPassesOverKeysTheRegistryProtects)
{
    const HKEY Cu = HKEY_CURRENT_USER;
    for (const char* path : {"T\\a\\x", "T\\Locked\\inner", "T\\DeleteOnly", "T\\z"})
        CreateKey(Cu, path);
    const REGSAM lift = READ_CONTROL | WRITE_DAC;
    RestrictKey(Cu, "T\\Locked", lift);
    RestrictKey(Cu, "T\\DeleteOnly", lift | DELETE);
    TRegistry registry;
    EXPECT_FALSE(registry.DeleteKey("T"));
    EXPECT_FALSE(KeyExists(Cu, "T\\a"));
    EXPECT_FALSE(KeyExists(Cu, "T\\z"));
    EXPECT_FALSE(KeyExists(Cu, "T\\DeleteOnly"));
    // Locked cannot even be read now; lift its rights to look inside and clean up.
    EXPECT_FALSE(KeyExists(Cu, "T\\Locked"));
    RestrictKey(Cu, "T\\Locked", KEY_ALL_ACCESS);
    EXPECT_TRUE(KeyExists(Cu, "T\\Locked\\inner"));
    EXPECT_TRUE(registry.DeleteKey("T"));
}

// The registry refusing inside a tree, staged at the one place the program calls
// it: a key named Unlistable cannot be opened for listing, one named Stuck cannot
// be deleted, and the listing of a key named Blind fails for its last subkey.
// Everything else is still removed.
struct Refusals : RegApiStaging {
    static inline std::set<HKEY> stuck;
    static inline std::set<HKEY> blind;

    Refusals()
    {
        stuck.clear();
        blind.clear();
        Reg.OpenKeyExW = OpenKeyExW;
        Reg.EnumKeyExW = EnumKeyExW;
        Reg.DeleteOpenKey = DeleteOpenKey;
        Reg.CloseKey = CloseKey;
    }

    static LONG WINAPI OpenKeyExW(HKEY base, LPCWSTR name, DWORD options, REGSAM access, PHKEY key)
    {
        const std::wstring leaf = name;
        if (leaf == L"Unlistable" && access != DELETE)
            return ERROR_ACCESS_DENIED;
        LONG result = RegOpenKeyExW(base, name, options, access, key);
        if (result == ERROR_SUCCESS && leaf == L"Stuck")
            stuck.insert(*key);
        if (result == ERROR_SUCCESS && leaf == L"Blind")
            blind.insert(*key);
        return result;
    }

    static LONG WINAPI EnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD length,
                                  LPDWORD reserved, LPWSTR cls, LPDWORD clsLength, PFILETIME time)
    {
        DWORD subKeys = 0;
        RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr);
        if (blind.count(key) && index + 1 == subKeys)
            return ERROR_ACCESS_DENIED;
        return RegEnumKeyExW(key, index, name, length, reserved, cls, clsLength, time);
    }

    // A closed handle's value can come back for another key.
    static LONG WINAPI CloseKey(HKEY key)
    {
        stuck.erase(key);
        blind.erase(key);
        return RegCloseKey(key);
    }

    static NTSTATUS NTAPI DeleteOpenKey(HANDLE key)
    {
        if (stuck.count(static_cast<HKEY>(key)))
            return NTSTATUS(0xC0000022); // access denied
        return NtDeleteKey(key);
    }
};

TEST_F(RegistryTest, DeleteKeyPassesOverWhatTheRegistryRefusesAndRemovesTheRest)
{
    const HKEY Cr = HKEY_CLASSES_ROOT;
    for (const char* path : {"T\\a\\x", "T\\Stuck\\y\\z", "T\\Unlistable",
                             "T\\Locked\\Unlistable\\w", "T\\Blind\\p", "T\\Blind\\q", "T\\b"})
        CreateKey(Cr, path);
    {
        Refusals refusals;
        TRegistry registry;
        registry.SetRootKey(Cr);
        EXPECT_FALSE(registry.DeleteKey("T"));
    }
    // What stays: the refused keys and the keys above them, nothing else.
    for (const char* kept : {"T\\Stuck", "T\\Locked\\Unlistable\\w", "T\\Blind\\q"})
        EXPECT_TRUE(KeyExists(Cr, kept)) << kept;
    for (const char* gone : {"T\\a", "T\\Stuck\\y", "T\\Unlistable", "T\\Blind\\p", "T\\b"})
        EXPECT_FALSE(KeyExists(Cr, gone)) << gone;
}

// The removals of one run over a tree with everything the registry can answer: a
// key removed inside a tree that goes after it, refusals by rights and at the one
// place the program calls the registry, links on a path and in a tree, and paths
// that name no key.
void RemoveEverything()
{
    TRegistry registry;
    registry.SetRootKey(HKEY_CLASSES_ROOT);
    for (const std::string& key :
         {std::string("T\\Shell\\Verb"), std::string("T"), std::string("T\\Shell\\Verb"),
          std::string("Absent\\Key"), std::string("Via\\Inner"), std::string("Dangling"),
          std::string("Leaf\\"), std::string("A\0B", 3), std::string(40000, 'x')})
        if (registry.KeyExists(key))
            registry.DeleteKey(key);
    // Shell went from the tree that stayed: it cannot be opened any more.
    EXPECT_FALSE(registry.OpenKey("T\\Shell"));
    EXPECT_TRUE(registry.OpenKey("T\\Blind"));
}

TEST_F(RegistryTest, APreviewChangesNothingAndLogsWhatTheRealRunThenDoes)
{
    const HKEY Cr = HKEY_CLASSES_ROOT;
    const HKEY Cu = HKEY_CURRENT_USER;
    for (const char* path : {"T\\Shell\\Verb\\command", "T\\Shell\\open", "T\\Locked\\inner",
                             "T\\DeleteOnly", "T\\Unlistable", "T\\Deep\\Unlistable\\w",
                             "T\\Blind\\p", "T\\Blind\\q", "Leaf", "Victim\\Inner\\x"})
        CreateKey(Cr, path);
    CreateKey(Cu, "Outside\\Deep");
    CreateLink(Cr, "T\\ToOutside", Cu, "Outside");
    CreateLink(Cr, "Via", Cr, "Victim");
    CreateLink(Cr, "Dangling", Cu, "Outside\\Deep");
    RegDeleteKeyA(Cu, "Outside\\Deep");
    const REGSAM lift = READ_CONTROL | WRITE_DAC;
    RestrictKey(Cr, "T\\Locked", lift);
    RestrictKey(Cr, "T\\DeleteOnly", lift | DELETE);

    TempDir dir;
    const std::string preview = dir.Path() + "\\preview.log";
    const std::string real = dir.Path() + "\\run.log";
    {
        Refusals refusals;
        const RegistryImage before = ImageOfRoots();
        RunLog.Open(AnsiToWide(preview), true);
        RemoveEverything();
        RunLog.Close();
        EXPECT_EQ(ImageOfRoots(), before);
        RunLog.Open(AnsiToWide(real), false);
        RemoveEverything();
        RunLog.Close();
    }
    const std::vector<std::string> lines = ComparableLines(ReadLogFile(real));
    const LogFile previewLog = ReadLogFile(preview);
    EXPECT_EQ(ComparableLines(previewLog), lines);
    for (const LogLine& line : previewLog.lines)
        EXPECT_TRUE(line.word != "removed" && line.word != "partly" && line.word != "kept")
            << "a preview line says it was done: " << line.text;
    const std::string T = "HKCR\\T";
    const std::string firstRefusal =
        "first refused at " + T + "\\Locked: " + TRunLog::SystemMessage(ERROR_ACCESS_DENIED);
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "removed\t" + T + "\\Shell\\Verb: 2 keys",
                  // Shell\open, Shell, DeleteOnly, Unlistable, Blind\p and the link
                  // ToOutside go. Locked's rights keep it (and its subkey, which
                  // cannot be seen), Deep's Unlistable has a subkey it cannot list,
                  // Blind's last subkey cannot be listed: those stay with Deep,
                  // Blind and T.
                  "partly\t" + T + ": 6 keys went, 5 stayed; " + firstRefusal,
                  "absent\t" + T + "\\Shell\\Verb",
                  "absent\tHKCR\\Absent\\Key",
                  "skipped\tHKCR\\Via\\Inner: a link on the path: HKCR\\Via",
                  "removed\tHKCR\\Dangling: 1 key",
                  "removed\tHKCR\\Leaf: 1 key",
                  "skipped\tHKCR\\A: a NUL in a name follows, which the registry would cut at",
                  "skipped\tHKCR\\" + std::string(507, 'x') +
                      "... (40005 characters): the path is 40000 characters long, longer than "
                      "the registry takes (32767)",
              }));
    RestrictKey(Cr, "T\\Locked", KEY_ALL_ACCESS);
}

} // namespace
