// hiddenrun TIMEOUT-MS PROGRAM [ARGS...]: runs PROGRAM on a desktop of a window
// station of its own, as a process that a service starts runs where nobody can see
// it, and waits for it at most TIMEOUT-MS milliseconds.
//
// It first prints "hiddenrun: visible 0" or "... 1" to standard error: the new
// station's WSF_VISIBLE flag.
// Exits with PROGRAM's exit status; 124 when PROGRAM did not end in time (it is then
// ended), 125 when it could not be started.
#include "Handle.h"
#include "Paths.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using UniqueWindowStation = UniqueHandle<ClosedBy<HWINSTA, CloseWindowStation>>;
using UniqueDesktop = UniqueHandle<ClosedBy<HDESK, CloseDesktop>>;

// An argument quoted as the system's command-line parser splits it back.
std::wstring Quoted(const std::wstring& argument)
{
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: hiddenrun TIMEOUT-MS PROGRAM [ARGS...]\n");
        return 2;
    }
    DWORD timeout = static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10));

    std::wstring stationName = L"hiddenrun-" + std::to_wstring(GetCurrentProcessId());
    UniqueWindowStation station(
        CreateWindowStationW(stationName.c_str(), 0, WINSTA_ALL_ACCESS, nullptr));
    if (!station) {
        std::fprintf(stderr, "hiddenrun: no window station: %lu\n", GetLastError());
        return 125;
    }
    USEROBJECTFLAGS flags = {};
    DWORD needed = 0;
    if (!GetUserObjectInformationW(station.Get(), UOI_FLAGS, &flags, sizeof flags, &needed)) {
        std::fprintf(stderr, "hiddenrun: no window station flags: %lu\n", GetLastError());
        return 125;
    }
    std::fprintf(stderr, "hiddenrun: visible %d\n", (flags.dwFlags & WSF_VISIBLE) ? 1 : 0);

    // A desktop is created in the calling process's window station.
    HWINSTA ownStation = GetProcessWindowStation();
    UniqueDesktop desktop;
    if (SetProcessWindowStation(station.Get())) {
        *desktop.Receive() = CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
        SetProcessWindowStation(ownStation);
    }
    if (!desktop) {
        std::fprintf(stderr, "hiddenrun: no desktop: %lu\n", GetLastError());
        return 125;
    }

    std::wstring commandLine;
    for (int i = 2; i < argc; ++i)
        commandLine += (i > 2 ? L" " : L"") + Quoted(AnsiToWide(argv[i]));
    std::wstring desktopName = stationName + L"\\Default";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.lpDesktop = &desktopName[0];
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "hiddenrun: cannot start the program: %lu\n", GetLastError());
        return 125;
    }
    UniqueObject child(process.hProcess);
    UniqueObject thread(process.hThread);
    if (WaitForSingleObject(child.Get(), timeout) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "hiddenrun: the program did not end within %lu ms\n", timeout);
        TerminateProcess(child.Get(), 124);
        return 124;
    }
    DWORD status = 0;
    GetExitCodeProcess(child.Get(), &status);
    return static_cast<int>(status);
}
