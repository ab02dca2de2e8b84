// Tests for the test programs' main (TestMain.cpp), each run alone by CTest, which
// checks the program's exit status and output (tests/CMakeLists.txt).

#include "Handle.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

DWORD WINAPI WaitFor(void* object)
{
    WaitForSingleObject(static_cast<HANDLE>(object), INFINITE);
    return 0;
}

} // namespace

TEST(Probe, Fails)
{
    ADD_FAILURE() << "a test that fails";
}

TEST(Probe, Passes)
{
    SUCCEED();
}

// Leaves a thread waiting for an event that nobody sets.
TEST(Probe, LeavesAThreadRunning)
{
    UniqueObject never(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(never);
    UniqueObject thread(CreateThread(nullptr, 0, WaitFor, never.Release(), 0, nullptr));
    ASSERT_TRUE(thread);
}
