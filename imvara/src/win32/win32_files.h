// The writer's file operations on Win32: wide names, shared reading, new
// files beside the target that replace it with MoveFileExW.
#pragma once

#include "file_system.h"

namespace imvara {

class Win32FileSystem final : public FileSystem {
public:
    Presence Probe(const std::wstring& name) override;
    std::unique_ptr<RandomReader> OpenRead(const std::wstring& name) override;
    std::unique_ptr<UpdateFile> OpenUpdate(const std::wstring& name, OpenFailure* failure) override;
    // A mutex named after the document's full name (folded to upper case):
    // other spellings of one file (short names, links) do not meet, and are
    // kept apart by the file's sharing alone.
    bool LockDocument(const std::wstring& name, std::unique_ptr<DocumentLock>* lock) override;
    std::unique_ptr<NewFile> CreateBeside(const std::wstring& name) override;
    void RemoveLeftovers(const std::wstring& name) override;
};

}  // namespace imvara
