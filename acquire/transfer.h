// Transferring every pending image of an acquisition and saving each to a
// file through the image library, with the host told after each one.
#pragma once

#include <cstdint>

#include "pagorin.h"

namespace pagorin {

// The state of one acquisition's transfers. ScnAcquire owns the two
// patterns; the job only borrows them and the source.
struct TransferJob {
    SourceHandle* source = nullptr;
    wchar_t* pattern = nullptr;                 // front side, or the only one
    wchar_t* backPattern = nullptr;             // back side of a duplex scan, or null
    std::int32_t saveMode = ScnSaveNextNumber;  // outside 0..3: stored back as 0
    std::int32_t fileFormat = 0;                // the host's format code
    std::int32_t quality = 85;                  // stored back clamped into 1..100
    std::int32_t imageCount = 0;                // transfers attempted so far
    // The images the host asked for with CAP_XFERCOUNT, 0 for every one: the
    // batch ends after that many, whatever Count the source still reports.
    std::int32_t hostCount = 0;
    std::int32_t blankLevel = ScnBlankSkipOff;      // blank pages skipped at this level
    std::int32_t transferMode = ScnTransferNative;  // how each image travels
};

// Transfers and saves images while the source has any pending, and no more
// than the host's count when it set one. Every image
// counted in the job's imageCount brings the host exactly one callback: the
// saved one, or the failure one with the reason the image was not saved
// (ScnSkippedBlank for a page left out as blank, which takes no number and
// no place in a file).
void RunTransfers(TransferJob& job) noexcept;

// The image library's format code for the host's format code.
std::int32_t LibraryFormatOf(std::int32_t fileFormat) noexcept;

// Whether CAP_DUPLEXENABLED, as the slot cached it, is on: the item of a
// one-value or the current item of an enumeration copy. Anything that cannot
// be read within the copy, and every other container, counts as off.
bool DuplexOn(const CapSlot& duplexEnabled) noexcept;

// Which pattern and number an image gets.
struct ImageName {
    bool backSide = false;
    std::int64_t number = 0;
};
ImageName NameForImage(std::int32_t saveMode, bool alternateSides, std::int32_t imageCount,
                       std::int64_t startNumber) noexcept;

}  // namespace pagorin
