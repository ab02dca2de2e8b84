/*
 * Checks RemoveFileType against HKEY_CLASSES_ROOT inside a registry sandbox. Each case creates its
 * keys, removes one file type by extension and class name, and then expects exactly the keys at or
 * under its removed names to be gone while every other key stays.
 */
#include "cleaner.h"

#include "RegistrySandbox.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const HKEY R = HKEY_CLASSES_ROOT;

struct Case {
    const char* name;
    const char* ext;
    const char* className;
    std::vector<const char*> present; // keys before the call
    std::vector<const char*> removed; // of those, the ones gone afterwards
};

class FileTypeTest : public ::testing::TestWithParam<Case> {
  protected:
    RegistrySandbox sandbox;
};

TEST_P(FileTypeTest, RemovesTheExtensionAndClassKeysOnly)
{
    const Case& c = GetParam();
    for (const char* key : c.present)
        CreateKey(R, key);
    RemoveFileType(c.ext, c.className);
    for (const char* key : c.present) {
        bool gone = false;
        for (const char* removed : c.removed)
            gone = gone || AtOrUnder(key, removed);
        EXPECT_EQ(KeyExists(R, key), !gone) << key;
    }
}

// Every case but the last starts from these keys, so each also checks neighbours whose names begin
// like a removed one, such as .vqxx and TessalineDoc2.
const std::vector<const char*> Suite = {".vqx\\ShellNew",
                                        ".vqxx",
                                        "TessalineDoc\\Shell\\VqxUnCode\\command",
                                        "TessalineDoc\\DefaultIcon",
                                        "TessalineDoc2",
                                        "vqx_auto_file\\Shell",
                                        "abc_auto_file",
                                        ".abc"};

// The expected names trace how the arguments are read: a missing leading dot is added, every dot
// inside is dropped (a.b.c becomes .abc), and an empty class becomes the dotless extension plus
// _auto_file (abc_auto_file). An extension that is empty, or empty once its dots are gone, removes
// nothing, the named class included.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileTypeTest,
    ::testing::Values(
        Case{"ExtensionAndClass", ".vqx", "TessalineDoc", Suite, {".vqx", "TessalineDoc"}},
        Case{"ExtensionWithoutItsDot", "vqx", "TessalineDoc", Suite, {".vqx", "TessalineDoc"}},
        Case{"EveryDotIsStripped", "a.b.c", "", Suite, {".abc", "abc_auto_file"}},
        Case{"EmptyClassIsDerived", "vqx", "", Suite, {".vqx", "vqx_auto_file"}},
        Case{"EmptyExtensionRemovesNothing", "", "TessalineDoc", Suite, {}},
        Case{"DotsOnlyRemoveNothing", "...", "TessalineDoc", Suite, {}},
        Case{"OnlyTheClassKeyPresent",
             ".vqx",
             "TessalineDoc",
             {"TessalineDoc\\Shell"},
             {"TessalineDoc"}}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

} // namespace
