/*
 * File operations for the writer on POSIX, with names turned to UTF-8 and a new file written under
 * a temporary name beside its target. Updates take an exclusive flock on the file, waiting up to
 * kBusyWaitMilliseconds in 2 ms steps. New files hold their own flock until committed by rename or
 * link, which lets RemoveLeftovers tell an abandoned temporary from one still being written. Open
 * files keep their size from fstat at open, then grow it with each write and set it with each
 * truncate.
 */
#include "posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace imvara {
namespace {

// Each wide character is taken as one code point: for example 0xE9 is below 0x800 and becomes the
// two bytes 0xC3 0xA9.
std::string Utf8(const std::wstring& name) {
    std::string out;
    for (wchar_t w : name) {
        const std::uint32_t c = std::uint32_t(w);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6), out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12), out += char(0x80 | (c >> 6 & 0x3F)),
                out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18), out += char(0x80 | (c >> 12 & 0x3F)),
                out += char(0x80 | (c >> 6 & 0x3F)), out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The size is asked once, at open, and then follows what is written.
class PosixFile : public NewFile {
public:
    PosixFile(int fd, bool flush, std::uint64_t size) : fd_(fd), flush_(flush), size_(size) {}
    ~PosixFile() override {
        if (fd_ >= 0) close(fd_);
    }
    std::uint64_t Size() const override { return size_; }
    // Times come out in nanoseconds: tv_sec 2 and tv_nsec 5 give 2000000005.
    bool Stamp(FileStamp* out) const override {
        struct stat s;
        if (fstat(fd_, &s) != 0) return false;
        out->volume = std::uint64_t(s.st_dev);
        out->index = std::uint64_t(s.st_ino);
        out->size = std::uint64_t(s.st_size);
        out->written =
            std::uint64_t(s.st_mtim.tv_sec) * 1000000000u + std::uint64_t(s.st_mtim.tv_nsec);
        out->changed =
            std::uint64_t(s.st_ctim.tv_sec) * 1000000000u + std::uint64_t(s.st_ctim.tv_nsec);
        return true;
    }
    bool ReadAt(std::uint64_t offset, void* out, std::size_t size) override {
        // A range that Contains rejects is refused before any read.
        if (!Contains(offset, size)) return false;
        auto* p = static_cast<char*>(out);
        while (size > 0) {
            const ssize_t n = pread(fd_, p, size, off_t(offset));
            // A zero return means end of file, and the loop could not advance, so it is a failure
            // like an error.
            if (n <= 0) return false;
            p += n, offset += std::uint64_t(n), size -= std::size_t(n);
        }
        return true;
    }
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t size) override {
        const auto* p = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = pwrite(fd_, p, size, off_t(offset));
            if (n <= 0) return false;
            p += n, offset += std::uint64_t(n), size -= std::size_t(n);
            // The kept size follows the furthest byte written: with size 100, writing 50 bytes at
            // 80 makes it 130.
            if (offset > size_) size_ = offset;
        }
        return true;
    }
    // With flushing off this always succeeds without touching the disk.
    bool Flush() override { return !flush_ || fdatasync(fd_) == 0; }
    bool Truncate(std::uint64_t size) override {
        if (ftruncate(fd_, off_t(size)) != 0) return false;
        size_ = size;
        return true;
    }
    // A file opened in place has no name to commit to; only TemporaryFile overrides these.
    Result Commit() override { return Result::WriteFailed; }
    Result CommitNew(bool*) override { return Result::WriteFailed; }

protected:
    int fd_;
    bool flush_;
    std::uint64_t size_;
};

class TemporaryFile final : public PosixFile {
public:
    TemporaryFile(int fd, bool flush, std::string path, std::string target)
        : PosixFile(fd, flush, 0), path_(std::move(path)), target_(std::move(target)) {}
    ~TemporaryFile() override {
        if (!committed_) unlink(path_.c_str());
    }
    Result Commit() override {
        // Closed first, and fd_ set to -1 so the base destructor does not close it again.
        close(fd_);
        fd_ = -1;
        // On failure committed_ stays false, so the destructor removes the temporary.
        if (rename(path_.c_str(), target_.c_str()) != 0)
            return errno == EACCES || errno == EPERM || errno == EROFS ? Result::CannotOpen
                                                                       : Result::WriteFailed;
        committed_ = true;
        return Result::Ok;
    }
    // A second name for the file, which fails when the target exists; then
    // the first name goes.
    Result CommitNew(bool* existed) override {
        // *existed is set only on failure; an existing target is reported as CannotOpen with
        // existed true.
        if (link(path_.c_str(), target_.c_str()) != 0) {
            *existed = errno == EEXIST;
            return errno == EACCES || errno == EPERM || errno == EROFS || errno == EEXIST
                       ? Result::CannotOpen
                       : Result::WriteFailed;
        }
        committed_ = true;
        // The data stays reachable through the target's name, so dropping the temporary name loses
        // nothing.
        unlink(path_.c_str());
        return Result::Ok;
    }

private:
    std::string path_, target_;
    bool committed_ = false;
};

}  // namespace

namespace {

std::unique_ptr<PosixFile> Opened(int fd, bool flush) {
    struct stat s;
    // A failed open passes straight through as no file; a failed fstat closes the descriptor so it
    // does not leak.
    if (fd < 0) return nullptr;
    if (fstat(fd, &s) != 0) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<PosixFile>(fd, flush, std::uint64_t(s.st_size));
}

}  // namespace

Presence PosixFileSystem::Probe(const std::wstring& name) {
    struct stat s;
    // A name that exists but is not a regular file, such as a folder, counts as an error, not as
    // missing.
    if (stat(Utf8(name).c_str(), &s) == 0)
        return S_ISREG(s.st_mode) ? Presence::Present : Presence::Error;
    return errno == ENOENT ? Presence::Missing : Presence::Error;
}

std::unique_ptr<RandomReader> PosixFileSystem::OpenRead(const std::wstring& name) {
    return Opened(open(Utf8(name).c_str(), O_RDONLY | O_CLOEXEC), flush_);
}

namespace {

bool WaitedLonger(const timespec& start) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Compares the elapsed monotonic time in milliseconds with the wait limit.
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 >=
           long(kBusyWaitMilliseconds);
}

class FolderLock final : public DocumentLock {
public:
    explicit FolderLock(int fd) : fd_(fd) {}
    ~FolderLock() override { close(fd_); }

private:
    int fd_;
};

}  // namespace

bool PosixFileSystem::LockDocument(const std::wstring& name, std::unique_ptr<DocumentLock>* lock) {
    std::wstring folder, leaf;
    SplitName(name, &folder, &leaf);
    const int fd = open(folder.empty() ? "." : Utf8(folder).c_str(), O_RDONLY | O_CLOEXEC);
    // A folder that cannot be opened gives success with no lock; false means only that the wait
    // ran out.
    if (fd < 0) return true;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (WaitedLonger(start)) {
            close(fd);
            return false;
        }
        usleep(2000);
    }
    *lock = std::make_unique<FolderLock>(fd);
    return true;
}

std::unique_ptr<UpdateFile> PosixFileSystem::OpenUpdate(const std::wstring& name,
                                                        OpenFailure* failure) {
    // Writers take the file's lock, waiting while another has it; a file
    // renamed over meanwhile is opened again by its name.
    OpenFailure ignored;
    OpenFailure& why = failure ? *failure : ignored;
    const std::string path = Utf8(name);
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            why = errno == ENOENT ? OpenFailure::Missing : OpenFailure::Denied;
            return nullptr;
        }
        // Once locked, the file is checked to still be the one the name leads to (same device and
        // inode); if it was renamed over, the stale descriptor is closed and the name opened
        // again.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat held, named;
            if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 &&
                held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
                why = OpenFailure::None;
                return Opened(fd, flush_);
            }
            close(fd);
            continue;
        }
        // Another writer holds it: retry every 2 ms until the wait limit, then report Busy.
        close(fd);
        if (WaitedLonger(start)) {
            why = OpenFailure::Busy;
            return nullptr;
        }
        usleep(2000);
    }
}

std::unique_ptr<NewFile> PosixFileSystem::CreateBeside(const std::wstring& name) {
    const std::string target = Utf8(name);
    for (std::uint32_t attempt = 0; attempt < 100; ++attempt) {
        // The process id fills the upper 32 bits and the attempt the lower, so pid 1234 on attempt
        // 2 gives 0x000004D200000002.
        const std::uint64_t unique = std::uint64_t(getpid()) << 32 | attempt;
        const std::string path = Utf8(TemporaryNameFor(name, unique));
        // O_EXCL makes an existing name fail with EEXIST, which moves on to the next attempt; any
        // other error, or 100 taken names, gives no file.
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            // Held while it is written, so that no clean-up deletes it.
            flock(fd, LOCK_EX | LOCK_NB);
            return std::make_unique<TemporaryFile>(fd, flush_, path, target);
        }
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

void PosixFileSystem::RemoveLeftovers(const std::wstring& name) {
    std::wstring folder, leaf;
    SplitName(name, &folder, &leaf);
    const std::string where = folder.empty() ? "." : Utf8(folder);
    DIR* dir = opendir(where.c_str());
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        std::wstring found;
        for (const char* p = entry->d_name; *p; ++p)
            found += wchar_t(static_cast<unsigned char>(*p));
        if (!IsTemporaryNameFor(leaf, found)) continue;
        // Left to a process that still runs: it may be renaming it.
        const pid_t owner = pid_t(TemporaryNameProcess(found));
        // kill with signal 0 only tests for the process; EPERM means it exists under another user.
        // An owner of 0 tests no process.
        if (owner != 0 && (kill(owner, 0) == 0 || errno == EPERM)) continue;
        // Skipped while another write holds it.
        const std::string path = Utf8(folder) + entry->d_name;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        // Deleted only when its lock can be taken, since a file still being written keeps the lock
        // it took when created.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) unlink(path.c_str());
        close(fd);
    }
    closedir(dir);
}

}  // namespace imvara
