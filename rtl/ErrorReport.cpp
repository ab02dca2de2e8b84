#include "ErrorReport.h"

#include "Exceptions.h"
#include "Handle.h"

#include <windows.h>

#include <cstdio>
#include <exception>
#include <new>

namespace {

const std::size_t MaxReportLength = 1023;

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
    char path[MAX_PATH + 1] = {};
    DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    std::string full(path, length);
    std::size_t slash = full.find_last_of('\\');
    moduleName = slash == std::string::npos ? full : full.substr(slash + 1);
    std::uintptr_t base = reinterpret_cast<std::uintptr_t>(module);
    std::uintptr_t at = reinterpret_cast<std::uintptr_t>(address);
    offset = static_cast<std::uint32_t>(address != nullptr && at >= base ? at - base : 0);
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
    // and only a failing run needs it: it is loaded here, for the box.
    UniqueModule user32(LoadLibraryA("user32.dll"));
    FARPROC proc = user32 ? GetProcAddress(user32.Get(), "MessageBoxA") : nullptr;
    if (proc == nullptr)
        return;
    using MessageBoxFunction = int(WINAPI*)(HWND, LPCSTR, LPCSTR, UINT);
    auto messageBox = reinterpret_cast<MessageBoxFunction>(reinterpret_cast<void (*)()>(proc));
    messageBox(nullptr, text.c_str(), "Application Error", MB_ICONERROR | MB_TASKMODAL);
}

int RunApplication(void (*run)())
{
    try {
        run();
        return 0;
    } catch (const Exception& e) {
        ShowErrorReport(e);
    } catch (const std::bad_alloc&) {
        // Where the allocation failed is not known; the call into run() is.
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
