// The benchmark: subtree deletion, the scripts list and the whole run, each against
// what a user could use instead and against the floor. Every figure is a median
// over the rounds, and every ratio is taken round by round within this process, so
// the machine's noise cancels out of it. Every round checks that the deletion was
// complete. Usage: bench [ROUNDS] [PART]. The whole run, process against process, is timed
// by scripts/bench: a process under Wine here cannot start another everywhere.
#include "cleaner.h"

#include "Handle.h"
#include "RegApi.h"
#include "Registry.h"
#include "RunBackup.h"
#include "TextFile.h"

#include <windows.h>

#include <shlwapi.h>

#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::string Scratch = "Software\\CleanerBench";

double Seconds(const std::function<void()>& work)
{
    auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    std::exit(1);
}

bool Exists(HKEY root, const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Keys are created and, for the floor, deleted through the wide API: Wine's ANSI
// calls convert a path in a buffer of 260 characters, which a deep tree outgrows.
std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

void Create(HKEY root, const std::string& path, bool withValue)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, Wide(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        Fail("cannot create " + path);
    if (withValue)
        RegSetValueExW(key, L"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"value"), 12);
    RegCloseKey(key);
}

// A tree to delete: its keys in pre-order (parents first), relative to HKCU.
struct Tree {
    const char* name;
    std::vector<std::string> keys;
};

void AddChildren(std::vector<std::string>& keys, const std::string& parent, int branching,
                 int depth)
{
    if (depth == 0)
        return;
    for (int i = 0; i < branching; ++i) {
        std::string child = parent + "\\n" + std::to_string(i);
        keys.push_back(child);
        AddChildren(keys, child, branching, depth - 1);
    }
}

std::vector<Tree> Trees()
{
    const std::string top = Scratch + "\\tree";
    Tree wide{"wide (20,000 subkeys)", {top}};
    for (int i = 0; i < 20000; ++i)
        wide.keys.push_back(top + "\\k" + std::to_string(i));
    Tree deep{"deep (400 levels)", {top}};
    for (int i = 0; i < 399; ++i)
        deep.keys.push_back(deep.keys.back() + "\\d");
    Tree bushy{"bushy (10^4, 11,111 keys)", {top}};
    AddChildren(bushy.keys, top, 10, 4);
    Tree small{"small (3 subkeys)", {top, top + "\\command", top + "\\a", top + "\\b"}};
    return {wide, deep, bushy, small};
}

void Build(const Tree& tree)
{
    for (const std::string& key : tree.keys)
        Create(HKEY_CURRENT_USER, key, true);
}

// Counts the registry calls the program makes, at the one place it makes them.
long Calls = 0;

LONG WINAPI CountedOpenKeyExW(HKEY a, LPCWSTR b, DWORD c, REGSAM d, PHKEY e)
{
    ++Calls;
    return RegOpenKeyExW(a, b, c, d, e);
}
LONG WINAPI CountedQueryValueExW(HKEY a, LPCWSTR b, LPDWORD c, LPDWORD d, LPBYTE e, LPDWORD f)
{
    ++Calls;
    return RegQueryValueExW(a, b, c, d, e, f);
}
LONG WINAPI CountedQueryInfoKeyW(HKEY a, LPWSTR b, LPDWORD c, LPDWORD d, LPDWORD e, LPDWORD f,
                                 LPDWORD g, LPDWORD h, LPDWORD i, LPDWORD j, LPDWORD k, PFILETIME l)
{
    ++Calls;
    return RegQueryInfoKeyW(a, b, c, d, e, f, g, h, i, j, k, l);
}
LONG WINAPI CountedEnumKeyExW(HKEY a, DWORD b, LPWSTR c, LPDWORD d, LPDWORD e, LPWSTR f, LPDWORD g,
                              PFILETIME h)
{
    ++Calls;
    return RegEnumKeyExW(a, b, c, d, e, f, g, h);
}
NTSTATUS NTAPI CountedDeleteOpenKey(HANDLE a)
{
    ++Calls;
    return NtDeleteKey(a);
}
LONG WINAPI CountedCloseKey(HKEY a)
{
    ++Calls;
    return RegCloseKey(a);
}

struct CallCounter : RegApiStaging {
    CallCounter()
    {
        Calls = 0;
        Reg.OpenKeyExW = CountedOpenKeyExW;
        Reg.QueryValueExW = CountedQueryValueExW;
        Reg.QueryInfoKeyW = CountedQueryInfoKeyW;
        Reg.EnumKeyExW = CountedEnumKeyExW;
        Reg.DeleteOpenKey = CountedDeleteOpenKey;
        Reg.CloseKey = CountedCloseKey;
    }
};

struct Row {
    std::string what;
    double median;                        // seconds
    std::map<std::string, double> ratios; // anchor -> median ratio
};

void Print(const std::vector<Row>& rows)
{
    for (const Row& row : rows) {
        std::printf("  %-46s %10.4f s", row.what.c_str(), row.median);
        for (const auto& [anchor, ratio] : row.ratios)
            std::printf("   %.2fx %s", ratio, anchor.c_str());
        std::printf("\n");
    }
}

// Runs each named method once per round on a freshly built tree and returns one
// row per method, with ratios to the anchors taken round by round.
std::vector<Row> Compare(int rounds, const std::function<void()>& prepare,
                         const std::function<void()>& check,
                         const std::vector<std::pair<std::string, std::function<void()>>>& methods,
                         const std::vector<std::string>& measured,
                         const std::vector<std::string>& anchors)
{
    std::map<std::string, std::vector<double>> times;
    for (int round = 0; round < rounds; ++round) {
        // Every other round runs the methods in reverse, so none always goes first.
        for (std::size_t i = 0; i < methods.size(); ++i) {
            const auto& [name, method] = methods[round % 2 ? methods.size() - 1 - i : i];
            prepare();
            times[name].push_back(Seconds(method));
            check();
        }
    }
    std::vector<Row> rows;
    for (const auto& [name, method] : methods) {
        (void)method;
        Row row{name, Median(times[name]), {}};
        if (std::find(measured.begin(), measured.end(), name) != measured.end()) {
            for (const std::string& anchor : anchors) {
                if (anchor == name)
                    continue;
                std::vector<double> ratios;
                for (int round = 0; round < rounds; ++round)
                    ratios.push_back(times[name][round] / times[anchor][round]);
                row.ratios[anchor] = Median(ratios);
            }
        }
        rows.push_back(row);
    }
    return rows;
}

std::string TempFolder();

void BenchDeletion(int rounds)
{
    std::printf("\nSubtree deletion (HKCU scratch key; medians of %d rounds)\n", rounds);
    const std::string top = Scratch + "\\tree";
    // The run's backup, for the deletion with /BACKUP: a new file each time.
    const std::wstring backup = std::wstring(Wide(TempFolder())) + L"\\cleaner-bench-backup.reg";
    for (const Tree& tree : Trees()) {
        std::printf(" %s\n", tree.name);
        std::vector<std::wstring> wideKeys;
        for (const std::string& key : tree.keys)
            wideKeys.push_back(Wide(key));
        auto check = [&] {
            if (Exists(HKEY_CURRENT_USER, top))
                Fail(std::string("deletion incomplete: ") + tree.name);
        };
        std::vector<std::pair<std::string, std::function<void()>>> methods = {
            {"TRegistry::DeleteKey",
             [&] {
                 TRegistry registry;
                 registry.DeleteKey(top);
             }},
            {"TRegistry::DeleteKey with /BACKUP",
             [&] {
                 DeleteFileW(backup.c_str());
                 RunBackup.Open(backup);
                 {
                     TRegistry registry;
                     registry.DeleteKey(top);
                 }
                 RunBackup.Close();
             }},
            {"RegDeleteTreeA", [&] { RegDeleteTreeA(HKEY_CURRENT_USER, top.c_str()); }},
            {"SHDeleteKeyA", [&] { SHDeleteKeyA(HKEY_CURRENT_USER, top.c_str()); }},
            {"floor",
             [&] {
                 for (auto key = wideKeys.rbegin(); key != wideKeys.rend(); ++key)
                     RegDeleteKeyW(HKEY_CURRENT_USER, key->c_str());
             }},
        };
        // The deletion with /BACKUP against the one without, too.
        Print(Compare(rounds, [&] { Build(tree); }, check, methods,
                      {"TRegistry::DeleteKey", "TRegistry::DeleteKey with /BACKUP"},
                      {"TRegistry::DeleteKey", "RegDeleteTreeA", "SHDeleteKeyA", "floor"}));
        Build(tree);
        {
            CallCounter counter;
            TRegistry registry;
            registry.DeleteKey(top);
            std::printf("  registry calls per deleted key: %.2f\n",
                        double(Calls) / double(tree.keys.size()));
        }
        check();
    }
}

std::string TempFolder()
{
    char base[MAX_PATH + 1] = {};
    GetTempPathA(MAX_PATH, base);
    std::string folder =
        std::string(base) + "cleaner-bench-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), nullptr);
    CreateDirectoryA((folder + "\\Scripts").c_str(), nullptr);
    return folder;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        Fail("cannot write " + path);
    std::fclose(file);
}

std::size_t PeakMemory()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PeakPagefileUsage;
}

void BenchScriptsList(int rounds, const std::string& folder, bool withRegistry)
{
    const int records = 200000;
    const std::string menuExt = "Software\\Microsoft\\Internet Explorer\\MenuExt\\";
    std::vector<std::string> names;
    std::string list;
    for (int i = 0; i < records; ++i) {
        names.push_back("BenchEntry" + std::to_string(i));
        list += names.back() + "\r\nres://bench.dll/x\r\n";
    }
    const std::string path = folder + "\\Scripts\\Scripts.ini";
    WriteFile(path, list);
    SetCurrentDirectoryA(folder.c_str());

    auto entry = [&](int i) { return menuExt + std::to_string(i + 1) + "." + names[i]; };
    auto floor = [&] {
        TRegistry registry;
        for (int i = 0; i < records; ++i)
            if (registry.KeyExists(entry(i)))
                registry.DeleteKey(entry(i));
    };
    // The same tests and deletions as bare registry calls on whole paths, each
    // entry opened as itself: what a record costs when every call is given the
    // path from the root.
    std::vector<std::wstring> wholePaths;
    for (int i = 0; i < records; ++i)
        wholePaths.push_back(Wide(entry(i)));
    auto wholePathCalls = [&] {
        for (const std::wstring& whole : wholePaths) {
            HKEY key = nullptr;
            if (RegOpenKeyExW(HKEY_CURRENT_USER, whole.c_str(), REG_OPTION_OPEN_LINK,
                              STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS,
                              &key) != ERROR_SUCCESS)
                continue;
            RegCloseKey(key);
            if (RegOpenKeyExW(HKEY_CURRENT_USER, whole.c_str(), REG_OPTION_OPEN_LINK,
                              KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
                NtDeleteKey(key);
                RegCloseKey(key);
            }
        }
    };
    std::printf("\nScripts list of %d records (CR LF; medians of %d rounds)\n", records, rounds);
    for (bool present : {false, true}) {
        if (!withRegistry)
            break;
        std::printf(" %s\n", present ? "every entry key present" : "no entry key present");
        auto prepare = [&] {
            if (present)
                for (int i = 0; i < records; ++i)
                    Create(HKEY_CURRENT_USER, entry(i), false);
        };
        auto check = [&] {
            for (int i = 0; i < records; i += 997)
                if (Exists(HKEY_CURRENT_USER, entry(i)))
                    Fail("an entry key survived");
        };
        Print(Compare(rounds, prepare, check,
                      {{"RemoveMenuExtensions", [] { RemoveMenuExtensions(); }},
                       {"floor", floor},
                       {"whole-path calls", wholePathCalls}},
                      {"RemoveMenuExtensions"}, {"floor", "whole-path calls"}));
        prepare();
        {
            CallCounter counter;
            RemoveMenuExtensions();
            std::printf("  registry calls per record: %.2f\n", double(Calls) / double(records));
        }
        check();
    }

    // Reading alone: the line reader against raw 64 KiB reads and memchr.
    std::size_t lines = 0;
    auto readLines = [&] {
        TTextFile file;
        file.Open(path);
        lines = 0;
        std::string line;
        while (!file.Eof()) {
            file.ReadLine(line);
            ++lines;
        }
        file.Close();
    };
    auto raw = [&] {
        HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        std::vector<char> buffer(64 * 1024);
        DWORD read = 0;
        std::size_t count = 0;
        while (ReadFile(handle, buffer.data(), DWORD(buffer.size()), &read, nullptr) && read)
            for (const char *p = buffer.data(), *end = p + read;
                 (p = static_cast<const char*>(std::memchr(p, '\n', end - p))); ++p)
                ++count;
        CloseHandle(handle);
        if (count != std::size_t(records) * 2)
            Fail("raw read counted wrongly");
    };
    Print(Compare(
        rounds, [] {},
        [&] {
            if (lines != std::size_t(records) * 2)
                Fail("line count wrong");
        },
        {{"reading alone (TTextFile lines)", readLines}, {"64 KiB ReadFile + memchr", raw}},
        {"reading alone (TTextFile lines)"}, {"64 KiB ReadFile + memchr"}));

    // Peak memory while reading a list ten times smaller, then this one.
    std::string small = list.substr(0, list.size() / 10);
    WriteFile(folder + "\\small.ini", small);
    std::size_t before = PeakMemory();
    {
        TTextFile file;
        file.Open(folder + "\\small.ini");
        while (!file.Eof())
            file.ReadLine();
        file.Close();
    }
    std::size_t afterSmall = PeakMemory();
    readLines();
    std::size_t afterLarge = PeakMemory();
    std::printf("  peak memory growth: %zu KiB for %d records, %zu KiB more for %d\n",
                (afterSmall - before) / 1024, records / 10, (afterLarge - afterSmall) / 1024,
                records);
    DeleteFileA(path.c_str());
    DeleteFileA((folder + "\\small.ini").c_str());
}

// Creates (or opens) base's subkey name; fails the benchmark, saying what, when it
// cannot.
UniqueKey CreatedKey(HKEY base, const std::wstring& name, const char* what)
{
    UniqueKey key;
    if (RegCreateKeyExW(base, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Receive(),
                        nullptr) != ERROR_SUCCESS)
        Fail(what);
    return key;
}

// How many subkeys key has; fails the benchmark, saying what, when it cannot tell.
unsigned long SubKeyCount(HKEY key, const char* what)
{
    DWORD subKeys = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        Fail(what);
    return subKeys;
}

// For the whole runs timed by scripts/bench: creates the scripts list's first count
// entry keys (as the list bench/log_run.py writes names them), untimed, and prints
// how many subkeys the entries' parent key then has.
int Entries(int count)
{
    const UniqueKey key =
        CreatedKey(HKEY_CURRENT_USER, L"Software\\Microsoft\\Internet Explorer\\MenuExt",
                   "cannot create the entries' parent key");
    for (int i = 0; i < count; ++i)
        CreatedKey(key.Get(), std::to_wstring(i + 1) + L".BenchEntry" + std::to_wstring(i),
                   "cannot create an entry key");
    std::printf("%lu\n", SubKeyCount(key.Get(), "cannot count the entry keys"));
    return 0;
}

// For the whole runs timed by scripts/bench: gives the entry key 1.BenchWide (the
// first record of the list bench/backup_run.py writes) count subkeys with a value
// each, as the wide tree has, untimed, and prints how many keys its tree then has,
// itself included (0 when it does not exist).
int Wide(int count)
{
    const std::wstring entry = L"Software\\Microsoft\\Internet Explorer\\MenuExt\\1.BenchWide";
    UniqueKey key;
    if (count == 0) {
        if (RegOpenKeyExW(HKEY_CURRENT_USER, entry.c_str(), 0, KEY_READ, key.Receive()) !=
            ERROR_SUCCESS) {
            std::printf("0\n");
            return 0;
        }
    } else {
        key = CreatedKey(HKEY_CURRENT_USER, entry, "cannot create the wide entry key");
    }
    for (int i = 0; i < count; ++i) {
        const UniqueKey sub = CreatedKey(key.Get(), L"k" + std::to_wstring(i),
                                         "cannot create a subkey of the wide entry key");
        RegSetValueExW(sub.Get(), L"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"value"), 12);
    }
    std::printf("%lu\n", SubKeyCount(key.Get(), "cannot count the wide entry key's subkeys") + 1);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // One part alone, for working on it: deletion, scripts or reading; or entries,
    // which creates ROUNDS entry keys of the scripts list (0: only counts them), or
    // wide, which gives the entry key 1.BenchWide ROUNDS subkeys (0: only counts them).
    const std::string part = argc > 2 ? argv[2] : "";
    if (part == "entries")
        return Entries(argc > 1 ? std::max(0, std::atoi(argv[1])) : 0);
    if (part == "wide")
        return Wide(argc > 1 ? std::max(0, std::atoi(argv[1])) : 0);
    RegDeleteTreeA(HKEY_CURRENT_USER, Scratch.c_str());
    std::string folder = TempFolder();
    if (part.empty() || part == "deletion")
        BenchDeletion(rounds);
    if (part.empty() || part == "scripts" || part == "reading")
        BenchScriptsList(rounds, folder, part != "reading");
    RegDeleteTreeA(HKEY_CURRENT_USER, Scratch.c_str());
    return 0;
}
