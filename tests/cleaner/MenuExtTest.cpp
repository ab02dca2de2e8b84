/*
 * Checks RemoveMenuExtensions, which reads Scripts\Scripts.ini from the working directory in
 * two-line records and deletes the entry key under HKCU's MenuExt named by the record's number, a
 * dot and the record's first line. Each case writes a list into a temporary folder, makes that
 * folder the working directory, then compares the entry keys with those it expects gone.
 */
#include "cleaner.h"

#include "Exceptions.h"
#include "RegistrySandbox.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::string_literals;

const HKEY R = HKEY_CURRENT_USER;
const std::string Root = "Software\\Microsoft\\Internet Explorer\\MenuExt\\";

struct Case {
    const char* name;
    std::string scripts;
    std::vector<const char*> removed; // entry keys (below MenuExt) that must go
};

// Entry keys present before every case; the ones a case does not remove stay.
const std::vector<const char*> Entries = {"1.A", "2.B",   "3.C",        "1.AB",    "3.A",
                                          "2.x", "1.A B", "2.Deep\\Er", "1.A\\Sub"};

class MenuExtTest : public ::testing::TestWithParam<Case> {
  protected:
    RegistrySandbox sandbox;
    TempDir dir;
};

TEST_P(MenuExtTest, RemovesTheEntriesTheListNames)
{
    const Case& c = GetParam();
    for (const char* entry : Entries)
        CreateKey(R, Root + entry + "\\command");
    dir.Write("Scripts\\Scripts.ini", c.scripts);
    {
        CurrentDirectory cd(dir.Path());
        RemoveMenuExtensions();
    }
    // The step closes the global list file itself by the time it returns.
    EXPECT_FALSE(ScriptFile.IsOpen());
    for (const char* entry : Entries) {
        bool gone = false;
        for (const char* removed : c.removed)
            gone = gone || AtOrUnder(entry, removed);
        EXPECT_EQ(KeyExists(R, Root + entry), !gone) << entry;
    }
    EXPECT_TRUE(KeyExists(R, Root));
}

// Lines end at LF or CR LF, while a lone CR stays in the name, so B\rC names no key. A record
// needs only its first line (OddCount), and an empty first line or the end-of-file mark ends the
// list. The number counts records whether or not their key exists: Z is record 1, so B deletes
// 2.B. A name holding NUL, or too long to address, names no key yet still takes its number.
INSTANTIATE_TEST_SUITE_P(
    Lists, MenuExtTest,
    ::testing::Values(Case{"Empty", "", {}}, Case{"EmptyFirstLine", "\r\nA\r\nx\r\n", {}},
                      Case{"TwoRecords", "A\r\nx\r\nB\r\ny\r\n", {"1.A", "2.B"}},
                      Case{"OddCount", "A\r\nx\r\nB", {"1.A", "2.B"}},
                      Case{"EmptyNameEndsTheList", "A\r\nx\r\n\r\nB\r\ny\r\n", {"1.A"}},
                      Case{"NumberingFollowsRecordsNotKeys", "Z\r\nx\r\nB\r\ny\r\n", {"2.B"}},
                      Case{"LfAndLoneCr", "A\nx\nB\rC\r\nx\n", {"1.A"}},
                      Case{"BackslashAddressesADeeperKey", "Q\nx\nDeep\\Er\nx\n", {"2.Deep\\Er"}},
                      Case{"SpacesAreKept", "A B\nx\n", {"1.A B"}},
                      Case{"NulNamesNoEntryAndNumberingGoesOn", "A\0B\nx\nB\nx\n"s, {"2.B"}},
                      // A path whose length the system would cut to 16 bits would be 1.A.
                      Case{"ANameTooLongForTheRegistryNamesNoEntry",
                           "A" + std::string(65536, 'x') + "\nx\nB\nx\n",
                           {"2.B"}},
                      Case{"EndOfFileMark",
                           "A\nx\n\x1A"
                           "B\nx\n",
                           {"1.A"}}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// Without a Scripts folder, and then without Scripts.ini inside it, the step raises with a
// different message each time and deletes nothing.
TEST(MenuExtFailureTest, AMissingListRaisesAndRemovesNothing)
{
    RegistrySandbox sandbox;
    CreateKey(R, Root + "1.A");
    TempDir dir;
    CurrentDirectory cd(dir.Path());
    try {
        RemoveMenuExtensions();
        FAIL() << "no exception";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), "Invalid filename");
    }
    dir.Write("Scripts\\Other.ini", "A\nx\n");
    try {
        RemoveMenuExtensions();
        FAIL() << "no exception";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), "File not found");
    }
    EXPECT_TRUE(KeyExists(R, Root + "1.A"));
}

TEST(MenuExtLongNameTest, AnEntryNamedAtTheRegistrysLimitGoes)
{
    RegistrySandbox sandbox;
    const std::string name(250, 'L'); // with "1." the longest key name, 252
    CreateKey(R, Root + "1." + name + "\\command");
    CreateKey(R, Root + "2." + name);
    TempDir dir;
    dir.Write("Scripts\\Scripts.ini", name + "\r\nx\r\n");
    {
        CurrentDirectory cd(dir.Path());
        RemoveMenuExtensions();
    }
    EXPECT_FALSE(KeyExists(R, Root + "1." + name));
    EXPECT_TRUE(KeyExists(R, Root + "2." + name));
}

// Deletion removes the link keys themselves and nothing through them, so the target Leaf survives
// even when 2.B links to its parent.
TEST(MenuExtLinkTest, AnEntryKeyThatIsALinkGoesAndItsTargetStays)
{
    RegistrySandbox sandbox;
    CreateKey(R, "Software\\Precious\\Leaf");
    CreateLink(R, Root + "1.A", R, "Software\\Precious\\Leaf");
    CreateLink(R, Root + "2.B", R, "Software\\Precious");
    TempDir dir;
    dir.Write("Scripts\\Scripts.ini", "A\r\nx\r\nB\r\ny\r\n");
    {
        CurrentDirectory cd(dir.Path());
        RemoveMenuExtensions();
    }
    EXPECT_FALSE(KeyExists(R, Root + "1.A"));
    EXPECT_FALSE(KeyExists(R, Root + "2.B"));
    EXPECT_TRUE(KeyExists(R, "Software\\Precious\\Leaf"));
}

} // namespace
