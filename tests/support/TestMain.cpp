// The in-process test programs' main: GoogleTest's tests run on a thread of their
// own, and the program ends only once every other thread of it has ended by itself.
//
// GoogleTest on Windows gives each thread that reports a result a watcher thread,
// which waits for that thread to end and then frees what GoogleTest kept for it.
// Were the tests run on the main thread, its watcher would still be waiting when
// the program ends, and the process's exit would kill it. Under Wine a process
// that kills a thread of its own (as its exit does with any thread left over) now
// and then dies of a segmentation fault, whatever its tests said; threads that
// return by themselves never do. Run on a thread of their own, the tests' watcher
// ends by itself as soon as that thread has ended.

#include "Handle.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct TestRun {
    int argc;
    char** argv;
    int status;
};

DWORD WINAPI RunTests(void* parameter)
{
    auto& run = *static_cast<TestRun*>(parameter);
    testing::InitGoogleTest(&run.argc, run.argv);
    run.status = RUN_ALL_TESTS();
    return 0;
}

using UniqueSnapshot = UniqueHandle<InvalidWhenEmpty<CloseHandle>>;

// The threads of this process other than the calling one, as far as they can still
// be opened (one that ends meanwhile is left out).
std::vector<UniqueObject> OtherThreads()
{
    std::vector<UniqueObject> threads;
    UniqueSnapshot snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) {
        std::fprintf(stderr, "cannot list the program's threads: error %lu\n", GetLastError());
        std::exit(1);
    }
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot.Get(), &entry); more;
         more = Thread32Next(snapshot.Get(), &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId() ||
            entry.th32ThreadID == GetCurrentThreadId())
            continue;
        UniqueObject thread(OpenThread(SYNCHRONIZE, FALSE, entry.th32ThreadID));
        if (thread)
            threads.push_back(std::move(thread));
    }
    return threads;
}

// Waits until no other thread of this process runs. A thread still running after
// the time allowed is one a test left behind: the program says so and fails, rather
// than end with it.
bool OtherThreadsEnded(DWORD milliseconds)
{
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    for (auto threads = OtherThreads(); !threads.empty(); threads = OtherThreads()) {
        for (const auto& thread : threads) {
            const ULONGLONG now = GetTickCount64();
            const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
            if (WaitForSingleObject(thread.Get(), left) != WAIT_OBJECT_0) {
                std::fprintf(stderr,
                             "%u threads of the test program still run %lu ms after "
                             "its tests ended\n",
                             static_cast<unsigned>(threads.size()), milliseconds);
                return false;
            }
        }
    }
    return true;
}

// The time the other threads have to end: 30 seconds, or the milliseconds that
// TEST_MAIN_THREADS_MS gives.
DWORD ThreadsTime()
{
    const char* given = std::getenv("TEST_MAIN_THREADS_MS");
    return given ? static_cast<DWORD>(std::strtoul(given, nullptr, 10)) : 30000;
}

} // namespace

int main(int argc, char** argv)
{
    TestRun run{argc, argv, 1};
    UniqueObject tests(CreateThread(nullptr, 0, RunTests, &run, 0, nullptr));
    if (!tests) {
        std::fprintf(stderr, "cannot start the tests' thread: error %lu\n", GetLastError());
        return 1;
    }
    WaitForSingleObject(tests.Get(), INFINITE);
    std::fflush(stdout);
    if (!OtherThreadsEnded(ThreadsTime()))
        return 1;
    return run.status;
}
