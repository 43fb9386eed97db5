// The image library's benchmark: A4 pages at 300 dpi (colour, gray and
// 1-bit text-like) written in every format, with milliseconds and bytes per
// page; the cost of an append at page 1, 100 and 500 for TIFF and PDF; and
// Debian's cjpeg and tiffcp on the same pages in the same run, with ratios.
//
//   imvara_bench [work folder]     (default: a folder under /tmp)
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "dib.h"
#include "formats.h"
#include "inspect.h"
#include "posix_files.h"
#include "writer.h"

using namespace imvara;

namespace {

constexpr int kWidth = 2480, kHeight = 3508;  // A4 at 300 dpi
// 11811 dots per metre is 300 dpi (300 / 0.0254 ≈ 11811), written into both resolution fields of
// the DIB header.
constexpr std::int32_t kDpm = 11811;

// A page's position in pages[] in main is also its index in images, and the append cases name
// images by that number (0 colour, 2 text).
enum class Page { Colour, Gray, Text };
const char* PageName(Page p) {
    return p == Page::Colour ? "colour" : p == Page::Gray ? "gray" : "1-bit text";
}

// A linear congruential step that keeps only the top 8 bits, so each call gives 0..255. The caller
// seeds it with a fixed value, so every run draws the same page.
std::uint32_t Noise(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 24;
}

// A page as a scanner hands it over: paper tone with a little noise, a
// photo-like gradient block, coloured bars and lines of text-like strokes.
Bytes MakeDib(Page page) {
    const int bits = page == Page::Colour ? 24 : page == Page::Gray ? 8 : 1;
    // Rows are padded to a multiple of 4 bytes: colour 2480 * 24 bits gives 7440 bytes, gray 2480,
    // and 1-bit (2480 + 31) / 32 * 4 = 312 rather than 310.
    const std::uint32_t stride = std::uint32_t((kWidth * bits + 31) / 32 * 4);
    const int paletteCount = page == Page::Colour ? 0 : page == Page::Gray ? 256 : 2;
    // A 40-byte BITMAPINFOHEADER. Compression and colour count stay zero: uncompressed, with a
    // full palette of 2^bits entries. The positive height makes the rows bottom-up.
    Bytes dib(40, 0);
    PutLe32(&dib[0], 40);
    PutLe32(&dib[4], kWidth);
    PutLe32(&dib[8], kHeight);
    PutLe16(&dib[12], 1);
    PutLe16(&dib[14], std::uint32_t(bits));
    PutLe32(&dib[24], kDpm);
    PutLe32(&dib[28], kDpm);
    // Palette entries are blue, green, red, zero. Gray gets the identity ramp, and 1-bit gets
    // index 0 white and index 1 black.
    for (int i = 0; i < paletteCount; ++i) {
        const std::uint8_t v =
            std::uint8_t(paletteCount == 2 ? (i ? 0 : 255) : i);  // 1-bit: set bit is black
        dib.insert(dib.end(), {v, v, v, 0});
    }
    // The pixel rows start after the header and palette: offset 40 for colour, 40 + 1024 for gray,
    // 40 + 8 for 1-bit.
    const std::size_t pixels = dib.size();
    dib.resize(pixels + std::size_t(stride) * kHeight, 0);
    std::uint32_t state = 12345;
    for (int y = 0; y < kHeight; ++y) {
        // Because the DIB is bottom-up, page row y is stored at kHeight - 1 - y, so y counts from
        // the top of the sheet.
        std::uint8_t* row = &dib[pixels + std::size_t(kHeight - 1 - y) * stride];
        // Text sits in every second 50-row band between rows 400 and 3300; for example, rows
        // 450..499 hold text and rows 500..549 do not.
        const bool textLine = (y / 50) % 2 == 1 && y > 400 && y < 3300;
        for (int x = 0; x < kWidth; ++x) {
            const bool photo = x > 300 && x < 1400 && y > 300 && y < 1300;
            // Within the margins, every fifth 23-pixel column is left blank as a word gap. The
            // rest is either diagonal hatching or the first six rows of the band drawn solid.
            const bool glyph = textLine && x > 200 && x < 2280 && ((x / 23) % 5 != 4) &&
                               (((x * 7 + y * 3) / 11) % 3 == 0 || (y % 50) < 6);
            std::uint8_t r = 245, g = 243, b = 236;  // paper
            if (photo) {
                r = std::uint8_t(x * 255 / 1400), g = std::uint8_t(y * 255 / 1300),
                b = std::uint8_t(255 - (x + y) / 11);
            } else if (glyph) {
                r = g = b = 20;
            } else if (y > 3350 && y < 3420 && x > 200) {
                r = 200, g = 30, b = 40;  // a red bar
            }
            // Gives a per-pixel offset of -3..+3, so flat paper does not compress trivially.
            const int n = int(Noise(state) % 7) - 3;
            auto clamp = [](int v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
            if (page == Page::Colour) {
                // 24-bit DIB pixels are stored blue, green, red.
                row[3 * x] = clamp(b + n), row[3 * x + 1] = clamp(g + n),
                        row[3 * x + 2] = clamp(r + n);
            } else if (page == Page::Gray) {
                // Luminance with weights 0.3, 0.6 and 0.1. The paper tone gives (735 + 1458 + 236)
                // / 10 = 242 before noise.
                row[x] = clamp((r * 3 + g * 6 + b) / 10 + n);
            } else if (glyph || (photo && ((x ^ y) & 3) == 0 && (x + y) % 5 < 2)) {
                // The leftmost pixel is the byte's top bit: x = 10 sets mask 0x20 in byte 1.
                row[x / 8] |= std::uint8_t(0x80 >> (x % 8));
            }
        }
    }
    return dib;
}

// block holds the ConvertDib output, and view is what ParseLibraryImage made of it.
struct Image {
    Bytes block;
    ImageView view;
};

// The DIB is checked first so that layout.outSize can size the output. The benchmark's pages are
// fixed, so any failure aborts rather than reporting.
Image Import(const Bytes& dib) {
    Image image;
    DibLayout layout;
    if (!CheckDib(dib.data(), dib.size(), &layout)) std::abort();
    image.block.resize(layout.outSize);
    ConvertDib(dib.data(), layout, image.block.data());
    if (!ParseLibraryImage(image.block.data(), image.block.size(), &image.view)) std::abort();
    return image;
}

double Milliseconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Processor time of this process (user and system), which a busy machine
// disturbs far less than elapsed time.
double CpuNow() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}
double CpuMilliseconds(const std::function<void()>& work) {
    const double start = CpuNow();
    work();
    return CpuNow() - start;
}
// RUSAGE_CHILDREN counts only children already waited for. std::system waits, so the difference
// taken around one call is that command's processor time, shell included.
double ChildrenCpuNow() {
    rusage u;
    getrusage(RUSAGE_CHILDREN, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

// Takes its argument by value, so the caller's measured order is kept. It returns the upper median
// for even counts (index 4 of 9, index 1 of 3) and must not be given an empty vector.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A missing file reports 0 bytes rather than failing.
std::uint64_t FileSize(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0 ? std::uint64_t(s.st_size) : 0;
}

// Widens byte by byte, which maps only ASCII paths correctly.
std::wstring Wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

// Whole-process time of a command (run through the shell), median of runs:
// elapsed, and in *cpu the processor time of the command and its shell.
double Command(const std::string& command, int runs, double* cpu) {
    std::vector<double> times, cpus;
    for (int i = 0; i < runs; ++i) {
        const double before = ChildrenCpuNow();
        times.push_back(Milliseconds([&] {
            // Any nonzero exit status ends the whole benchmark, since a ratio against a failed
            // tool would mean nothing.
            if (std::system(command.c_str()) != 0) {
                std::fprintf(stderr, "failed: %s\n", command.c_str());
                std::exit(1);
            }
        }));
        cpus.push_back(ChildrenCpuNow() - before);
    }
    *cpu = Median(cpus);
    return Median(times);
}

// flush is handed to PosixFileSystem; the JPEG comparison uses false to match cjpeg, which does
// not wait for the disk. Quality 85 is set for every format.
Result Write(const std::string& path, const ImageView& view, int format, WriteMode mode,
             bool flush = true) {
    PosixFileSystem files(flush);
    WriteRequest request;
    request.format = FormatCode(format);
    request.mode = mode;
    request.quality = 85;
    return WriteImage(files, Wide(path), view, request);
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder = argc > 1 ? argv[1] : "/tmp/imvara-bench";
    // mkdir's failure is ignored, so an existing folder is reused.
    mkdir(folder.c_str(), 0755);
    folder += "/";
    std::printf(
        "A4 pages at 300 dpi (%d x %d), quality 85; each figure the median of several runs.\n"
        "Library figures: the whole write as the DLL does it (encode, new file, flush to disk, "
        "rename).\n\n",
        kWidth, kHeight);

    const Page pages[] = {Page::Colour, Page::Gray, Page::Text};
    std::vector<Image> images;
    for (Page p : pages) images.push_back(Import(MakeDib(p)));

    struct Format {
        int code;
        const char* name;
        const char* extension;
    };
    // The codes go to FormatCode; the names record what each code writes.
    const Format formats[] = {{-2, "BMP", "bmp"},         {-1, "PNG", "png"},
                              {1, "JPEG", "jpg"},         {2, "TIFF none", "tif"},
                              {3, "TIFF G4/LZW", "tif"},  {4, "TIFF LZW", "tif"},
                              {5, "TIFF Deflate", "tif"}, {6, "TIFF JPEG/G4", "tif"},
                              {7, "PDF JPEG/G4", "pdf"},  {8, "PDF Flate/G4", "pdf"}};
    // Figures kept from the table for the comparisons with Debian's tools further on.
    double ourJpeg[3] = {}, ourJpegNoFlush[3] = {}, ourJpegCpu[3] = {}, ourG4 = 0, ourLzwColour = 0,
           ourDeflateColour = 0;
    std::printf("%-14s %-11s %10s %12s\n", "format", "page", "ms/page", "bytes/page");
    for (const Format& f : formats) {
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string path = folder + "page-" + std::to_string(i) + "." + f.extension;
            std::vector<double> times;
            // The slower formats get 3 runs instead of 7, and Median then takes the middle of
            // three.
            const bool slow = f.code == -1 || f.code == 4 || f.code == 5 || f.code == 8;
            for (int run = 0; run < (slow ? 3 : 7); ++run)
                times.push_back(Milliseconds([&] {
                    if (Write(path, images[i].view, f.code, WriteMode::Replace) != Result::Ok)
                        std::abort();
                }));
            const double ms = Median(times);
            std::printf("%-14s %-11s %10.1f %12llu\n", f.name, PageName(pages[i]), ms,
                        static_cast<unsigned long long>(FileSize(path)));
            if (f.code == 1) {
                ourJpeg[i] = ms;
                // The same write without waiting for the disk, as cjpeg writes.
                std::vector<double> quick, cpu;
                for (int run = 0; run < 7; ++run) {
                    // Processor time is taken around the whole lambda, including the clock reads
                    // that Milliseconds makes.
                    const double before = CpuNow();
                    quick.push_back(Milliseconds([&] {
                        if (Write(path, images[i].view, f.code, WriteMode::Replace, false) !=
                            Result::Ok)
                            std::abort();
                    }));
                    cpu.push_back(CpuNow() - before);
                }
                ourJpegNoFlush[i] = Median(quick);
                ourJpegCpu[i] = Median(cpu);
            }
            if (f.code == 3 && pages[i] == Page::Text) ourG4 = ms;
            if (f.code == 4 && pages[i] == Page::Colour) ourLzwColour = ms;
            if (f.code == 5 && pages[i] == Page::Colour) ourDeflateColour = ms;
        }
    }

    // The same pages through Debian's tools: cjpeg from PPM/PGM, tiffcp from
    // an uncompressed TIFF (written by the library, format 2).
    std::printf(
        "\nDebian's tools on the same pages (whole process, input file already on disk):\n");
    {
        // Only the colour page (P6, expanded by RgbRow) and the gray page (P5, its rows as they
        // are) are fed to cjpeg; the 1-bit page is not.
        for (std::size_t i = 0; i < 2; ++i) {
            const std::string pnm =
                folder + "page-" + std::to_string(i) + (i == 0 ? ".ppm" : ".pgm");
            FILE* out = std::fopen(pnm.c_str(), "wb");
            const ImageView& v = images[i].view;
            std::fprintf(out, "%s\n%u %u\n255\n", i == 0 ? "P6" : "P5", v.width, v.height);
            std::vector<std::uint8_t> rgb(std::size_t(v.width) * 3);
            for (std::uint32_t y = 0; y < v.height; ++y)
                std::fwrite(i == 0 ? RgbRow(v, y, rgb.data()) : v.Row(y), 1,
                            i == 0 ? v.width * 3 : v.width, out);
            std::fclose(out);
            double cjpegCpu = 0;
            const double cjpeg =
                Command("cjpeg -quality 85 -outfile " + folder + "cjpeg.jpg " + pnm, 7, &cjpegCpu);
            std::printf(
                "  cjpeg %-6s %6.1f ms (cpu %5.1f) %9llu bytes | library JPEG without flush %6.1f "
                "ms (cpu %5.1f): "
                "ratio %.2f, cpu ratio %.2f (target <= 1.2) | flushed to disk %6.1f ms: ratio "
                "%.2f\n",
                PageName(pages[i]), cjpeg, cjpegCpu,
                static_cast<unsigned long long>(FileSize(folder + "cjpeg.jpg")), ourJpegNoFlush[i],
                ourJpegCpu[i], ourJpegNoFlush[i] / cjpeg, ourJpegCpu[i] / cjpegCpu, ourJpeg[i],
                ourJpeg[i] / cjpeg);
        }
        // Uncompressed TIFFs of the colour page (0) and the text page (2) become tiffcp's inputs.
        for (std::size_t i : {std::size_t(0), std::size_t(2)})
            if (Write(folder + "plain-" + std::to_string(i) + ".tif", images[i].view, 2,
                      WriteMode::Replace) != Result::Ok)
                return 1;
        // cpu is reused by the three tiffcp commands; each Command call overwrites it before it is
        // printed.
        double cpu = 0;
        const double g4 =
            Command("tiffcp -c g4 " + folder + "plain-2.tif " + folder + "tiffcp.tif", 7, &cpu);
        std::printf(
            "  tiffcp -c g4  1-bit   %8.1f ms (cpu %5.1f) %10llu bytes; library TIFF G4 %6.1f ms: "
            "ratio %.2f\n",
            g4, cpu, static_cast<unsigned long long>(FileSize(folder + "tiffcp.tif")), ourG4,
            ourG4 / g4);
        const double lzw =
            Command("tiffcp -c lzw " + folder + "plain-0.tif " + folder + "tiffcp.tif", 3, &cpu);
        std::printf(
            "  tiffcp -c lzw colour  %8.1f ms (cpu %5.1f) %10llu bytes; library TIFF LZW %6.1f ms: "
            "ratio %.2f\n",
            lzw, cpu, static_cast<unsigned long long>(FileSize(folder + "tiffcp.tif")),
            ourLzwColour, ourLzwColour / lzw);
        const double zip =
            Command("tiffcp -c zip " + folder + "plain-0.tif " + folder + "tiffcp.tif", 3, &cpu);
        std::printf(
            "  tiffcp -c zip colour  %8.1f ms (cpu %5.1f) %10llu bytes; library TIFF Deflate %6.1f "
            "ms: ratio %.2f\n",
            zip, cpu, static_cast<unsigned long long>(FileSize(folder + "tiffcp.tif")),
            ourDeflateColour, ourDeflateColour / zip);
    }

    // Appends: each figure is the median of the nine appends that make pages
    // n-8 .. n (at 1: the nine that make pages 1 .. 9, the first creating
    // the file), so that a busy machine moves the figures less.
    std::printf("\nAppend cost (ms per appended page, flushed to disk; median of nine appends):\n");
    std::printf("%-16s %-11s %9s %9s %9s %9s | %-22s %9s\n", "format", "page", "at 1", "at 100",
                "at 500", "500 / 1", "cpu ms at 1, 100, 500", "500 / 1");
    struct AppendCase {
        int code;
        const char* name;
        const char* extension;
        std::size_t image;
    };
    for (const AppendCase& c :
         {AppendCase{3, "TIFF G4", "tif", 2}, AppendCase{8, "PDF G4", "pdf", 2},
          AppendCase{6, "TIFF JPEG", "tif", 0}, AppendCase{7, "PDF JPEG", "pdf", 0}}) {
        const std::string path = folder + "append." + c.extension;
        // Removed first, so that the first append creates the file and the page count starts at
        // zero.
        unlink(path.c_str());
        std::vector<double> times, cpus;
        double at[3] = {}, cpuAt[3] = {};
        for (int page = 1; page <= 500; ++page) {
            const double before = CpuNow();
            times.push_back(Milliseconds([&] {
                if (Write(path, images[c.image].view, c.code, WriteMode::Append) != Result::Ok)
                    std::abort();
            }));
            cpus.push_back(CpuNow() - before);
            // The first column is taken at page 9, not 1: the median of appends 1..9. At 100 it
            // covers appends 92..100, and at 500 appends 492..500.
            for (auto [index, when] : {std::pair{0, 9}, {1, 100}, {2, 500}})
                if (page == when) {
                    // A vector built from the last nine elements, so the median never sees the
                    // earlier appends.
                    at[index] = Median({times.end() - 9, times.end()});
                    cpuAt[index] = Median({cpus.end() - 9, cpus.end()});
                }
        }
        PosixFileSystem files;
        FileInfo info;
        // The file is read back and must report exactly 500 images; otherwise the timings are not
        // printed.
        if (InspectFileByName(files, Wide(path), &info) != Result::Ok || info.imageCount != 500) {
            std::fprintf(stderr, "%s: %d pages after 500 appends\n", c.name, info.imageCount);
            return 1;
        }
        // The 500 / 1 columns divide the figure at page 500 by the one at page 9: how much a late
        // append costs against an early one.
        std::printf(
            "%-16s %-11s %9.1f %9.1f %9.1f %8.2fx | %6.1f %6.1f %6.1f      %8.2fx  (file %llu "
            "bytes)\n",
            c.name, PageName(pages[c.image]), at[0], at[1], at[2], at[2] / at[0], cpuAt[0],
            cpuAt[1], cpuAt[2], cpuAt[2] / cpuAt[0],
            static_cast<unsigned long long>(info.fileSize));
    }
    return 0;
}
