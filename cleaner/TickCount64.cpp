// The import slot of GetTickCount64, filled with a stand-in, so that the program
// does not import it: Windows XP lacks the function, and one missing import keeps
// its loader from starting the program at all.
//
// The posix-thread run-time library links winpthreads, which reads the tick count
// through that slot to time its waits; the program itself never waits (one thread,
// no timed locks). The linker takes this definition of the slot before it looks in
// kernel32's import library, so GetTickCount64 stays out of the import table; the
// image check in the test suite fails if it comes back.

#include <windows.h>

namespace {

// GetTickCount's 32-bit count of milliseconds, widened across its wrap-arounds
// (every 49.7 days) as long as it is read at least once per wrap.
ULONGLONG WINAPI TickCount64()
{
    static DWORD last = 0;
    static ULONGLONG wraps = 0;
    DWORD now = GetTickCount();
    if (now < last)
        wraps += 0x100000000ULL;
    last = now;
    return wraps + now;
}

} // namespace

extern "C" {
extern ULONGLONG(WINAPI* TickCount64Slot)() __asm__("__imp__GetTickCount64@0");
ULONGLONG(WINAPI* TickCount64Slot)() = TickCount64;
}
