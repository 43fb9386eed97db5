#include "acquire/compressed_transfer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "acquire/failure_reasons.h"
#include "acquire/memory_transfer.h"
#include "manager/dsm_call.h"
#include "source/capability_containers.h"
#include "source/source_handle.h"
#include "support/unique_handle.h"

namespace pagorin {
namespace {

using WriteCompressedFunction = int(WINAPI*)(const wchar_t*, const ImvCompressedPage*, int, int,
                                             int, int);
using DecodeCompressedFunction = int(WINAPI*)(const ImvCompressedPage*, HGLOBAL*);

// Strips that bring no bytes, one after the other, before the page is given
// up: a source that sends them for ever would hold the batch.
constexpr int kIdleStrips = 64;
// No page's stream is taken past this, whatever the page: a 32-bit process
// has no room for more.
constexpr std::uint64_t kMostStreamBytes = 256u << 20;

// The image library's entry points for compressed pages; null with an image
// library that has only the first five.
template <typename Function>
Function ImageLibraryEntry(int ordinal) noexcept {
    const HMODULE library = GetModuleHandleW(L"ImvaraA.dll");
    if (!library) return nullptr;
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(library, MAKEINTRESOURCEA(ordinal))));
}

std::int32_t PelsPerMeter(const TW_FIX32& dpi) noexcept {
    const double inches = dpi.Whole + dpi.Frac / 65536.0;
    if (!(inches > 0) || inches > 100000) return 0;
    return static_cast<std::int32_t>(std::lround(inches / 0.0254));
}

// Whether the capability's list holds the value; a source that answers with
// one value (or not at all) is taken at its word when the value is set.
bool SourceOffers(SourceHandle* handle, TW_UINT16 capability, TW_UINT32 wanted) noexcept {
    CapSlot slot{};
    if (ReadCapability(handle, capability, &slot) != 0) return true;
    bool offered = true;
    ListHeader header;
    const ContainerView view = SlotCopy(slot);
    if (view.bytes && ReadListHeader(view, slot.conType, &header)) {
        offered = false;
        for (TW_UINT32 index = 0; index < header.numItems && !offered; ++index) {
            TW_UINT32 item = 0;
            offered = ReadItem(view, header, index, &item) && item == wanted;
        }
    }
    ReleaseCapSlot(&slot);
    return offered;
}

// The page as the image library takes it, from its description: JPEG for an
// 8-bit gray or 24-bit colour page, Group 4 for a 1-bit black-and-white one.
bool DescribePage(const TW_IMAGEINFO& info, ImvCompressedPage* page) noexcept {
    if (info.ImageWidth <= 0 || info.ImageLength <= 0 || info.Planar) return false;
    *page = ImvCompressedPage{};
    page->structSize = sizeof(ImvCompressedPage);
    if (info.Compression == TWCP_JPEG && info.PixelType == TWPT_GRAY && info.SamplesPerPixel == 1 &&
        info.BitsPerPixel == 8) {
        page->coding = ImvCodingJpeg;
        page->bitsPerPixel = 8;
    } else if (info.Compression == TWCP_JPEG && info.PixelType == TWPT_RGB &&
               info.SamplesPerPixel == 3 && info.BitsPerPixel == 24) {
        page->coding = ImvCodingJpeg;
        page->bitsPerPixel = 24;
    } else if (info.Compression == TWCP_GROUP4 && info.PixelType == TWPT_BW &&
               info.SamplesPerPixel == 1 && info.BitsPerPixel == 1) {
        page->coding = ImvCodingGroup4;
        page->bitsPerPixel = 1;
    } else {
        return false;
    }
    page->width = info.ImageWidth;
    page->height = info.ImageLength;
    page->xDotsPerMeter = PelsPerMeter(info.XResolution);
    page->yDotsPerMeter = PelsPerMeter(info.YResolution);
    return true;
}

// A block of `bytes` with the first `keep` bytes of `old` in it.
HeapPtr<std::uint8_t> Grown(HeapPtr<std::uint8_t> old, std::size_t keep,
                            std::size_t bytes) noexcept {
    HeapPtr<std::uint8_t> block(static_cast<std::uint8_t*>(HeapAllocate(bytes)));
    if (block && keep) std::memcpy(block.get(), old.get(), keep);
    return block;
}

}  // namespace

TW_UINT16 CompressionToAsk(SourceHandle* handle, std::int32_t transferMode) noexcept {
    if (transferMode != ScnTransferCompressed) return TWCP_NONE;
    if (!ImageLibraryEntry<WriteCompressedFunction>(215) ||
        !ImageLibraryEntry<DecodeCompressedFunction>(216))
        return TWCP_NONE;
    CapSlot slot{};
    TW_UINT32 pixelType = TWPT_RGB;
    const bool known =
        ReadCapability(handle, ICAP_PIXELTYPE, &slot) == 0 && CurrentValueOfSlot(slot, &pixelType);
    ReleaseCapSlot(&slot);
    if (!known) return TWCP_NONE;
    TW_UINT16 wanted;
    switch (pixelType) {
    case TWPT_BW: wanted = TWCP_GROUP4; break;
    case TWPT_GRAY:
    case TWPT_RGB: wanted = TWCP_JPEG; break;
    default: return TWCP_NONE;
    }
    return SourceOffers(handle, ICAP_COMPRESSION, wanted) ? wanted : TW_UINT16(TWCP_NONE);
}

bool TransferCompressed(SourceHandle* handle, CompressedImage* image, TW_UINT16* result,
                        TW_UINT32* reason) noexcept {
    TW_IDENTITY* source = IdentityOf(handle);
    TW_IMAGEINFO info{};
    if (CallManager(source, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS ||
        info.Compression == TWCP_NONE) {
        return false;
    }
    *result = TWRC_FAILURE;
    *reason = ScnFailBadImage;
    if (!DescribePage(info, &image->page)) return true;

    TW_SETUPMEMXFER setup{};
    if (CallManager(source, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) != TWRC_SUCCESS)
        setup = TW_SETUPMEMXFER{};
    const std::uint32_t bufferBytes = BufferBytesFor(setup);
    if (bufferBytes == 0) return true;

    // The stream is never taken past twice the uncompressed page and 1 MB:
    // no coding of a scanned page makes more.
    const std::uint64_t pageBytes = std::uint64_t(info.ImageWidth) * info.ImageLength *
                                    std::uint64_t(image->page.bitsPerPixel) / 8;
    const std::uint64_t limit = std::min(2 * pageBytes + (1u << 20), kMostStreamBytes);

    // Each strip goes straight into the gathered stream: the block always
    // has a whole buffer's room after what has come.
    std::size_t capacity = static_cast<std::size_t>(
        std::min<std::uint64_t>(limit, std::max<std::uint64_t>(pageBytes / 8, 4 * bufferBytes)) +
        bufferBytes);
    *reason = ScnFailNoMemory;
    image->data.reset(static_cast<std::uint8_t*>(HeapAllocate(capacity)));
    if (!image->data) return true;
    std::size_t size = 0;
    int idleStrips = 0;
    for (;;) {
        if (capacity - size < bufferBytes) {
            const std::size_t larger = static_cast<std::size_t>(
                std::min<std::uint64_t>(std::uint64_t(capacity) * 2, limit + bufferBytes));
            image->data = Grown(std::move(image->data), size, larger);
            *reason = ScnFailNoMemory;
            if (!image->data) return true;
            capacity = larger;
        }
        TW_IMAGEMEMXFER strip = StripRequest(image->data.get() + size, bufferBytes);
        const TW_UINT16 answer = CallManager(source, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip);
        if (answer != TWRC_SUCCESS && answer != TWRC_XFERDONE) {
            image->data.reset();
            *result = answer;
            *reason = 0;  // the source's own failure or cancel
            return true;
        }
        *reason = ScnFailBadImage;
        if (strip.Compression != info.Compression || strip.BytesWritten > bufferBytes) {
            image->data.reset();
            return true;
        }
        size += strip.BytesWritten;
        if (size > limit) {
            image->data.reset();
            return true;
        }
        if (answer == TWRC_XFERDONE) break;
        idleStrips = strip.BytesWritten == 0 ? idleStrips + 1 : 0;
        if (idleStrips > kIdleStrips) {
            image->data.reset();
            return true;
        }
    }
    if (size == 0) {
        image->data.reset();
        return true;
    }
    image->page.data = image->data.get();
    image->page.dataBytes = static_cast<DWORD>(size);
    *result = TWRC_XFERDONE;
    *reason = 0;
    return true;
}

bool CompressedIsBlank(BlankPageJudge& judge, const CompressedImage& image,
                       std::int32_t level) noexcept {
    const auto decode = ImageLibraryEntry<DecodeCompressedFunction>(216);
    HGLOBAL decoded = nullptr;
    if (!decode || decode(&image.page, &decoded) != ImvOk) return false;
    const UniqueGlobal dib(decoded);
    return judge.DibIsBlank(dib.get(), level);
}

TW_UINT32 SaveCompressedImage(const CompressedImage& image, const wchar_t* name,
                              std::int32_t saveMode, std::int32_t pageIndex,
                              std::int32_t libraryFormat, std::int32_t quality) noexcept {
    const auto write = ImageLibraryEntry<WriteCompressedFunction>(215);
    if (!write) return ScnFailBadImage;
    int mode = ImvReplace;
    if (saveMode == ScnSaveAppend) mode = ImvAppend;
    if (saveMode == ScnSaveMultiPage) mode = ImvInsert;
    return FailureReasonOf(write(name, &image.page, mode, pageIndex, libraryFormat, quality));
}

}  // namespace pagorin
