#pragma once

#include <string>

// A fresh directory under the system's temporary folder, removed with everything
// in it on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Writes bytes to the file at relative path name, creating its folders.
    void Write(const std::string& name, const std::string& bytes) const;

  private:
    std::string path_;
};

// Makes a directory the current one for its lifetime.
class CurrentDirectory {
  public:
    explicit CurrentDirectory(const std::string& path);
    ~CurrentDirectory();
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

  private:
    std::string previous_;
};
