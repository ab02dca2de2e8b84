#include "cleaner.h"

#include "Registry.h"
#include "RegistrySandbox.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

// A user can make any key on a removal's path a symbolic link, to steer an
// elevated run to keys elsewhere. A link on the way means the path names no key:
// nothing is read through it and nothing is deleted. A link at the end of a path is
// the key itself: it goes as a link, whether or not its target exists.

namespace {

const HKEY Cr = HKEY_CLASSES_ROOT;
const HKEY Cu = HKEY_CURRENT_USER;
const HKEY Users = HKEY_USERS;
const std::string MenuExt = "Software\\Microsoft\\Internet Explorer\\MenuExt";
// What the links point at: keys that look like the ones a step removes.
const std::string Victim = "Software\\Victim";
// Rights for everything but notification and link creation, which the existence
// test does not ask for.
const REGSAM AllButNotify = KEY_ALL_ACCESS & ~(KEY_NOTIFY | KEY_CREATE_LINK);

void RemoveMenuEntries(const std::string& scripts)
{
    TempDir dir;
    dir.Write("Scripts\\Scripts.ini", scripts);
    CurrentDirectory cd(dir.Path());
    RemoveMenuExtensions();
}

// The settings step of the removal sequence, as main.cpp takes it.
void RemoveSettings()
{
    TRegistry registry;
    registry.SetRootKey(HKEY_USERS);
    const std::string settings = ".DEFAULT\\Software\\Zorvik\\Mervane";
    if (registry.KeyExists(settings))
        registry.DeleteKey(settings);
    registry.CloseKey();
}

// A link at path whose target is gone.
void CreateDanglingLink(HKEY root, const std::string& path)
{
    CreateKey(Cu, "Software\\Gone");
    CreateLink(root, path, Cu, "Software\\Gone");
    ASSERT_EQ(RegDeleteKeyA(Cu, "Software\\Gone"), ERROR_SUCCESS);
}

struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> act;
    std::vector<std::string> removed; // keys of the image that go, with their subtrees
};

class LinkTest : public ::testing::TestWithParam<Case> {
  protected:
    RegistrySandbox sandbox;
};

TEST_P(LinkTest, RemovesOnlyTheKeysItNames)
{
    const Case& c = GetParam();
    c.arrange();
    const RegistryImage before = ImageOfRoots();
    for (const std::string& removed : c.removed)
        ASSERT_EQ(before.count(removed), 1u) << "the fixture lacks " << removed;
    c.act();
    const RegistryImage after = ImageOfRoots();

    RegistryImage expected;
    for (const auto& [path, values] : before) {
        bool gone = false;
        for (const std::string& removed : c.removed)
            gone = gone || path == removed || path.rfind(removed + "\\", 0) == 0;
        if (!gone)
            expected.emplace(path, values);
    }
    std::vector<std::string> lost, kept, changed;
    for (const auto& [path, values] : expected)
        if (!after.count(path))
            lost.push_back(path);
        else if (after.at(path) != values)
            changed.push_back(path);
    for (const auto& [path, values] : after)
        if (!expected.count(path))
            kept.push_back(path);
    EXPECT_EQ(lost, std::vector<std::string>()) << "removed keys it should have kept";
    EXPECT_EQ(kept, std::vector<std::string>()) << "kept or added keys";
    EXPECT_EQ(changed, std::vector<std::string>()) << "changed values";
}

INSTANTIATE_TEST_SUITE_P(
    Positions, LinkTest,
    ::testing::Values(
        // A link on the way: nothing goes, the link included.
        Case{"MenuKey",
             [] {
                 CreateKey(Cu, Victim + "\\1.Entry\\command");
                 CreateKey(Cu, "Software\\Microsoft\\Internet Explorer");
                 CreateLink(Cu, MenuExt, Cu, Victim);
             },
             [] { RemoveMenuEntries("Entry\r\nx\r\n"); },
             {}},
        Case{"EntryWithADeeperName",
             [] {
                 CreateKey(Cu, Victim + "\\Sub\\command");
                 CreateKey(Cu, MenuExt);
                 CreateLink(Cu, MenuExt + "\\1.A", Cu, Victim);
             },
             [] { RemoveMenuEntries("A\\Sub\r\nx\r\n"); },
             {}},
        Case{"ClassKey",
             [] {
                 SetString(Cr, ".txt", "", "txtfile");
                 CreateKey(Cu, Victim + "\\Shell\\CodeTxt\\command");
                 CreateLink(Cr, "txtfile", Cu, Victim);
             },
             [] { RemoveShellVerb(".txt", "CodeTxt"); },
             {}},
        Case{"ShellKey",
             [] {
                 SetString(Cr, ".rtf", "", "rtffile");
                 CreateKey(Cr, "rtffile");
                 CreateKey(Cu, Victim + "\\CodeRTF\\command");
                 CreateLink(Cr, "rtffile\\Shell", Cu, Victim);
             },
             [] { RemoveShellVerb(".rtf", "CodeRTF"); },
             {}},
        Case{"ClassNameWithABackslash",
             [] {
                 SetString(Cr, ".doc", "", "EvilDir\\VictimC");
                 CreateKey(Cu, Victim + "\\VictimC\\Shell\\CodeWord\\command");
                 CreateLink(Cr, "EvilDir", Cu, Victim);
             },
             [] { RemoveShellVerb(".doc", "CodeWord"); },
             {}},
        Case{"SettingsPath",
             [] {
                 CreateKey(Users, ".DEFAULT\\Software");
                 CreateKey(Cu, Victim + "\\Mervane\\Paths");
                 CreateLink(Users, ".DEFAULT\\Software\\Zorvik", Cu, Victim);
             },
             RemoveSettings,
             {}},
        // The extension key itself a link: its class name is its own value, none,
        // not the one its target holds.
        Case{"ExtensionKey",
             [] {
                 SetString(Cu, Victim, "", "victimfile");
                 CreateKey(Cr, "victimfile\\Shell\\CodeSoft\\command");
                 CreateLink(Cr, ".exe", Cu, Victim);
             },
             [] { RemoveShellVerb(".exe", "CodeSoft"); },
             {}},
        // A link at the end of a path goes as a link, even when its target is gone.
        Case{"DanglingMenuEntry",
             [] {
                 CreateKey(Cu, MenuExt);
                 CreateDanglingLink(Cu, MenuExt + "\\1.A");
             },
             [] { RemoveMenuEntries("A\r\nx\r\n"); },
             {"HKCU\\" + MenuExt + "\\1.A"}},
        Case{"DanglingVerbKey",
             [] {
                 SetString(Cr, ".exe", "", "exefile");
                 CreateKey(Cr, "exefile\\Shell\\open");
                 CreateDanglingLink(Cr, "exefile\\Shell\\CodeSoft");
             },
             [] { RemoveShellVerb(".exe", "CodeSoft"); },
             {"HKCR\\exefile\\Shell\\CodeSoft"}},
        Case{"DanglingSettingsKey",
             [] {
                 CreateKey(Users, ".DEFAULT\\Software\\Zorvik\\Other");
                 CreateDanglingLink(Users, ".DEFAULT\\Software\\Zorvik\\Mervane");
             },
             RemoveSettings,
             {"HKU\\.DEFAULT\\Software\\Zorvik\\Mervane"}},
        Case{"ClassKeyOfTheFileType",
             [] {
                 CreateKey(Cu, Victim + "\\Shell\\VqxUnCode\\command");
                 CreateLink(Cr, "TessalineDoc", Cu, Victim);
             },
             [] { RemoveFileType(".vqx", "TessalineDoc"); },
             {"HKCR\\TessalineDoc"}},
        // Rights for everything but notification: the key exists, and goes.
        Case{"MenuEntryWithoutNotifyRights",
             [] {
                 CreateKey(Cu, MenuExt + "\\1.A");
                 RestrictKey(Cu, MenuExt + "\\1.A", AllButNotify);
             },
             [] { RemoveMenuEntries("A\r\nx\r\n"); },
             {"HKCU\\" + MenuExt + "\\1.A"}},
        Case{"VerbKeyWithoutNotifyRights",
             [] {
                 SetString(Cr, ".exe", "", "exefile");
                 CreateKey(Cr, "exefile\\Shell\\CodeSoft");
                 RestrictKey(Cr, "exefile\\Shell\\CodeSoft", AllButNotify);
             },
             [] { RemoveShellVerb(".exe", "CodeSoft"); },
             {"HKCR\\exefile\\Shell\\CodeSoft"}}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

} // namespace
