// regput FILE: writes registry keys and values exactly as FILE describes them, for
// fixtures a .reg import cannot carry (raw value data of any type and size, key
// names with any characters, symbolic links). Every line of FILE is one of
//   K ROOT PATH                    creates key PATH
//   V ROOT PATH NAME TYPE DATA     sets value NAME of key PATH, creating the key
//   L ROOT PATH TARGET             creates key PATH as a symbolic link to TARGET
//   U ROOT PATH                    deletes key PATH as itself, a link as the link
//                                  (a missing key is passed over)
// where ROOT is HKLM or HKU, PATH, NAME and TARGET are UTF-16LE text in hex ("-"
// for an empty NAME), TARGET is a kernel name such as \Registry\Machine\Software\X
// (it need not exist), TYPE is the value type in decimal and DATA the value's bytes
// in hex ("-" for none). It writes the 64-bit view, as the 64-bit reg tool does.
// Links are kept on disk, so that saved hives show them.
#include "Handle.h"
#include "RegApi.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool Unhex(const std::string& text, std::vector<unsigned char>& bytes)
{
    bytes.clear();
    if (text == "-")
        return true;
    if (text.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(text.c_str() + i, "%2x", &value) != 1)
            return false;
        bytes.push_back(static_cast<unsigned char>(value));
    }
    return true;
}

std::wstring Wide(const std::vector<unsigned char>& bytes)
{
    std::wstring text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += static_cast<wchar_t>(bytes[i] | bytes[i + 1] << 8);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: regput FILE\n");
        return 2;
    }
    std::ifstream file(argv[1]);
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        std::istringstream fields(line);
        std::string kind, root, path, name, data;
        unsigned long type = 0;
        std::vector<unsigned char> pathBytes, nameBytes, dataBytes;
        fields >> kind >> root >> path;
        if (kind == "V")
            fields >> name >> type >> data;
        if (kind == "L")
            fields >> data;
        const HKEY rootKey = root == "HKLM"  ? HKEY_LOCAL_MACHINE
                             : root == "HKU" ? HKEY_USERS
                                             : nullptr;
        if (!fields || (kind != "K" && kind != "V" && kind != "L" && kind != "U") ||
            rootKey == nullptr || !Unhex(path, pathBytes) ||
            !Unhex(kind == "V" ? name : "-", nameBytes) ||
            !Unhex(kind == "V" || kind == "L" ? data : "-", dataBytes)) {
            std::fprintf(stderr, "regput: bad line %d\n", number);
            return 1;
        }
        UniqueKey key;
        LONG result = ERROR_SUCCESS;
        if (kind == "U") {
            result = RegOpenKeyExW(rootKey, Wide(pathBytes).c_str(), REG_OPTION_OPEN_LINK,
                                   DELETE | KEY_WOW64_64KEY, key.Receive());
            if (result == ERROR_FILE_NOT_FOUND)
                continue;
            if (result == ERROR_SUCCESS && !NT_SUCCESS(NtDeleteKey(key.Get())))
                result = ERROR_ACCESS_DENIED;
        } else {
            result =
                RegCreateKeyExW(rootKey, Wide(pathBytes).c_str(), 0, nullptr,
                                kind == "L" ? REG_OPTION_CREATE_LINK : 0,
                                KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, key.Receive(), nullptr);
        }
        // The target, without a terminating NUL.
        if (result == ERROR_SUCCESS && kind == "L")
            result = RegSetValueExW(key.Get(), L"SymbolicLinkValue", 0, REG_LINK, dataBytes.data(),
                                    static_cast<DWORD>(dataBytes.size()));
        if (result == ERROR_SUCCESS && kind == "V") {
            result = RegSetValueExW(key.Get(), Wide(nameBytes).c_str(), 0, type,
                                    dataBytes.empty() ? nullptr : dataBytes.data(),
                                    static_cast<DWORD>(dataBytes.size()));
        }
        if (result != ERROR_SUCCESS) {
            std::fprintf(stderr, "regput: line %d failed: %ld\n", number, result);
            return 1;
        }
    }
    return 0;
}
