#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace pagorin::test {
namespace {

// Paths given with the \\?\ prefix, so folders deeper than 260 units go too.
void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    // The folder ends in a backslash, so appending * lists its entries; the recursive call keeps
    // that form by adding "\\" to each subfolder name.
    HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // Without this skip the walk would recurse into the folder itself and its parent.
            if (name == L"." || name == L"..") continue;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(folder + name + L"\\");
            } else {
                DeleteFileW((folder + name).c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    // A folder is only removed once empty, which is why this comes after its contents.
    RemoveDirectoryW(folder.c_str());
}

}  // namespace

TempFolder::TempFolder() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // Shared by every TempFolder in the process, so with the process id the names differ: process
    // 1234 gets pagorin-1234-1\, then pagorin-1234-2\.
    static unsigned serial = 0;
    path_ = std::wstring(temp) + L"pagorin-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++serial) + L"\\";
    // EXPECT rather than ASSERT, since Google Test's fatal assertions cannot be used in a
    // constructor.
    EXPECT_TRUE(CreateDirectoryW(path_.c_str(), nullptr)) << GetLastError();
}

TempFolder::~TempFolder() {
    RemoveTree(L"\\\\?\\" + path_);
}

void TempFolder::AddFile(const std::wstring& name) const {
    // CREATE_NEW refuses an existing name, so adding the same file twice fails the assertion
    // below.
    HANDLE file = CreateFileW((path_ + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // On failure ASSERT_NE returns from AddFile, so CloseHandle runs only on a real handle.
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << GetLastError();
    CloseHandle(file);
}

void TempFolder::AddFolder(const std::wstring& name) const {
    ASSERT_TRUE(CreateDirectoryW((path_ + name).c_str(), nullptr)) << GetLastError();
}

bool TempFolder::Exists(const std::wstring& name) const {
    return GetFileAttributesW((path_ + name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string TempFolder::Contents(const std::wstring& name) const {
    std::string bytes;
    HANDLE file = CreateFileW((path_ + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A missing or unreadable file reads as an empty string, just like an empty file.
    if (file == INVALID_HANDLE_VALUE) return bytes;
    char buffer[65536];
    DWORD read = 0;
    // ReadFile succeeding with zero bytes read marks the end of the file.
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) {
        bytes.append(buffer, read);
    }
    CloseHandle(file);
    return bytes;
}

std::vector<std::wstring> TempFolder::Entries() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path_ + L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") names.push_back(name);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    // Sorting makes the result independent of the file system's enumeration order.
    std::sort(names.begin(), names.end());
    return names;
}

std::wstring TempFolder::Listing() const {
    std::wstring listing;
    // Entries a and b.txt give "a b.txt"; no entries give an empty string.
    for (const std::wstring& name : Entries()) listing += (listing.empty() ? L"" : L" ") + name;
    return listing;
}

}  // namespace pagorin::test
