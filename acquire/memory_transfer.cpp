#include "acquire/memory_transfer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "manager/dsm_call.h"
#include "source/capability_containers.h"
#include "source/source_handle.h"
#include "support/library_heap.h"
#include "support/twain_facts.h"
#include "support/unique_handle.h"

namespace pagorin {
namespace {

constexpr std::uint32_t kDefaultBuffer = 64 * 1024;
constexpr std::uint32_t kLargestBuffer = 64u << 20;
// Strips that bring no pixels, one after the other, before the page is
// given up: a source that sends them for ever would hold the batch.
constexpr int kIdleStrips = 64;

std::int32_t PelsPerMeter(const TW_FIX32& dpi) noexcept {
    const double inches = dpi.Whole + dpi.Frac / 65536.0;
    if (!(inches > 0) || inches > 100000) return 0;
    return static_cast<std::int32_t>(std::lround(inches / 0.0254));
}

}  // namespace

// Bits from `first` on of a packed row (most significant first) into the
// bitmap's row at bit `at`, `count` of them, each turned over when asked.
void CopyBits(const std::uint8_t* from, std::uint8_t* to, std::uint32_t at, std::uint32_t count,
              bool invert) noexcept {
    if (at % 8 == 0) {
        std::uint8_t* out = to + at / 8;
        const std::uint32_t whole = count / 8;
        for (std::uint32_t i = 0; i < whole; ++i) out[i] = invert ? ~from[i] : from[i];
        const std::uint32_t rest = count % 8;
        if (rest) {
            const std::uint8_t mask = static_cast<std::uint8_t>(0xFF00u >> rest);
            const std::uint8_t bits = invert ? ~from[whole] : from[whole];
            out[whole] = static_cast<std::uint8_t>((out[whole] & ~mask) | (bits & mask));
        }
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const bool bit = ((from[i / 8] >> (7 - i % 8)) & 1) != invert;
        const std::uint32_t x = at + i;
        const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (x % 8));
        to[x / 8] = static_cast<std::uint8_t>(bit ? (to[x / 8] | mask) : (to[x / 8] & ~mask));
    }
}

// The current ICAP_PIXELFLAVOR: vanilla when the source says so; a source
// that does not answer is chocolate, the standard's default.
bool SourceIsVanilla(SourceHandle* source) noexcept {
    CapSlot slot{};
    TW_UINT32 flavor = TWPF_CHOCOLATE;
    if (ReadCapability(source, ICAP_PIXELFLAVOR, &slot) == 0) CurrentValueOfSlot(slot, &flavor);
    ReleaseCapSlot(&slot);
    return flavor == TWPF_VANILLA;
}

// The bitmap's colour table: black and white, a gray ramp, or the source's
// palette (DAT_PALETTE8). False for a palette the source will not give or
// that holds no colours or more than 256.
bool FillColours(TW_IDENTITY* source, const ImageLayout& shape, RGBQUAD* colours) noexcept {
    if (shape.pixelType == TWPT_BW) {
        colours[0] = RGBQUAD{0, 0, 0, 0};
        colours[1] = RGBQUAD{255, 255, 255, 0};
        return true;
    }
    if (shape.pixelType == TWPT_GRAY) {
        for (int level = 0; level < 256; ++level) {
            const auto byte = static_cast<BYTE>(level);
            colours[level] = RGBQUAD{byte, byte, byte, 0};
        }
        return true;
    }
    TW_PALETTE8 palette{};
    if (CallManager(source, DG_IMAGE, DAT_PALETTE8, MSG_GET, &palette) != TWRC_SUCCESS)
        return false;
    if (palette.NumColors == 0 || palette.NumColors > 256) return false;
    for (int index = 0; index < 256; ++index) {
        const TW_ELEMENT8& entry = palette.Colors[index < palette.NumColors ? index : 0];
        colours[index] = palette.PaletteType == TWPA_GRAY
                             ? RGBQUAD{entry.Channel1, entry.Channel1, entry.Channel1, 0}
                             : RGBQUAD{entry.Channel3, entry.Channel2, entry.Channel1, 0};
    }
    return true;
}

// One row of the bitmap made white (palette index all ones), its padding
// left clear: rows that strips cover only in part, or not at all, show
// white where nothing came.
void WhitenRow(const ImageLayout& shape, std::uint8_t* row) noexcept {
    const std::uint64_t bits = std::uint64_t(shape.width) * shape.bitsPerPixel;
    std::memset(row, 0xFF, static_cast<std::size_t>(bits / 8));
    if (bits % 8) row[bits / 8] = static_cast<std::uint8_t>(0xFF00u >> (bits % 8));
}

namespace {

// A bottom-up bitmap of the page's shape in a new global block, its rows
// zeroed; WhitenRow makes a row white before strips fill part of it.
UniqueGlobal MakeBitmap(TW_IDENTITY* source, const ImageLayout& shape, TW_UINT32* reason) noexcept {
    const std::uint32_t colours = shape.bitsPerPixel == 24 ? 0 : 1u << shape.bitsPerPixel;
    const std::uint64_t header = sizeof(BITMAPINFOHEADER) + colours * sizeof(RGBQUAD);
    const std::uint64_t pixels = std::uint64_t(shape.stride) * shape.height;
    *reason = ScnFailNoMemory;
    if (header + pixels > 0x7FFFFFFF) return UniqueGlobal();
    // Zeroed: the bytes and bits past a row's last pixel stay clear, as in a
    // native bitmap (a fresh large block comes zeroed from the system).
    UniqueGlobal bitmap(
        GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(header + pixels)));
    const GlobalLockGuard lock(bitmap.get());
    if (!lock) return UniqueGlobal();
    auto* info = lock.as<BITMAPINFO>();
    std::memset(info, 0, static_cast<std::size_t>(header));
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = static_cast<LONG>(shape.width);
    info->bmiHeader.biHeight = static_cast<LONG>(shape.height);
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = static_cast<WORD>(shape.bitsPerPixel);
    info->bmiHeader.biCompression = BI_RGB;
    info->bmiHeader.biSizeImage = static_cast<DWORD>(pixels);
    info->bmiHeader.biXPelsPerMeter = shape.xPelsPerMeter;
    info->bmiHeader.biYPelsPerMeter = shape.yPelsPerMeter;
    info->bmiHeader.biClrUsed = colours;
    *reason = ScnFailBadImage;
    if (colours && !FillColours(source, shape, info->bmiColors)) return UniqueGlobal();
    *reason = 0;
    return bitmap;
}

}  // namespace

bool ShapeOfImage(const TW_IMAGEINFO& info, ImageLayout* shape) noexcept {
    *shape = ImageLayout{};
    if (info.ImageWidth <= 0 || info.ImageLength <= 0) return false;
    if (info.Compression != TWCP_NONE || info.Planar) return false;
    struct Form {
        std::int16_t pixelType, samples, bitsPerSample;
    };
    static constexpr Form kForms[] = {
        {TWPT_BW, 1, 1}, {TWPT_GRAY, 1, 8}, {TWPT_PALETTE, 1, 8}, {TWPT_RGB, 3, 8}};
    for (const Form& form : kForms) {
        if (info.PixelType != form.pixelType || info.SamplesPerPixel != form.samples) continue;
        for (int sample = 0; sample < form.samples; ++sample)
            if (info.BitsPerSample[sample] != form.bitsPerSample) return false;
        const std::uint32_t bits = std::uint32_t(form.samples) * form.bitsPerSample;
        if (info.BitsPerPixel != static_cast<TW_INT16>(bits)) return false;
        const std::uint64_t stride = (std::uint64_t(info.ImageWidth) * bits + 31) / 32 * 4;
        if (stride > 0x7FFFFFFF) return false;
        shape->width = static_cast<std::uint32_t>(info.ImageWidth);
        shape->height = static_cast<std::uint32_t>(info.ImageLength);
        shape->bitsPerPixel = bits;
        shape->stride = static_cast<std::uint32_t>(stride);
        shape->pixelType = form.pixelType;
        shape->xPelsPerMeter = PelsPerMeter(info.XResolution);
        shape->yPelsPerMeter = PelsPerMeter(info.YResolution);
        return true;
    }
    return false;
}

std::uint32_t BufferBytesFor(const TW_SETUPMEMXFER& setup) noexcept {
    std::uint32_t bytes = setup.Preferred ? setup.Preferred : kDefaultBuffer;
    if (setup.MaxBufSize && setup.MaxBufSize != TWON_DONTCARE32 && bytes > setup.MaxBufSize)
        bytes = setup.MaxBufSize;
    if (bytes < setup.MinBufSize) bytes = setup.MinBufSize;
    if (bytes > kLargestBuffer) bytes = setup.MinBufSize <= kLargestBuffer ? kLargestBuffer : 0;
    return bytes;
}

TW_IMAGEMEMXFER StripRequest(void* buffer, std::uint32_t bufferBytes) noexcept {
    TW_IMAGEMEMXFER strip{};
    strip.Compression = TWON_DONTCARE16;
    strip.BytesPerRow = strip.Columns = strip.Rows = TWON_DONTCARE32;
    strip.XOffset = strip.YOffset = strip.BytesWritten = TWON_DONTCARE32;
    strip.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
    strip.Memory.Length = bufferBytes;
    strip.Memory.TheMem = buffer;
    return strip;
}

bool PlaceStrip(const ImageLayout& shape, const TW_IMAGEMEMXFER& strip, const std::uint8_t* buffer,
                std::uint32_t bufferBytes, bool vanilla, std::uint8_t* rows) noexcept {
    if (strip.Compression != TWCP_NONE) return false;
    if (strip.BytesWritten > bufferBytes) return false;
    if (strip.Rows == 0 || strip.Columns == 0) return true;
    if (std::uint64_t(strip.XOffset) + strip.Columns > shape.width) return false;
    if (std::uint64_t(strip.YOffset) + strip.Rows > shape.height) return false;
    const std::uint64_t rowBytes = (std::uint64_t(strip.Columns) * shape.bitsPerPixel + 7) / 8;
    if (strip.BytesPerRow < rowBytes) return false;
    const std::uint64_t needed = std::uint64_t(strip.BytesPerRow) * (strip.Rows - 1) + rowBytes;
    if (needed > strip.BytesWritten) return false;

    for (std::uint32_t row = 0; row < strip.Rows; ++row) {
        const std::uint8_t* from = buffer + std::size_t(strip.BytesPerRow) * row;
        // Bottom-up, as a native bitmap: the files are those of a native page.
        std::uint8_t* to =
            rows + std::size_t(shape.stride) * (shape.height - 1 - (strip.YOffset + row));
        switch (shape.bitsPerPixel) {
        case 24: {
            twain::SwapRedAndBlue(from, to + std::size_t(strip.XOffset) * 3, strip.Columns);
            break;
        }
        case 8: std::memcpy(to + strip.XOffset, from, strip.Columns); break;
        default: CopyBits(from, to, strip.XOffset, strip.Columns, vanilla); break;
        }
    }
    return true;
}

TW_UINT16 TransferByMemory(SourceHandle* handle, TW_HANDLE* image, TW_UINT32* reason) noexcept {
    *image = nullptr;
    *reason = ScnFailBadImage;
    TW_IDENTITY* source = IdentityOf(handle);

    TW_SETUPMEMXFER setup{};
    if (CallManager(source, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) != TWRC_SUCCESS) {
        setup = TW_SETUPMEMXFER{};
    }
    TW_IMAGEINFO info{};
    ImageLayout shape;
    if (CallManager(source, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS ||
        !ShapeOfImage(info, &shape)) {
        return TWRC_FAILURE;
    }
    const std::uint32_t bufferBytes = BufferBytesFor(setup);
    if (bufferBytes == 0) return TWRC_FAILURE;
    const bool vanilla = shape.pixelType == TWPT_BW && SourceIsVanilla(handle);

    UniqueGlobal bitmap = MakeBitmap(source, shape, reason);
    if (!bitmap) return TWRC_FAILURE;
    *reason = ScnFailNoMemory;
    const HeapPtr<std::uint8_t> buffer(static_cast<std::uint8_t*>(HeapAllocate(bufferBytes)));
    const GlobalLockGuard lock(bitmap.get());
    if (!buffer || !lock) return TWRC_FAILURE;
    std::uint8_t* rows = lock.as<std::uint8_t>() + lock.as<BITMAPINFOHEADER>()->biSize +
                         lock.as<BITMAPINFOHEADER>()->biClrUsed * sizeof(RGBQUAD);

    // Which rows strips have reached: a row that a strip covers only in part
    // is made white first, and rows no strip reached are made white at the
    // end, so a full-width strip is the only write to its rows.
    const HeapPtr<std::uint8_t> reached(
        static_cast<std::uint8_t*>(HeapAllocateZeroed(shape.height)));
    if (!reached) return TWRC_FAILURE;
    auto rowAt = [&](std::uint32_t y) {
        return rows + std::size_t(shape.stride) * (shape.height - 1 - y);
    };

    // Every pixel may come once: a source that sends more is past its page,
    // which also bounds the number of strips.
    const std::uint64_t pagePixels = std::uint64_t(shape.width) * shape.height;
    std::uint64_t pixelsCome = 0;
    int idleStrips = 0;
    *reason = ScnFailBadImage;
    for (;;) {
        TW_IMAGEMEMXFER strip = StripRequest(buffer.get(), bufferBytes);
        const TW_UINT16 result = CallManager(source, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip);
        if (result != TWRC_SUCCESS && result != TWRC_XFERDONE) {
            *reason = 0;  // the source's own failure or cancel
            return result;
        }
        const std::uint64_t end =
            std::min<std::uint64_t>(std::uint64_t(strip.YOffset) + strip.Rows, shape.height);
        for (std::uint64_t y = strip.YOffset; y < end; ++y) {
            if (reached.get()[y]) continue;
            reached.get()[y] = 1;
            if (strip.XOffset != 0 || strip.Columns < shape.width) {
                WhitenRow(shape, rowAt(static_cast<std::uint32_t>(y)));
            }
        }
        if (!PlaceStrip(shape, strip, buffer.get(), bufferBytes, vanilla, rows)) {
            return TWRC_FAILURE;
        }
        pixelsCome += std::uint64_t(strip.Rows) * strip.Columns;
        if (pixelsCome > pagePixels) return TWRC_FAILURE;
        if (result == TWRC_XFERDONE) break;
        const bool idle = strip.Rows == 0 || strip.Columns == 0;
        idleStrips = idle ? idleStrips + 1 : 0;
        if (idleStrips > kIdleStrips) return TWRC_FAILURE;
    }
    for (std::uint32_t y = 0; y < shape.height; ++y) {
        if (!reached.get()[y]) WhitenRow(shape, rowAt(y));
    }
    *reason = 0;
    *image = bitmap.release();
    return TWRC_XFERDONE;
}

}  // namespace pagorin
