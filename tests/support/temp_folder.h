// A fresh folder under the prefix's temporary folder for one test, removed
// with everything in it afterwards.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace pagorin::test {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder's path with a trailing backslash, and a path inside it.
    const std::wstring& Path() const { return path_; }
    std::wstring operator/(const std::wstring& name) const { return path_ + name; }
    // Creates an empty file, or a folder, at a path relative to this one.
    void AddFile(const std::wstring& name) const;
    void AddFolder(const std::wstring& name) const;
    // Whether a path relative to this one exists, and the bytes of a file.
    bool Exists(const std::wstring& name) const;
    std::string Contents(const std::wstring& name) const;
    // Every entry directly inside the folder, sorted; and the same names
    // joined by spaces.
    std::vector<std::wstring> Entries() const;
    std::wstring Listing() const;

private:
    std::wstring path_;
};

}  // namespace pagorin::test
