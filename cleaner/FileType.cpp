/*
 * Deletes a file extension's key and its class key under HKEY_CLASSES_ROOT, each only when
 * present.
 */
#include "cleaner.h"

#include "Registry.h"

void RemoveFileType(std::string Ext, std::string ClassName)
{
    // Every dot goes, wherever it is: "..t.xt" becomes "txt", then ".txt".
    for (std::size_t dot = Ext.find('.'); dot != std::string::npos; dot = Ext.find('.'))
        Ext.erase(dot, 1);
    if (Ext.empty())
        return;
    Ext = "." + Ext;

    TRegistry registry;
    registry.SetRootKey(HKEY_CLASSES_ROOT);
    if (ClassName.empty())
        ClassName = Ext.substr(1) + "_auto_file";
    if (registry.KeyExists(Ext))
        registry.DeleteKey(Ext);
    if (registry.KeyExists(ClassName))
        registry.DeleteKey(ClassName);
}
