#include "acquire/stream_transfer.h"

#include <algorithm>
#include <cstring>

#include "acquire/failure_reasons.h"
#include "acquire/memory_transfer.h"
#include "acquire/stream_blank.h"
#include "manager/dsm_call.h"
#include "source/source_handle.h"
#include "support/library_heap.h"
#include "support/twain_facts.h"

namespace pagorin {
namespace {

// Rows that come before the library asks for them (strips taller than its
// window, the tiles of a band) wait here; a source whose strips need more
// has its page refused for want of memory.
constexpr std::uint64_t kMostWaitingBytes = 48ull << 20;
// Strips that bring no pixels, one after the other, before the page is
// given up (as in a transfer into a bitmap).
constexpr int kIdleStrips = 64;

// Rows of the page, each with a mark whether a strip reached it yet.
struct Rows {
    HeapPtr<std::uint8_t> bytes;
    HeapPtr<std::uint8_t> reached;
    std::uint32_t capacity = 0;

    bool Reserve(std::uint32_t rows, std::size_t stride) noexcept {
        if (rows <= capacity) return true;
        if (std::uint64_t(rows) * stride > kMostWaitingBytes) return false;
        HeapPtr<std::uint8_t> more = HeapAllocateArray<std::uint8_t>(std::size_t(rows) * stride);
        HeapPtr<std::uint8_t> marks = HeapAllocateArray<std::uint8_t>(rows);
        if (!more || !marks) return false;
        if (capacity) {
            std::memcpy(more.get(), bytes.get(), std::size_t(capacity) * stride);
            std::memcpy(marks.get(), reached.get(), capacity);
        }
        bytes = std::move(more);
        reached = std::move(marks);
        capacity = rows;
        return true;
    }
};

// The strips of one page handed to the image library as it asks for rows:
// each strip checked as a transfer into a bitmap checks it, and its rows
// placed top row first in the library's window (colour as R, G, B, as the
// strips bring it), or set aside when they lie below the window.
class StripFeed {
public:
    StripFeed(SourceHandle* handle, const ImageLayout& shape, bool vanilla, std::uint8_t* buffer,
              std::uint32_t bufferBytes, RowBlankJudge* judge) noexcept
        : handle_(handle),
          shape_(shape),
          rowBytes_(
              static_cast<std::size_t>((std::uint64_t(shape.width) * shape.bitsPerPixel + 7) / 8)),
          vanilla_(vanilla),
          buffer_(buffer),
          bufferBytes_(bufferBytes),
          judge_(judge) {}

    static BOOL CALLBACK Fill(void* context, UINT first, UINT count, BYTE* rows,
                              UINT stride) noexcept {
        return static_cast<StripFeed*>(context)->FillRows(first, count, rows, stride) ? TRUE
                                                                                      : FALSE;
    }

    // A page the library could not start on (its file cannot be made):
    // taken from the source and dropped, so that the source ends its
    // transfer as after any page.
    void Drain() noexcept {
        TW_IMAGEMEMXFER strip;
        while (!done_ && NextStrip(&strip)) {
        }
    }

    TW_UINT16 result = TWRC_FAILURE;  // the source's last word
    TW_UINT32 refused = 0;            // ScnFailBadImage or ScnFailNoMemory: the library's refusal
    bool blank = false;
    bool asked = false;  // the library asked for rows (the page's strips began)

private:
    bool FillRows(UINT first, UINT count, BYTE* rows, UINT stride) noexcept;
    bool NextStrip(TW_IMAGEMEMXFER* strip) noexcept;
    std::uint8_t* RowAt(std::uint32_t y, std::uint32_t first, std::uint32_t count,
                        std::uint8_t* rows, std::size_t stride, std::uint8_t** reached) noexcept;
    bool Refuse(TW_UINT32 reason) noexcept {
        refused = reason;
        return false;
    }

    SourceHandle* handle_;
    const ImageLayout shape_;
    const std::size_t rowBytes_;
    const bool vanilla_;
    std::uint8_t* buffer_;
    const std::uint32_t bufferBytes_;
    RowBlankJudge* judge_;
    Rows window_;   // the marks of the library's window
    Rows waiting_;  // rows below the window, from waitingTop_ on
    std::uint32_t waitingTop_ = 0;
    std::uint32_t waitingRows_ = 0;
    std::uint32_t handed_ = 0;    // rows handed to the library
    std::uint32_t complete_ = 0;  // rows no later strip may touch
    bool done_ = false;           // TWRC_XFERDONE came
    std::uint64_t pixelsCome_ = 0;
    int idleStrips_ = 0;
    HeapPtr<std::uint8_t> blueFirst_;  // a colour row for the blank-page judge
};

bool StripFeed::NextStrip(TW_IMAGEMEMXFER* strip) noexcept {
    *strip = StripRequest(buffer_, bufferBytes_);
    result = CallManager(IdentityOf(handle_), DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, strip);
    if (result != TWRC_SUCCESS && result != TWRC_XFERDONE) return false;
    if (result == TWRC_XFERDONE) done_ = true;
    // The checks of a strip placed into a bitmap.
    if (strip->Compression != TWCP_NONE || strip->BytesWritten > bufferBytes_)
        return Refuse(ScnFailBadImage);
    const bool idle = strip->Rows == 0 || strip->Columns == 0;
    if (!idle) {
        if (std::uint64_t(strip->XOffset) + strip->Columns > shape_.width ||
            std::uint64_t(strip->YOffset) + strip->Rows > shape_.height)
            return Refuse(ScnFailBadImage);
        const std::uint64_t rowBytes =
            (std::uint64_t(strip->Columns) * shape_.bitsPerPixel + 7) / 8;
        if (strip->BytesPerRow < rowBytes ||
            std::uint64_t(strip->BytesPerRow) * (strip->Rows - 1) + rowBytes > strip->BytesWritten)
            return Refuse(ScnFailBadImage);
        // Rows already handed on cannot be changed: strips come from the
        // top of the page down.
        if (strip->YOffset < handed_) return Refuse(ScnFailBadImage);
        pixelsCome_ += std::uint64_t(strip->Rows) * strip->Columns;
        if (pixelsCome_ > std::uint64_t(shape_.width) * shape_.height)
            return Refuse(ScnFailBadImage);
    }
    idleStrips_ = idle ? idleStrips_ + 1 : 0;
    if (idleStrips_ > kIdleStrips && !done_) return Refuse(ScnFailBadImage);
    return true;
}

std::uint8_t* StripFeed::RowAt(std::uint32_t y, std::uint32_t first, std::uint32_t count,
                               std::uint8_t* rows, std::size_t stride,
                               std::uint8_t** reached) noexcept {
    if (y < first + count) {
        *reached = window_.reached.get() + (y - first);
        return rows + std::size_t(y - first) * stride;
    }
    if (waitingRows_ == 0) waitingTop_ = first + count;
    const std::uint32_t at = y - waitingTop_;
    if (at >= waitingRows_) {
        if (!waiting_.Reserve(std::max(waitingRows_ * 2, at + 1), shape_.stride) &&
            !waiting_.Reserve(at + 1, shape_.stride))
            return nullptr;
        std::memset(waiting_.reached.get() + waitingRows_, 0, at + 1 - waitingRows_);
        waitingRows_ = at + 1;
    }
    *reached = waiting_.reached.get() + at;
    return waiting_.bytes.get() + std::size_t(at) * shape_.stride;
}

bool StripFeed::FillRows(UINT first, UINT count, BYTE* rows, UINT stride) noexcept {
    asked = true;
    if (first != handed_) return Refuse(ScnFailBadImage);
    if (count == 0) {
        // The page is encoded: the source must end it without a further
        // pixel, and a blank one is dropped.
        TW_IMAGEMEMXFER strip;
        while (!done_)
            if (!NextStrip(&strip)) return false;
        if (judge_ && judge_->Blank()) {
            blank = true;
            return false;
        }
        return true;
    }
    if (stride < rowBytes_ || !window_.Reserve(count, 1)) return Refuse(ScnFailNoMemory);
    std::memset(window_.reached.get(), 0, count);
    // Rows that came with earlier strips.
    if (waitingRows_) {
        const std::uint32_t take = std::min<std::uint32_t>(waitingRows_, count);
        for (std::uint32_t i = 0; i < take; ++i) {
            std::memcpy(rows + std::size_t(i) * stride,
                        waiting_.bytes.get() + std::size_t(i) * shape_.stride, rowBytes_);
            window_.reached.get()[i] = waiting_.reached.get()[i];
        }
        waitingRows_ -= take;
        waitingTop_ += take;
        std::memmove(waiting_.bytes.get(), waiting_.bytes.get() + std::size_t(take) * shape_.stride,
                     std::size_t(waitingRows_) * shape_.stride);
        std::memmove(waiting_.reached.get(), waiting_.reached.get() + take, waitingRows_);
    }
    const std::uint32_t end = first + count;
    while (!done_ && complete_ < end) {
        TW_IMAGEMEMXFER strip;
        if (!NextStrip(&strip)) return false;
        if (strip.Rows == 0 || strip.Columns == 0) continue;
        const bool partial = strip.XOffset != 0 || strip.Columns < shape_.width;
        for (std::uint32_t i = 0; i < strip.Rows; ++i) {
            std::uint8_t* reached = nullptr;
            std::uint8_t* to = RowAt(strip.YOffset + i, first, count, rows, stride, &reached);
            if (!to) return Refuse(ScnFailNoMemory);
            if (!*reached) {
                *reached = 1;
                if (partial) WhitenRow(shape_, to);
            }
            const std::uint8_t* from = buffer_ + std::size_t(strip.BytesPerRow) * i;
            switch (shape_.bitsPerPixel) {
            case 24:
                std::memcpy(to + std::size_t(strip.XOffset) * 3, from,
                            std::size_t(strip.Columns) * 3);
                break;
            case 8: std::memcpy(to + strip.XOffset, from, strip.Columns); break;
            default: CopyBits(from, to, strip.XOffset, strip.Columns, vanilla_); break;
            }
        }
        // Strips come from the top down: rows above this one are whole, and
        // so are the rows of a strip as wide as the page.
        complete_ = std::max<std::uint32_t>(complete_,
                                            partial ? strip.YOffset : strip.YOffset + strip.Rows);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t* row = rows + std::size_t(i) * stride;
        if (!window_.reached.get()[i]) WhitenRow(shape_, row);
        const int y = static_cast<int>(first + i);
        if (judge_ && judge_->Wants(y)) {
            if (shape_.bitsPerPixel == 24) {
                if (!blueFirst_) blueFirst_ = HeapAllocateArray<std::uint8_t>(rowBytes_);
                if (!blueFirst_) return Refuse(ScnFailNoMemory);
                twain::SwapRedAndBlue(row, blueFirst_.get(), shape_.width);
                judge_->Add(y, blueFirst_.get());
            } else {
                judge_->Add(y, row);
            }
        }
    }
    handed_ = end;
    return true;
}

}  // namespace

StreamWriter FindStreamWriter() noexcept {
    const HMODULE library = GetModuleHandleW(L"ImvaraA.dll");
    if (!library) return nullptr;
    return reinterpret_cast<StreamWriter>(
        reinterpret_cast<void*>(GetProcAddress(library, MAKEINTRESOURCEA(200))));
}

StreamedOutcome StreamByMemory(SourceHandle* handle, StreamWriter write, const wchar_t* name,
                               const ImvStreamSettings& settings,
                               std::int32_t blankLevel) noexcept {
    StreamedOutcome outcome;
    outcome.reason = ScnFailBadImage;
    TW_IDENTITY* source = IdentityOf(handle);
    TW_SETUPMEMXFER setup{};
    if (CallManager(source, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) != TWRC_SUCCESS)
        setup = TW_SETUPMEMXFER{};
    TW_IMAGEINFO info{};
    ImageLayout shape;
    if (CallManager(source, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS ||
        !ShapeOfImage(info, &shape))
        return outcome;
    const std::uint32_t bufferBytes = BufferBytesFor(setup);
    if (bufferBytes == 0) return outcome;

    ImvStreamPage page{};
    page.width = static_cast<LONG>(shape.width);
    page.height = static_cast<LONG>(shape.height);
    page.bitsPerPixel = static_cast<LONG>(shape.bitsPerPixel);
    page.xDotsPerMeter = shape.xPelsPerMeter;
    page.yDotsPerMeter = shape.yPelsPerMeter;
    page.colourCount = shape.bitsPerPixel == 24 ? 0 : 1 << shape.bitsPerPixel;
    if (page.colourCount && !FillColours(source, shape, page.colours)) return outcome;
    const bool vanilla = shape.pixelType == TWPT_BW && SourceIsVanilla(handle);

    outcome.reason = ScnFailNoMemory;
    const HeapPtr<std::uint8_t> buffer = HeapAllocateArray<std::uint8_t>(bufferBytes);
    if (!buffer) return outcome;
    RowBlankJudge judge;
    const bool judged =
        blankLevel != ScnBlankSkipOff &&
        judge.Start(page.width, page.height, page.bitsPerPixel, page.colours, page.colourCount,
                    page.xDotsPerMeter, page.yDotsPerMeter, blankLevel);
    StripFeed feed(handle, shape, vanilla, buffer.get(), bufferBytes, judged ? &judge : nullptr);
    const int written = write(name, &page, &settings, &StripFeed::Fill, &feed);
    if (written == ImvErrorBadArgument && !feed.asked) {
        // A page the library takes only whole (a BMP file).
        outcome.fallBack = true;
        outcome.reason = 0;
        return outcome;
    }
    if (written == ImvOk) {
        outcome.result = TWRC_XFERDONE;
        outcome.reason = 0;
    } else if (written == ImvErrorAbandoned && feed.blank) {
        outcome.result = TWRC_XFERDONE;
        outcome.reason = ScnSkippedBlank;
    } else if (written == ImvErrorAbandoned && !feed.refused) {
        outcome.result = feed.result;  // the source's own failure or cancel
        outcome.reason = 0;
    } else if (written == ImvErrorAbandoned) {
        outcome.result = TWRC_FAILURE;
        outcome.reason = feed.refused;
    } else {
        // The page came (or is taken now); the file could not take it.
        if (!feed.asked) feed.Drain();
        outcome.result = TWRC_XFERDONE;
        outcome.reason = FailureReasonOf(written);
    }
    return outcome;
}

}  // namespace pagorin
