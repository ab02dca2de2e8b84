/*
 * Stages in dir the files that the run's log and backup must refuse and pairs each path with words
 * that its refusal must hold. The reasons for the missing folder and the empty name come from
 * TRunLog::SystemMessage, so they follow the system's own wording.
 */
#include "RefusedFiles.h"

#include "RunLog.h"

#include <gtest/gtest.h>

#include <windows.h>

std::vector<RefusedFile> RefusedFiles(const TempDir& dir, const std::string& extension,
                                      const std::string& contents)
{
    const std::string linked = dir.Path() + "\\linked." + extension;
    const std::string folder = dir.Path() + "\\folder." + extension;
    dir.Write("linked." + extension, contents);
    EXPECT_TRUE(CreateHardLinkA((dir.Path() + "\\other name." + extension).c_str(), linked.c_str(),
                                nullptr));
    EXPECT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    // The folder's reason is empty, so any refusal of it is accepted.
    return {
        {linked, "it has 2 hard links"},
        {folder, ""},
        {dir.Path() + "\\no folder\\x." + extension, TRunLog::SystemMessage(ERROR_PATH_NOT_FOUND)},
        {"", TRunLog::SystemMessage(ERROR_INVALID_NAME)},
    };
}
