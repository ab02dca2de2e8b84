// regrace: another process changing the registry while cleaner.exe runs.
//   regrace recreate ROOT PATH VALUE READY STOP MAXMS
//       keeps creating key PATH with default value VALUE and deleting it again
//   regrace grow ROOT PATH READY STOP MAXMS
//       keeps adding subkeys g0, g1, ... inside key PATH while it exists, never
//       creating PATH itself
//   regrace kill ROOT PATH MAXMS PROGRAM [ARGS...]
//       starts PROGRAM and terminates it as soon as key PATH has fewer subkeys
//       than when it started: part way through PATH's deletion
// ROOT is HKLM or HKU (the 64-bit view, as the reg tool writes). recreate and grow
// create the file READY after their first round and stop when the file STOP
// exists or MAXMS milliseconds have passed; recreate deletes PATH as it stops.
// They print the number of rounds made. kill prints the subkeys PATH had and has,
// and exits 0 when it terminated the program part way, 3 when the program ended
// first, 1 on any other failure.
#include "Handle.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const REGSAM View = KEY_WOW64_64KEY;

std::wstring Wide(const char* text)
{
    std::wstring wide;
    for (const char* c = text; *c != '\0'; ++c)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    return wide;
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void Touch(const std::wstring& path)
{
    UniqueFile file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
}

// Subkeys of root\path, or -1 when it cannot be opened.
long SubKeys(HKEY root, const std::wstring& path)
{
    UniqueKey key;
    DWORD count = 0;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | View, key.Receive()) !=
            ERROR_SUCCESS ||
        RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return -1;
    return static_cast<long>(count);
}

void DeleteTree(HKEY root, const std::wstring& path)
{
    UniqueKey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS | View, key.Receive()) != ERROR_SUCCESS)
        return;
    RegDeleteTreeW(key.Get(), nullptr);
    RegDeleteKeyExW(root, path.c_str(), View, 0);
}

// One round of recreate: PATH with its default value, then gone again.
void Recreate(HKEY root, const std::wstring& path, const std::wstring& value)
{
    UniqueKey key;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | View, nullptr,
                        key.Receive(), nullptr) == ERROR_SUCCESS)
        RegSetValueExW(key.Get(), L"", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    key.Close();
    SwitchToThread();
    DeleteTree(root, path);
    SwitchToThread();
}

// One round of grow: a new subkey inside PATH, if PATH is there.
void Grow(HKEY root, const std::wstring& path, unsigned long round)
{
    UniqueKey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_CREATE_SUB_KEY | View, key.Receive()) !=
        ERROR_SUCCESS) {
        SwitchToThread();
        return;
    }
    UniqueKey added;
    RegCreateKeyExW(key.Get(), (L"g" + std::to_wstring(round)).c_str(), 0, nullptr, 0,
                    KEY_ALL_ACCESS | View, nullptr, added.Receive(), nullptr);
}

int Kill(HKEY root, const std::wstring& path, DWORD most, int argc, char** argv)
{
    std::string command;
    for (int i = 0; i < argc; ++i)
        command += std::string(i ? " \"" : "\"") + argv[i] + "\"";
    const long before = SubKeys(root, path);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (before <= 0 || !CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                       nullptr, &startup, &process)) {
        std::fprintf(stderr, "regrace: cannot start with %ld subkeys\n", before);
        return 1;
    }
    UniqueObject program(process.hProcess);
    UniqueObject thread(process.hThread);
    const DWORD start = GetTickCount();
    long now = before;
    while (GetTickCount() - start < most) {
        if (WaitForSingleObject(program.Get(), 0) == WAIT_OBJECT_0) {
            std::printf("ended %ld %ld\n", before, SubKeys(root, path));
            return 3;
        }
        now = SubKeys(root, path);
        if (now >= 0 && now < before) {
            TerminateProcess(program.Get(), 99);
            WaitForSingleObject(program.Get(), INFINITE);
            std::printf("killed %ld %ld\n", before, SubKeys(root, path));
            return 0;
        }
        SwitchToThread();
    }
    TerminateProcess(program.Get(), 99);
    std::fprintf(stderr, "regrace: %lu ms passed with %ld subkeys\n",
                 static_cast<unsigned long>(most), now);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: see tools/regrace.cpp\n");
        return 1;
    }
    const std::string mode = argv[1];
    const HKEY root = std::strcmp(argv[2], "HKLM") == 0 ? HKEY_LOCAL_MACHINE : HKEY_USERS;
    const std::wstring path = Wide(argv[3]);
    if (mode == "kill")
        return Kill(root, path, std::strtoul(argv[4], nullptr, 10), argc - 5, argv + 5);
    const bool recreate = mode == "recreate";
    if ((recreate && argc != 8) || (mode == "grow" && argc != 7) || (!recreate && mode != "grow")) {
        std::fprintf(stderr, "usage: see tools/regrace.cpp\n");
        return 1;
    }
    int arg = 4;
    const std::wstring value = recreate ? Wide(argv[arg++]) : std::wstring();
    const std::wstring ready = Wide(argv[arg++]);
    const std::wstring stop = Wide(argv[arg++]);
    const DWORD most = std::strtoul(argv[arg], nullptr, 10);
    const DWORD start = GetTickCount();
    unsigned long rounds = 0;
    while (!Exists(stop) && GetTickCount() - start < most) {
        if (recreate)
            Recreate(root, path, value);
        else
            Grow(root, path, rounds);
        if (++rounds == 1)
            Touch(ready);
    }
    if (recreate)
        DeleteTree(root, path);
    std::printf("%lu\n", rounds);
    return 0;
}
