// The registry object while another process changes the registry beside it: the
// other's change is staged at the one place the program calls the registry, made
// on the real registry between two of the program's calls.

#include "Registry.h"

#include "Exceptions.h"
#include "Handle.h"
#include "LogLines.h"
#include "Paths.h"
#include "RegApi.h"
#include "RegistrySandbox.h"
#include "RunBackup.h"
#include "RunLog.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

class RegistryRaceTest : public ::testing::Test {
  protected:
    RegistrySandbox sandbox;
};

// Deletes the key that handle refers to, with its subtree, as another process
// would: the handle stays open on a deleted key.
void DeleteThrough(HKEY key)
{
    ASSERT_EQ(RegDeleteTreeW(key, nullptr), ERROR_SUCCESS);
    ASSERT_TRUE(NT_SUCCESS(NtDeleteKey(key)));
}

// The lines a run logs while body runs, as "word<TAB>text".
template <class Body> std::vector<std::string> LoggedLines(Body body)
{
    TempDir dir;
    const std::string path = dir.Path() + "\\run.log";
    RunLog.Open(AnsiToWide(path), false);
    body();
    RunLog.Close();
    return ComparableLines(ReadLogFile(path));
}

// ReadString asks for the size of the value, then for its data. Between the two
// another process changes what it asks about.
struct ChangeBetweenSizeAndData : RegApiStaging {
    static inline void (*change)(HKEY key) = nullptr;
    static inline bool done = false;
    static inline LONG dataAnswer = ERROR_SUCCESS; // another answer to the data query

    explicit ChangeBetweenSizeAndData(void (*what)(HKEY))
    {
        change = what;
        done = false;
        dataAnswer = ERROR_SUCCESS;
        Reg.QueryValueExW = QueryValueExW;
    }

    static LONG WINAPI QueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type,
                                     LPBYTE data, LPDWORD size)
    {
        // Only the default value is read; the link value is asked for on the way.
        const bool read = name != nullptr && name[0] == L'\0';
        if (read && data != nullptr && dataAnswer != ERROR_SUCCESS)
            return dataAnswer;
        const LONG result = RegQueryValueExW(key, name, reserved, type, data, size);
        if (read && data == nullptr && !done) {
            done = true;
            if (change != nullptr)
                change(key);
        }
        return result;
    }
};

void SetDefault(HKEY key, DWORD type, const std::wstring& text)
{
    const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    ASSERT_EQ(RegSetValueExW(key, L"", 0, type, reinterpret_cast<const BYTE*>(text.c_str()), bytes),
              ERROR_SUCCESS);
}

struct ChangeCase {
    const char* name;
    void (*change)(HKEY key);
    LONG dataAnswer;
    const char* expected; // nullptr: raises
    const char* message;
};

class ReadStringRaceTest : public RegistryRaceTest,
                           public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ReadStringRaceTest, ReadsWhatTheValueIsAMomentLater)
{
    const ChangeCase& c = GetParam();
    SetString(HKEY_CLASSES_ROOT, ".ext", "", "TessalineDoc");
    TRegistry registry;
    registry.SetRootKey(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(registry.OpenKey(".ext"));
    ChangeBetweenSizeAndData stage(c.change);
    stage.dataAnswer = c.dataAnswer;
    if (c.expected != nullptr) {
        EXPECT_EQ(registry.ReadString(""), c.expected);
        EXPECT_TRUE(ChangeBetweenSizeAndData::done);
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

INSTANTIATE_TEST_SUITE_P(
    Changes, ReadStringRaceTest,
    ::testing::Values(
        // The key goes: the registry answers ERROR_KEY_DELETED through the handle.
        ChangeCase{"KeyDeleted", [](HKEY key) { DeleteThrough(key); }, ERROR_SUCCESS, "", nullptr},
        ChangeCase{"ValueDeleted", [](HKEY key) { RegDeleteValueW(key, L""); }, ERROR_SUCCESS, "",
                   nullptr},
        // Longer than the size asked for: ERROR_MORE_DATA, and it is read again.
        ChangeCase{"ValueGrows",
                   [](HKEY key) { SetDefault(key, REG_SZ, L"TessalineDocument.Version.2"); },
                   ERROR_SUCCESS, "TessalineDocument.Version.2", nullptr},
        ChangeCase{"ValueShrinks", [](HKEY key) { SetDefault(key, REG_SZ, L"Doc"); }, ERROR_SUCCESS,
                   "Doc", nullptr},
        ChangeCase{"ValueEmptied", [](HKEY key) { SetDefault(key, REG_SZ, L""); }, ERROR_SUCCESS,
                   "", nullptr},
        // What is really wrong still raises.
        ChangeCase{"TypeChanges",
                   [](HKEY key) {
                       const DWORD one = 1;
                       RegSetValueExW(key, L"", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                                      sizeof one);
                   },
                   ERROR_SUCCESS, nullptr, "Invalid data type for ''"},
        ChangeCase{"DataCannotBeRead", nullptr, ERROR_NOT_ENOUGH_MEMORY, nullptr,
                   "Failed to get data for ''"}),
    [](const ::testing::TestParamInfo<ChangeCase>& p) { return std::string(p.param.name); });

// Another process removing parts of a tree while the program deletes it, each
// key by its name: what it removes goes at the moment named, through the handle
// the program holds or, for a key listed, by its name under the key listed.
//   GoneAtOpen       after it is listed, before the program opens it
//   GoneAtDelete     after the program opens it, before it deletes it
//   EmptiedAtDelete  its subkeys, after its deletion is refused for them
//   GoneAtQuery      after its deletion is refused, before its subkeys are counted
//   GoneAtListing    after its subkeys are counted, before they are listed
//   GoneAtBackup     after the program opens it, while the backup reads its values
// Deleting a key that is deleted already answers STATUS_KEY_DELETED, as Windows
// answers (Wine's server answers success, and the key then counts as went).
struct OtherRemover : RegApiStaging {
    static inline std::map<HKEY, std::wstring> open;
    static inline std::set<HANDLE> deleted;

    OtherRemover()
    {
        open.clear();
        deleted.clear();
        Reg.OpenKeyExW = OpenKeyExW;
        Reg.EnumKeyExW = EnumKeyExW;
        Reg.QueryInfoKeyW = QueryInfoKeyW;
        Reg.DeleteOpenKey = DeleteOpenKey;
        Reg.CloseKey = CloseKey;
        Reg.EnumValueW = EnumValueW;
    }

    static void Delete(HKEY key)
    {
        DeleteThrough(key);
        deleted.insert(key);
    }

    static std::wstring NameOf(HANDLE key)
    {
        const auto found = open.find(static_cast<HKEY>(key));
        return found == open.end() ? std::wstring() : found->second;
    }

    static LONG WINAPI OpenKeyExW(HKEY base, LPCWSTR name, DWORD options, REGSAM access, PHKEY key)
    {
        const LONG result = RegOpenKeyExW(base, name, options, access, key);
        if (result != ERROR_SUCCESS)
            return result;
        open[*key] = name;
        if (std::wstring(name) == L"GoneAtDelete")
            Delete(*key);
        return result;
    }

    static LONG WINAPI EnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD length,
                                  LPDWORD reserved, LPWSTR cls, LPDWORD clsLength, PFILETIME time)
    {
        const LONG result = RegEnumKeyExW(key, index, name, length, reserved, cls, clsLength, time);
        if (result == ERROR_SUCCESS && std::wstring(name) == L"GoneAtOpen") {
            EXPECT_EQ(RegDeleteTreeW(key, name), ERROR_SUCCESS);
        }
        return result;
    }

    static LONG WINAPI QueryInfoKeyW(HKEY key, LPWSTR cls, LPDWORD clsLength, LPDWORD reserved,
                                     LPDWORD subKeys, LPDWORD maxSubKeyLength, LPDWORD maxClass,
                                     LPDWORD values, LPDWORD maxValueName, LPDWORD maxValue,
                                     LPDWORD security, PFILETIME time)
    {
        const LONG result =
            RegQueryInfoKeyW(key, cls, clsLength, reserved, subKeys, maxSubKeyLength, maxClass,
                             values, maxValueName, maxValue, security, time);
        if (NameOf(key) == L"GoneAtListing")
            Delete(key);
        return result;
    }

    static LONG WINAPI EnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD length,
                                  LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size)
    {
        if (NameOf(key) == L"GoneAtBackup" && !deleted.count(key))
            Delete(key);
        return RegEnumValueW(key, index, name, length, reserved, type, data, size);
    }

    static NTSTATUS NTAPI DeleteOpenKey(HANDLE key)
    {
        if (deleted.count(key))
            return NTSTATUS(0xC000017C); // STATUS_KEY_DELETED
        const NTSTATUS status = NtDeleteKey(key);
        if (NT_SUCCESS(status))
            return status;
        const std::wstring name = NameOf(key);
        if (name == L"EmptiedAtDelete") {
            EXPECT_EQ(RegDeleteTreeW(static_cast<HKEY>(key), nullptr), ERROR_SUCCESS);
        }
        if (name == L"GoneAtQuery")
            Delete(static_cast<HKEY>(key));
        return status;
    }

    // A closed handle's value can come back for another key.
    static LONG WINAPI CloseKey(HKEY key)
    {
        open.erase(key);
        deleted.erase(key);
        return RegCloseKey(key);
    }
};

TEST_F(RegistryRaceTest, KeysAnotherRemovesDuringATreeDeletionAreNeverCountedAsStayed)
{
    const HKEY Cr = HKEY_CLASSES_ROOT;
    for (const char* path :
         {"T\\a", "T\\GoneAtOpen\\x", "T\\GoneAtDelete\\y", "T\\EmptiedAtDelete\\z",
          "T\\GoneAtQuery\\w", "T\\GoneAtListing\\v", "T\\b\\c", "Beside\\k"})
        CreateKey(Cr, path);
    bool went = false;
    const std::vector<std::string> lines = LoggedLines([&] {
        OtherRemover other;
        TRegistry registry;
        registry.SetRootKey(Cr);
        went = registry.DeleteKey("T");
    });
    EXPECT_TRUE(went);
    EXPECT_FALSE(KeyExists(Cr, "T"));
    EXPECT_TRUE(KeyExists(Cr, "Beside\\k"));
    // The program itself removed a, b\c, b, EmptiedAtDelete and T; the others went
    // by the other's hand and are in neither count.
    EXPECT_EQ(lines, std::vector<std::string>{"removed\tHKCR\\T: 5 keys"});
}

// With a backup, a key another removes while its values are read goes with the
// others: neither backed up, nor counted, nor holding up the key above it.
TEST_F(RegistryRaceTest, AKeyAnotherRemovesWhileItIsBackedUpIsNeverCountedAsStayed)
{
    const HKEY Cr = HKEY_CLASSES_ROOT;
    for (const char* path : {"T\\a", "T\\GoneAtBackup\\y", "T\\b\\c", "Beside\\k"})
        CreateKey(Cr, path);
    SetString(Cr, "T\\GoneAtBackup", "v", "data");
    TempDir dir;
    const std::string backup = dir.Path() + "\\backup.reg";
    bool went = false;
    const std::vector<std::string> lines = LoggedLines([&] {
        RunBackup.Open(AnsiToWide(backup));
        {
            OtherRemover other;
            TRegistry registry;
            registry.SetRootKey(Cr);
            went = registry.DeleteKey("T");
        }
        RunBackup.Close();
    });
    EXPECT_TRUE(went);
    EXPECT_FALSE(KeyExists(Cr, "T"));
    EXPECT_TRUE(KeyExists(Cr, "Beside\\k"));
    EXPECT_EQ(lines, std::vector<std::string>{"removed\tHKCR\\T: 4 keys"});
}

// Keys that go between the program's test and its deletion: the deletion finds
// them absent, as the test would have a moment later, and says so.
TEST_F(RegistryRaceTest, AKeyGoneBetweenTheTestAndTheDeletionIsAbsent)
{
    const HKEY Cr = HKEY_CLASSES_ROOT;
    for (const char* path : {"Top\\x", "Parent\\Child\\y", "Kept"})
        CreateKey(Cr, path);
    std::vector<bool> answers;
    const std::vector<std::string> lines = LoggedLines([&] {
        TRegistry registry;
        registry.SetRootKey(Cr);
        for (const char* key : {"Top", "Parent\\Child"}) {
            answers.push_back(registry.KeyExists(key));
            // Another removes the key, or the one above it, which the object
            // still holds open from its walk.
            const std::string whole = key;
            EXPECT_EQ(RegDeleteTreeA(Cr, whole.substr(0, whole.find('\\')).c_str()), ERROR_SUCCESS);
            answers.push_back(registry.DeleteKey(key));
        }
    });
    EXPECT_EQ(answers, (std::vector<bool>{true, false, true, false}));
    EXPECT_TRUE(KeyExists(Cr, "Kept"));
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "absent\tHKCR\\Top");
    EXPECT_EQ(lines[1].rfind("absent\tHKCR\\Parent\\Child", 0), 0u) << lines[1];
}

// A key on a path that goes while the walk checks it for a link: the path names
// no key because it is absent, not because the key cannot be checked.
struct GoneAtLinkCheck : RegApiStaging {
    static inline std::map<HKEY, std::wstring> open;

    GoneAtLinkCheck()
    {
        open.clear();
        Reg.OpenKeyExW = OpenKeyExW;
        Reg.QueryValueExW = QueryValueExW;
        Reg.CloseKey = CloseKey;
    }

    static LONG WINAPI OpenKeyExW(HKEY base, LPCWSTR name, DWORD options, REGSAM access, PHKEY key)
    {
        const LONG result = RegOpenKeyExW(base, name, options, access, key);
        if (result == ERROR_SUCCESS)
            open[*key] = name;
        return result;
    }

    static LONG WINAPI QueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type,
                                     LPBYTE data, LPDWORD size)
    {
        const auto found = open.find(key);
        if (found != open.end() && found->second == L"Vanishing") {
            // The walk's handle has query rights only: another removes it by name.
            EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"Vanishing\\Sub"), ERROR_SUCCESS);
            EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"Vanishing"), ERROR_SUCCESS);
        }
        return RegQueryValueExW(key, name, reserved, type, data, size);
    }

    static LONG WINAPI CloseKey(HKEY key)
    {
        open.erase(key);
        return RegCloseKey(key);
    }
};

TEST_F(RegistryRaceTest, AKeyOnThePathGoneWhileCheckedForALinkIsAbsent)
{
    CreateKey(HKEY_CLASSES_ROOT, "Vanishing\\Sub");
    bool exists = true;
    const std::vector<std::string> lines = LoggedLines([&] {
        GoneAtLinkCheck stage;
        TRegistry registry;
        registry.SetRootKey(HKEY_CLASSES_ROOT);
        exists = registry.KeyExists("Vanishing\\Sub");
    });
    EXPECT_FALSE(exists);
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0].rfind("absent\tHKCR\\Vanishing\\Sub", 0), 0u) << lines[0];
}

} // namespace
