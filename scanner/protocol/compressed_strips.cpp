/*
 * Compresses a page for memory transfers and hands the result out in strips, with faults that can
 * be chosen for testing. CompressPage checks that the bit depth suits the method, then codes JPEG
 * through libjpeg into a malloc'd buffer, or CCITT Group 4 through libtiff into a TIFF held in
 * memory whose single strip is read back raw. NextCompressedStrip copies that byte stream into
 * caller buffers across calls, tracking progress in stream.sent. The fault read from the
 * environment can change how the last chunk is reported or make the stream endless. DeviceWork
 * adds device time to a process-wide tick total reported by DeviceMilliseconds and the export.
 */
#include "compressed_strips.h"

#include "virtual_scanner.h"

#include <windows.h>

#include <cstdio>
// libjpeg's header needs size_t and FILE declared first.
#include <jpeglib.h>
#include <tiffio.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace vscanner {
namespace {

// ---- JPEG ----

struct JpegErrors {
    // base must stay first: libjpeg hands back a pointer to it as info->err, and OnJpegError casts
    // that pointer to the whole struct to reach jump.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void OnJpegError(j_common_ptr info) {
    // Replaces libjpeg's default error_exit, which does not return, with a jump back into the
    // setjmp branch of CompressJpeg.
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

int DotsPerInch(std::int32_t pelsPerMeter) {
    // There are 0.0254 metres to an inch, rounded to nearest: 5906 pels per metre gives 150.01, so
    // 150.
    return static_cast<int>(pelsPerMeter * 0.0254 + 0.5);
}

bool CompressJpeg(const DibLayout& layout, const std::uint8_t* rows,
                  std::vector<std::uint8_t>* out) {
    jpeg_compress_struct c;
    JpegErrors errors;
    c.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = OnJpegError;
    unsigned char* data = nullptr;
    unsigned long size = 0;
    // This branch is reached again through longjmp on any libjpeg error; the compressor and any
    // buffer jpeg_mem_dest allocated are released, and the page counts as not compressed.
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&c);
        std::free(data);
        return false;
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &data, &size);
    c.image_width = static_cast<JDIMENSION>(layout.width);
    c.image_height = static_cast<JDIMENSION>(layout.height);
    // 24-bit rows are taken as BGR triples; anything else is coded as one gray channel, which
    // CompressionSuits limits to 8 bits.
    const bool colour = layout.bitsPerPixel == 24;
    c.input_components = colour ? 3 : 1;
    c.in_color_space = colour ? JCS_EXT_BGR : JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 75, TRUE);
    // Density unit 1 means dots per inch, so the JPEG records the page resolution.
    c.density_unit = 1;
    c.X_density = static_cast<UINT16>(DotsPerInch(layout.xPelsPerMeter));
    c.Y_density = static_cast<UINT16>(DotsPerInch(layout.yPelsPerMeter));
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // Rows are read in buffer order, stride bytes apart, one per call.
        JSAMPROW row = const_cast<JSAMPROW>(rows + std::size_t(layout.stride) * c.next_scanline);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // jpeg_mem_dest allocated the output with malloc, so it is copied out and then freed.
    out->assign(data, data + size);
    std::free(data);
    return true;
}

// ---- Group 4 ----

// A TIFF in memory for libtiff: the page is coded into one, and its strip
// read back raw.
struct MemoryTiff {
    std::vector<std::uint8_t> data;
    std::size_t position = 0;

    // A read at or past the end returns 0 bytes; a longer request is clipped to what remains.
    static tmsize_t Read(thandle_t h, void* out, tmsize_t size) {
        auto* self = static_cast<MemoryTiff*>(h);
        if (self->position >= self->data.size()) return 0;
        const std::size_t n =
            std::min<std::size_t>(std::size_t(size), self->data.size() - self->position);
        std::memcpy(out, self->data.data() + self->position, n);
        self->position += n;
        return tmsize_t(n);
    }
    // Writes grow the vector as needed, also when a seek left position beyond the end.
    static tmsize_t Write(thandle_t h, void* in, tmsize_t size) {
        auto* self = static_cast<MemoryTiff*>(h);
        const std::size_t end = self->position + std::size_t(size);
        if (end > self->data.size()) self->data.resize(end);
        std::memcpy(self->data.data() + self->position, in, std::size_t(size));
        self->position = end;
        return size;
    }
    static toff_t Seek(thandle_t h, toff_t offset, int whence) {
        auto* self = static_cast<MemoryTiff*>(h);
        // SEEK_SET, and any other whence, counts from 0.
        const std::uint64_t base = whence == SEEK_CUR   ? self->position
                                   : whence == SEEK_END ? self->data.size()
                                                        : 0;
        self->position = std::size_t(base + offset);
        return self->position;
    }
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t h) { return static_cast<MemoryTiff*>(h)->data.size(); }
    // Returning 0 tells libtiff the file cannot be mapped, so it reads through Read instead.
    static int Map(thandle_t, void**, toff_t*) { return 0; }
    static void Unmap(thandle_t, void*, toff_t) {}
    TIFF* Open(const char* mode) {
        // Position is reset so the read pass starts at the first byte the write pass produced.
        position = 0;
        return TIFFClientOpen("page", mode, this, Read, Write, Seek, Close, Size, Map, Unmap);
    }
};

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

void Quiet(const char*, const char*, va_list) {}

bool CompressGroup4(const DibLayout& layout, const std::uint8_t* rows,
                    std::vector<std::uint8_t>* out) {
    // These handlers are process-wide in libtiff, so they stay silent for every later TIFF call
    // too.
    TIFFSetErrorHandler(Quiet);
    TIFFSetWarningHandler(Quiet);
    MemoryTiff file;
    {
        // The TIFF is closed at the end of this block, which writes out its remaining data before
        // the same bytes are reopened for reading.
        std::unique_ptr<TIFF, TiffCloser> tif(file.Open("w"));
        if (!tif) return false;
        TIFF* t = tif.get();
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(layout.width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(layout.height));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        // There is one strip for the whole page, so strip 0 holds all the coded data read back
        // below.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::uint32_t(layout.height));
        // The coder takes 0 as white: the bitmap's rows turned over.
        const std::size_t packed = (std::size_t(layout.width) + 7) / 8;
        std::vector<std::uint8_t> row(packed);
        for (int y = 0; y < layout.height; ++y) {
            const std::uint8_t* from = rows + std::size_t(layout.stride) * y;
            for (std::size_t i = 0; i < packed; ++i) row[i] = static_cast<std::uint8_t>(~from[i]);
            // Padding bits past the width came out as 1 after inversion and are cleared. For a
            // width of 10, 0xFF00 >> 2 truncated to a byte is 0xC0, keeping the two real pixels of
            // the last byte.
            if (layout.width % 8)
                row[packed - 1] &= static_cast<std::uint8_t>(0xFF00u >> (layout.width % 8));
            if (TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0) < 0) return false;
        }
        if (!TIFFWriteDirectory(t)) return false;
    }
    std::unique_ptr<TIFF, TiffCloser> tif(file.Open("r"));
    if (!tif) return false;
    toff_t* counts = nullptr;
    // The byte counts come from the reopened file's directory; the first is the size of the only
    // strip.
    if (!TIFFGetField(tif.get(), TIFFTAG_STRIPBYTECOUNTS, &counts) || !counts) return false;
    out->assign(std::size_t(counts[0]), 0);
    // The raw read returns the Group 4 bytes undecoded; anything short of the full count is a
    // failure.
    return TIFFReadRawStrip(tif.get(), 0, out->data(), tmsize_t(out->size())) ==
           tmsize_t(out->size());
}

// Returns raw performance-counter ticks; DeviceMilliseconds turns them into time.
LONGLONG Ticks() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// Only the thread that drives the source adds to it.
LONGLONG deviceTicks = 0;

// An unset variable returns 0, and a value of 256 characters or more returns the size needed; both
// read as empty.
std::string EnvironmentText(const char* name) {
    char text[256];
    const DWORD length = GetEnvironmentVariableA(name, text, sizeof text);
    if (length == 0 || length >= sizeof text) return {};
    return std::string(text, length);
}

}  // namespace

double DeviceMilliseconds() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    // Ticks are divided by ticks per second: 3,000,000 ticks at a frequency of 10,000,000 give 300
    // ms.
    return 1000.0 * static_cast<double>(deviceTicks) / static_cast<double>(frequency.QuadPart);
}

// Times its own lifetime: the ticks between construction and destruction are added to deviceTicks.
DeviceWork::DeviceWork() : start_(Ticks()) {}
DeviceWork::~DeviceWork() {
    deviceTicks += Ticks() - start_;
}

bool CompressionSuits(TW_UINT16 compression, int bitsPerPixel) {
    // TWCP_NONE and any other method count as unsuitable and return false.
    if (compression == TWCP_JPEG) return bitsPerPixel == 8 || bitsPerPixel == 24;
    if (compression == TWCP_GROUP4) return bitsPerPixel == 1;
    return false;
}

bool CompressPage(const DibLayout& layout, const std::uint8_t* rows, TW_UINT16 compression,
                  std::vector<std::uint8_t>* out) {
    if (!CompressionSuits(compression, layout.bitsPerPixel)) return false;
    // The Group 4 branch is reached only for TWCP_GROUP4, because CompressionSuits refused every
    // other method.
    return compression == TWCP_JPEG ? CompressJpeg(layout, rows, out)
                                    : CompressGroup4(layout, rows, out);
}

CompressedStripResult NextCompressedStrip(CompressedStream& stream, const DibLayout& layout,
                                          std::uint8_t* buffer, TW_UINT32 bufferBytes,
                                          TW_IMAGEMEMXFER* strip) {
    // An absent or empty buffer fails before the strip header is touched.
    if (!buffer || bufferBytes == 0) return {TWRC_FAILURE, TWCC_BADVALUE};
    strip->Compression = stream.compression;
    // This is the uncompressed row size rounded up to whole bytes: 10 pixels at 1 bit gives 2.
    strip->BytesPerRow =
        static_cast<TW_UINT32>((std::uint64_t(layout.width) * layout.bitsPerPixel + 7) / 8);
    strip->Columns = static_cast<TW_UINT32>(layout.width);
    strip->XOffset = 0;
    strip->YOffset = 0;
    // Rows stays 0 for every chunk but the last, which carries the whole page height.
    strip->Rows = 0;
    if (stream.sent >= stream.bytes.size()) {
        // Only an endless stream gets here: filler for ever.
        std::memset(buffer, 0xA5, bufferBytes);
        strip->BytesWritten = bufferBytes;
        return {TWRC_SUCCESS, TWCC_SUCCESS};
    }
    // Each call hands out as much as the buffer holds: 10,000 coded bytes in a 4,096-byte buffer
    // go out as 4,096, 4,096 and 1,808, the last with TWRC_XFERDONE.
    const std::size_t count = std::min<std::size_t>(bufferBytes, stream.bytes.size() - stream.sent);
    std::memcpy(buffer, stream.bytes.data() + stream.sent, count);
    stream.sent += count;
    strip->BytesWritten = static_cast<TW_UINT32>(count);
    // An endless stream never reports done; its next call falls into the filler branch above.
    if (stream.sent < stream.bytes.size() || stream.fault == CompressedFault::Endless)
        return {TWRC_SUCCESS, TWCC_SUCCESS};
    strip->Rows = static_cast<TW_UINT32>(layout.height);
    // Overlong reports 4,096 bytes more than the buffer can hold.
    if (stream.fault == CompressedFault::Overlong) strip->BytesWritten = bufferBytes + 4096;
    return {TWRC_XFERDONE, TWCC_SUCCESS};
}

bool ParseCompressedFault(const char* text, CompressedFault* fault, int* image) {
    static constexpr struct {
        const char* name;
        CompressedFault fault;
    } kFaults[] = {{"truncated", CompressedFault::Truncated},
                   {"overlong", CompressedFault::Overlong},
                   {"endless", CompressedFault::Endless}};
    // The text has the form name or name:number; without a number the fault hits image 1.
    const std::string value = text;
    const std::size_t colon = value.find(':');
    const std::string name = value.substr(0, colon);
    long number = 1;
    if (colon != std::string::npos) {
        const std::string digits = value.substr(colon + 1);
        char* end = nullptr;
        number = std::strtol(digits.c_str(), &end, 10);
        // The number must be digits only, from 1 to 1000, so "endless:0" and "endless:5x" both
        // fail.
        if (digits.empty() || *end != '\0' || number < 1 || number > 1000) return false;
    }
    for (const auto& entry : kFaults) {
        // The outputs are written only on a match; an unknown name leaves them unchanged and
        // returns false.
        if (name != entry.name) continue;
        *fault = entry.fault;
        *image = static_cast<int>(number);
        return true;
    }
    return false;
}

CompressedSettings CompressedSettingsFromEnvironment() {
    CompressedSettings settings;
    const std::string fault = EnvironmentText(VIRTUAL_SCANNER_ENV_COMPRESSEDFAULT);
    // A missing or unparsable setting leaves the defaults in settings.
    if (!fault.empty()) ParseCompressedFault(fault.c_str(), &settings.fault, &settings.faultImage);
    return settings;
}

}  // namespace vscanner

// A C-callable export of the accumulated device time.
extern "C" double WINAPI VirtualScannerDeviceMilliseconds() {
    return vscanner::DeviceMilliseconds();
}
