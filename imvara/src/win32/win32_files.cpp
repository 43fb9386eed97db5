#include "win32_files.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "unique_handle.h"

namespace imvara {
namespace {

using pagorin::UniqueFile;
using pagorin::UniqueFind;
using pagorin::UniqueKernel;

// Under Wine every size query costs two system calls and every ReadFile
// that carries an OVERLAPPED a round trip to the server, so a file's size is
// asked once, at open, and kept; reads and writes move the file pointer and
// then transfer plainly, in pieces a single call can carry (1 GiB each).
class Win32File : public NewFile {
public:
    Win32File(UniqueFile handle, std::uint64_t size) : handle_(std::move(handle)), size_(size) {}
    Win32File(UniqueFile handle, const FileStamp& stamp)
        : handle_(std::move(handle)), size_(stamp.size), stamp_(stamp), stamped_(true) {}

    std::uint64_t Size() const override { return size_; }
    // Asked again only once the file was written; the change time only when
    // a stamp is asked for (at open, the rest comes with the size).
    bool Stamp(FileStamp* out) const override {
        if (!stamped_ && !Query(handle_.get(), &stamp_)) return false;
        stamped_ = true;
        if (!changeKnown_ && !QueryChange(handle_.get(), &stamp_)) return false;
        changeKnown_ = true;
        *out = stamp_;
        return true;
    }
    static bool Query(HANDLE handle, FileStamp* out) {
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(handle, &info)) return false;
        out->volume = info.dwVolumeSerialNumber;
        out->index = std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
        out->size = std::uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
        out->written = std::uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32 |
                       info.ftLastWriteTime.dwLowDateTime;
        return true;
    }
    // The change time, which the file system sets on every write (and on
    // every change of the file's times), and which no program can set back.
    static bool QueryChange(HANDLE handle, FileStamp* out) {
        FILE_BASIC_INFO basic;
        if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
            return false;
        out->changed = std::uint64_t(basic.ChangeTime.QuadPart);
        return true;
    }
    bool ReadAt(std::uint64_t offset, void* out, std::size_t size) override {
        if (!Contains(offset, size)) return false;
        auto* p = static_cast<std::uint8_t*>(out);
        if (!Seek(offset)) return false;
        while (size > 0) {
            DWORD done = 0;
            if (!ReadFile(handle_.get(), p, Chunk(size), &done, nullptr) || done == 0) return false;
            p += done, size -= done;
        }
        return true;
    }
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t size) override {
        stamped_ = changeKnown_ = false;
        const auto* p = static_cast<const std::uint8_t*>(data);
        if (!Seek(offset)) return false;
        while (size > 0) {
            DWORD done = 0;
            if (!WriteFile(handle_.get(), p, Chunk(size), &done, nullptr) || done == 0)
                return false;
            p += done, size -= done, offset += done;
            size_ = std::max(size_, offset);
        }
        return true;
    }
    bool Flush() override { return FlushFileBuffers(handle_.get()) != FALSE; }
    bool Truncate(std::uint64_t size) override {
        stamped_ = changeKnown_ = false;
        if (!Seek(size) || !SetEndOfFile(handle_.get())) return false;
        size_ = size;
        return true;
    }
    Result Commit() override { return Result::WriteFailed; }
    Result CommitNew(bool*) override { return Result::WriteFailed; }

protected:
    static DWORD Chunk(std::size_t size) { return size > (1u << 30) ? (1u << 30) : DWORD(size); }
    bool Seek(std::uint64_t offset) {
        LARGE_INTEGER at;
        at.QuadPart = LONGLONG(offset);
        return SetFilePointerEx(handle_.get(), at, nullptr, FILE_BEGIN) != FALSE;
    }

    UniqueFile handle_;
    std::uint64_t size_;
    mutable FileStamp stamp_;
    mutable bool stamped_ = false;
    mutable bool changeKnown_ = false;
};

// A new file named after the target, deleted unless committed.
class TemporaryFile final : public Win32File {
public:
    TemporaryFile(UniqueFile handle, std::wstring path, std::wstring target)
        : Win32File(std::move(handle), 0), path_(std::move(path)), target_(std::move(target)) {}
    ~TemporaryFile() override {
        if (!committed_) {
            handle_.reset();
            DeleteFileW(path_.c_str());
        }
    }
    Result Commit() override { return Rename(MOVEFILE_REPLACE_EXISTING, nullptr); }
    Result CommitNew(bool* existed) override { return Rename(0, existed); }

private:
    Result Rename(DWORD replace, bool* existed) {
        handle_.reset();
        if (!MoveFileExW(path_.c_str(), target_.c_str(), replace | MOVEFILE_WRITE_THROUGH)) {
            const DWORD error = GetLastError();
            if (existed) *existed = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
            switch (error) {
            case ERROR_ACCESS_DENIED:
            case ERROR_SHARING_VIOLATION:
            case ERROR_LOCK_VIOLATION:
            case ERROR_WRITE_PROTECT: return Result::CannotOpen;
            default: return Result::WriteFailed;
            }
        }
        committed_ = true;
        return Result::Ok;
    }

    std::wstring path_;
    std::wstring target_;
    bool committed_ = false;
};

// The size and the stamp of an opened file, in one query.
std::unique_ptr<Win32File> Opened(UniqueFile handle) {
    FileStamp stamp;
    if (!handle || !Win32File::Query(handle.get(), &stamp)) return nullptr;
    return std::make_unique<Win32File>(std::move(handle), stamp);
}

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
    return Opened(UniqueFile(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
}

std::unique_ptr<UpdateFile> Win32FileSystem::OpenUpdate(const std::wstring& name,
                                                        OpenFailure* failure) {
    // Nobody else writes while the file is extended: another writer's open
    // fails with a sharing violation, and it waits, trying again every few
    // milliseconds.
    const ULONGLONG start = GetTickCount64();
    for (DWORD pause = 1;; pause = pause < 16 ? pause * 2 : pause) {
        UniqueFile handle(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        const DWORD error = GetLastError();
        if (handle) {
            std::unique_ptr<Win32File> file = Opened(std::move(handle));
            if (failure) *failure = file ? OpenFailure::None : OpenFailure::Denied;
            return file;
        }
        OpenFailure why = OpenFailure::Denied;
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            why = OpenFailure::Missing;
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
            why = OpenFailure::Busy;
            if (GetTickCount64() - start < kBusyWaitMilliseconds) {
                Sleep(pause);
                continue;
            }
        }
        if (failure) *failure = why;
        return nullptr;
    }
}

std::unique_ptr<NewFile> Win32FileSystem::CreateBeside(const std::wstring& name) {
    // The new file lies in the target's folder, so the rename never crosses
    // volumes. It is opened without sharing, so that nobody (and no later
    // write's clean-up) deletes it while it is written.
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    const std::uint64_t process = std::uint64_t(GetCurrentProcessId())
                                  << 32;  // see RemoveLeftovers
    for (std::uint32_t attempt = 0; attempt < 100; ++attempt) {
        const std::uint32_t low = std::uint32_t(counter.QuadPart) + attempt * 7919u;
        std::wstring path = TemporaryNameFor(name, process | low);
        UniqueFile handle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (handle)
            return std::make_unique<TemporaryFile>(std::move(handle), std::move(path), name);
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            return nullptr;
    }
    return nullptr;
}

namespace {

class MutexLock final : public DocumentLock {
public:
    explicit MutexLock(UniqueKernel mutex) : mutex_(std::move(mutex)) {}
    ~MutexLock() override { ReleaseMutex(mutex_.get()); }

private:
    UniqueKernel mutex_;
};

}  // namespace

bool Win32FileSystem::LockDocument(const std::wstring& name, std::unique_ptr<DocumentLock>* lock) {
    std::wstring full(MAX_PATH, L'\0');
    DWORD length = GetFullPathNameW(name.c_str(), DWORD(full.size()), &full[0], nullptr);
    if (length >= full.size()) {
        full.resize(length);
        length = GetFullPathNameW(name.c_str(), DWORD(full.size()), &full[0], nullptr);
    }
    if (length == 0 || length >= full.size()) return true;
    full.resize(length);
    // Upper case through kernel32, the one system DLL the library needs.
    LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, &full[0], int(length), &full[0], int(length));
    // FNV-1a of the name: mutex names are short, full names need not be.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (wchar_t c : full) hash = (hash ^ std::uint16_t(c)) * 0x100000001b3ull;
    std::wstring mutexName = L"imvara-document-";
    for (int shift = 60; shift >= 0; shift -= 4)
        mutexName += L"0123456789abcdef"[(hash >> shift) & 15];
    UniqueKernel mutex(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
    if (!mutex) return true;
    // A writer killed while it held the lock leaves it abandoned, and taken.
    const DWORD waited = WaitForSingleObject(mutex.get(), kBusyWaitMilliseconds);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return false;
    *lock = std::make_unique<MutexLock>(std::move(mutex));
    return true;
}

namespace {

// Whether the process of this id runs: its temporary file may be between
// the close and the rename of its commit, where nothing holds it open.
bool ProcessRuns(DWORD id) {
    if (id == 0) return false;
    if (id == GetCurrentProcessId()) return true;
    UniqueKernel process(OpenProcess(SYNCHRONIZE, FALSE, id));
    return process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

}  // namespace

void Win32FileSystem::RemoveLeftovers(const std::wstring& name) {
    std::wstring folder, leaf;
    SplitName(name, &folder, &leaf);
    WIN32_FIND_DATAW found;
    UniqueFind find(FindFirstFileExW((name + L".*.imvara-tmp").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0));
    if (!find) return;
    do {
        // A file another write still has open cannot be deleted, and stays.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            IsTemporaryNameFor(leaf, found.cFileName) &&
            !ProcessRuns(TemporaryNameProcess(found.cFileName)))
            DeleteFileW((folder + found.cFileName).c_str());
    } while (FindNextFileW(find.get(), &found));
}

}  // namespace imvara
