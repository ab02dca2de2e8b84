#pragma once

#include "Handle.h"

#include <windows.h>

#include <string>
#include <vector>

// A registry object: a root key, at most one open key and the path of that key.
//
// A path is a string of key names separated by backslashes. One leading backslash
// makes it absolute (taken from the root); any other path is taken from the open
// key, or from the root when none is open. Names match regardless of case, and a
// trailing backslash names the same key as the path without it. A path or value
// name that holds a NUL names nothing, since the system would read it only up to
// the NUL; so does a path longer than 32767 characters, which the system would cut.
// Only ReadString can raise; every other refusal of the registry comes back as an
// answer.
//
// No link on the way: a path is followed one key at a time below its base, each
// key opened as itself (REG_OPTION_OPEN_LINK), and a path that passes through a
// symbolic link, or through a key whose values cannot be read to tell, names no
// key. The last key of a path may be a link: it is then that link itself, whether
// or not its target exists, and it is tested, opened and deleted as a link. The
// root is never taken for a link. Keys on the way to the last path used stay open
// for the object's life, so paths with the same start are resolved from there.
class TRegistry {
  public:
    // Root HKEY_CURRENT_USER, access KEY_ALL_ACCESS, no key open.
    TRegistry() = default;
    // Closes the open key, if any.
    ~TRegistry() = default;
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    HKEY RootKey() const { return rootKey_; }
    // Choosing another root closes the open key; choosing the same one does nothing.
    void SetRootKey(HKEY root);

    REGSAM Access() const { return access_; }
    HKEY CurrentKey() const { return currentKey_.Get(); }
    const std::string& CurrentPath() const { return currentPath_; }

    // Whether key can be opened with read rights only (standard read rights, query
    // values, list subkeys: 0x20009). Changes nothing.
    bool KeyExists(const std::string& key) const;

    // Opens key, without creating it, with the object's access mask. On success it
    // becomes the open key; on failure nothing changes.
    bool OpenKey(const std::string& key);

    // The open key's value name as a string: empty when there is no such value or
    // it is empty. REG_SZ and REG_EXPAND_SZ data is returned up to its first NUL,
    // unexpanded, in the program's code page; text that the code page cannot spell
    // exactly reads as empty, since its look-alike would name another key. Raises
    // ERegistryException when the data cannot be read or is of another type.
    std::string ReadString(const std::string& name) const;

    // Closes the open key, without flushing it, and empties the current path.
    void CloseKey();

    // Deletes key with its whole subtree, as far as the registry allows: a subkey
    // that cannot be listed or deleted is passed over. Returns whether key itself
    // was deleted. A link is deleted as a link, never followed to its target. An
    // empty path deletes nothing. The open key and current path stay as they were.
    bool DeleteKey(const std::string& key);

  private:
    // The handle a path is taken from, and the path relative to it.
    HKEY BaseFor(const std::string& key, std::string& relative) const;

    // The key that holds the last name of key, and that name (empty when the path
    // is its base itself), every key on the way opened as itself and found not to
    // be a link. False when the path names no key.
    bool Resolve(const std::string& key, HKEY& parent, std::wstring& last) const;

    // Closes the keys kept from the last walk.
    void ForgetWalk() const;

    HKEY rootKey_ = HKEY_CURRENT_USER;
    REGSAM access_ = KEY_ALL_ACCESS;
    UniqueKey currentKey_;
    // Whether the open key is a link: nothing is found below it.
    bool currentIsLink_ = false;
    std::string currentPath_;

    // The keys on the way to the last path resolved, each opened as itself and
    // known not to be a link, with their names, from walkBase_ down.
    mutable HKEY walkBase_ = nullptr;
    mutable std::vector<std::wstring> walkNames_;
    mutable std::vector<UniqueKey> walkKeys_;
};
