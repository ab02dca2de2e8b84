/*
 * Gives each test a uniquely named scratch folder under the system's temporary path and deletes
 * it, with everything in it, on destruction through RemoveTree. CurrentDirectory saves the current
 * directory and restores it when destroyed.
 */
#include "TempDir.h"

#include "Handle.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>

namespace {

// A directory listing, as FindFirstFile gives it.
using UniqueFind = UniqueHandle<InvalidWhenEmpty<FindClose>>;

// Works depth first because RemoveDirectoryA removes only empty folders; any failure is ignored.
void RemoveTree(const std::string& path)
{
    WIN32_FIND_DATAA entry;
    UniqueFind find(FindFirstFileA((path + "\\*").c_str(), &entry));
    if (find) {
        do {
            std::string name = entry.cFileName;
            if (name == "." || name == "..")
                continue;
            std::string child = path + "\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else
                DeleteFileA(child.c_str());
        } while (FindNextFileA(find.Get(), &entry));
    }
    RemoveDirectoryA(path.c_str());
}

} // namespace

TempDir::TempDir()
{
    static int counter = 0;
    char base[MAX_PATH + 1] = {};
    GetTempPathA(MAX_PATH, base);
    // The process id keeps names apart across processes, and the counter keeps them apart within
    // one: the second TempDir of process 412 ends in cleaner-test-412-1.
    path_ = std::string(base) + "cleaner-test-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(counter++);
    // Clears anything left by an earlier process that had the same id.
    RemoveTree(path_);
    EXPECT_TRUE(CreateDirectoryA(path_.c_str(), nullptr)) << path_;
}

TempDir::~TempDir()
{
    RemoveTree(path_);
}

void TempDir::Write(const std::string& name, const std::string& bytes) const
{
    // For "a\\b\\c.txt" this creates "a", then "a\\b".
    for (std::size_t slash = name.find('\\'); slash != std::string::npos;
         slash = name.find('\\', slash + 1))
        CreateDirectoryA((path_ + "\\" + name.substr(0, slash)).c_str(), nullptr);
    std::ofstream file(path_ + "\\" + name, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << name;
}

CurrentDirectory::CurrentDirectory(const std::string& path)
{
    char buffer[MAX_PATH + 1] = {};
    GetCurrentDirectoryA(MAX_PATH, buffer);
    previous_ = buffer;
    EXPECT_TRUE(SetCurrentDirectoryA(path.c_str())) << path;
}

CurrentDirectory::~CurrentDirectory()
{
    SetCurrentDirectoryA(previous_.c_str());
}
