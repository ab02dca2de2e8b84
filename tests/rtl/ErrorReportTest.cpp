/*
 * Checks the text FormatErrorReport builds from a class name, module, offset and message. It also
 * checks that Raise records an address inside the module that raised, and that RunApplication
 * gives 0 on a normal return and 1 when its function throws.
 */
#include "ErrorReport.h"

#include "Exceptions.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

TEST(ErrorReportTest, FormatsClassModuleOffsetAndMessage)
{
    // The offset is written as eight upper-case hex digits with zeros in front. A full stop is
    // added after the message, and each of the two lines ends in CR LF.
    EXPECT_EQ(FormatErrorReport("EInOutError", "cleaner.exe", 0x1A2B, "File not found"),
              "Exception EInOutError in module cleaner.exe at 00001A2B.\r\nFile not found.\r\n");
}

TEST(ErrorReportTest, AddsNoSecondStopAndNoneToAnEmptyMessage)
{
    EXPECT_EQ(FormatErrorReport("E", "m.exe", 0xFFFFFFFF, "Done."),
              "Exception E in module m.exe at FFFFFFFF.\r\nDone.\r\n");
    EXPECT_EQ(FormatErrorReport("E", "m.exe", 0, ""),
              "Exception E in module m.exe at 00000000.\r\n\r\n");
}

TEST(ErrorReportTest, CutsTheTextTo1023Characters)
{
    std::string text = FormatErrorReport("E", "m.exe", 0, std::string(5000, 'x'));
    // With 5000 message bytes, the whole text, header included, is cut to 1023 characters, and the
    // cut falls inside the message.
    ASSERT_EQ(text.size(), 1023u);
    EXPECT_EQ(text.substr(0, 40), "Exception E in module m.exe at 00000000.");
    EXPECT_EQ(text.back(), 'x');
}

// The raise sits in this test module's own code. GetModuleHandleExA with FROM_ADDRESS must then
// map the recorded address to the executable that GetModuleHandleA(nullptr) returns.
void RaiseRegistryFailure()
{
    Raise(ERegistryException("Invalid data type for ''"));
}

TEST(ErrorReportTest, RaiseRecordsAnAddressInsideTheRaisingModule)
{
    try {
        RaiseRegistryFailure();
        FAIL() << "nothing raised";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.ClassName(), "ERegistryException");
        EXPECT_EQ(e.Message(), "Invalid data type for ''");
        HMODULE module = nullptr;
        ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                       static_cast<LPCSTR>(e.Address()), &module));
        EXPECT_EQ(module, GetModuleHandleA(nullptr));
    }
}

TEST(ErrorReportTest, RunApplicationGivesTheExitStatus)
{
    EXPECT_EQ(RunApplication([] {}), 0);
    // Under Wine without a display the box returns at once.
    EXPECT_EQ(RunApplication([] { Raise(EInOutError(2, "File not found")); }), 1);
    // A standard exception outside the Exception classes also gives status 1.
    EXPECT_EQ(RunApplication([] { throw std::bad_alloc(); }), 1);
}

} // namespace
