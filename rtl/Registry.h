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
// Every test, read and deletion goes into the run's log (RunLog.h). In a preview
// nothing is deleted: a deletion opens what a real one opens, with the same rights,
// and asks whether each key would still have subkeys, which the registry refuses
// to delete; what it takes as removed stays so for the rest of the run.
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
    // Closes the open key, if any. A step ends with its registry object: what the
    // run's log has gathered is written.
    ~TRegistry();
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
    // was deleted (in a preview, would be). A link is deleted as a link, never followed to its
    // target. An empty path deletes nothing. The open key and current path stay as they were.
    //
    // With the run's backup open (RunBackup.h), each key's text goes into it, and is
    // written, before the key is deleted, a key before its subkeys; a key whose text
    // cannot be read or carried stays, and so do the keys above it. A preview writes
    // the same text in the same order. Raises EInOutError when the backup cannot be
    // written, before the key whose text it holds is deleted.
    bool DeleteKey(const std::string& key);

  private:
    // Why a path names no key, and how many of its names lead to the key at fault.
    struct Fault {
        enum Kind { None, Unusable, Absent, Link, Unchecked, BelowLink } kind = None;
        DWORD error = ERROR_SUCCESS;
        std::size_t names = 0;
    };

    // The handle a path is taken from, and the path relative to it.
    HKEY BaseFor(const std::string& key, std::string& relative) const;

    // The key that holds the last name of key, and that name (empty when the path
    // is its base itself), every key on the way opened as itself and found not to
    // be a link. False when the path names no key, with the reason in fault.
    bool Resolve(const std::string& key, HKEY& parent, std::wstring& last, Fault& fault) const;

    // Resolve as the run sees the registry (in a preview, without the keys taken as
    // removed); a path that names no key goes into the log as absent or skipped.
    bool Locate(const std::string& key, HKEY& parent, std::wstring& last) const;

    // Closes the keys kept from the last walk.
    void ForgetWalk() const;
    // Keeps the first depth keys of the last walk.
    void TrimWalk(std::size_t depth) const;

    // The root's name in a registry file and the names above the last name of key,
    // as the registry stores them: where the backup writes the keys it deletes.
    // Called after key was resolved.
    std::wstring StoredPathAbove(const std::string& key) const;

    // The names of key from the root in the registry's characters, the open key's
    // path first when key is relative to it; at most names of key's own.
    std::vector<std::wstring> NamesFromRoot(const std::string& key,
                                            std::size_t names = std::size_t(-1)) const;
    // How the log writes key, or its first names: the root's short name and the
    // names, one backslash apart.
    std::string LogName(const std::string& key, std::size_t names = std::size_t(-1)) const;
    // Writes why key names no key, as an absent or skipped line.
    void LogFault(const std::string& key, const Fault& fault) const;
    // The preview's name of key: the root's and every name in upper case, as the
    // registry compares them.
    std::wstring CanonicalName(const std::string& key) const;
    // Whether a preview has taken key as removed.
    bool TakenAsRemoved(const std::string& key) const;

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
    // Their names as the registry stores them, as far as a backup has asked.
    mutable std::vector<std::wstring> walkStored_;
    // The same of the open key's path, from the root, once a backup has asked.
    mutable std::wstring currentStored_;
};
