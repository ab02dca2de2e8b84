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
    // no class: leave everything alone.
    if (Ext.find_first_not_of('\\') == std::string::npos)
        return;
    if (Ext.back() != '\\')
        Ext += '\\';
    if (Verb.empty() || Verb.back() != '\\')
        Verb += '\\';
    const std::string verbPath = Ext + "Shell\\" + Verb;
    if (registry.KeyExists(verbPath))
        registry.DeleteKey(verbPath);
}
