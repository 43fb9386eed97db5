/*
 * Feeds a page's rows to a BlankPageDetector as they stream past: Start sizes its workspace,
 * places the detector in heap storage with room to align it, and the other methods turn top-down
 * row numbers into the bitmap's bottom-up ones. Until Start has placed a detector, Wants and Blank
 * give false and Add does nothing.
 */
#include "acquire/stream_blank.h"

#include <new>

#include "acquire/blank_page.h"
#include "acquire/blank_skip.h"

namespace pagorin {

// The detector was made by placement new, so its destructor is run by hand; the HeapPtr members
// free the memory afterwards.
RowBlankJudge::~RowBlankJudge() {
    if (detector_) detector_->~BlankPageDetector();
}

bool RowBlankJudge::Start(int width, int height, int bitsPerPixel, const RGBQUAD* colours,
                          int count, std::int32_t xPelsPerMeter, std::int32_t yPelsPerMeter,
                          int level) noexcept {
    const PageShape shape =
        BitmapShape(width, height, bitsPerPixel, xPelsPerMeter, yPelsPerMeter, colours, count);
    const std::size_t needed = BlankPageDetector::WorkspaceBytes(shape);
    if (needed == 0) return false;
    // One extra element covers a byte count that is not a multiple of four.
    workspace_ = HeapAllocateArray<std::uint32_t>(needed / sizeof(std::uint32_t) + 1);
    // The extra alignof bytes let std::align find an aligned place within the block wherever the
    // heap puts it.
    storage_ =
        HeapAllocateArray<std::uint8_t>(sizeof(BlankPageDetector) + alignof(BlankPageDetector));
    if (!workspace_ || !storage_) return false;
    void* place = storage_.get();
    std::size_t room = sizeof(BlankPageDetector) + alignof(BlankPageDetector);
    place = std::align(alignof(BlankPageDetector), sizeof(BlankPageDetector), place, room);
    detector_ = new (place) BlankPageDetector(shape, level, workspace_.get(), needed);
    height_ = height;
    return detector_->Usable();
}

bool RowBlankJudge::Wants(int y) const noexcept {
    // On a 100-row page, top row y 0 is the detector's row 99.
    return detector_ && detector_->WantsRow(height_ - 1 - y);
}

void RowBlankJudge::Add(int y, const std::uint8_t* row) noexcept {
    if (detector_) detector_->AddRow(height_ - 1 - y, row);
}

bool RowBlankJudge::Blank() noexcept {
    // Usable is asked again because a detector that Start found unusable still exists.
    return detector_ && detector_->Usable() && detector_->Blank();
}

}  // namespace pagorin
