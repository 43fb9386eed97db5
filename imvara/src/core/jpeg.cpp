// JPEG through libjpeg: gray as one component, everything else as YCbCr
// from RGB; bilevel pages become 8-bit gray. The resolution goes into the
// JFIF header in dots per inch.
#include <cstdio>
// libjpeg's header needs size_t and FILE declared first.
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <memory>
#include <vector>

#include "formats.h"
#include "inspect.h"

namespace imvara {
namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void OnError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}
void OnMessage(j_common_ptr, int) {}

// A destination that hands each full buffer to the sink.
struct SinkDestination {
    jpeg_destination_mgr base;
    ByteSink* sink;
    bool failed;
    std::uint8_t buffer[65536];
};

void InitDestination(j_compress_ptr c) {
    auto* d = reinterpret_cast<SinkDestination*>(c->dest);
    d->base.next_output_byte = d->buffer;
    d->base.free_in_buffer = sizeof d->buffer;
}
boolean EmptyBuffer(j_compress_ptr c) {
    auto* d = reinterpret_cast<SinkDestination*>(c->dest);
    if (!d->sink->Write(d->buffer, sizeof d->buffer)) d->failed = true;
    d->base.next_output_byte = d->buffer;
    d->base.free_in_buffer = sizeof d->buffer;
    return TRUE;
}
void TermDestination(j_compress_ptr c) {
    auto* d = reinterpret_cast<SinkDestination*>(c->dest);
    const std::size_t used = sizeof d->buffer - d->base.free_in_buffer;
    if (used && !d->sink->Write(d->buffer, used)) d->failed = true;
}

}  // namespace

bool EncodeJpeg(const ImageView& image, const EncodeOptions& options, ByteSink& sink) {
    if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION) return false;
    jpeg_compress_struct c;
    ErrorManager errors;
    c.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = OnError;
    errors.base.emit_message = OnMessage;
    auto destination = std::make_unique<SinkDestination>();
    std::vector<std::uint8_t> row;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&c);
        return false;
    }
    jpeg_create_compress(&c);
    destination->base.init_destination = InitDestination;
    destination->base.empty_output_buffer = EmptyBuffer;
    destination->base.term_destination = TermDestination;
    destination->sink = &sink;
    destination->failed = false;
    c.dest = &destination->base;

    const bool gray = image.kind == PixelKind::Gray || image.kind == PixelKind::Bilevel;
    c.image_width = image.width;
    c.image_height = image.height;
    c.input_components = gray ? 1 : 3;
    // libjpeg-turbo takes B, G, R rows as they are, at the same speed.
    c.in_color_space = gray                                              ? JCS_GRAYSCALE
                       : image.kind == PixelKind::Rgb && image.blueFirst ? JCS_EXT_BGR
                                                                         : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, options.quality, TRUE);
    const double xDpi = DotsPerInch(image.xDotsPerMeter), yDpi = DotsPerInch(image.yDotsPerMeter);
    if (xDpi > 0 && yDpi > 0 && xDpi < 65536 && yDpi < 65536) {
        c.write_JFIF_header = TRUE;
        c.density_unit = 1;
        c.X_density = std::uint16_t(std::lround(xDpi));
        c.Y_density = std::uint16_t(std::lround(yDpi));
    }
    jpeg_start_compress(&c, TRUE);
    const bool converted = image.kind == PixelKind::Bilevel || image.kind == PixelKind::Palette;
    if (converted) row.resize(std::size_t(image.width) * 3);
    // Rows are handed over a batch at a time, straight from the image unless
    // they need converting.
    constexpr std::uint32_t kBatch = 16;
    JSAMPROW rows[kBatch];
    while (c.next_scanline < c.image_height) {
        const std::uint32_t y = c.next_scanline;
        std::uint32_t count = 1;
        if (image.kind == PixelKind::Bilevel) {
            BilevelRowToGray(image, y, row.data());
            rows[0] = row.data();
        } else if (image.kind == PixelKind::Palette) {
            PaletteRowToRgb(image, y, row.data());
            rows[0] = row.data();
        } else {
            // Batches start at multiples of kBatch, so a page whose rows
            // arrive in bands of such multiples never has one across two.
            count = std::min(kBatch - y % kBatch, c.image_height - y);
            for (std::uint32_t i = 0; i < count; ++i)
                rows[i] = const_cast<JSAMPROW>(image.Row(y + i));
        }
        if (jpeg_write_scanlines(&c, rows, count) == 0) break;
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return !destination->failed;
}

bool InspectJpeg(RandomReader& file, FileInfo* info) {
    std::uint8_t soi[2], eoi[2];
    if (!file.ReadAt(0, soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8) return false;
    // A whole file ends with its end-of-image marker; a cut one does not.
    if (file.Size() < 4 || !file.ReadAt(file.Size() - 2, eoi, 2) || eoi[0] != 0xFF ||
        eoi[1] != 0xD9)
        return false;
    std::uint64_t at = 2;
    for (int markers = 0; markers < 10000; ++markers) {
        std::uint8_t m[4];
        if (!file.ReadAt(at, m, 4) || m[0] != 0xFF) return false;
        const std::uint8_t marker = m[1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        const std::uint32_t length = Be16(m + 2);
        if (length < 2 || !file.Contains(at + 2, length)) return false;
        if (marker == 0xE0 && length >= 16) {
            std::uint8_t app[14];
            if (!file.ReadAt(at + 4, app, sizeof app)) return false;
            if (std::memcmp(app, "JFIF\0", 5) == 0) {
                const std::uint32_t unit = app[7], x = Be16(app + 8), y = Be16(app + 10);
                if (unit == 1) {
                    info->xDotsPerMeter = DotsPerMeterFromInch(x);
                    info->yDotsPerMeter = DotsPerMeterFromInch(y);
                } else if (unit == 2) {
                    info->xDotsPerMeter = std::int32_t(x * 100);
                    info->yDotsPerMeter = std::int32_t(y * 100);
                }
            }
        }
        // Start of frame: baseline, extended, progressive, lossless.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            std::uint8_t sof[6];
            if (length < 8 || !file.ReadAt(at + 4, sof, 6)) return false;
            const std::uint32_t height = Be16(sof + 1), width = Be16(sof + 3), components = sof[5];
            if (!width || !height || !components) return false;
            info->format = int(FormatCode::Jpeg);
            info->width = std::int32_t(width);
            info->height = std::int32_t(height);
            info->bitsPerPixel = std::int32_t(sof[0] * components);
            info->imageCount = 1;
            return true;
        }
        if (marker == 0xD9 || marker == 0xDA) return false;
        at += 2 + length;
    }
    return false;
}

}  // namespace imvara
