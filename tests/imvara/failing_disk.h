// A file system in memory whose n-th operation fails, for the writer's
// promise under failure: every state the target passes through is kept.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imvara/src/core/file_system.h"
#include "imvara/src/core/inspect.h"

namespace imvara_test {

using imvara::Bytes;

struct Disk {
    std::map<std::wstring, Bytes> files;
    int failing = -1;           // the operation that fails, counted from 0; the others succeed
    std::vector<Bytes> states;  // the target after every change
    std::wstring target;

    int operations = 0;
    bool openFailed = false;  // the failing operation opened or created a file
    bool Spend(bool opening = false) {
        if (operations++ != failing) return true;
        openFailed = opening;
        return false;
    }
    void Record(const std::wstring& name) {
        if (name == target) states.push_back(files[name]);
    }
    // This disk's files, on a disk whose operation `operation` fails.
    Disk FailingAt(int operation) const {
        Disk disk = *this;
        disk.states.clear();
        disk.failing = operation;
        disk.operations = 0;
        disk.openFailed = false;
        return disk;
    }
};

class DiskFile final : public imvara::NewFile {
public:
    DiskFile(Disk& disk, std::wstring name, std::wstring target)
        : disk_(disk), name_(std::move(name)), target_(std::move(target)) {}
    ~DiskFile() override {
        if (!target_.empty() && !committed_) disk_.files.erase(name_);
    }
    std::uint64_t Size() const override { return disk_.files[name_].size(); }
    bool ReadAt(std::uint64_t offset, void* out, std::size_t size) override {
        const Bytes& b = disk_.files[name_];
        if (offset > b.size() || size > b.size() - offset) return false;
        std::memcpy(out, b.data() + offset, size);
        return true;
    }
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t size) override {
        if (!disk_.Spend()) return false;
        Bytes& b = disk_.files[name_];
        if (b.size() < offset + size) b.resize(std::size_t(offset + size));
        std::memcpy(b.data() + offset, data, size);
        disk_.Record(name_);
        return true;
    }
    bool Flush() override { return disk_.Spend(); }
    bool Truncate(std::uint64_t size) override {
        disk_.files[name_].resize(std::size_t(size));
        disk_.Record(name_);
        return true;
    }
    imvara::Result Commit() override {
        if (target_.empty() || !disk_.Spend()) return imvara::Result::WriteFailed;
        disk_.files[target_] = disk_.files[name_];
        disk_.files.erase(name_);
        committed_ = true;
        disk_.Record(target_);
        return imvara::Result::Ok;
    }
    imvara::Result CommitNew(bool* existed) override {
        *existed = disk_.files.count(target_) != 0;
        return *existed ? imvara::Result::CannotOpen : Commit();
    }

private:
    Disk& disk_;
    std::wstring name_;
    std::wstring target_;  // empty for a file opened in place
    bool committed_ = false;
};

class DiskFileSystem final : public imvara::FileSystem {
public:
    explicit DiskFileSystem(Disk& disk) : disk_(disk) {}
    imvara::Presence Probe(const std::wstring& name) override {
        return disk_.files.count(name) ? imvara::Presence::Present : imvara::Presence::Missing;
    }
    std::unique_ptr<imvara::RandomReader> OpenRead(const std::wstring& name) override {
        if (!disk_.files.count(name)) return nullptr;
        return std::make_unique<DiskFile>(disk_, name, L"");
    }
    std::unique_ptr<imvara::UpdateFile> OpenUpdate(const std::wstring& name,
                                                   imvara::OpenFailure*) override {
        if (!disk_.files.count(name) || !disk_.Spend(true)) return nullptr;
        return std::make_unique<DiskFile>(disk_, name, L"");
    }
    std::unique_ptr<imvara::NewFile> CreateBeside(const std::wstring& name) override {
        if (!disk_.Spend(true)) return nullptr;
        const std::wstring temp = imvara::TemporaryNameFor(name, disk_.files.size());
        disk_.files[temp];
        return std::make_unique<DiskFile>(disk_, temp, name);
    }
    void RemoveLeftovers(const std::wstring&) override {}

private:
    Disk& disk_;
};

// The pages of a document the disk holds, as the library reads it; -1 for
// one it cannot read.
inline int PagesIn(const Bytes& file) {
    imvara::MemoryReader reader(file.data(), file.size());
    imvara::FileInfo info;
    return imvara::InspectFile(reader, &info) ? info.imageCount : -1;
}

}  // namespace imvara_test
