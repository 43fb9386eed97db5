// The floor of the Wine benchmark: the same codec libraries that ImvaraA.dll
// is built with, encoding a colour page from memory in this process, and the
// tools' input files made from the same page.
#include "bench_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace bench {
namespace {

// A file that does not open is skipped without a message.
void Save(const std::string& path, const void* data, std::size_t size) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return;
    std::fwrite(data, 1, size, out);
    std::fclose(out);
}

// Swaps the first and third byte of each pixel, turning the page's BGR into the RGB that PPM and
// TIFF take; Row maps top-down y onto the bottom-up storage. out needs 3 * width bytes.
void RgbRow(const ColourPage& page, int y, std::uint8_t* out) {
    const std::uint8_t* in = page.Row(y);
    for (int x = 0; x < page.width; ++x)
        out[3 * x] = in[3 * x + 2], out[3 * x + 1] = in[3 * x + 1], out[3 * x + 2] = in[3 * x];
}

// Discards libtiff's messages so that nothing is printed inside the timed encode.
void Quiet(const char*, const char*, va_list) {}

// An output file held in memory for TIFFClientOpen: data grows with the writes and at is the
// current position, which a seek may move past the end.
struct Memory {
    std::vector<std::uint8_t> data;
    toff_t at = 0;
};
// The file is opened only for writing, so a read returns 0 bytes.
tmsize_t MemoryRead(thandle_t, void*, tmsize_t) {
    return 0;
}
// A write past the end grows the buffer first, and resize zero-fills any gap a seek left: writing
// 8 bytes at position 100 into 40 bytes gives 108 bytes, with 40..99 set to zero.
tmsize_t MemoryWrite(thandle_t h, void* in, tmsize_t size) {
    auto* m = static_cast<Memory*>(h);
    if (m->at + size > m->data.size()) m->data.resize(std::size_t(m->at + size));
    std::memcpy(m->data.data() + m->at, in, std::size_t(size));
    m->at += toff_t(size);
    return size;
}
// SEEK_CUR counts from the position and SEEK_END from the size; any other whence counts from 0.
toff_t MemorySeek(thandle_t h, toff_t offset, int whence) {
    auto* m = static_cast<Memory*>(h);
    m->at = (whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->data.size() : 0) + offset;
    return m->at;
}
int MemoryClose(thandle_t) {
    return 0;
}
toff_t MemorySize(thandle_t h) {
    return static_cast<Memory*>(h)->data.size();
}
// Returning 0 tells libtiff the file cannot be mapped, so it uses the write and seek procedures.
int MemoryMap(thandle_t, void**, toff_t*) {
    return 0;
}
void MemoryUnmap(thandle_t, void*, toff_t) {}

// Fields shared by the floor TIFF and tiffcp's input: three 8-bit samples per pixel, interleaved.
void RgbFields(TIFF* t, const ColourPage& page) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
}

void PngToMemory(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}
void PngFlush(png_structp) {}

}  // namespace

// The clock starts before the compressor is created, so setup, encode and the file write all
// count. jpeg_mem_dest allocates the output buffer, which is freed after Save.
double FloorJpeg(const ColourPage& page, const std::string& path) {
    const double t0 = Now();
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* encoded = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &encoded, &size);
    c.image_width = JDIMENSION(page.width), c.image_height = JDIMENSION(page.height);
    // JCS_EXT_BGR is a libjpeg-turbo colour space that lets the page's BGR rows go in without
    // conversion.
    c.input_components = 3, c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // libjpeg takes non-const rows but only reads them.
        JSAMPROW row = const_cast<JSAMPROW>(page.Row(int(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Save(path, encoded, size);
    std::free(encoded);
    return Now() - t0;
}

// What tiffcp -c zip does: default strips, each written whole.
double FloorTiffDeflate(const ColourPage& page, const std::string& path) {
    const double t0 = Now();
    // The handlers are set inside the timed region; they are global to libtiff.
    TIFFSetErrorHandler(Quiet);
    TIFFSetWarningHandler(Quiet);
    Memory memory;
    TIFF* t = TIFFClientOpen("floor", "w", &memory, MemoryRead, MemoryWrite, MemorySeek,
                             MemoryClose, MemorySize, MemoryMap, MemoryUnmap);
    RgbFields(t, page);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // Rows per strip come from libtiff's default for this width and are set before any strip is
    // written, and the strip buffer is sized to match.
    const std::uint32_t rows = TIFFDefaultStripSize(t, 0);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
    const std::size_t rowBytes = std::size_t(page.width) * 3;
    std::vector<std::uint8_t> strip(rowBytes * rows);
    const std::uint32_t height = std::uint32_t(page.height);
    // The last strip may be short: with 20 rows per strip and 3508 rows there are 176 strips, and
    // the last one holds 3508 - 3500 = 8 rows.
    for (std::uint32_t top = 0, i = 0; top < height; top += rows, ++i) {
        const std::uint32_t n = std::min<std::uint32_t>(rows, height - top);
        for (std::uint32_t r = 0; r < n; ++r) RgbRow(page, int(top + r), &strip[r * rowBytes]);
        TIFFWriteEncodedStrip(t, i, strip.data(), tmsize_t(n * rowBytes));
    }
    // TIFFClose writes the directory into memory, so it must come before Save.
    TIFFClose(t);
    Save(path, memory.data.data(), memory.data.size());
    return Now() - t0;
}

double FloorPng(const ColourPage& page, const std::string& path) {
    const double t0 = Now();
    std::vector<std::uint8_t> encoded;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The encoded bytes are appended to the vector; the flush procedure has nothing to do.
    png_set_write_fn(png, &encoded, PngToMemory, PngFlush);
    png_set_IHDR(png, info, png_uint_32(page.width), png_uint_32(page.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    // Tells libpng that rows arrive as BGR, so page rows go in as they are.
    png_set_bgr(png);
    for (int y = 0; y < page.height; ++y) png_write_row(png, page.Row(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    Save(path, encoded.data(), encoded.size());
    return Now() - t0;
}

void WritePpm(const ColourPage& page, const std::string& path, int copies) {
    FILE* ppm = std::fopen(path.c_str(), "wb");
    if (!ppm) return;
    // The header height counts every copy: 4 copies of 3508 rows give 14032 rows, written one copy
    // after another.
    std::fprintf(ppm, "P6\n%d %d\n255\n", page.width, page.height * copies);
    std::vector<std::uint8_t> row(std::size_t(page.width) * 3);
    for (int copy = 0; copy < copies; ++copy) {
        for (int y = 0; y < page.height; ++y) {
            RgbRow(page, y, row.data());
            std::fwrite(row.data(), 1, row.size(), ppm);
        }
    }
    std::fclose(ppm);
}

void WriteTiff(const ColourPage& page, const std::string& path) {
    // No compression is set, so libtiff writes the image uncompressed.
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return;
    RgbFields(t, page);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    std::vector<std::uint8_t> row(std::size_t(page.width) * 3);
    for (int y = 0; y < page.height; ++y) {
        RgbRow(page, y, row.data());
        // Rows are written in order, and libtiff fills each strip as its rows arrive.
        TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0);
    }
    TIFFClose(t);
}

}  // namespace bench
