// What a test of the acquisition watches: the host's callbacks, the image
// library's writes with the image each one received, the images the library
// made and freed, and where each of these fell among the requests to the
// Source Manager.
#pragma once

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "image_library_double.h"
#include "pagorin.h"
#include "source_manager_double.h"

namespace pagorin::test {

// One call of either host callback.
struct SavedCall {
    TW_UINT32 userValue = 0;
    TW_UINT32 reserved = 0;  // the reason, for the failure callback
    TW_UINT32 imageNumber = 0;
    TW_INT32 pageIndex = 0;
    std::string fileName;        // the UTF-8 bytes received
    std::size_t getsBefore = 0;  // native transfers requested before the call
};

struct WriteCall {
    std::wstring fileName;
    std::vector<DWORD> words;  // the setting count, then every tag and value word
    Bytes image;               // the library image's bytes at the write
    std::size_t getsBefore = 0;
    std::size_t endsBefore = 0;  // MSG_ENDXFER requests before the write
};

class AcquireBench {
public:
    // Without an image-library double only the callbacks are recorded.
    AcquireBench(SourceManagerDouble& dsm, ImageLibraryDouble* imageLibrary);
    ~AcquireBench();

    // The host's callbacks; each records into the bench that is alive. The
    // bench sets Failed as the failure callback for its lifetime.
    static void __cdecl Callback(TW_UINT32 userValue, TW_UINT32 reserved, TW_UINT32 imageNumber,
                                 TW_INT32 pageIndex, const char* fileName);
    static void __cdecl Failed(TW_UINT32 userValue, TW_UINT32 reason, TW_UINT32 imageNumber,
                               TW_INT32 pageIndex, const char* fileName);

    std::vector<std::wstring> WrittenNames() const;
    std::vector<std::string> SavedNames() const;
    // Library images and native images that are still allocated.
    std::size_t LiveImages() const;
    std::size_t LiveNativeImages() const;

    std::vector<SavedCall> saved;
    std::vector<SavedCall> failed;
    // Both kinds in the order they came: the second argument tells them apart.
    std::vector<SavedCall> told;
    std::vector<WriteCall> writes;
    std::vector<HGLOBAL> imagesMade;  // by the image library's ImportDib

private:
    SavedCall Record(TW_UINT32 userValue, TW_UINT32 reserved, TW_UINT32 imageNumber,
                     TW_INT32 pageIndex, const char* fileName) const;
    std::size_t Count(TW_UINT16 dataType, TW_UINT16 message) const;
    SourceManagerDouble& dsm_;
};

// A global block that was freed: its handle no longer names a block.
bool Freed(HGLOBAL block);

// A page that the fake source delivers: small, and told apart by its seed.
DibSpec Page(std::uint32_t seed, WORD bitCount = 24);
void QueuePages(FakeSourceManager& fake, std::uint32_t count, WORD bitCount = 24);

// UTF-16 to UTF-8 and back, for comparing names.
std::string Utf8(const std::wstring& text);
std::wstring Utf16(const std::string& text);

}  // namespace pagorin::test
