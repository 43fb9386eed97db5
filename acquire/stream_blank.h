// The blank-page judgement of a page whose rows pass on their way into the
// file: the same detector and verdict as a native page's bitmap, its rows fed
// as they come.
#pragma once

#include <cstdint>

#include "pagorin.h"
#include "support/library_heap.h"

namespace pagorin {

class BlankPageDetector;

class RowBlankJudge {
public:
    RowBlankJudge() noexcept = default;
    ~RowBlankJudge();
    RowBlankJudge(const RowBlankJudge&) = delete;
    RowBlankJudge& operator=(const RowBlankJudge&) = delete;

    // Set up for a page as its bitmap would be: 1, 8 or 24 bits (24 as
    // blue, green, red), colours its table (count entries). False when the
    // page cannot be judged (then it is never blank).
    bool Start(int width, int height, int bitsPerPixel, const RGBQUAD* colours, int count,
               std::int32_t xPelsPerMeter, std::int32_t yPelsPerMeter, int level) noexcept;
    // Row y counted from the top, as the bitmap's bottom-up rows are counted.
    bool Wants(int y) const noexcept;
    void Add(int y, const std::uint8_t* row) noexcept;
    bool Blank() noexcept;

private:
    HeapPtr<std::uint32_t> workspace_;
    BlankPageDetector* detector_ = nullptr;  // placed in storage_
    HeapPtr<std::uint8_t> storage_;
    int height_ = 0;
};

}  // namespace pagorin
