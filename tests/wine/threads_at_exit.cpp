// A program that starts threads that wait, then ends in the way its first argument
// names, for tests/wine/measure-threads-at-exit:
//   exit       returns from main with the threads still waiting
//   terminate  ends itself with TerminateProcess, the threads still waiting
//   kill       ends each thread with TerminateThread and waits for it, then returns
//   return     lets each thread return by itself and waits for it, then returns
// The second argument is the number of threads (8 when left out).

#include "Handle.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

DWORD WINAPI WaitFor(void* object)
{
    WaitForSingleObject(static_cast<HANDLE>(object), INFINITE);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* how = argc > 1 ? argv[1] : "exit";
    const int count = argc > 2 ? std::atoi(argv[2]) : 8;
    UniqueObject release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::vector<UniqueObject> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back(CreateThread(nullptr, 0, WaitFor, release.Get(), 0, nullptr));
    Sleep(1);
    std::puts("threads started");
    std::fflush(stdout);
    if (std::strcmp(how, "terminate") == 0) {
        TerminateProcess(GetCurrentProcess(), 0);
    } else if (std::strcmp(how, "kill") == 0) {
        for (const auto& thread : threads) {
            TerminateThread(thread.Get(), 0);
            WaitForSingleObject(thread.Get(), INFINITE);
        }
    } else if (std::strcmp(how, "return") == 0) {
        SetEvent(release.Get());
        for (const auto& thread : threads)
            WaitForSingleObject(thread.Get(), INFINITE);
    }
    return 0;
}
