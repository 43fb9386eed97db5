// The image library measured where it runs: a Windows program that loads
// ImvaraA.dll and calls it by ordinal, as PagorinA.dll does for every page,
// on A4 pages at 300 dpi. For each page kind and format it prints the parts
// of a page's work (the bitmap handed over in fresh memory as a source does,
// ordinal 143, ordinal 63, the two frees) and, in the same run, the
// references: the same codec library encoding the same bitmap from memory in
// this process (the floor), the codecs' own command-line tools cross-built
// and run under the same Wine, and Debian's native tools (timed by the
// script and passed in). Then the cost of an append at pages 1, 100 and 500
// through ordinal 63 alone and with ordinal 51 before each (save mode 2), and
// the peak memory of a page against the bitmap's size, each page in a
// process of its own. Figures are medians with min and max over the runs.
//
//   imvara_wine_bench inputs <folder>            writes page.ppm and page.tif
//   imvara_wine_bench run <folder> [runs] [native figures...]
//       native figures: name=milliseconds (cjpeg, tiffcp, pnmtopng) and
//       pnmtopng_bytes=<size of its file>; appends=0 leaves the appends out
//   imvara_wine_bench peaks <folder>                 the peak memory table alone
//   imvara_wine_bench peak <folder> <kind> <format>   (one page, for the above)
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "imvara.h"

namespace {

constexpr int kWidth = 2480, kHeight = 3508;  // A4 at 300 dpi
constexpr LONG kDpm = 11811;

using ImportDib = int(WINAPI*)(HGLOBAL, HGLOBAL*);
using WriteFileProc = int(__cdecl*)(const wchar_t*, HGLOBAL, int, ...);
using InspectFileProc = int(WINAPI*)(const wchar_t*, ImvFileInfo*);

ImportDib importDib;
WriteFileProc writeFile;
InspectFileProc inspectFile;

enum class Kind { Colour, Gray, Text };
const char* KindName(Kind k) {
    return k == Kind::Colour ? "colour" : k == Kind::Gray ? "gray" : "1-bit";
}

double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

struct Figures {
    std::vector<double> values;
    void Add(double v) { values.push_back(v); }
    double Median() const {
        if (values.empty()) return 0;
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    double Min() const {
        return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
    }
    double Max() const {
        return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
    }
    std::string Text() const {
        char s[80];
        std::snprintf(s, sizeof s, "%8.1f (%6.1f..%6.1f)", Median(), Min(), Max());
        return s;
    }
};

// Ratio of medians with the spread of run-by-run ratios.
std::string Ratio(const Figures& a, const Figures& b) {
    if (b.Median() <= 0) return "   n/a";
    Figures r;
    for (std::size_t i = 0; i < a.values.size() && i < b.values.size(); ++i)
        r.Add(a.values[i] / b.values[i]);
    char s[80];
    std::snprintf(s, sizeof s, "%5.2fx (%4.2f..%4.2f)", a.Median() / b.Median(), r.Min(), r.Max());
    return s;
}

std::uint32_t Noise(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 24;
}

std::size_t Stride(Kind k) {
    const int bits = k == Kind::Colour ? 24 : k == Kind::Gray ? 8 : 1;
    return std::size_t((kWidth * bits + 31) / 32 * 4);
}
std::size_t DibSize(Kind k) {
    const int palette = k == Kind::Colour ? 0 : k == Kind::Gray ? 256 : 2;
    return 40 + 4 * palette + Stride(k) * kHeight;
}

// A page as a scanner hands it over, bottom-up: paper with a little noise, a
// photo-like block, a red bar and lines of text-like strokes.
void FillDib(Kind k, std::uint8_t* dib) {
    const int bits = k == Kind::Colour ? 24 : k == Kind::Gray ? 8 : 1;
    const int palette = k == Kind::Colour ? 0 : k == Kind::Gray ? 256 : 2;
    BITMAPINFOHEADER h = {};
    h.biSize = 40, h.biWidth = kWidth, h.biHeight = kHeight, h.biPlanes = 1;
    h.biBitCount = WORD(bits), h.biXPelsPerMeter = kDpm, h.biYPelsPerMeter = kDpm;
    h.biClrUsed = DWORD(palette);
    std::memcpy(dib, &h, 40);
    for (int i = 0; i < palette; ++i) {
        const std::uint8_t v = std::uint8_t(palette == 2 ? (i ? 0 : 255) : i);
        std::uint8_t* q = dib + 40 + 4 * i;
        q[0] = q[1] = q[2] = v, q[3] = 0;
    }
    std::uint8_t* pixels = dib + 40 + 4 * palette;
    const std::size_t stride = Stride(k);
    std::uint32_t state = 12345;
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = pixels + std::size_t(kHeight - 1 - y) * stride;
        std::memset(row, 0, stride);
        const bool textLine = (y / 50) % 2 == 1 && y > 400 && y < 3300;
        for (int x = 0; x < kWidth; ++x) {
            const bool photo = x > 300 && x < 1400 && y > 300 && y < 1300;
            const bool glyph = textLine && x > 200 && x < 2280 && ((x / 23) % 5 != 4) &&
                               (((x * 7 + y * 3) / 11) % 3 == 0 || (y % 50) < 6);
            int r = 245, g = 243, b = 236;
            if (photo) {
                r = x * 255 / 1400, g = y * 255 / 1300, b = 255 - (x + y) / 11;
            } else if (glyph) {
                r = g = b = 20;
            } else if (y > 3350 && y < 3420 && x > 200) {
                r = 200, g = 30, b = 40;
            }
            const int n = int(Noise(state) % 7) - 3;
            auto clamp = [](int v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
            if (k == Kind::Colour) {
                row[3 * x] = clamp(b + n), row[3 * x + 1] = clamp(g + n),
                        row[3 * x + 2] = clamp(r + n);
            } else if (k == Kind::Gray) {
                row[x] = clamp((r * 3 + g * 6 + b) / 10 + n);
            } else if ((r * 3 + g * 6 + b) / 10 < 128) {
                row[x / 8] |= std::uint8_t(0x80 >> (x % 8));
            }
        }
    }
}

struct Format {
    const char* name;
    int code;
    const wchar_t* extension;
    bool colour, gray, text;
};
const Format kFormats[] = {
    {"BMP", -2, L"bmp", true, true, true},        {"PNG", -1, L"png", true, true, true},
    {"JPEG q85", 1, L"jpg", true, true, false},   {"TIFF none", 2, L"tif", true, false, false},
    {"TIFF G4/LZW", 3, L"tif", true, true, true}, {"TIFF Deflate", 5, L"tif", true, true, false},
    {"TIFF JPEG", 6, L"tif", true, false, false}, {"PDF JPEG", 7, L"pdf", true, true, true},
    {"PDF Flate", 8, L"pdf", true, true, false},
};

std::wstring Wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

int Write(const std::wstring& name, HGLOBAL image, int format, int mode) {
    return writeFile(name.c_str(), image, 3, IMV_TAG_WRITE_MODE, mode, IMV_TAG_FORMAT, format,
                     IMV_TAG_QUALITY, 85);
}

struct PageFigures {
    Figures transfer, import, write, frees, own, total;
    std::uint64_t bytes = 0;
};

// One page as PagorinA.dll handles it: the source's bitmap in a fresh block,
// ordinal 143, ordinal 63 (replace), both blocks freed (the library image
// first, since it may refer to the bitmap).
bool OnePage(const std::uint8_t* source, std::size_t size, const std::wstring& name, int format,
             PageFigures* f) {
    const double t0 = Now();
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!dib) return false;
    std::memcpy(GlobalLock(dib), source, size);
    GlobalUnlock(dib);
    const double t1 = Now();
    HGLOBAL image = nullptr;
    if (importDib(dib, &image) != 0) return false;
    const double t2 = Now();
    const int written = Write(name, image, format, 0);
    const double t3 = Now();
    GlobalFree(image);
    GlobalFree(dib);
    const double t4 = Now();
    f->transfer.Add(t1 - t0), f->import.Add(t2 - t1), f->write.Add(t3 - t2), f->frees.Add(t4 - t3);
    f->own.Add(t2 - t1 + t4 - t3), f->total.Add(t4 - t1);
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &a)) f->bytes = a.nFileSizeLow;
    return written == 0;
}

// The floor: the same codec library encoding the same bitmap from memory,
// in this process, into memory, then the file written in one call.
void Save(const std::string& path, const void* data, std::size_t size) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return;
    std::fwrite(data, 1, size, out);
    std::fclose(out);
}

double FloorJpeg(const std::uint8_t* dib, const std::string& path) {
    const double t0 = Now();
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* encoded = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &encoded, &size);
    c.image_width = kWidth, c.image_height = kHeight;
    c.input_components = 3, c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    const std::uint8_t* pixels = dib + 40;
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + std::size_t(kHeight - 1 - c.next_scanline) *
                                                         Stride(Kind::Colour));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Save(path, encoded, size);
    std::free(encoded);
    return Now() - t0;
}

void RgbRow(const std::uint8_t* dib, int y, std::uint8_t* out) {
    const std::uint8_t* in = dib + 40 + std::size_t(kHeight - 1 - y) * Stride(Kind::Colour);
    for (int x = 0; x < kWidth; ++x)
        out[3 * x] = in[3 * x + 2], out[3 * x + 1] = in[3 * x + 1], out[3 * x + 2] = in[3 * x];
}

void Quiet(const char*, const char*, va_list) {}

struct Memory {
    std::vector<std::uint8_t> data;
    toff_t at = 0;
};
tmsize_t MemoryRead(thandle_t, void*, tmsize_t) {
    return 0;
}
tmsize_t MemoryWrite(thandle_t h, void* in, tmsize_t size) {
    auto* m = static_cast<Memory*>(h);
    if (m->at + size > m->data.size()) m->data.resize(std::size_t(m->at + size));
    std::memcpy(m->data.data() + m->at, in, std::size_t(size));
    m->at += toff_t(size);
    return size;
}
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
int MemoryMap(thandle_t, void**, toff_t*) {
    return 0;
}
void MemoryUnmap(thandle_t, void*, toff_t) {}

// What tiffcp -c zip does: default strips, each written whole.
double FloorTiffDeflate(const std::uint8_t* dib, const std::string& path) {
    const double t0 = Now();
    TIFFSetErrorHandler(Quiet);
    TIFFSetWarningHandler(Quiet);
    Memory memory;
    TIFF* t = TIFFClientOpen("floor", "w", &memory, MemoryRead, MemoryWrite, MemorySeek,
                             MemoryClose, MemorySize, MemoryMap, MemoryUnmap);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    const std::uint32_t rows = TIFFDefaultStripSize(t, 0);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
    std::vector<std::uint8_t> strip(std::size_t(kWidth) * 3 * rows);
    for (std::uint32_t top = 0, i = 0; top < std::uint32_t(kHeight); top += rows, ++i) {
        const std::uint32_t n = std::min<std::uint32_t>(rows, kHeight - top);
        for (std::uint32_t r = 0; r < n; ++r) RgbRow(dib, int(top + r), &strip[r * kWidth * 3]);
        TIFFWriteEncodedStrip(t, i, strip.data(), tmsize_t(n) * kWidth * 3);
    }
    TIFFClose(t);
    Save(path, memory.data.data(), memory.data.size());
    return Now() - t0;
}

void PngToMemory(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}
void PngFlush(png_structp) {}

// With the library's own settings (Up filter, zlib level 3).
double FloorPng(const std::uint8_t* dib, const std::string& path) {
    const double t0 = Now();
    std::vector<std::uint8_t> encoded;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &encoded, PngToMemory, PngFlush);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    png_set_bgr(png);
    for (int y = 0; y < kHeight; ++y)
        png_write_row(png, dib + 40 + std::size_t(kHeight - 1 - y) * Stride(Kind::Colour));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    Save(path, encoded.data(), encoded.size());
    return Now() - t0;
}

// Elapsed time of a process run to its end.
double RunProcess(const std::string& commandLine) {
    std::string line = commandLine;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    const double t0 = Now();
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return -1;
    WaitForSingleObject(pi.hProcess, INFINITE);
    const double t = Now() - t0;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return t;
}

std::string ThisProgram() {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void WriteInputs(const std::string& folder) {
    std::vector<std::uint8_t> dib(DibSize(Kind::Colour));
    FillDib(Kind::Colour, dib.data());
    FILE* ppm = std::fopen((folder + "\\page.ppm").c_str(), "wb");
    std::fprintf(ppm, "P6\n%d %d\n255\n", kWidth, kHeight);
    std::vector<std::uint8_t> row(std::size_t(kWidth) * 3);
    for (int y = 0; y < kHeight; ++y) {
        RgbRow(dib.data(), y, row.data());
        std::fwrite(row.data(), 1, row.size(), ppm);
    }
    std::fclose(ppm);
    TIFF* t = TIFFOpen((folder + "\\page.tif").c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    for (int y = 0; y < kHeight; ++y) {
        RgbRow(dib.data(), y, row.data());
        TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0);
    }
    TIFFClose(t);
}

// One page in this process: what it committed beyond the bitmap at its
// peak, over the bitmap's size.
int Peak(const std::string& folder, Kind kind, int format, const std::wstring& extension) {
    const std::size_t size = DibSize(kind);
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE, size);
    FillDib(kind, static_cast<std::uint8_t*>(GlobalLock(dib)));
    GlobalUnlock(dib);
    PROCESS_MEMORY_COUNTERS before = {}, after = {};
    before.cb = after.cb = sizeof before;
    GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before);
    HGLOBAL image = nullptr;
    if (importDib(dib, &image) != 0) return 1;
    if (Write(Wide(folder) + L"\\peak." + extension, image, format, 0) != 0) return 1;
    GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after);
    // Memory touched: Wine takes the peak working set from the kernel's own
    // high-water mark, while it keeps no peak of committed memory.
    const double base = double(std::max(before.PeakWorkingSetSize, before.WorkingSetSize));
    std::printf("%.3f\n", (double(after.PeakWorkingSetSize) - base) / double(size));
    return 0;
}

double PeakOf(const std::string& folder, Kind kind, const Format& f) {
    const std::string out = folder + "\\peak.txt";
    char command[1024];
    std::snprintf(command, sizeof command, "cmd /c \"\"%s\" peak \"%s\" %d %d > \"%s\"\"",
                  ThisProgram().c_str(), folder.c_str(), int(kind), f.code, out.c_str());
    if (RunProcess(command) < 0) return -1;
    FILE* in = std::fopen(out.c_str(), "r");
    double ratio = -1;
    if (in) {
        if (std::fscanf(in, "%lf", &ratio) != 1) ratio = -1;
        std::fclose(in);
    }
    return ratio;
}

// Appends to a TIFF and a PDF up to 500 pages; the figures at pages 1, 100
// and 500 are the appends around them (two before, two after).
void AppendCosts(const std::string& folder, int runs) {
    std::vector<std::uint8_t> dib(DibSize(Kind::Text));
    FillDib(Kind::Text, dib.data());
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, dib.size());
    std::memcpy(GlobalLock(handle), dib.data(), dib.size());
    GlobalUnlock(handle);
    HGLOBAL image = nullptr;
    importDib(handle, &image);
    std::printf("\nAppend, 1-bit A4 page (Group 4), elapsed ms per append; ratio to page 1\n");
    std::printf("%-10s %-22s %-34s %-34s %-34s\n", "file", "through", "page 1", "page 100",
                "page 500");
    struct Target {
        const char* name;
        int format;
        const wchar_t* extension;
    } targets[] = {{"TIFF", 3, L"tif"}, {"PDF", 7, L"pdf"}};
    for (const Target& target : targets) {
        for (int withInspect = 0; withInspect < 2; ++withInspect) {
            const std::wstring name =
                Wide(folder) + L"\\append" + std::to_wstring(withInspect) + L"." + target.extension;
            DeleteFileW(name.c_str());
            Figures at[3], inspect500;
            for (int page = 1; page <= 502; ++page) {
                const double t0 = Now();
                ImvFileInfo info = {};
                if (withInspect) inspectFile(name.c_str(), &info);
                const double t1 = Now();
                Write(name, image, target.format, 1);
                const double t = Now() - t0;
                const int slot = page <= 3                     ? 0
                                 : (page >= 98 && page <= 102) ? 1
                                 : page >= 498                 ? 2
                                                               : -1;
                if (slot >= 0) at[slot].Add(t);
                if (slot == 2 && withInspect) inspect500.Add(t1 - t0);
            }
            std::printf("%-10s %-22s", target.name, withInspect ? "51 + 63 (save mode 2)" : "63");
            for (int i = 0; i < 3; ++i) {
                std::printf(" %s %-12s", at[i].Text().c_str(),
                            i ? Ratio(at[i], at[0]).substr(0, 6).c_str() : "");
            }
            if (withInspect) std::printf("  ordinal 51 at page 500: %s", inspect500.Text().c_str());
            std::printf("\n");
        }
    }
    GlobalFree(image);
    GlobalFree(handle);
    (void)runs;
}

void PeakTable(const std::string& folder) {
    std::printf(
        "\nPeak memory of one page (143 + 63, own process) beyond the bitmap, over "
        "the bitmap's size (peak working set)\n");
    for (Kind kind : {Kind::Colour, Kind::Gray, Kind::Text}) {
        std::printf("  %-7s", KindName(kind));
        for (const Format& f : kFormats) {
            if (!(kind == Kind::Colour ? f.colour : kind == Kind::Gray ? f.gray : f.text)) continue;
            std::printf(" %s %.2fx;", f.name, PeakOf(folder, kind, f));
        }
        std::printf("\n");
    }
}

int Run(const std::string& folder, int runs, std::map<std::string, double> native) {
    SYSTEM_INFO si;
    GetNativeSystemInfo(&si);
    using WineVersion = const char*(CDECL*)();
    auto wineVersion = reinterpret_cast<WineVersion>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version")));
    std::printf("ImvaraA.dll by ordinal, %s build, under %s%s; A4 300 dpi pages, %d runs each\n",
                sizeof(void*) == 8 ? "x64" : "x86", wineVersion ? "Wine " : "Windows",
                wineVersion ? wineVersion() : "", runs);
    std::printf(
        "Figures: milliseconds, median (min..max); ratios of medians (min..max of "
        "run-by-run ratios)\n\n");
    std::printf("%-8s %-13s %-24s %-24s %-24s %-24s %-24s %9s\n", "page", "format",
                "transfer (fresh block)", "ordinal 143", "ordinal 63", "frees",
                "DLL's own (143+frees)", "bytes");

    std::map<std::string, PageFigures> results;
    for (Kind kind : {Kind::Colour, Kind::Gray, Kind::Text}) {
        std::vector<std::uint8_t> source(DibSize(kind));
        FillDib(kind, source.data());
        for (const Format& f : kFormats) {
            if (!(kind == Kind::Colour ? f.colour : kind == Kind::Gray ? f.gray : f.text)) continue;
            PageFigures& p = results[std::string(KindName(kind)) + " " + f.name];
            const std::wstring name = Wide(folder) + L"\\page." + f.extension;
            for (int r = 0; r < runs; ++r)
                if (!OnePage(source.data(), source.size(), name, f.code, &p))
                    std::printf("  (write failed)\n");
            std::printf("%-8s %-13s %s %s %s %s %s %9llu\n", KindName(kind), f.name,
                        p.transfer.Text().c_str(), p.import.Text().c_str(), p.write.Text().c_str(),
                        p.frees.Text().c_str(), p.own.Text().c_str(),
                        static_cast<unsigned long long>(p.bytes));
        }
    }

    // References, colour page.
    std::vector<std::uint8_t> colour(DibSize(Kind::Colour));
    FillDib(Kind::Colour, colour.data());
    Figures jpegFloor, tiffFloor, pngFloor, cjpegExe, tiffcpExe, idle;
    for (int r = 0; r < runs; ++r) {
        jpegFloor.Add(FloorJpeg(colour.data(), folder + "\\floor.jpg"));
        tiffFloor.Add(FloorTiffDeflate(colour.data(), folder + "\\floor.tif"));
        pngFloor.Add(FloorPng(colour.data(), folder + "\\floor.png"));
    }
    // The tools' own work: their elapsed time less a process that does nothing.
    const std::string tools = folder;
    const bool haveTools = Exists(tools + "\\cjpeg.exe") && Exists(tools + "\\tiffcp.exe") &&
                           Exists(folder + "\\page.ppm");
    for (int r = 0; haveTools && r < runs; ++r) {
        const double empty = RunProcess("\"" + ThisProgram() + "\" idle");
        idle.Add(empty);
        cjpegExe.Add(RunProcess("\"" + tools + "\\cjpeg.exe\" -quality 85 -outfile \"" + folder +
                                "\\tool.jpg\" \"" + folder + "\\page.ppm\"") -
                     empty);
        tiffcpExe.Add(RunProcess("\"" + tools + "\\tiffcp.exe\" -c zip \"" + folder +
                                 "\\page.tif\" \"" + folder + "\\tool.tif\"") -
                      empty);
    }
    auto nativeFigures = [&](const char* key) {
        Figures f;
        if (native.count(key)) f.Add(native[key]);
        return f;
    };
    const PageFigures& jpeg = results["colour JPEG q85"];
    const PageFigures& deflate = results["colour TIFF Deflate"];
    const PageFigures& png = results["colour PNG"];
    const PageFigures& pdfJpeg = results["colour PDF JPEG"];
    Figures jpegWork, deflateWork, pngWork;  // 143 + 63
    for (std::size_t i = 0; i < jpeg.import.values.size(); ++i) {
        jpegWork.Add(jpeg.import.values[i] + jpeg.write.values[i]);
        deflateWork.Add(deflate.import.values[i] + deflate.write.values[i]);
        pngWork.Add(png.import.values[i] + png.write.values[i]);
    }
    std::printf(
        "\nReferences, colour page (ms): floor in this process; tools under this Wine, "
        "less an empty process (%s); Debian's native tools\n",
        idle.Text().c_str());
    std::printf("  floor: JPEG %s  TIFF Deflate %s  PNG %s\n", jpegFloor.Text().c_str(),
                tiffFloor.Text().c_str(), pngFloor.Text().c_str());
    if (haveTools)
        std::printf("  under Wine: cjpeg.exe %s  tiffcp.exe -c zip %s\n", cjpegExe.Text().c_str(),
                    tiffcpExe.Text().c_str());
    std::printf("  native: cjpeg %.1f  tiffcp -c zip %.1f  pnmtopng %.1f (%llu bytes)\n",
                native["cjpeg"], native["tiffcp"], native["pnmtopng"],
                static_cast<unsigned long long>(native["pnmtopng_bytes"]));
    std::printf("\nRatios, colour page                          now\n");
    std::printf("  JPEG q85, 143 + 63 / floor                  %s\n",
                Ratio(jpegWork, jpegFloor).c_str());
    if (haveTools)
        std::printf("  JPEG q85, 143 + 63 / cjpeg.exe's own work   %s\n",
                    Ratio(jpegWork, cjpegExe).c_str());
    std::printf("  JPEG q85, 143 + 63 / native cjpeg           %s\n",
                Ratio(jpegWork, nativeFigures("cjpeg")).c_str());
    std::printf("  JPEG q85, 63 alone / floor                  %s\n",
                Ratio(jpeg.write, jpegFloor).c_str());
    if (haveTools)
        std::printf("  JPEG q85, 63 alone / cjpeg.exe's own work   %s\n",
                    Ratio(jpeg.write, cjpegExe).c_str());
    std::printf("  PDF JPEG page 63 / JPEG file 63             %s\n",
                Ratio(pdfJpeg.write, jpeg.write).c_str());
    std::printf("  TIFF Deflate, 143 + 63 / floor              %s\n",
                Ratio(deflateWork, tiffFloor).c_str());
    if (haveTools)
        std::printf("  TIFF Deflate, 143 + 63 / tiffcp.exe         %s\n",
                    Ratio(deflateWork, tiffcpExe).c_str());
    std::printf("  TIFF Deflate, 143 + 63 / native tiffcp      %s\n",
                Ratio(deflateWork, nativeFigures("tiffcp")).c_str());
    std::printf("  TIFF Deflate, 63 alone / native tiffcp      %s\n",
                Ratio(deflate.write, nativeFigures("tiffcp")).c_str());
    std::printf("  PNG, 143 + 63 / floor                       %s\n",
                Ratio(pngWork, pngFloor).c_str());
    std::printf("  PNG, 143 + 63 / native pnmtopng             %s   size %.3fx pnmtopng's\n",
                Ratio(pngWork, nativeFigures("pnmtopng")).c_str(),
                native["pnmtopng_bytes"] > 0 ? double(png.bytes) / native["pnmtopng_bytes"] : 0.0);
    std::printf("  DLL's own work / one copy into fresh memory %s\n",
                Ratio(jpeg.own, jpeg.transfer).c_str());

    // appends=0 leaves out the 2,000 appends (minutes on a loaded machine).
    if (!native.count("appends") || native["appends"] != 0) AppendCosts(folder, runs);

    PeakTable(folder);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "idle") return 0;
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s inputs|run|peak <folder> ...\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[2];
    if (mode == "inputs") {
        WriteInputs(folder);
        return 0;
    }
    HMODULE library = LoadLibraryA("ImvaraA.dll");
    if (!library) {
        std::fprintf(stderr, "ImvaraA.dll does not load\n");
        return 1;
    }
    importDib = reinterpret_cast<ImportDib>(
        reinterpret_cast<void*>(GetProcAddress(library, MAKEINTRESOURCEA(143))));
    writeFile = reinterpret_cast<WriteFileProc>(
        reinterpret_cast<void*>(GetProcAddress(library, MAKEINTRESOURCEA(63))));
    inspectFile = reinterpret_cast<InspectFileProc>(
        reinterpret_cast<void*>(GetProcAddress(library, MAKEINTRESOURCEA(51))));
    if (!importDib || !writeFile || !inspectFile) return 1;
    if (mode == "peak" && argc >= 5) {
        const int kind = std::atoi(argv[3]), code = std::atoi(argv[4]);
        for (const Format& f : kFormats)
            if (f.code == code) return Peak(folder, Kind(kind), code, f.extension);
        return 2;
    }
    if (mode == "peaks") {
        PeakTable(folder);
        return 0;
    }
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    std::map<std::string, double> native;
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        const std::size_t eq = a.find('=');
        if (eq != std::string::npos) native[a.substr(0, eq)] = std::atof(a.c_str() + eq + 1);
    }
    return Run(folder, runs, native);
}
