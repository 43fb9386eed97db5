// The writer's file operations on POSIX systems, for the native builds
// (benchmark): names as UTF-8, new files beside the target renamed over it.
#pragma once

#include "file_system.h"

namespace imvara {

class PosixFileSystem final : public FileSystem {
public:
    // flush false: Flush does nothing (for measuring the work without the
    // wait for the disk, as tools that do not flush are measured).
    explicit PosixFileSystem(bool flush = true) : flush_(flush) {}
    Presence Probe(const std::wstring& name) override;
    std::unique_ptr<RandomReader> OpenRead(const std::wstring& name) override;
    std::unique_ptr<UpdateFile> OpenUpdate(const std::wstring& name, OpenFailure* failure) override;
    // The lock of the document's folder (flock).
    bool LockDocument(const std::wstring& name, std::unique_ptr<DocumentLock>* lock) override;
    std::unique_ptr<NewFile> CreateBeside(const std::wstring& name) override;
    void RemoveLeftovers(const std::wstring& name) override;

private:
    bool flush_;
};

}  // namespace imvara
