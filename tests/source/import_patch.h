// Replaces one imported function of a loaded module for the lifetime of the
// object, by rewriting the module's import address table. Tests use it to
// make a Windows call of PagorinA.dll fail, or to count the calls it makes.
#pragma once

#include <windows.h>

namespace pagorin::test {

class ImportPatch {
public:
    // `dll` and `function` name the import as the module's table spells it
    // (for example "KERNEL32.dll" and "GlobalAlloc"); the DLL name is
    // compared without regard to case. ok() is false when no such import
    // exists.
    ImportPatch(HMODULE module, const char* dll, const char* function, void* replacement);
    ~ImportPatch();
    ImportPatch(const ImportPatch&) = delete;
    ImportPatch& operator=(const ImportPatch&) = delete;

    bool ok() const { return slot_ != nullptr; }
    // The function the module called before the patch.
    template <typename Function>
    Function original() const {
        return reinterpret_cast<Function>(original_);
    }

private:
    void** slot_ = nullptr;
    void* original_ = nullptr;
};

// The loaded PagorinA.dll.
HMODULE LibraryModule();

}  // namespace pagorin::test
