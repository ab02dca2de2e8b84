#include "RegistrySandbox.h"

#include <gtest/gtest.h>

namespace {

// A sandbox that cannot make its scratch keys must stop the test before the code
// under test could run against the real registry, and leave every root real.
TEST(RegistrySandboxTest, StopsTheTestWhenItCannotIsolateTheRegistry)
{
    const HKEY Cu = HKEY_CURRENT_USER;
    const std::string locked = RegistrySandbox::DefaultBase() + "-locked";
    CreateKey(Cu, locked + "\\Marker");
    // No one may create keys under it any more.
    RestrictKey(Cu, locked, KEY_READ | WRITE_DAC);

    bool reached = false;
    EXPECT_THROW(
        {
            RegistrySandbox sandbox(locked + "\\Scratch");
            reached = true;
        },
        SandboxError);
    EXPECT_FALSE(reached);
    // The roots are the real ones again: the marker, a real key, shows through them.
    EXPECT_TRUE(KeyExists(Cu, locked + "\\Marker"));
    EXPECT_FALSE(KeyExists(Cu, locked + "\\Scratch"));

    RestrictKey(Cu, locked, KEY_ALL_ACCESS);
    EXPECT_EQ(RegDeleteTreeA(Cu, locked.c_str()), ERROR_SUCCESS);
}

// The same sandbox on a key it may use isolates the roots and cleans up after.
TEST(RegistrySandboxTest, IsolatesTheRootsAndCleansUp)
{
    const HKEY Cu = HKEY_CURRENT_USER;
    const std::string base = RegistrySandbox::DefaultBase() + "-own";
    {
        RegistrySandbox sandbox(base);
        CreateKey(HKEY_CLASSES_ROOT, "InClasses");
        CreateKey(Cu, "InUser");
        CreateKey(HKEY_USERS, "InUsers");
        EXPECT_FALSE(KeyExists(Cu, base));
    }
    EXPECT_FALSE(KeyExists(Cu, "InUser"));
    EXPECT_FALSE(KeyExists(Cu, base));
}

} // namespace
