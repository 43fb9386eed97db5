#include "acquire/transfer.h"

#include <limits>

#include "acquire/blank_skip.h"
#include "acquire/compressed_transfer.h"
#include "acquire/failure_reasons.h"
#include "acquire/file_patterns.h"
#include "acquire/memory_transfer.h"
#include "acquire/stream_transfer.h"
#include "manager/dsm_call.h"
#include "source/capability_containers.h"
#include "imvara.h"
#include "manager/manager_state.h"
#include "support/unique_handle.h"

namespace pagorin {
namespace {

// UTF-8 bytes that any name of a NameBuffer needs at most: three for each
// UTF-16 unit (a surrogate pair takes four bytes for two units), and the
// terminator. The host's copy of the name is built here on the stack, so
// telling the host never depends on an allocation.
constexpr int kUtf8NameBytes = 3 * static_cast<int>(kNameUnits - 1) + 1;

// What RunTransfers decides once, before the first transfer.
struct BatchSettings {
    std::int32_t libraryFormat = 0;
    std::int64_t startNumber = 1;
    bool alternateSides = false;  // duplex with a back pattern
};

// Pages left out as blank so far, by side: they take no number and no place,
// so the pages after them are numbered and placed as if they had not come.
struct SkippedPages {
    std::int32_t bySide[2] = {0, 0};  // front (even images), back (odd images)

    // The image's place in the scan with the skipped pages taken out: on its
    // own side when the sides alternate, which keeps its side's parity.
    std::int32_t PlaceOf(std::int32_t imageCount, bool alternateSides) const noexcept {
        if (alternateSides) return imageCount - 2 * bySide[imageCount % 2];
        return imageCount - bySide[0] - bySide[1];
    }
};

// Where one counted image goes, or was meant to go: the name, empty when
// none could be made, and the pageIndex the host hears with it.
struct ImageTarget {
    NameBuffer name{};
    bool named = false;
    std::int32_t pageIndex = 0;
};

// The name and pageIndex of the image the job counts next. Appending asks
// the file how many images it holds (ordinal 51); a file it cannot read
// starts at page 0.
ImageTarget TargetOfImage(const TransferJob& job, const BatchSettings& settings,
                          const SkippedPages& skipped) noexcept {
    ImageTarget target;
    const std::int32_t place = skipped.PlaceOf(job.imageCount, settings.alternateSides);
    const ImageName chosen =
        NameForImage(job.saveMode, settings.alternateSides, place, settings.startNumber);
    const wchar_t* pattern = chosen.backSide ? job.backPattern : job.pattern;
    // A name that does not fit is not cut into some other file's name, and
    // an empty pattern names no file at all.
    target.named = pattern &&
                   ExpandPattern(pattern, PatternForm::Numbered, chosen.number, target.name).fits &&
                   target.name[0] != L'\0';
    if (!target.named) target.name[0] = L'\0';

    if (job.saveMode == ScnSaveMultiPage) {
        target.pageIndex = place;
    } else if (job.saveMode == ScnSaveAppend && target.named) {
        ImvFileInfo info{};
        if (ImvInspectFile(target.name, &info) == ImvOk) target.pageIndex = info.imageCount;
    }
    return target;
}

// Exactly one call for every counted image: the saved callback when reason
// is 0, else the failure callback with the reason. Either may be unset. The
// UTF-8 copy of the name is built on the stack, so telling the host never
// depends on an allocation.
void TellHost(TW_UINT32 reason, const ImageTarget& target, std::int32_t imageNumber) noexcept {
    const ImageSavedCallback callback =
        reason == 0 ? managerState.imageSavedCallback : managerState.imageFailedCallback;
    if (!callback) return;
    char utf8[kUtf8NameBytes];
    if (WideCharToMultiByte(CP_UTF8, 0, target.name, -1, utf8, sizeof utf8, nullptr, nullptr) ==
        0) {
        utf8[0] = '\0';
    }
    callback(managerState.userValue, reason, static_cast<TW_UINT32>(imageNumber), target.pageIndex,
             utf8);
}

// A device-independent bitmap in a new global block, made from a bitmap
// handle: some sources (cameras among them) hand one back from a native
// transfer instead of the global-memory DIB that TWAIN asks for. The pixels
// keep their depth; a DIB section keeps its resolution too. Without a block,
// *reason says why: a bitmap that cannot be read out, or no memory.
UniqueGlobal DibFromBitmap(HBITMAP bitmap, TW_UINT32* reason) noexcept {
    *reason = ScnFailBadImage;
    DIBSECTION section{};
    const int described = GetObjectW(bitmap, sizeof section, &section);
    if (described < static_cast<int>(sizeof(BITMAP))) return UniqueGlobal();
    const BITMAP& shape = section.dsBm;
    if (shape.bmWidth <= 0 || shape.bmHeight <= 0) return UniqueGlobal();

    WORD bitCount = static_cast<WORD>(shape.bmBitsPixel * shape.bmPlanes);
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32) {
        bitCount = 24;  // 16-bit and odd layouts are read out as plain RGB
    }
    const std::uint64_t stride = (std::uint64_t(shape.bmWidth) * bitCount + 31) / 32 * 4;
    const std::uint64_t pixelBytes = stride * std::uint64_t(shape.bmHeight);
    const DWORD colours = bitCount <= 8 ? (1u << bitCount) : 0;
    const std::uint64_t total = sizeof(BITMAPINFOHEADER) + colours * sizeof(RGBQUAD) + pixelBytes;
    if (total > 0x7FFFFFFF) return UniqueGlobal();

    UniqueGlobal dib(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(total)));
    const GlobalLockGuard lock(dib.get());
    if (!lock) {
        *reason = ScnFailNoMemory;
        return UniqueGlobal();
    }
    auto* info = lock.as<BITMAPINFO>();
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = shape.bmWidth;
    info->bmiHeader.biHeight = shape.bmHeight;  // bottom-up, as a native DIB is
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = bitCount;
    info->bmiHeader.biCompression = BI_RGB;
    info->bmiHeader.biClrUsed = colours;
    if (described >= static_cast<int>(sizeof(DIBSECTION))) {
        info->bmiHeader.biXPelsPerMeter = section.dsBmih.biXPelsPerMeter;
        info->bmiHeader.biYPelsPerMeter = section.dsBmih.biYPelsPerMeter;
    }
    void* pixels = lock.as<BYTE>() + sizeof(BITMAPINFOHEADER) + colours * sizeof(RGBQUAD);

    const HDC screen = GetDC(nullptr);
    const int lines = screen ? GetDIBits(screen, bitmap, 0, static_cast<UINT>(shape.bmHeight),
                                         pixels, info, DIB_RGB_COLORS)
                             : 0;
    if (screen) ReleaseDC(nullptr, screen);
    // GetDIBits fills the header's image size and colour count; the block's
    // own layout stays as built above.
    info->bmiHeader.biClrUsed = colours;
    info->bmiHeader.biSizeImage = static_cast<DWORD>(pixelBytes);
    if (lines != shape.bmHeight) return UniqueGlobal();
    *reason = 0;
    return dib;
}

// The image the source transferred, owned, as a global-memory DIB. The
// native handle is the source's bitmap, freed here with the call that fits
// it: GlobalFree for a global-memory DIB (through *native), DeleteObject for
// a bitmap handle, whose pixels are copied out first. 0, or the reason no
// DIB could be had.
TW_UINT32 TakeImage(TW_HANDLE handed, UniqueGlobal* native) noexcept {
    if (GlobalSize(handed) == 0 && GetObjectType(handed) == OBJ_BITMAP) {
        const UniqueGdiObject bitmap(handed);
        TW_UINT32 reason = 0;
        *native = DibFromBitmap(static_cast<HBITMAP>(handed), &reason);
        return *native ? 0 : reason;
    }
    native->reset(handed);
    return 0;
}

// Everything done with one image that the source transferred: conversion
// and writing by save mode. The answer is 0 when the file was written, else
// the reason it was not.
TW_UINT32 SaveImage(const TransferJob& job, const BatchSettings& settings,
                    const ImageTarget& target, HGLOBAL native) noexcept {
    if (!target.named) return ScnFailNoName;

    HGLOBAL imported = nullptr;
    const int importResult = ImvImportDib(native, &imported);
    UniqueGlobal image(importResult == ImvOk ? imported : nullptr);
    if (importResult != ImvOk) return FailureReasonOf(importResult);

    const DWORD format = static_cast<DWORD>(settings.libraryFormat);
    const DWORD quality = static_cast<DWORD>(job.quality);
    int written;
    switch (job.saveMode) {
    case ScnSaveAppend:
        written = ImvWriteFile(target.name, image.get(), 3, IMV_TAG_WRITE_MODE, DWORD(ImvAppend),
                               IMV_TAG_FORMAT, format, IMV_TAG_QUALITY, quality);
        break;
    case ScnSaveMultiPage:
        written = ImvWriteFile(target.name, image.get(), 3, IMV_TAG_WRITE_MODE, DWORD(ImvInsert),
                               static_cast<DWORD>(target.pageIndex), IMV_TAG_FORMAT, format,
                               IMV_TAG_QUALITY, quality);
        break;
    default:
        written = ImvWriteFile(target.name, image.get(), 3, IMV_TAG_WRITE_MODE, DWORD(ImvReplace),
                               IMV_TAG_FORMAT, format, IMV_TAG_QUALITY, quality);
        break;
    }
    // The host hears as saved only of pages that are on disk: a write that
    // failed (folder gone, disk full, file locked) is reported with its cause.
    return FailureReasonOf(written);
}

// Why a transfer that brought no image failed, by the source's return code.
TW_UINT32 TransferFailureOf(TW_UINT16 result) noexcept {
    return result == TWRC_CANCEL ? ScnFailCancelled : ScnFailTransfer;
}

// A memory page written into its file while its strips arrive, when the
// image library can (ordinal 200) and the page has a name: the source's
// return code and the page's reason (0 saved, ScnSkippedBlank, a failure).
// False when the page is to travel whole instead; nothing was transferred.
bool StreamImage(const TransferJob& job, const BatchSettings& settings, const ImageTarget& target,
                 StreamWriter writer, TW_UINT16* result, TW_UINT32* reason) noexcept {
    if (!writer || job.transferMode != ScnTransferMemory || !target.named) return false;
    ImvStreamSettings write{ImvReplace, 0, settings.libraryFormat, job.quality};
    if (job.saveMode == ScnSaveAppend) write.writeMode = ImvAppend;
    if (job.saveMode == ScnSaveMultiPage)
        write.writeMode = ImvInsert, write.position = target.pageIndex;
    const StreamedOutcome outcome =
        StreamByMemory(job.source, writer, target.name, write, job.blankLevel);
    if (outcome.fallBack) return false;
    *result = outcome.result;
    *reason = outcome.reason != 0               ? outcome.reason
              : outcome.result == TWRC_XFERDONE ? 0
                                                : TransferFailureOf(outcome.result);
    return true;
}

// One image's transfer, whichever way the job's mode sends it: the source's
// return code with, for TWRC_XFERDONE, the image to save (the native handle,
// or the bitmap that the strips of a memory transfer made); or the reason
// the library refused a page that the source sent.
struct TransferredImage {
    TW_UINT16 result = TWRC_FAILURE;
    TW_HANDLE image = nullptr;  // the source writes a whole TW_HANDLE here: 8 bytes on x64
    TW_UINT32 refused = 0;
    CompressedImage compressed;  // a page the source sent compressed, instead of image
};

TransferredImage TransferImage(const TransferJob& job) noexcept {
    TransferredImage transferred;
    if (job.transferMode == ScnTransferNative) {
        transferred.result = CallManager(&job.source->identity, DG_IMAGE, DAT_IMAGENATIVEXFER,
                                         MSG_GET, &transferred.image);
    } else if (job.transferMode != ScnTransferCompressed ||
               !TransferCompressed(job.source, &transferred.compressed, &transferred.result,
                                   &transferred.refused)) {
        transferred.result = TransferByMemory(job.source, &transferred.image, &transferred.refused);
    }
    return transferred;
}

}  // namespace

std::int32_t LibraryFormatOf(std::int32_t fileFormat) noexcept {
    // Host codes 1 to 10; every other code lets the library go by extension.
    static constexpr std::int32_t kLibraryFormats[] = {
        ImvFormatBmp,       ImvFormatPng,      ImvFormatJpeg,        ImvFormatTiff,
        ImvFormatTiffG4Lzw, ImvFormatTiffLzw,  ImvFormatTiffDeflate, ImvFormatTiffJpeg,
        ImvFormatPdfJpeg,   ImvFormatPdfFlate,
    };
    if (fileFormat < 1 || fileFormat > 10) return ImvFormatByExtension;
    return kLibraryFormats[fileFormat - 1];
}

bool DuplexOn(const CapSlot& duplexEnabled) noexcept {
    TW_UINT32 value = 0;
    return CurrentValueOfSlot(duplexEnabled, &value) && value != 0;
}

ImageName NameForImage(std::int32_t saveMode, bool alternateSides, std::int32_t imageCount,
                       std::int64_t startNumber) noexcept {
    ImageName chosen;
    // Save modes 2 and 3 put every image of a side into one file.
    std::int64_t offset =
        (saveMode == ScnSaveNextNumber || saveMode == ScnSaveFromOne) ? imageCount : 0;
    if (alternateSides) {
        offset /= 2;
        chosen.backSide = imageCount % 2 != 0;
    }
    constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
    chosen.number = startNumber > kLargest - offset ? kLargest : startNumber + offset;
    return chosen;
}

void RunTransfers(TransferJob& job) noexcept {
    if (!job.source) return;
    if (job.saveMode < ScnSaveNextNumber || job.saveMode > ScnSaveMultiPage) {
        job.saveMode = ScnSaveNextNumber;
    }
    if (job.quality < 1) job.quality = 1;
    if (job.quality > 100) job.quality = 100;

    BatchSettings settings;
    settings.libraryFormat = LibraryFormatOf(job.fileFormat);
    if (job.saveMode == ScnSaveNextNumber && job.pattern) {
        settings.startNumber = FindStartNumber(job.pattern);
    }
    TW_PENDINGXFERS pending{};
    job.imageCount = 0;
    SkippedPages skipped;
    BlankPageJudge blankPages;
    // The setting as cached at the last refresh; the source is not asked.
    settings.alternateSides = DuplexOn(job.source->duplexEnabled) && job.backPattern;

    TW_IDENTITY* source = &job.source->identity;
    // Looked up at run time: an image library with only the five ordinals
    // takes memory pages whole.
    const StreamWriter writer = FindStreamWriter();
    do {
        // A memory page goes into its file as it comes: its name is made
        // first, and a blank one leaves no file and takes no number.
        TW_UINT16 streamedResult = TWRC_FAILURE;
        TW_UINT32 streamedReason = 0;
        const ImageTarget streamTarget = writer && job.transferMode == ScnTransferMemory
                                             ? TargetOfImage(job, settings, skipped)
                                             : ImageTarget{};
        const bool streamed =
            StreamImage(job, settings, streamTarget, writer, &streamedResult, &streamedReason);
        const TransferredImage transferred = streamed ? TransferredImage{} : TransferImage(job);
        const bool compressed = transferred.compressed.data != nullptr;
        const TW_UINT16 result = streamed ? streamedResult : transferred.result;
        // The transfer is ended before the image is written.
        const TW_UINT16 countBefore = pending.Count;
        const TW_UINT16 endResult =
            CallManager(source, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
        if (streamed && streamedReason == ScnSkippedBlank) {
            TellHost(ScnSkippedBlank, ImageTarget{}, job.imageCount);
            ++skipped.bySide[settings.alternateSides ? job.imageCount % 2 : 0];
        } else if (streamed) {
            TellHost(streamedReason, streamTarget, job.imageCount);
        } else {
            UniqueGlobal native;
            TW_UINT32 reason =
                result == TWRC_XFERDONE
                    ? (compressed ? 0 : TakeImage(transferred.image, &native))
                    : (transferred.refused ? transferred.refused : TransferFailureOf(result));
            // A blank page is judged before anything is spent on it: it
            // takes no name, and the image library never sees it.
            // A compressed page is decoded for the judgement alone.
            if (reason == 0 && job.blankLevel != ScnBlankSkipOff &&
                (compressed ? CompressedIsBlank(blankPages, transferred.compressed, job.blankLevel)
                            : blankPages.DibIsBlank(native.get(), job.blankLevel))) {
                TellHost(ScnSkippedBlank, ImageTarget{}, job.imageCount);
                ++skipped.bySide[settings.alternateSides ? job.imageCount % 2 : 0];
            } else {
                const ImageTarget target = TargetOfImage(job, settings, skipped);
                if (reason == 0 && compressed) {
                    reason = target.named ? SaveCompressedImage(transferred.compressed, target.name,
                                                                job.saveMode, target.pageIndex,
                                                                settings.libraryFormat, job.quality)
                                          : TW_UINT32(ScnFailNoName);
                } else if (reason == 0) {
                    reason = SaveImage(job, settings, target, native.get());
                }
                TellHost(reason, target, job.imageCount);
            }
        }
        ++job.imageCount;
        // The host's count is kept even by a source that ignores it and
        // goes on reporting images: the rest are dropped as for a stuck batch.
        if (job.hostCount > 0 && job.imageCount >= job.hostCount && pending.Count != 0) {
            CallManager(source, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
            break;
        }
        // A source that cannot end a transfer, or that keeps Count after a
        // transfer that failed, would be asked for the same image forever:
        // the batch ends here with the images saved so far, and the source
        // drops the rest (DG_CONTROL / DAT_PENDINGXFERS / MSG_RESET). A
        // cancelled page is no failure: a source that does not know how many
        // pages remain keeps Count at -1 after it, and the batch goes on.
        if (pending.Count == countBefore) {
            const bool transferFailed = result != TWRC_XFERDONE && result != TWRC_CANCEL;
            if (endResult != TWRC_SUCCESS || (transferFailed && pending.Count != 0)) {
                CallManager(source, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
                break;
            }
        }
    } while (pending.Count != 0);
}

}  // namespace pagorin
