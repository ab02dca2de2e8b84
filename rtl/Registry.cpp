#include "Registry.h"

#include "Exceptions.h"
#include "Handle.h"
#include "RegApi.h"
#include "RegFileText.h"
#include "RegKeyText.h"
#include "RunBackup.h"
#include "RunLog.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <utility>
#include <vector>

RegApi Reg;

// The registry's own rule for names that match regardless of case.
extern "C" WCHAR NTAPI RtlUpcaseUnicodeChar(WCHAR c);

namespace {

// The longest path the system can take: its wide form counts 16-bit bytes.
const std::size_t MaxPathLength = 32767;

// Read rights only: standard read, query values, list subkeys (0x20009). Not
// KEY_READ, which adds the right to be notified of changes.
const REGSAM ExistsAccess = STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS;

// The value that makes a key a symbolic link, and the length of its name.
const wchar_t LinkValue[] = L"SymbolicLinkValue";
const DWORD LinkValueLength = sizeof LinkValue / sizeof LinkValue[0] - 1;

// Text of the program's code page in the registry's characters, converted as the
// system's 8-bit calls convert it.
std::wstring Widen(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
    return wide;
}

// The registry's text in the program's code page. False when the code page cannot
// spell it exactly: the system's 8-bit calls would give a look-alike, such as o
// for a long o, and that names another key.
bool Narrow(const std::wstring& text, std::string& narrow)
{
    narrow.clear();
    if (text.empty())
        return true;
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_ACP, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    narrow.assign(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return Widen(narrow) == text;
}

// Opens subkey name of base into key; on failure key holds nothing, whatever the
// system left in it. Returns the system's answer.
LONG Open(HKEY base, const wchar_t* name, DWORD options, REGSAM access, UniqueKey& key)
{
    const LONG result = Reg.OpenKeyExW(base, name, options, access, key.Receive());
    if (result != ERROR_SUCCESS)
        key.Release();
    return result;
}

// Opens subkey name of base as it is: a link is opened as the link itself, never
// followed to its target.
LONG OpenAsIs(HKEY base, const wchar_t* name, REGSAM access, UniqueKey& key)
{
    return Open(base, name, REG_OPTION_OPEN_LINK, access, key);
}

// The registry's answer to a query of a key's link value: the key is taken for an
// ordinary key only when that answer is that it holds none. A name opened relative
// to a link would be found under the link's target.
LONG LinkQuery(HKEY key)
{
    return Reg.QueryValueExW(key, LinkValue, nullptr, nullptr, nullptr, nullptr);
}

bool MayBeLink(HKEY key)
{
    return LinkQuery(key) != ERROR_FILE_NOT_FOUND;
}

// Deletes the open key itself; the registry refuses while it has subkeys. Returns
// the system's error number.
DWORD DeleteOpen(const UniqueKey& key)
{
    const NTSTATUS status = Reg.DeleteOpenKey(key.Get());
    return NT_SUCCESS(status) ? ERROR_SUCCESS : RtlNtStatusToDosError(status);
}

// Where the registry says a key with subkeys cannot be deleted.
const DWORD HasSubkeys = ERROR_ACCESS_DENIED;

// Name in upper case, as the registry compares names.
std::wstring Upper(const std::wstring& name)
{
    std::wstring upper(name);
    for (wchar_t& c : upper)
        c = RtlUpcaseUnicodeChar(c);
    return upper;
}

// What a deletion asks of a key it opened: how many subkeys it has, the longest
// subkey name, and what says whether it may be a link.
struct KeyInfo {
    DWORD subKeys = 0;
    DWORD maxNameLength = 0;
    DWORD values = 0;
    DWORD maxValueNameLength = 0;
};

LONG QueryInfo(HKEY key, KeyInfo& info)
{
    return Reg.QueryInfoKeyW(key, nullptr, nullptr, nullptr, &info.subKeys, &info.maxNameLength,
                             nullptr, &info.values, &info.maxValueNameLength, nullptr, nullptr,
                             nullptr);
}

// Only a key with a value name as long as the link value's can be a link.
bool MayBeLink(HKEY key, const KeyInfo& info)
{
    return info.values != 0 && info.maxValueNameLength >= LinkValueLength && MayBeLink(key);
}

// The name of subkey index of key into name (sized for the longest); false when it
// cannot be listed, or holds a NUL, which would reach another key.
bool SubKeyName(HKEY key, DWORD index, std::vector<wchar_t>& name)
{
    DWORD length = static_cast<DWORD>(name.size());
    return Reg.EnumKeyExW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) ==
               ERROR_SUCCESS &&
           std::wcslen(name.data()) == length;
}

// One subtree's deletion, real or previewed, and what the log needs of it: the
// counts, the first refusal and, while the log is written, the path from the
// subtree's top to the key at hand.
class TreeDeletion {
  public:
    TreeDeletion(REGSAM access, bool preview, bool named, std::string top, std::wstring canonical)
        : access_(access), preview_(preview), named_(named), top_(std::move(top)),
          canonical_(std::move(canonical))
    {
    }

    // Has each key's text written to the run's backup before the key is deleted
    // (in a preview, where it would be): above is the root's full name and the
    // names above the subtree's top as the registry stores them.
    void BackUp(std::wstring above)
    {
        backup_ = true;
        stored_ = std::move(above);
        storedTop_ = stored_.size();
    }

    // Deletes (previews) subkey name of base with everything beneath it.
    bool Delete(HKEY base, const wchar_t* name, bool top)
    {
        const std::size_t pathLength = path_.size();
        const std::size_t canonicalLength = canonical_.size();
        const std::size_t storedLength = stored_.size();
        if (!top) {
            if (named_)
                path_.append(1, L'\\').append(name);
            if (preview_)
                canonical_.append(1, L'\\').append(Upper(name));
            if (backup_)
                stored_.append(1, L'\\').append(name);
        }
        const bool went = DeleteHere(base, name);
        path_.resize(pathLength);
        canonical_.resize(canonicalLength);
        stored_.resize(storedLength);
        return went;
    }

    const TRunLog::Tally& Tally() const { return tally_; }

  private:
    bool Went()
    {
        ++tally_.went;
        return true;
    }

    bool Refused(DWORD error, const std::string& why = std::string())
    {
        ++tally_.stayed;
        if (tally_.firstRefused.empty() && named_) {
            tally_.firstRefused = top_ + TRunLog::Text(path_, TRunLog::MaxNameLength);
            tally_.firstError = error;
            tally_.firstReason = why;
        }
        return false;
    }

    // Whether the text of key, at base's subkey name, is in the backup file: a key
    // that cannot be backed up stays. The top's name is the one the registry
    // stores. Raises EInOutError when the text cannot be written.
    bool BackedUp(HKEY key, const wchar_t* name)
    {
        if (stored_.size() == storedTop_) {
            std::wstring own;
            stored_.append(1, L'\\').append(StoredName(key, own) ? own : std::wstring(name));
        }
        std::string why;
        if (!AppendKeyText(key, stored_, RunBackup.Text(), why))
            return Refused(ERROR_SUCCESS, "not backed up: " + why);
        try {
            RunBackup.Write();
        } catch (const EInOutError& e) {
            // The run stops here: the log's line names this key.
            Refused(ERROR_SUCCESS, "not backed up: the backup cannot be written: " +
                                       TRunLog::SystemMessage(static_cast<DWORD>(e.ErrorCode())));
            throw;
        }
        return true;
    }

    // The same for a key that was opened for deletion only: it is read through a
    // handle of its own.
    bool BackedUpByName(HKEY base, const wchar_t* name)
    {
        UniqueKey readable;
        const LONG opened = OpenAsIs(base, name, KEY_QUERY_VALUE, readable);
        if (opened != ERROR_SUCCESS)
            return Refused(static_cast<DWORD>(opened),
                           "not backed up: it cannot be read: " +
                               TRunLog::SystemMessage(static_cast<DWORD>(opened)));
        return BackedUp(readable.Get(), name);
    }

    // Every key is opened as it is and deleted through that handle, so a link inside
    // the tree, or the key itself being one, is removed as a link: its target stays.
    // Most keys of a tree are leaves, so a key itself is tried first and its subkeys
    // are listed only when that is refused. A link is never listed, even when its
    // deletion is refused: the names would be found under its target.
    //
    // A preview makes the same opens with the same rights and lists the same keys;
    // where a real run would delete a key, the key goes when it would have no
    // subkeys left by then, which is when the registry lets a key be deleted.
    bool DeleteHere(HKEY base, const wchar_t* name)
    {
        UniqueKey key;
        if (OpenAsIs(base, name, access_, key) != ERROR_SUCCESS) {
            // A key that cannot be opened for listing can still go if it is a leaf and
            // the registry lets it be deleted.
            UniqueKey leaf;
            const LONG opened = OpenAsIs(base, name, DELETE, leaf);
            if (opened != ERROR_SUCCESS)
                return Refused(static_cast<DWORD>(opened));
            if (backup_ && !BackedUpByName(base, name))
                return false;
            const DWORD deleted = preview_ ? LeafDeletion(base, name, leaf) : DeleteOpen(leaf);
            return deleted == ERROR_SUCCESS ? Went() : Refused(deleted);
        }
        // A key's text is in the backup before the key goes, and before its subkeys'.
        if (backup_ && !BackedUp(key.Get(), name))
            return false;
        DWORD deleted = preview_ ? HasSubkeys : DeleteOpen(key);
        if (deleted == ERROR_SUCCESS)
            return Went();
        KeyInfo info;
        const LONG queried = QueryInfo(key.Get(), info);
        if (queried != ERROR_SUCCESS)
            return Refused(static_cast<DWORD>(queried));
        // A key without subkeys, in a preview, and a link, which has none of its own,
        // go; in a real run they were refused already.
        if (info.subKeys == 0 || MayBeLink(key.Get(), info))
            return preview_ ? Went() : Refused(deleted);
        std::vector<wchar_t> subKey(std::size_t(info.maxNameLength) + 1);
        // In a preview: the subkeys that would go, and whether all of them would.
        std::vector<std::wstring> gone;
        bool all = true;
        for (DWORD index = info.subKeys; index-- > 0;) {
            if (!SubKeyName(key.Get(), index, subKey)) {
                all = false;
                continue;
            }
            if (!preview_) {
                Delete(key.Get(), subKey.data(), false);
                continue;
            }
            std::wstring canonical = canonical_ + L'\\' + Upper(subKey.data());
            // Taken as removed by an earlier removal of the preview: gone already.
            if (RunLog.TakenAsRemoved(canonical))
                continue;
            if (Delete(key.Get(), subKey.data(), false))
                gone.push_back(std::move(canonical));
            else
                all = false;
        }
        deleted = preview_ ? (all ? ERROR_SUCCESS : HasSubkeys) : DeleteOpen(key);
        if (deleted == ERROR_SUCCESS)
            return Went();
        // This key stays: what went below it stays taken as removed.
        for (const std::wstring& canonical : gone)
            RunLog.TakeAsRemoved(canonical);
        return Refused(deleted);
    }

    // What deleting a leaf opened for deletion only would give: refused while it
    // has subkeys, as far as the rights tell; where they tell nothing it is taken
    // for a leaf.
    static DWORD LeafDeletion(HKEY base, const wchar_t* name, const UniqueKey& leaf)
    {
        KeyInfo info;
        if (QueryInfo(leaf.Get(), info) != ERROR_SUCCESS) {
            UniqueKey query;
            if (OpenAsIs(base, name, KEY_QUERY_VALUE, query) != ERROR_SUCCESS ||
                QueryInfo(query.Get(), info) != ERROR_SUCCESS)
                info.subKeys = 0;
        }
        return info.subKeys == 0 ? ERROR_SUCCESS : HasSubkeys;
    }

    REGSAM access_;
    bool preview_;
    bool named_;
    std::string top_;
    std::wstring canonical_;
    std::wstring path_;
    TRunLog::Tally tally_;
    bool backup_ = false;
    std::wstring stored_;
    std::size_t storedTop_ = 0;
};

// The short name the log gives root.
const char* RootName(HKEY root)
{
    if (root == HKEY_CLASSES_ROOT)
        return "HKCR";
    if (root == HKEY_CURRENT_USER)
        return "HKCU";
    if (root == HKEY_USERS)
        return "HKU";
    if (root == HKEY_LOCAL_MACHINE)
        return "HKLM";
    return "HKEY";
}

// The names of path, split on its backslashes and passing over empty names.
void AppendNames(const std::wstring& path, std::vector<std::wstring>& names, std::size_t most)
{
    for (std::size_t start = 0; start < path.size() && most > 0;) {
        std::size_t stop = path.find(L'\\', start);
        if (stop == std::wstring::npos)
            stop = path.size();
        if (stop > start) {
            names.push_back(path.substr(start, stop - start));
            --most;
        }
        start = stop + 1;
    }
}

} // namespace

void TRegistry::SetRootKey(HKEY root)
{
    if (root == rootKey_)
        return;
    CloseKey();
    rootKey_ = root;
}

HKEY TRegistry::BaseFor(const std::string& key, std::string& relative) const
{
    // The system takes a name up to its first NUL, and counts a path's length in
    // 16 bits (one system cuts a longer path to its start, another keeps the
    // length modulo 65536); a path holding a NUL, or longer than the longest the
    // system can take, would reach a different key: it names none.
    if (key.size() > MaxPathLength || key.find('\0') != std::string::npos)
        return nullptr;
    if (!key.empty() && key[0] == '\\') {
        relative = key.substr(1);
        return rootKey_;
    }
    relative = key;
    return currentKey_ ? currentKey_.Get() : rootKey_;
}

bool TRegistry::Resolve(const std::string& key, HKEY& parent, std::wstring& last,
                        Fault& fault) const
{
    fault = Fault();
    std::string relative;
    const HKEY base = BaseFor(key, relative);
    if (base == nullptr) {
        fault.kind = Fault::Unusable;
        return false;
    }
    // Split as the system splits a path: on the backslashes of its wide form (a
    // byte of a double-byte character can be a backslash), passing over empty
    // names. A name taken from a key cannot start with a backslash.
    const std::wstring path = Widen(relative);
    if (!path.empty() && path[0] == L'\\') {
        fault.kind = Fault::Unusable;
        return false;
    }
    parent = base;
    last.clear();
    const std::size_t lastEnd = path.find_last_not_of(L'\\');
    if (lastEnd == std::wstring::npos)
        return true; // the base itself
    // Below a link opened as itself, every name would be found under its target.
    if (base == currentKey_.Get() && currentIsLink_) {
        fault.kind = Fault::BelowLink;
        return false;
    }
    const std::size_t lastStart = path.rfind(L'\\', lastEnd) + 1; // npos + 1 is 0
    last.assign(path, lastStart, lastEnd + 1 - lastStart);

    // The keys on the way: those this path shares with the last walk are kept, the
    // rest opened one by one.
    if (walkBase_ != base) {
        ForgetWalk();
        walkBase_ = base;
    }
    std::size_t depth = 0;
    for (std::size_t start = 0; start < lastStart;) {
        const std::size_t stop = path.find(L'\\', start);
        if (stop > start) {
            const std::size_t length = stop - start;
            if (depth < walkNames_.size() &&
                walkNames_[depth].compare(0, std::wstring::npos, path, start, length) == 0) {
                ++depth;
            } else {
                TrimWalk(depth);
                std::wstring name = path.substr(start, length);
                UniqueKey next;
                const LONG opened = OpenAsIs(depth == 0 ? base : walkKeys_.back().Get(),
                                             name.c_str(), KEY_QUERY_VALUE, next);
                fault.names = depth + 1;
                if (opened != ERROR_SUCCESS) {
                    fault.kind = opened == ERROR_FILE_NOT_FOUND ? Fault::Absent : Fault::Unchecked;
                    fault.error = static_cast<DWORD>(opened);
                    return false;
                }
                const LONG link = LinkQuery(next.Get());
                if (link != ERROR_FILE_NOT_FOUND) {
                    fault.kind = link == ERROR_SUCCESS || link == ERROR_MORE_DATA
                                     ? Fault::Link
                                     : Fault::Unchecked;
                    fault.error = static_cast<DWORD>(link);
                    return false;
                }
                walkNames_.push_back(std::move(name));
                walkKeys_.push_back(std::move(next));
                ++depth;
            }
        }
        start = stop + 1;
    }
    TrimWalk(depth);
    parent = depth == 0 ? base : walkKeys_.back().Get();
    return true;
}

void TRegistry::ForgetWalk() const
{
    TrimWalk(0);
    walkBase_ = nullptr;
}

void TRegistry::TrimWalk(std::size_t depth) const
{
    walkNames_.resize(std::min(depth, walkNames_.size()));
    walkKeys_.resize(std::min(depth, walkKeys_.size()));
    walkStored_.resize(std::min(depth, walkStored_.size()));
}

std::wstring TRegistry::StoredPathAbove(const std::string& key) const
{
    const wchar_t* root = RegFileRootName(rootKey_);
    std::wstring path = root != nullptr ? root : L"";
    std::string relative;
    if (BaseFor(key, relative) != rootKey_ && currentKey_) {
        // The open key's names, each asked of the key on the way from the root.
        if (currentStored_.empty()) {
            currentStored_ = path;
            std::vector<std::wstring> names;
            AppendNames(Widen(currentPath_), names, std::size_t(-1));
            UniqueKey at;
            for (const std::wstring& name : names) {
                UniqueKey next;
                std::wstring stored;
                const bool found = OpenAsIs(at ? at.Get() : rootKey_, name.c_str(), KEY_QUERY_VALUE,
                                            next) == ERROR_SUCCESS;
                currentStored_.append(1, L'\\').append(
                    found && StoredName(next.Get(), stored) ? stored : name);
                at = std::move(next);
            }
        }
        path = currentStored_;
    }
    // The walk's keys, each asked once.
    for (std::size_t i = walkStored_.size(); i < walkKeys_.size(); ++i) {
        std::wstring stored;
        walkStored_.push_back(StoredName(walkKeys_[i].Get(), stored) ? stored : walkNames_[i]);
    }
    for (const std::wstring& name : walkStored_)
        path.append(1, L'\\').append(name);
    return path;
}

bool TRegistry::Locate(const std::string& key, HKEY& parent, std::wstring& last) const
{
    if (TakenAsRemoved(key)) {
        if (RunLog.WritesQuietLine())
            RunLog.Absent(LogName(key), ERROR_FILE_NOT_FOUND);
        return false;
    }
    Fault fault;
    if (!Resolve(key, parent, last, fault)) {
        LogFault(key, fault);
        return false;
    }
    return true;
}

TRegistry::~TRegistry()
{
    RunLog.Flush();
    RunBackup.Flush();
}

bool TRegistry::KeyExists(const std::string& key) const
{
    HKEY parent = nullptr;
    std::wstring last;
    if (!Locate(key, parent, last))
        return false;
    UniqueKey opened;
    const LONG result = OpenAsIs(parent, last.c_str(), ExistsAccess, opened);
    if (result != ERROR_SUCCESS && RunLog.Active() && RunLog.WritesQuietLine())
        RunLog.Absent(LogName(key), static_cast<DWORD>(result));
    return result == ERROR_SUCCESS;
}

bool TRegistry::OpenKey(const std::string& key)
{
    HKEY parent = nullptr;
    std::wstring last;
    Fault fault;
    UniqueKey opened;
    // A key a preview has taken as removed cannot be opened, as after a real run.
    if (TakenAsRemoved(key))
        return false;
    if (!Resolve(key, parent, last, fault) ||
        OpenAsIs(parent, last.c_str(), access_, opened) != ERROR_SUCCESS)
        return false;
    const bool isLink =
        last.empty() ? parent == currentKey_.Get() && currentIsLink_ : MayBeLink(opened.Get());
    std::string relative;
    const HKEY base = BaseFor(key, relative);
    std::string path = relative;
    if (base == currentKey_.Get() && !currentPath_.empty())
        path = currentPath_ + "\\" + relative;
    // The walk may have started at the key that is closed now.
    ForgetWalk();
    currentKey_ = std::move(opened);
    currentIsLink_ = isLink;
    currentPath_ = path;
    currentStored_.clear();
    return true;
}

std::string TRegistry::ReadString(const std::string& name) const
{
    const std::wstring wideName = Widen(name);
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (!currentKey_ || name.find('\0') != std::string::npos ||
        Reg.QueryValueExW(currentKey_.Get(), wideName.c_str(), nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS ||
        size == 0)
        return std::string();
    std::vector<BYTE> data(size);
    if (Reg.QueryValueExW(currentKey_.Get(), wideName.c_str(), nullptr, &type, data.data(),
                          &size) != ERROR_SUCCESS)
        Raise(ERegistryException("Failed to get data for '" + name + "'"));
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        Raise(ERegistryException("Invalid data type for '" + name + "'"));
    std::wstring text(std::min<std::size_t>(size, data.size()) / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    text.resize(std::min(text.size(), text.find(L'\0')));
    // Text the code page cannot spell exactly names no key the program could
    // reach: it reads as empty.
    std::string narrow;
    if (!Narrow(text, narrow))
        narrow.clear();
    if (RunLog.Active())
        RunLog.ClassName(LogName(""), narrow);
    return narrow;
}

void TRegistry::CloseKey()
{
    ForgetWalk();
    currentKey_.Close();
    currentIsLink_ = false;
    currentPath_.clear();
    currentStored_.clear();
}

bool TRegistry::DeleteKey(const std::string& key)
{
    HKEY parent = nullptr;
    std::wstring last;
    const bool preview = RunLog.Preview();
    if (!Locate(key, parent, last))
        return false;
    // An empty path would name the base itself, the root or the open key: never
    // delete a whole root's contents.
    if (last.empty()) {
        if (RunLog.Active() && RunLog.WritesQuietLine())
            RunLog.Skipped(LogName(key), "it names the root or the open key itself");
        return false;
    }
    const bool named = RunLog.Active();
    const std::string name = named ? LogName(key) : std::string();
    const std::wstring canonical = preview ? CanonicalName(key) : std::wstring();
    TreeDeletion deletion(access_, preview, named, name, canonical);
    if (RunBackup.Active())
        deletion.BackUp(StoredPathAbove(key));
    bool went = false;
    try {
        went = deletion.Delete(parent, last.c_str(), true);
    } catch (const EInOutError&) {
        // The backup cannot be written: the run stops here, and the log says what
        // went until then.
        if (named)
            RunLog.Removal(name, deletion.Tally());
        throw;
    }
    if (preview && went)
        RunLog.TakeAsRemoved(canonical);
    if (named)
        RunLog.Removal(name, deletion.Tally());
    return went;
}

std::vector<std::wstring> TRegistry::NamesFromRoot(const std::string& key, std::size_t names) const
{
    std::vector<std::wstring> all;
    std::string relative;
    const HKEY base = BaseFor(key, relative);
    if (base == nullptr) {
        // A name with a NUL, or a path the registry cannot take: as far as it goes.
        relative = key.substr(0, key.find('\0'));
        if (!relative.empty() && relative[0] == '\\')
            relative.erase(0, 1);
    }
    if (base != rootKey_ && currentKey_)
        AppendNames(Widen(currentPath_), all, std::size_t(-1));
    AppendNames(Widen(relative), all, names);
    return all;
}

std::string TRegistry::LogName(const std::string& key, std::size_t names) const
{
    const char* root = RootName(rootKey_);
    std::wstring path(root, root + std::strlen(root));
    for (const std::wstring& name : NamesFromRoot(key, names))
        path.append(1, L'\\').append(name);
    return TRunLog::Text(path, TRunLog::MaxNameLength);
}

void TRegistry::LogFault(const std::string& key, const Fault& fault) const
{
    if (!RunLog.Active() || fault.kind == Fault::None || !RunLog.WritesQuietLine())
        return;
    switch (fault.kind) {
    case Fault::None:
        return;
    case Fault::Absent:
        RunLog.Absent(LogName(key), fault.error);
        return;
    case Fault::Link:
        RunLog.Skipped(LogName(key), "a link on the path: " + LogName(key, fault.names));
        return;
    case Fault::Unchecked:
        RunLog.Skipped(LogName(key), "a key on the path cannot be checked for a link: " +
                                         LogName(key, fault.names) + ": " +
                                         TRunLog::SystemMessage(fault.error));
        return;
    case Fault::BelowLink:
        RunLog.Skipped(LogName(key), "the open key is a link: " + LogName(""));
        return;
    case Fault::Unusable:
        break;
    }
    if (key.find('\0') != std::string::npos)
        RunLog.Skipped(LogName(key), "a NUL in a name follows, which the registry would cut at");
    else if (key.size() > MaxPathLength)
        RunLog.Skipped(LogName(key), "the path is " + std::to_string(key.size()) +
                                         " characters long, longer than the registry takes (" +
                                         std::to_string(MaxPathLength) + ")");
    else
        RunLog.Skipped(LogName(key), "a name on the path is empty");
}

bool TRegistry::TakenAsRemoved(const std::string& key) const
{
    std::string relative;
    return RunLog.Preview() && BaseFor(key, relative) != nullptr &&
           RunLog.TakenAsRemoved(CanonicalName(key));
}

std::wstring TRegistry::CanonicalName(const std::string& key) const
{
    const char* root = RootName(rootKey_);
    std::wstring canonical(root, root + std::strlen(root));
    for (const std::wstring& name : NamesFromRoot(key))
        canonical.append(1, L'\\').append(Upper(name));
    return canonical;
}
