// The registry object's tree deletion with the run's backup open: every key's text
// is in the file before the key goes.

#include "Registry.h"

#include "AppendFile.h"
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

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// Short names for the two predefined roots that the tests create keys under and delete from.
const HKEY Cr = HKEY_CLASSES_ROOT;
const HKEY Cu = HKEY_CURRENT_USER;

// Every backup must begin with this: a byte order mark, the version line and a blank line. Keys()
// checks for it and strips it, so the tests compare only the key blocks.
const std::wstring Header = L"\xFEFFWindows Registry Editor Version 5.00\r\n\r\n";

// The file's bytes as UTF-16 text.
std::wstring ReadText(const std::string& path)
{
    const std::string bytes = ReadWholeFile(path);
    // Two bytes make one character, so an odd trailing byte is dropped by the division. For
    // example, a 7-byte file gives 3 characters.
    std::wstring text(bytes.size() / 2, L'\0');
    // The low byte comes first, so the bytes 0x41,0x00 give L'A'. The unsigned char casts stop
    // bytes of 0x80 and above from sign-extending into the high bits.
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return text;
}

// UTF-8 of wide text, for the tests' messages.
std::string Utf8(const std::wstring& text)
{
    return WideToUtf8(text.data(), text.size());
}

class RegistryBackupTest : public ::testing::Test {
  protected:
    // The backup, the log and the append-file API are shared by the whole run. Resetting them here
    // stops an early-returning assertion from leaving a file open or a staged WriteFile behind for
    // the next test. The body runs before the members are destroyed, so the files are closed
    // before the temporary directory goes.
    ~RegistryBackupTest() override
    {
        RunBackup.Close();
        RunLog.Close();
        // FillingDisk and Counting replace members of AppendFiles. Assigning a default-constructed
        // AppendFileApi puts every member back.
        AppendFiles = AppendFileApi();
    }

    std::string Path(const std::string& name) const { return dir.Path() + "\\" + name; }

    // Opens the backup (and the log) for a real run or a preview.
    void Open(const std::string& backup, bool preview = false, const std::string& log = "run.log")
    {
        // The preview flag goes only to the log. The backup is opened the same way in both modes,
        // which is what lets a preview's file be compared with a real run's.
        RunLog.Open(AnsiToWide(Path(log)), preview);
        RunBackup.Open(AnsiToWide(Path(backup)));
    }

    // What the file holds after the header, once closed.
    std::wstring Keys(const std::string& backup)
    {
        // The backup is closed first so that its text is complete before the file is read back.
        RunBackup.Close();
        const std::wstring text = ReadText(Path(backup));
        EXPECT_EQ(text.compare(0, Header.size(), Header), 0) << Utf8(text);
        // A missing header is recorded as a failure, but the text is still returned. The min keeps
        // substr in range when the file is shorter than the header, so an empty file gives an
        // empty string.
        return text.substr(std::min(Header.size(), text.size()));
    }

    // The log's removal lines, word and text.
    std::vector<std::string> Removals(const std::string& log = "run.log")
    {
        // The log is closed first so that every line is in the file before it is read.
        RunLog.Close();
        std::vector<std::string> lines;
        for (const LogLine& line : ReadLogFile(Path(log)).lines)
            lines.push_back(line.word + "\t" + line.text);
        return lines;
    }

    RegistrySandbox sandbox;
    TempDir dir;
};

TEST_F(RegistryBackupTest, WritesEachKeyWithItsValuesSpelledAsTheRegistryStoresThem)
{
    // The key is created as CODERTF and deleted below as CodeRtf. The expected file spells it
    // CODERTF, so the names written come from the registry and not from the argument.
    CreateKey(Cr, "exefile\\shell\\CODERTF\\command");
    CreateKey(Cr, "exefile\\shell\\CODERTF\\ddeexec");
    // Three raw bytes, which the expected text shows as hex:01,00,ff.
    SetValue(Cr, "exefile\\shell\\CODERTF", "Bin", REG_BINARY, std::string("\x01\0\xFF", 3));
    // A little-endian 0x2A, which the expected text shows as dword:0000002a.
    SetValue(Cr, "exefile\\shell\\CODERTF", "Flags", REG_DWORD, std::string("\x2A\0\0\0", 4));
    SetString(Cr, "exefile\\shell\\CODERTF\\command", "", "app.exe \"%1\" C:\\x");
    {
        // A string of an odd number of bytes, as only the wide call stores it.
        UniqueKey command;
        ASSERT_EQ(RegOpenKeyExW(Cr, L"exefile\\shell\\CODERTF\\command", 0, KEY_SET_VALUE,
                                command.Receive()),
                  ERROR_SUCCESS);
        // Three bytes, 'a', NUL, 'b', are not a whole number of UTF-16 characters. The expected
        // text therefore shows them raw, as hex(1):61,00,62, rather than as a quoted string.
        ASSERT_EQ(RegSetValueExW(command.Get(), L"odd", 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>("a\0b"), 3),
                  ERROR_SUCCESS);
    }
    // A sibling of the deleted key, which must survive the deletion.
    CreateKey(Cr, "exefile\\shell\\Other");
    Open("b.reg");
    {
        TRegistry registry;
        registry.SetRootKey(Cr);
        EXPECT_TRUE(registry.DeleteKey("EXEFILE\\Shell\\CodeRtf"));
    }
    EXPECT_TRUE(KeyExists(Cr, "exefile\\shell\\Other"));
    // A key's lines before its subkeys'; the subkeys as the deletion lists them.
    EXPECT_EQ(Utf8(Keys("b.reg")), Utf8(L"[HKEY_CLASSES_ROOT\\exefile\\shell\\CODERTF]\r\n"
                                        L"\"Bin\"=hex:01,00,ff\r\n"
                                        L"\"Flags\"=dword:0000002a\r\n"
                                        L"\r\n"
                                        L"[HKEY_CLASSES_ROOT\\exefile\\shell\\CODERTF\\ddeexec]\r\n"
                                        L"\r\n"
                                        L"[HKEY_CLASSES_ROOT\\exefile\\shell\\CODERTF\\command]\r\n"
                                        L"@=\"app.exe \\\"%1\\\" C:\\\\x\"\r\n"
                                        L"\"odd\"=hex(1):61,00,62\r\n"
                                        L"\r\n"));
}

TEST_F(RegistryBackupTest, NamesAboveAnOpenKeyAreSpelledAsStoredToo)
{
    CreateKey(Cu, "Software\\Suite\\Verb\\Sub");
    // The name holds a non-ASCII character, and REG_NONE with no data is expected as hex(0) with
    // nothing after the colon.
    SetValue(Cu, "Software\\Suite\\Verb\\Sub", "\xE9t\xE9", REG_NONE, "");
    Open("b.reg");
    {
        TRegistry registry;
        // Both the opened key and the deleted name are spelled in a different case from the stored
        // names. The file must still show Software\Suite\Verb.
        ASSERT_TRUE(registry.OpenKey("SOFTWARE\\suite"));
        EXPECT_TRUE(registry.DeleteKey("VERB"));
    }
    // Only the subtree under the open key goes; the open key itself stays.
    EXPECT_TRUE(KeyExists(Cu, "Software\\Suite"));
    EXPECT_EQ(Utf8(Keys("b.reg")), Utf8(L"[HKEY_CURRENT_USER\\Software\\Suite\\Verb]\r\n"
                                        L"\r\n"
                                        L"[HKEY_CURRENT_USER\\Software\\Suite\\Verb\\Sub]\r\n"
                                        L"\"\x00E9t\x00E9\"=hex(0):\r\n"
                                        L"\r\n"));
}

TEST_F(RegistryBackupTest, ALinkIsNamedWithItsTargetInACommentAndTheTargetStays)
{
    CreateKey(Cu, "Target\\Deep");
    CreateKey(Cr, "T\\Sub");
    // A link under the classes root whose target is a key under the current user.
    CreateLink(Cr, "T\\Sub\\ToTarget", Cu, "Target");
    // The kernel's name of the target, as the link holds it.
    std::wstring target;
    {
        UniqueKey link;
        // REG_OPTION_OPEN_LINK opens the link key itself rather than its target, so its
        // SymbolicLinkValue can be read.
        ASSERT_EQ(RegOpenKeyExW(Cr, L"T\\Sub\\ToTarget", REG_OPTION_OPEN_LINK, KEY_QUERY_VALUE,
                                link.Receive()),
                  ERROR_SUCCESS);
        wchar_t data[1024] = {};
        DWORD size = sizeof data;
        ASSERT_EQ(RegQueryValueExW(link.Get(), L"SymbolicLinkValue", nullptr, nullptr,
                                   reinterpret_cast<BYTE*>(data), &size),
                  ERROR_SUCCESS);
        // The size is in bytes, so halving it gives the character count. The whole returned text
        // is kept, to match what the deletion writes after "a link to".
        target.assign(data, size / sizeof(wchar_t));
    }
    Open("b.reg");
    {
        TRegistry registry;
        registry.SetRootKey(Cr);
        EXPECT_TRUE(registry.DeleteKey("T\\Sub"));
    }
    // The deletion removes the link without going through it, so the target's own subkey is still
    // there.
    EXPECT_TRUE(KeyExists(Cu, "Target\\Deep"));
    EXPECT_EQ(Utf8(Keys("b.reg")), Utf8(L"[HKEY_CLASSES_ROOT\\T\\Sub]\r\n"
                                        L"\r\n"
                                        L"; [HKEY_CLASSES_ROOT\\T\\Sub\\ToTarget] was a link to " +
                                        target + L"; an import cannot make a link again\r\n\r\n"));
}

// The keys a test's deletions open, by handle, with the names they were opened by;
// and a check, at every deletion, that the key's text is in the file by then.
struct Watch : RegApiStaging {
    // Static because the staged hooks are plain function pointers with no object. The map holds
    // each open handle with the name it was opened by, relative to its base, so checks match only
    // the tail of a key's line.
    static inline std::map<HKEY, std::wstring> names;
    static inline std::string file;
    static inline std::vector<std::wstring> deleted;

    // Resets the shared state for each test and routes opening, deletion and closing through the
    // hooks below.
    Watch(const std::string& path)
    {
        names.clear();
        deleted.clear();
        file = path;
        Reg.OpenKeyExW = OpenKeyExW;
        Reg.DeleteOpenKey = DeleteOpenKey;
        Reg.CloseKey = CloseKey;
    }

    static LONG WINAPI OpenKeyExW(HKEY base, LPCWSTR name, DWORD options, REGSAM access, PHKEY key)
    {
        const LONG result = RegOpenKeyExW(base, name, options, access, key);
        if (result == ERROR_SUCCESS)
            names[*key] = name;
        return result;
    }

    static NTSTATUS NTAPI DeleteOpenKey(HANDLE key)
    {
        // operator[] gives an empty name for a handle that was not opened through the hook.
        const std::wstring name = names[static_cast<HKEY>(key)];
        // The file is read at the moment of each deletion. This means a key's text must already be
        // written to the file, not merely prepared, before NtDeleteKey runs.
        const std::wstring text = ReadText(file);
        // A key counts as written if it has either a block header or the comment line that names a
        // link.
        const bool written = text.find(L"\\" + name + L"]\r\n") != std::wstring::npos ||
                             text.find(L"\\" + name + L"] was a link") != std::wstring::npos;
        EXPECT_TRUE(written) << Utf8(name) << " is deleted before its text is in the file";
        const NTSTATUS status = NtDeleteKey(key);
        // Names are recorded only for deletions that succeed, so the test can count what really
        // went.
        if (NT_SUCCESS(status))
            deleted.push_back(name);
        return status;
    }

    static LONG WINAPI CloseKey(HKEY key)
    {
        // The entry is dropped on close because a closed handle's value can come back for another
        // key.
        names.erase(key);
        return RegCloseKey(key);
    }
};

TEST_F(RegistryBackupTest, NoKeyGoesBeforeItsTextIsInTheFile)
{
    for (const char* path : {"T\\a\\x\\y", "T\\a\\z", "T\\b", "T\\c\\d"})
        CreateKey(Cu, path);
    SetString(Cu, "T\\b", "v", "value");
    CreateKey(Cu, "Target");
    CreateLink(Cu, "T\\c\\Link", Cu, "Target");
    Open("b.reg");
    // The hooks are staged after Open, so the backup file exists by the time the first deletion
    // reads it.
    Watch watch(Path("b.reg"));
    {
        TRegistry registry;
        EXPECT_TRUE(registry.DeleteKey("T"));
    }
    // Nine keys go: T, a, x, y, z, b, c, d and the link. Target is outside T and is not counted.
    EXPECT_EQ(Watch::deleted.size(), 9u);
    EXPECT_FALSE(KeyExists(Cu, "T"));
}

TEST_F(RegistryBackupTest, APreviewWritesWhatTheRealRunWritesAndChangesNothing)
{
    for (const char* path : {"T\\a\\x\\y", "T\\a\\z", "T\\b", "Other\\c", "Target"})
        CreateKey(Cu, path);
    // The five bytes are a, NUL, b, NUL, NUL: a two-string multi-string with its terminators.
    SetValue(Cu, "T\\a\\z", "n", REG_MULTI_SZ, std::string("a\0b\0\0", 5));
    CreateLink(Cu, "T\\Link", Cu, "Target");
    // These rights let RestrictKey later hand full access back to the key.
    const REGSAM lift = READ_CONTROL | WRITE_DAC;
    CreateKey(Cu, "T\\DeleteOnly");
    // DeleteOnly may be deleted but not read, so it cannot be backed up and must stay in both
    // runs.
    RestrictKey(Cu, "T\\DeleteOnly", lift | DELETE);
    auto run = [] {
        TRegistry registry;
        registry.DeleteKey("T\\a\\x");
        // T\a\x is deleted first on its own, then T with everything left under it, then Other.
        registry.DeleteKey("T");
        registry.DeleteKey("Other");
    };
    // A snapshot of both roots, which the preview must leave exactly as it was.
    const RegistryImage before = ImageOfRoots();
    Open("preview.reg", true, "preview.log");
    run();
    EXPECT_EQ(ImageOfRoots(), before);
    const std::wstring preview = Keys("preview.reg");
    const std::vector<std::string> previewLog = Removals("preview.log");
    Open("real.reg", false, "real.log");
    run();
    // The real run must write the same key blocks as the preview did.
    EXPECT_EQ(Utf8(Keys("real.reg")), Utf8(preview));
    // Full access is restored so that the existence checks, and the sandbox, can open the key.
    RestrictKey(Cu, "T\\DeleteOnly", KEY_ALL_ACCESS);
    EXPECT_FALSE(KeyExists(Cu, "Other"));
    EXPECT_TRUE(KeyExists(Cu, "T\\DeleteOnly"));
    EXPECT_FALSE(KeyExists(Cu, "T\\a"));
    // The preview wrote the block for x\y, so the first deletion's keys appear in the file too.
    EXPECT_NE(preview.find(L"[HKEY_CURRENT_USER\\T\\a\\x\\y]"), std::wstring::npos);
    EXPECT_EQ(ComparableLines(ReadLogFile(Path("preview.log"))),
              ComparableLines(ReadLogFile(Path("real.log"))));
}

// The values of a key named Blind cannot be read.
struct BlindValues : RegApiStaging {
    // True only for a handle opened by the exact relative name "Blind"; every other key reads
    // normally.
    static inline std::map<HKEY, bool> blind;

    BlindValues()
    {
        blind.clear();
        Reg.OpenKeyExW = OpenKeyExW;
        Reg.EnumValueW = EnumValueW;
        Reg.CloseKey = CloseKey;
    }

    static LONG WINAPI OpenKeyExW(HKEY base, LPCWSTR name, DWORD options, REGSAM access, PHKEY key)
    {
        const LONG result = RegOpenKeyExW(base, name, options, access, key);
        if (result == ERROR_SUCCESS)
            blind[*key] = std::wstring(name) == L"Blind";
        return result;
    }

    static LONG WINAPI EnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength,
                                  LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size)
    {
        // operator[] answers false for handles that were not opened through the hook.
        if (blind[key])
            return ERROR_ACCESS_DENIED;
        return RegEnumValueW(key, index, name, nameLength, reserved, type, data, size);
    }

    static LONG WINAPI CloseKey(HKEY key)
    {
        blind.erase(key);
        return RegCloseKey(key);
    }
};

// path with each % replaced by top.
std::string At(const std::string& top, std::string path)
{
    // The search restarts where top was inserted. top never holds '%' here, so for example
    // At("Case0", "%\\z") gives "Case0\\z".
    for (std::size_t at = path.find('%'); at != std::string::npos; at = path.find('%', at))
        path.replace(at, 1, top);
    return path;
}

TEST_F(RegistryBackupTest, AKeyThatCannotBeBackedUpStaysAndSoDoTheKeysAboveIt)
{
    const REGSAM lift = READ_CONTROL | WRITE_DAC;
    // Each case under a top of its own (% in a path).
    const struct {
        const char* name;
        std::vector<std::string> keys;
        // The key whose rights are cut to deletion plus the rights needed to restore it.
        std::string restricted; // allowed only deletion
        std::string valueName;  // of a value on the first key
        std::string top;
        std::vector<std::string> kept;
        std::vector<std::string> gone;
        // The single log line expected. For example, in the first case z goes while DeleteOnly and
        // the top above it stay, so the line reads "1 key went, 2 stayed".
        std::string line;
    } cases[] = {
        {"deletable but not readable",
         {"%\\DeleteOnly", "%\\z"},
         "%\\DeleteOnly",
         "",
         "%",
         {"%\\DeleteOnly"},
         {"%\\z"},
         "partly\tHKCU\\%: 1 key went, 2 stayed; first refused at HKCU\\%\\DeleteOnly: not backed "
         "up: it cannot be read: " +
             TRunLog::SystemMessage(ERROR_ACCESS_DENIED)},
        {"a line feed in a key's name",
         {"%\\a\nb\\c", "%\\d"},
         "",
         "",
         "%",
         {"%\\a\nb\\c"},
         {"%\\d"},
         "partly\tHKCU\\%: 1 key went, 2 stayed; first refused at HKCU\\%\\a<0x0A>b: not backed "
         "up: "
         "a line break in its name, which a registry file cannot carry"},
        {"a carriage return in the top's name",
         {"%\r\\e"},
         "",
         "",
         "%\r",
         {"%\r\\e"},
         {},
         "kept\tHKCU\\%<0x0D>: refused at HKCU\\%<0x0D>: not backed up: a line break in its name, "
         "which a registry file cannot carry"},
        {"a line feed in a value's name",
         {"%\\v", "%\\w"},
         "",
         "x\ny",
         "%",
         {"%\\v"},
         {"%\\w"},
         "partly\tHKCU\\%: 1 key went, 2 stayed; first refused at HKCU\\%\\v: not backed up: a "
         "line "
         "break or a NUL in a value's name, which a registry file cannot carry"},
        {"values that cannot be read",
         {"%\\Blind", "%\\Blind\\inner", "%\\Seen"},
         "",
         "v",
         "%",
         {"%\\Blind\\inner"},
         {"%\\Seen"},
         "partly\tHKCU\\%: 1 key went, 2 stayed; first refused at HKCU\\%\\Blind: not backed up: "
         "its values cannot be read: " +
             TRunLog::SystemMessage(ERROR_ACCESS_DENIED)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The pointer difference is the case's index, so each case gets its own top, backup and
        // log: Case0 to Case4.
        const std::string top = "Case" + std::to_string(&c - cases);
        for (const std::string& key : c.keys)
            CreateKey(Cu, At(top, key));
        if (!c.valueName.empty())
            SetString(Cu, At(top, c.keys[0]), c.valueName, "x");
        if (!c.restricted.empty())
            RestrictKey(Cu, At(top, c.restricted), lift | DELETE);
        const std::string backup = top + ".reg";
        const std::string log = top + ".log";
        Open(backup, false, log);
        {
            // Staged in every case, but only the case with a key named Blind is affected.
            BlindValues blind;
            TRegistry registry;
            // DeleteKey answers false in every case here, because at least one key stays.
            EXPECT_FALSE(registry.DeleteKey(At(top, c.top)));
        }
        // Full access is restored so that KeyExists can open the key.
        if (!c.restricted.empty())
            RestrictKey(Cu, At(top, c.restricted), KEY_ALL_ACCESS);
        for (const std::string& kept : c.kept)
            EXPECT_TRUE(KeyExists(Cu, At(top, kept))) << kept;
        for (const std::string& gone : c.gone)
            EXPECT_FALSE(KeyExists(Cu, At(top, gone))) << gone;
        const std::vector<std::string> lines = Removals(log);
        // A tree deletion logs one summary line, whatever happened inside the tree.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], At(top, c.line));
        // What went is in the file.
        const std::wstring keys = Keys(backup);
        // Every key that went must have its block header in the backup.
        for (const std::string& gone : c.gone)
            EXPECT_NE(keys.find(L"\\" + AnsiToWide(At(top, gone)) + L"]\r\n"), std::wstring::npos)
                << gone << " in " << Utf8(keys);
    }
}

// Which file a handle is: its volume and index.
std::pair<DWORD, ULONGLONG> Identity(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION information = {};
    EXPECT_TRUE(GetFileInformationByHandle(file, &information));
    // The volume serial and the 64-bit file index identify the file, whatever handle or path
    // spelling reaches it.
    return {information.dwVolumeSerialNumber,
            (ULONGLONG(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

// A disk that takes a few writes to one file, then has no room left for it.
struct FillingDisk {
    static inline int room = 0;
    static inline std::pair<DWORD, ULONGLONG> file;

    explicit FillingDisk(const std::string& path, int writes)
    {
        // Read-attribute access with full sharing keeps this handle from conflicting with the
        // backup's own open handle. OPEN_EXISTING needs the backup to be open already.
        UniqueFile opened(CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
        file = Identity(opened.Get());
        // The number of writes to the backup that will still succeed.
        room = writes;
        AppendFiles.WriteFile = WriteFile;
    }
    ~FillingDisk() { AppendFiles = AppendFileApi(); }

    static BOOL WINAPI WriteFile(HANDLE handle, LPCVOID data, DWORD size, LPDWORD written,
                                 LPOVERLAPPED overlapped)
    {
        // room-- > 0 lets exactly room writes through. For example, with room 2 the first two
        // writes pass and the third fails. Writes to any other file always pass.
        if (Identity(handle) != file || room-- > 0)
            return ::WriteFile(handle, data, size, written, overlapped);
        *written = 0;
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
};

TEST_F(RegistryBackupTest, AFullDiskStopsTheRunBeforeTheKeyWhoseTextItCannotWrite)
{
    // Listed from the last subkey: T, c, d (d and c go), b (goes), a, x, y (y, x, a
    // and T go).
    const std::vector<std::string> keys = {"T",    "T\\a", "T\\a\\x", "T\\a\\x\\y",
                                           "T\\b", "T\\c", "T\\c\\d"};
    // One backup write per key. With room 3, the texts of T, c and d fit, so d and c go and b's
    // write fails. Rooms 5 and 6 add a and x, but y's text does not fit, so the count stays at 3.
    const std::size_t goneWithRoom[] = {0, 0, 0, 2, 3, 3, 3, 7};
    for (int room = 0; room < 8; ++room) {
        SCOPED_TRACE(room);
        const std::string top = "Room" + std::to_string(room);
        for (std::size_t i = 0; i < keys.size(); ++i)
            SetString(Cu, top + keys[i].substr(1), "v", "key " + std::to_string(i));
        const std::string backup = top + ".reg";
        const std::string log = top + ".log";
        Open(backup, false, log);
        bool raised = false;
        {
            FillingDisk disk(Path(backup), room);
            try {
                TRegistry registry;
                registry.DeleteKey(top);
            } catch (const EInOutError& e) {
                raised = true;
                EXPECT_EQ(e.Message(), "Cannot write to the backup \"" + Path(backup) +
                                           "\": " + TRunLog::SystemMessage(ERROR_DISK_FULL));
            }
        }
        // Only room 7 fits every key's text, so every smaller room raises.
        EXPECT_EQ(raised, room < 7);
        // Every key that went is in the file; the key whose text could not be
        // written is still there.
        const std::wstring text = Keys(backup);
        std::size_t gone = 0;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::string path = top + keys[i].substr(1);
            // A key counts only if its whole block is present: header, value line and blank line.
            const bool inFile =
                text.find(L"[HKEY_CURRENT_USER\\" + AnsiToWide(path) + L"]\r\n\"v\"=\"key " +
                          std::to_wstring(i) + L"\"\r\n\r\n") != std::wstring::npos;
            if (!KeyExists(Cu, path)) {
                ++gone;
                EXPECT_TRUE(inFile) << path << " went without its text";
            }
        }
        EXPECT_EQ(gone, goneWithRoom[room]);
        // The log says what went until then.
        const std::vector<std::string> lines = Removals(log);
        ASSERT_EQ(lines.size(), 1u);
        // The log says kept when nothing went (room below 3), partly when some keys went, and
        // removed when all did.
        EXPECT_EQ(lines[0].find(room < 7 ? (room < 3 ? "kept\t" : "partly\t") : "removed\t"), 0u)
            << lines[0];
    }
}

// Counts the registry's value listings and name queries, and the file's flushes.
struct Counting : RegApiStaging {
    // reads counts both value listings and NtQueryKey calls; flushes counts flushes of files.
    static inline int reads = 0;
    static inline int flushes = 0;
    Counting()
    {
        reads = 0;
        flushes = 0;
        Reg.EnumValueW = EnumValueW;
        Reg.QueryKey = QueryKey;
        AppendFiles.FlushFileBuffers = FlushFileBuffers;
    }
    static LONG WINAPI EnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength,
                                  LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size)
    {
        ++reads;
        return RegEnumValueW(key, index, name, nameLength, reserved, type, data, size);
    }
    static NTSTATUS NTAPI QueryKey(HANDLE key, int informationClass, PVOID information,
                                   ULONG length, PULONG resultLength)
    {
        ++reads;
        return NtQueryKey(key, informationClass, information, length, resultLength);
    }
    static BOOL WINAPI FlushFileBuffers(HANDLE file)
    {
        ++flushes;
        return ::FlushFileBuffers(file);
    }
};

TEST_F(RegistryBackupTest, WithoutABackupNothingIsReadAndWithOneEachStepEndsOnDisk)
{
    // The first pass runs without a backup. The keys are created again for each pass, because the
    // pass before deleted them.
    for (const bool backup : {false, true}) {
        SCOPED_TRACE(backup);
        for (const char* path : {"T\\a\\x", "T\\b"})
            SetString(Cu, path, "v", "x");
        if (backup)
            Open("b.reg");
        Counting counting;
        {
            TRegistry registry;
            EXPECT_TRUE(registry.DeleteKey("T"));
            // No flush has happened by the time DeleteKey returns.
            EXPECT_EQ(Counting::flushes, 0);
        }
        // Registry reads for the backup happen only when a backup is open.
        EXPECT_EQ(Counting::reads > 0, backup);
        // Exactly one flush happens with a backup, once the TRegistry object is gone.
        EXPECT_EQ(Counting::flushes, backup ? 1 : 0);
        // Counting replaced FlushFileBuffers, so the default is put back before the next pass.
        AppendFiles = AppendFileApi();
    }
}

} // namespace
