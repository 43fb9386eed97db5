// The writer's file operations on Win32: wide names, shared reading, new
// files beside the target that replace it with MoveFileExW.
#pragma once

#include "file_system.h"

namespace imvara {

class Win32FileSystem final : public FileSystem {
public:
    Presence Probe(const std::wstring& name) override;
    std::unique_ptr<RandomReader> OpenRead(const std::wstring& name) override;
    std::unique_ptr<UpdateFile> OpenUpdate(const std::wstring& name) override;
    std::unique_ptr<NewFile> CreateBeside(const std::wstring& name) override;
    void RemoveLeftovers(const std::wstring& name) override;
};

}  // namespace imvara
