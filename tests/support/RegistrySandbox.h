#pragma once

#include <windows.h>

#include <map>
#include <stdexcept>
#include <string>

// Points HKEY_CLASSES_ROOT, HKEY_CURRENT_USER and HKEY_USERS at fresh scratch keys
// for its lifetime, so a test can run the real code on the real registry without
// touching anything else. On destruction the roots are restored and the scratch
// keys deleted.
//
// If a scratch key cannot be made or a root cannot be pointed at it, construction
// throws SandboxError with every root restored: the test stops there, as a
// failure, before any code under test can reach the real registry.
class RegistrySandbox {
  public:
    // Scratch keys under HKEY_CURRENT_USER\base; by default one of this process's own.
    explicit RegistrySandbox(std::string base = DefaultBase());
    ~RegistrySandbox();
    RegistrySandbox(const RegistrySandbox&) = delete;
    RegistrySandbox& operator=(const RegistrySandbox&) = delete;

    static std::string DefaultBase();

  private:
    std::string base_;
};

class SandboxError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Direct registry helpers for arranging and checking, independent of the code
// under test. Paths are relative to root; failures fail the current test.
void CreateKey(HKEY root, const std::string& path);
void SetValue(HKEY root, const std::string& path, const std::string& name, DWORD type,
              const std::string& data);
void SetString(HKEY root, const std::string& path, const std::string& name,
               const std::string& value);
bool KeyExists(HKEY root, const std::string& path);
// Whether key is top itself or lies beneath it.
bool AtOrUnder(const std::string& key, const std::string& top);
// AllowOnly (KeyRights.h), failing the current test when the system refuses.
void RestrictKey(HKEY root, const std::string& path, REGSAM allowed);
// Creates path as a symbolic link to the existing key targetPath of targetRoot.
void CreateLink(HKEY root, const std::string& path, HKEY targetRoot, const std::string& targetPath);

// Every key under the three roots with its values, keyed by a path such as
// HKCR\\txtfile\\Shell: what a test compares before and after the code under test.
// Keys are opened as themselves with read rights only (0x20009); a link is taken
// with its own values and never followed.
using RegistryImage = std::map<std::string, std::string>;
RegistryImage ImageOfRoots();
