// A page whose rows arrive while it is written: the caller fills a window of
// rows at a time, top row first, and the encoders read them through
// ImageView::Row as they read a bitmap's. Only the window is ever held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "bytes.h"
#include "image.h"

namespace imvara {

// Fills rows [first, first + count) at rows, each `stride` bytes after the
// one before, in the image's own form (see StreamedRows). False ends the
// page: the write fails and the document stays as it was. With count 0
// (and rows null) it is asked, once the page is encoded and before it joins
// the document, whether to keep it: false drops it.
using RowFiller = std::function<bool(std::uint32_t first, std::uint32_t count, std::uint8_t* rows,
                                     std::size_t stride)>;

// The rows an encoder needs within its window: the band the filler fills
// and the row before it (PNG's Up filter reads the row above). Bands are
// whole multiples of 16 rows (JPEG hands rows on 16 at a time from a
// multiple of 16) and about kBandBytes.
class StreamedRows final : public RowFeed {
public:
    static constexpr std::size_t kBandBytes = 1 << 20;
    static constexpr std::uint32_t kRowsBack = 1;

    // image is the page's description (pixels null); its rows are stride
    // bytes: bilevel packed from the high bit, gray and palette a byte a
    // pixel, RGB three in the image's byte order. grayOf, when given, maps
    // each byte the filler writes (palette indices) to the gray level the
    // encoders get; bilevel rows have their bits past the last pixel
    // cleared.
    StreamedRows(const ImageView& image, RowFiller fill, const std::uint8_t* grayOf = nullptr);
    StreamedRows(const StreamedRows&) = delete;
    StreamedRows& operator=(const StreamedRows&) = delete;
    ~StreamedRows() override = default;

    // Every row fetched and the filler's word that the page is whole and
    // is to be kept.
    bool Finish() override;
    // The filler ended the page, or an encoder asked for a row out of turn.
    bool Failed() const override { return failed_; }

protected:
    const std::uint8_t* Fetch(std::uint32_t y) override;

private:
    bool Advance();

    RowFiller fill_;
    const std::uint32_t height_;
    const std::uint32_t width_;
    const bool bilevel_;
    std::uint8_t grayOf_[256] = {};
    bool mapGray_ = false;
    std::uint32_t band_ = 0;
    std::uint32_t next_ = 0;  // the first row not yet filled
    bool failed_ = false;
    bool finished_ = false;
    Bytes buffer_;
    Bytes blank_;  // handed out once the page has failed, so encoders run to their end
};

}  // namespace imvara
