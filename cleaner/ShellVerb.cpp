#include "cleaner.h"

#include "Registry.h"

void RemoveShellVerb(std::string Ext, std::string Verb)
{
    TRegistry registry;
    registry.SetRootKey(HKEY_CLASSES_ROOT);
    if (!Ext.empty() && Ext[0] == '.' && registry.KeyExists(Ext)) {
        registry.OpenKey(Ext);
        Ext = registry.ReadString("");
        registry.CloseKey();
    }
    // Without a class name (none, or nothing but backslashes) the verb path would
    // start with a backslash and name a key right under the root, which belongs to
    // no class, and a name too long for the registry (see MaxKeyPath) would reach
    // another class: leave everything alone.
    if (Ext.find_first_not_of('\\') == std::string::npos || Ext.size() > MaxKeyPath)
        return;
    // The verb is named from the open class key, not by its whole path: a class name
    // may have 255 characters, and Wine's ANSI calls take no path over 260.
    if (!registry.OpenKey(Ext))
        return;
    if (Verb.empty() || Verb.back() != '\\')
        Verb += '\\';
    const std::string verbPath = "Shell\\" + Verb;
    if (verbPath.size() <= MaxKeyPath && registry.KeyExists(verbPath))
        registry.DeleteKey(verbPath);
}
