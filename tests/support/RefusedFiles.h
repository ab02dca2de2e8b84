#pragma once

#include "TempDir.h"

#include <string>
#include <vector>

// A name at which the run's log and backup must refuse to open their file, and
// words that the refusal's reason holds.
struct RefusedFile {
    std::string path;
    std::string reason;
};

// Makes in dir what the rule for the run's files refuses, each name ending in
// .extension: a file of two hard links holding contents ("linked" and "other
// name"), a folder, and a name in a folder that is not there; then the empty name.
std::vector<RefusedFile> RefusedFiles(const TempDir& dir, const std::string& extension,
                                      const std::string& contents);
