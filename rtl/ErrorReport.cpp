#include "ErrorReport.h"

#include "AppendFile.h"
#include "CommandLine.h"
#include "Exceptions.h"
#include "Handle.h"
#include "Paths.h"
#include "RunBackup.h"
#include "RunLog.h"
#include "SystemLibrary.h"

#include <windows.h>

#include <sddl.h>

#include <cstdio>
#include <exception>
#include <new>
#include <vector>

const char* const EventSource = "Registration cleaner";

namespace {

const std::size_t MaxReportLength = 1023;

// The event of a failure that no box could show.
const DWORD ErrorEventId = 1;

// The file name (after the last backslash) of the module that holds address, and
// the address's offset from that module's load address.
void LocateAddress(const void* address, std::string& moduleName, std::uint32_t& offset)
{
    HMODULE module = nullptr;
    if (address == nullptr || !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                      GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                                  static_cast<LPCSTR>(address), &module)) {
        module = GetModuleHandleA(nullptr);
    }
    // The whole path, however long, so that the name after its last backslash is
    // never cut; only the name goes into the 8-bit text.
    std::wstring full = ModuleFileName(module);
    std::size_t slash = full.find_last_of(L'\\');
    std::size_t start = slash == std::wstring::npos ? 0 : slash + 1;
    moduleName = WideToAnsi(full.c_str() + start, full.size() - start);
    std::uintptr_t base = reinterpret_cast<std::uintptr_t>(module);
    std::uintptr_t at = reinterpret_cast<std::uintptr_t>(address);
    offset = static_cast<std::uint32_t>(address != nullptr && at >= base ? at - base : 0);
}

template <class Function> Function Lookup(HMODULE module, const char* name)
{
    FARPROC proc = GetProcAddress(module, name);
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
}

// Whether the process's window station is one that nobody sees (a service's, say),
// where a box would wait for a click forever. When that cannot be told, it is taken
// as visible.
bool InvisibleWindowStation(HMODULE user32)
{
    using GetProcessWindowStationFunction = HWINSTA(WINAPI*)();
    using GetUserObjectInformationFunction = BOOL(WINAPI*)(HANDLE, int, PVOID, DWORD, LPDWORD);
    auto getStation = Lookup<GetProcessWindowStationFunction>(user32, "GetProcessWindowStation");
    auto getInformation =
        Lookup<GetUserObjectInformationFunction>(user32, "GetUserObjectInformationA");
    if (getStation == nullptr || getInformation == nullptr)
        return false;
    // The process's own window station: not ours to close.
    HWINSTA station = getStation();
    USEROBJECTFLAGS flags = {};
    DWORD needed = 0;
    if (station == nullptr || !getInformation(station, UOI_FLAGS, &flags, sizeof flags, &needed))
        return false;
    return (flags.dwFlags & WSF_VISIBLE) == 0;
}

// Puts text into the Application event log, as an error of the source EventSource.
void ReportToEventLog(const std::string& text)
{
    UniqueEventSource source(RegisterEventSourceA(nullptr, EventSource));
    if (!source)
        return;
    const char* strings[] = {text.c_str()};
    ReportEventA(source.Get(), EVENTLOG_ERROR_TYPE, 0, ErrorEventId, nullptr, 1, 0, strings,
                 nullptr);
}

} // namespace

std::string FormatErrorReport(const std::string& className, const std::string& moduleName,
                              std::uint32_t offset, const std::string& message)
{
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(offset));
    const char* stop = (!message.empty() && message.back() != '.') ? "." : "";
    std::string text = "Exception " + className + " in module " + moduleName + " at " + hex +
                       ".\r\n" + message + stop + "\r\n";
    if (text.size() > MaxReportLength)
        text.resize(MaxReportLength);
    return text;
}

void ShowErrorReport(const Exception& e)
{
    std::string moduleName;
    std::uint32_t offset = 0;
    LocateAddress(e.Address(), moduleName, offset);
    std::string text = FormatErrorReport(e.ClassName(), moduleName, offset, e.Message());
    // The window system's library costs every run a good part of its start-up,
    // and only a failing run needs it: it is loaded here, from the system folder.
    // The window system loads the input method library (as it starts) and the
    // theme library (for the box) by their bare names, which, where the system
    // cannot take the search to its own folder alone, are looked for beside the
    // program first. Loaded from the system folder before, they are found loaded.
    UniqueModule imm32(LoadSystemLibrary(L"imm32.dll"));
    UniqueModule user32(LoadSystemLibrary(L"user32.dll"));
    const bool invisible = user32 && InvisibleWindowStation(user32.Get());
    // The log has the failure before the box waits for its click.
    RunLog.Failure(text, invisible);
    if (!user32)
        return;
    if (invisible) {
        ReportToEventLog(text);
        return;
    }
    UniqueModule uxtheme(LoadSystemLibrary(L"uxtheme.dll"));
    auto messageBox = Lookup<int(WINAPI*)(HWND, LPCSTR, LPCSTR, UINT)>(user32.Get(), "MessageBoxA");
    if (messageBox == nullptr)
        return;
    messageBox(nullptr, text.c_str(), "Application Error", MB_ICONERROR | MB_TASKMODAL);
}

namespace {

// Runs run() as the application's body: 0 when it returns, 1 after a failure,
// which is shown first.
template <class Body> int Guarded(const Body& run)
{
    try {
        run();
        return 0;
    } catch (const Exception& e) {
        ShowErrorReport(e);
    } catch (const std::bad_alloc&) {
        // Where the allocation failed is not known; the call into the body is.
        EOutOfMemory e;
        e.SetAddress(__builtin_extract_return_addr(__builtin_return_address(0)));
        ShowErrorReport(e);
    } catch (const std::exception& e) {
        Exception other("Exception", e.what());
        other.SetAddress(__builtin_extract_return_addr(__builtin_return_address(0)));
        ShowErrorReport(other);
    }
    return 1;
}

std::string LogText(const std::wstring& text)
{
    return TRunLog::Text(text, text.size());
}

// The process's user as the log names it: DOMAIN\name (SID), and whether it runs
// elevated.
void DescribeUser(std::string& user, std::string& elevated)
{
    user = "unknown";
    elevated = "unknown";
    UniqueObject token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive()))
        return;
    DWORD size = 0;
    GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size != 0 ? size : 1);
    if (GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size)) {
        PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        wchar_t name[256];
        wchar_t domain[256];
        DWORD nameLength = 256;
        DWORD domainLength = 256;
        SID_NAME_USE use;
        user = LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use)
                   ? LogText(std::wstring(domain) + L"\\" + name)
                   : "(no name)";
        wchar_t* sidText = nullptr;
        if (ConvertSidToStringSidW(sid, &sidText)) {
            user += " (" + LogText(sidText) + ")";
            LocalFree(sidText);
        }
    }
    TOKEN_ELEVATION elevation = {};
    if (GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof elevation, &size))
        elevated = elevation.TokenIsElevated ? "yes" : "no";
}

// An argument as the command line would give it again.
std::wstring Quoted(const std::wstring& argument)
{
    return argument.find_first_of(L" \t") == std::wstring::npos && !argument.empty()
               ? argument
               : L"\"" + argument + L"\"";
}

// The backup options ask for, as the command line gives it.
std::wstring BackupPath(const RunOptions& options)
{
    return options.backupFileGiven ? options.backupFile : TempFolderPath() + L"cleaner-backup.reg";
}

// Opens the log that options ask for and writes the run's first line, which names
// the backup, if any, by its full path.
void OpenRunLog(const RunOptions& options, const std::wstring& commandLine)
{
    const std::wstring path =
        options.logFileGiven ? options.logFile : TempFolderPath() + L"cleaner.log";
    RunLog.Open(path, options.preview);
    const std::wstring program = ModuleFileName(nullptr);
    std::wstring ignored;
    for (const std::wstring& argument : options.ignored)
        ignored += (ignored.empty() ? L"" : L" ") + Quoted(argument);
    std::string user;
    std::string elevated;
    DescribeUser(user, elevated);
    RunLog.Start(LogText(program.substr(program.find_last_of(L"\\:") + 1)) + " " + CLEANER_VERSION +
                 "; program " + LogText(program) + "; working directory " +
                 LogText(CurrentDirectoryPath()) + "; command line " + LogText(commandLine) +
                 "; arguments ignored: " + (ignored.empty() ? "none" : LogText(ignored)) +
                 "; user " + user + "; elevated: " + elevated +
                 (options.backup ? "; backup: " + LogText(AppendFileName(BackupPath(options)))
                                 : std::string()) +
                 (options.preview ? "; preview: nothing is changed" : ""));
}

double SecondsSince(const LARGE_INTEGER& start)
{
    LARGE_INTEGER now;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart - start.QuadPart) / double(frequency.QuadPart);
}

} // namespace

int RunApplication(void (*run)())
{
    return RunApplication(run, GetCommandLineW());
}

int RunApplication(void (*run)(), const std::wstring& commandLine)
{
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    const RunOptions options = ParseRunOptions(SplitCommandLine(commandLine));
    if (options.log || options.preview) {
        // Asked for a record: without one the run does not start.
        if (Guarded([&] { OpenRunLog(options, commandLine); }) != 0) {
            RunLog.Close();
            return 1;
        }
    }
    if (options.backup) {
        // Asked for a backup: without one nothing may be removed.
        if (Guarded([&] { RunBackup.Open(BackupPath(options)); }) != 0) {
            RunBackup.Close();
            RunLog.End(1, SecondsSince(start));
            RunLog.Close();
            return 1;
        }
    }
    const int status = Guarded(run);
    RunBackup.Close();
    RunLog.End(status, SecondsSince(start));
    RunLog.Close();
    return status;
}
