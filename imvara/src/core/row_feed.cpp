/*
 * Keeps a rolling window of a streamed page's rows. Fetch calls Advance band by band as encoders
 * ask for rows, and Advance carries the last row of each band to the buffer's start so the row
 * above a new band can still be read. Finish checks that every row arrived and then asks the
 * filler whether to keep the page. Once anything fails, every fetch returns the blank row.
 */
#include "row_feed.h"

#include <algorithm>
#include <cstring>

namespace imvara {

StreamedRows::StreamedRows(const ImageView& image, RowFiller fill, const std::uint8_t* grayOf)
    : fill_(std::move(fill)),
      height_(image.height),
      width_(image.width),
      bilevel_(image.kind == PixelKind::Bilevel) {
    stride_ = image.stride;
    if (grayOf) {
        std::memcpy(grayOf_, grayOf, sizeof grayOf_);
        // An identity table leaves mapGray_ false, so rows are not rewritten byte by byte.
        for (int i = 0; i < 256; ++i) mapGray_ = mapGray_ || grayOf_[i] != i;
    }
    const std::size_t rows =
        std::max<std::size_t>(1, kBandBytes / std::max<std::size_t>(1, stride_));
    // A 2480-pixel RGB row of 7440 bytes gives 1048576 / 7440 = 140 rows, rounded down to 128. A
    // zero stride counts as 1 byte, which gives the 65536-row cap.
    band_ =
        std::uint32_t(std::max<std::size_t>(16, std::min<std::size_t>(rows, 1u << 16) / 16 * 16));
    buffer_.resize((band_ + kRowsBack) * stride_);
    blank_.resize(stride_);
    // The pointer stays valid because buffer_ is never resized after this.
    window_ = buffer_.data();
}

bool StreamedRows::Advance() {
    const std::uint32_t keep = std::min(kRowsBack, count_);
    if (keep)
        std::memmove(buffer_.data(), buffer_.data() + std::size_t(count_ - keep) * stride_,
                     std::size_t(keep) * stride_);
    // The kept row keeps its number: the band filled at next_ follows it, so first_ names the
    // buffer's first row.
    first_ = next_ - keep;
    count_ = keep;
    // Fetch only calls this while next_ < height_, so rows is at least 1.
    const std::uint32_t rows = std::min(band_, height_ - next_);
    std::uint8_t* at = buffer_.data() + std::size_t(keep) * stride_;
    if (!fill_(next_, rows, at, stride_)) return false;
    for (std::uint32_t i = 0; i < rows; ++i) {
        std::uint8_t* row = at + std::size_t(i) * stride_;
        // For a width of 10, row[1] &= 0xC0 keeps its two pixel bits and clears the six past the
        // edge.
        if (bilevel_ && width_ % 8) row[width_ / 8] &= std::uint8_t(0xFF << (8 - width_ % 8));
        if (mapGray_)
            for (std::uint32_t x = 0; x < width_; ++x) row[x] = grayOf_[row[x]];
    }
    next_ += rows;
    count_ = keep + rows;
    return true;
}

const std::uint8_t* StreamedRows::Fetch(std::uint32_t y) {
    while (!failed_ && y >= next_ && next_ < height_)
        if (!Advance()) failed_ = true;
    // A row before the window or past the page is an encoder's fault, not
    // the caller's; either way nothing is kept.
    if (!failed_ && (y < first_ || y - first_ >= count_)) failed_ = true;
    if (failed_) {
        // Encoders run on over blank rows to their end; the page is dropped.
        first_ = count_ = 0;
        return blank_.data();
    }
    return window_ + std::size_t(y - first_) * stride_;
}

bool StreamedRows::Finish() {
    // A second call returns the first answer without asking the filler again.
    if (finished_) return !failed_;
    finished_ = true;
    // Rows the encoders never fetched mean the page is incomplete, so the filler is not asked to
    // keep it.
    if (!failed_ && next_ != height_) failed_ = true;
    if (!failed_ && !fill_(height_, 0, nullptr, stride_)) failed_ = true;
    return !failed_;
}

}  // namespace imvara
