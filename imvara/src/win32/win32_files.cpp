#include "win32_files.h"

#include <windows.h>

#include <string>

#include "unique_handle.h"

namespace imvara {
namespace {

// Reads or writes at an offset in pieces a single call can carry (at most
// 1 GiB each), until all is done; false when a call fails or moves nothing.
template <typename Byte, typename Transfer>
bool InChunks(std::uint64_t offset, Byte* p, std::size_t size, Transfer transfer) {
    while (size > 0) {
        OVERLAPPED at = {};
        at.Offset = DWORD(offset);
        at.OffsetHigh = DWORD(offset >> 32);
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : DWORD(size);
        DWORD done = 0;
        if (!transfer(p, chunk, &done, &at) || done == 0) return false;
        p += done, offset += done, size -= done;
    }
    return true;
}

using pagorin::UniqueFile;

class Win32File : public NewFile {
public:
    explicit Win32File(UniqueFile handle) : handle_(std::move(handle)) {}

    std::uint64_t Size() const override {
        LARGE_INTEGER size;
        return GetFileSizeEx(handle_.get(), &size) ? std::uint64_t(size.QuadPart) : 0;
    }
    bool ReadAt(std::uint64_t offset, void* out, std::size_t size) override {
        return InChunks(offset, static_cast<std::uint8_t*>(out), size,
                        [this](std::uint8_t* p, DWORD chunk, DWORD* done, OVERLAPPED* at) {
                            return ReadFile(handle_.get(), p, chunk, done, at);
                        });
    }
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t size) override {
        return InChunks(offset, static_cast<const std::uint8_t*>(data), size,
                        [this](const std::uint8_t* p, DWORD chunk, DWORD* done, OVERLAPPED* at) {
                            return WriteFile(handle_.get(), p, chunk, done, at);
                        });
    }
    bool Flush() override { return FlushFileBuffers(handle_.get()) != FALSE; }
    bool Truncate(std::uint64_t size) override {
        LARGE_INTEGER at;
        at.QuadPart = LONGLONG(size);
        return SetFilePointerEx(handle_.get(), at, nullptr, FILE_BEGIN) &&
               SetEndOfFile(handle_.get());
    }
    bool Commit() override { return false; }

protected:
    UniqueFile handle_;
};

// A new file named after the target, deleted unless committed.
class TemporaryFile final : public Win32File {
public:
    TemporaryFile(UniqueFile handle, std::wstring path, std::wstring target)
        : Win32File(std::move(handle)), path_(std::move(path)), target_(std::move(target)) {}
    ~TemporaryFile() override {
        if (!committed_) {
            handle_.reset();
            DeleteFileW(path_.c_str());
        }
    }
    bool Commit() override {
        handle_.reset();
        if (!MoveFileExW(path_.c_str(), target_.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return false;
        committed_ = true;
        return true;
    }

private:
    std::wstring path_;
    std::wstring target_;
    bool committed_ = false;
};

}  // namespace

Presence Win32FileSystem::Probe(const std::wstring& name) {
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return attributes & FILE_ATTRIBUTE_DIRECTORY ? Presence::Error : Presence::Present;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Presence::Missing
                                                                          : Presence::Error;
}

std::unique_ptr<RandomReader> Win32FileSystem::OpenRead(const std::wstring& name) {
    UniqueFile handle(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return nullptr;
    return std::make_unique<Win32File>(std::move(handle));
}

std::unique_ptr<UpdateFile> Win32FileSystem::OpenUpdate(const std::wstring& name) {
    // Nobody else writes while the file is extended.
    UniqueFile handle(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return nullptr;
    return std::make_unique<Win32File>(std::move(handle));
}

std::unique_ptr<NewFile> Win32FileSystem::CreateBeside(const std::wstring& name) {
    // The new file lies in the target's folder, so the rename never crosses
    // volumes; its name is the target's with a suffix that is unused.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::wstring path = name + L".~imv" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring((GetTickCount() + attempt * 7919u) % 100000u) + L".tmp";
        UniqueFile handle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (handle)
            return std::make_unique<TemporaryFile>(std::move(handle), std::move(path), name);
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            return nullptr;
    }
    return nullptr;
}

}  // namespace imvara
