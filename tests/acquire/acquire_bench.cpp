/*
 * Records what a test of the acquisition sees, and gives the tests small helpers. The constructor
 * makes this bench the live one through a file-static pointer and sets Failed as the library's
 * failure callback. The static Callback and Failed get no bench argument from the library, so they
 * find the bench through that pointer and append to saved or failed and to told. With an
 * image-library double, the double's ImportDib default remembers each block it makes, and its
 * WriteFile default records the image bytes and how many native GETs and ENDXFERs the Source
 * Manager double had seen by then.
 */
#include "acquire_bench.h"

namespace pagorin::test {
namespace {

// The one bench that the static callbacks write into. The bench built last wins.
AcquireBench* live = nullptr;

}  // namespace

AcquireBench::AcquireBench(SourceManagerDouble& dsm, ImageLibraryDouble* imageLibrary) : dsm_(dsm) {
    live = this;
    // Set before any acquisition, so reported failures reach failed and told. It stays set until
    // the destructor clears it.
    ScnSetFailureCallback(Failed);
    if (!imageLibrary) return;
    // These are defaults only, so a test can still override them with its own expectations. Only
    // blocks whose copy returned ImvOk are remembered, and those are the blocks LiveImages later
    // checks.
    ON_CALL(imageLibrary->mock, ImportDib).WillByDefault([this](HGLOBAL dib, HGLOBAL* imageOut) {
        const int result = CopyDib(dib, imageOut);
        if (result == ImvOk) imagesMade.push_back(*imageOut);
        return result;
    });
    ON_CALL(imageLibrary->mock, WriteFile)
        .WillByDefault(
            [this](const std::wstring& fileName, HGLOBAL image, const std::vector<DWORD>& words) {
                WriteCall call;
                call.fileName = fileName;
                call.words = words;
                // If the lock fails, call.image stays empty and the write is still recorded.
                if (const void* bytes = GlobalLock(image)) {
                    call.image = BytesOf(bytes, GlobalSize(image));
                    GlobalUnlock(image);
                }
                // Counting at the moment of the write lets a test tell whether the write came
                // before or after that page's ENDXFER.
                call.getsBefore = Count(DAT_IMAGENATIVEXFER, MSG_GET);
                call.endsBefore = Count(DAT_PENDINGXFERS, MSG_ENDXFER);
                writes.push_back(std::move(call));
                // 0 is the answer the double gives for a write that succeeds.
                return 0;
            });
}

AcquireBench::~AcquireBench() {
    ScnSetFailureCallback(nullptr);
    // A bench built later has already replaced the pointer, so only clear it if it still names
    // this bench.
    if (live == this) live = nullptr;
}

SavedCall AcquireBench::Record(TW_UINT32 userValue, TW_UINT32 reserved, TW_UINT32 imageNumber,
                               TW_INT32 pageIndex, const char* fileName) const {
    SavedCall call;
    call.userValue = userValue;
    call.reserved = reserved;
    call.imageNumber = imageNumber;
    call.pageIndex = pageIndex;
    // A null name is stored as the text "(null)", because a std::string cannot be built from a
    // null pointer.
    call.fileName = fileName ? fileName : "(null)";
    call.getsBefore = Count(DAT_IMAGENATIVEXFER, MSG_GET);
    return call;
}

void __cdecl AcquireBench::Callback(TW_UINT32 userValue, TW_UINT32 reserved, TW_UINT32 imageNumber,
                                    TW_INT32 pageIndex, const char* fileName) {
    // Callbacks that arrive while no bench is alive are dropped.
    if (!live) return;
    live->saved.push_back(live->Record(userValue, reserved, imageNumber, pageIndex, fileName));
    // A copy of the same record, so told keeps both kinds of call in one order.
    live->told.push_back(live->saved.back());
}

void __cdecl AcquireBench::Failed(TW_UINT32 userValue, TW_UINT32 reason, TW_UINT32 imageNumber,
                                  TW_INT32 pageIndex, const char* fileName) {
    if (!live) return;
    live->failed.push_back(live->Record(userValue, reason, imageNumber, pageIndex, fileName));
    live->told.push_back(live->failed.back());
}

// Counts every request the double has recorded since its records were last cleared.
std::size_t AcquireBench::Count(TW_UINT16 dataType, TW_UINT16 message) const {
    std::size_t count = 0;
    for (const DsmRecord& record : dsm_.Records()) count += record.Is(dataType, message) ? 1 : 0;
    return count;
}

std::vector<std::wstring> AcquireBench::WrittenNames() const {
    std::vector<std::wstring> names;
    for (const WriteCall& write : writes) names.push_back(write.fileName);
    return names;
}

std::vector<std::string> AcquireBench::SavedNames() const {
    std::vector<std::string> names;
    for (const SavedCall& call : saved) names.push_back(call.fileName);
    return names;
}

// A handle counts as live until GlobalFlags reports it invalid.
std::size_t AcquireBench::LiveImages() const {
    std::size_t count = 0;
    for (HGLOBAL image : imagesMade) count += Freed(image) ? 0 : 1;
    return count;
}

std::size_t AcquireBench::LiveNativeImages() const {
    std::size_t count = 0;
    for (HGLOBAL image : dsm_.fake.imagesGiven) count += Freed(image) ? 0 : 1;
    return count;
}

bool Freed(HGLOBAL block) {
    return GlobalFlags(block) == GMEM_INVALID_HANDLE;
}

// The width is 5 to 8 pixels by seed: seed 1 gives 6 and seed 4 gives 5. The height is always 3.
DibSpec Page(std::uint32_t seed, WORD bitCount) {
    DibSpec spec;
    spec.width = 5 + static_cast<LONG>(seed % 4);
    spec.height = 3;
    spec.bitCount = bitCount;
    spec.seed = seed;
    return spec;
}

void QueuePages(FakeSourceManager& fake, std::uint32_t count, WORD bitCount) {
    for (std::uint32_t i = 0; i < count; ++i) {
        Transfer transfer;
        // The seed is the page's place in the whole queue plus one. With two transfers already
        // queued, the next page gets seed 3.
        transfer.dib = Page(static_cast<std::uint32_t>(fake.transfers.size()) + 1, bitCount);
        fake.transfers.push_back(transfer);
    }
}

std::string Utf8(const std::wstring& text) {
    // The size includes the terminator, so the string gets size - 1 characters. Empty text gives
    // size 1 and skips the second call; a failed call gives size 0 and an empty result.
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string result(size > 0 ? size - 1 : 0, '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &result[0], size, nullptr, nullptr);
    return result;
}

std::wstring Utf16(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring result(size > 0 ? size - 1 : 0, L'\0');
    if (size > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &result[0], size);
    return result;
}

}  // namespace pagorin::test
