// A page that native transfers cannot carry: the 32-bit library scans an A0
// colour page at 600 dpi (19866 x 28087 pixels, 1.67 GB as a bitmap) in
// buffered memory mode from the virtual scanner (PAGORIN_SCANNER_PAGE draws
// its rows as the strips go) into one file, and prints the time and the
// process's peak working set beside its working set before the scan. It also writes
// the rows the scanner draws at a few places of the page (a binary PPM of
// those rows and their numbers), which run-a0-bench.sh compares with the
// file read back by Debian's tools.
//
//   PAGORIN_TWAIN=b <build>/wine-run a0_bench.exe FOLDER FORMAT [append]
//
// FORMAT is ScnAcquire's file-format code: 3 JPEG, 6 TIFF LZW, 9 PDF JPEG
// (2 PNG, 4 to 8 the other TIFFs, 10 PDF Flate).
#include <windows.h>

#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/wine/bench_support.h"
#include "bench/wine/virtual_scanner_bench.h"
#include "pagorin.h"
#include "scanner/device/page_renderer.h"
#include "virtual_scanner.h"

namespace {

constexpr int kDpi = 600;
constexpr const char* kPage = "841x1189@600";  // A0 in millimetres
constexpr int kSampledRows[] = {0, 1, 600, 3000, 9999, 14043, 20000, 28000, 28086};

std::string savedName;
void __cdecl Saved(ULONG_PTR, TW_UINT32, TW_UINT32, TW_INT32, const char* name) {
    savedName = name;
}
int failures = 0;
void __cdecl Failed(ULONG_PTR, TW_UINT32 reason, TW_UINT32, TW_INT32, const char* name) {
    ++failures;
    std::fprintf(stderr, "page not saved (%s): reason %lu\n", name, (unsigned long)reason);
}

struct Memory {
    double pagefile = 0, workingSet = 0, peakPagefile = 0, peakWorkingSet = 0;  // MB
};
Memory MemoryNow() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    const double mb = 1024.0 * 1024.0;
    return {counters.PagefileUsage / mb, counters.WorkingSetSize / mb,
            counters.PeakPagefileUsage / mb, counters.PeakWorkingSetSize / mb};
}

// The sampled rows as the scanner draws them for sheet 1's front, as R, G,
// B, in a binary PPM one row per sampled row; their numbers beside it.
bool WriteSampledRows(const std::string& folder) {
    vscanner::ScanSettings settings;
    settings.pixelType = vscanner::PixelType::Rgb;
    settings.xDpi = settings.yDpi = kDpi;
    settings.paper = {33110, 46811};
    vscanner::PageContent content;
    content.pageNumber = content.imageNumber = 1;
    vscanner::DibLayout layout;
    if (!vscanner::LayoutDrawnPage(settings, &layout)) return false;
    std::vector<std::uint8_t> row(layout.stride), rgb(std::size_t(layout.width) * 3);
    const int count = int(sizeof kSampledRows / sizeof kSampledRows[0]);
    FILE* ppm = std::fopen((folder + "\\a0-rows.ppm").c_str(), "wb");
    FILE* numbers = std::fopen((folder + "\\a0-rows.txt").c_str(), "w");
    if (!ppm || !numbers) return false;
    std::fprintf(ppm, "P6\n%d %d\n255\n", layout.width, count);
    for (int y : kSampledRows) {
        vscanner::RenderRows(layout, settings, content, y, 1, row.data());
        for (int x = 0; x < layout.width; ++x)
            for (int c = 0; c < 3; ++c) rgb[3 * x + c] = row[3 * x + 2 - c];
        std::fwrite(rgb.data(), 1, rgb.size(), ppm);
        std::fprintf(numbers, "%d\n", y);
    }
    std::fclose(ppm);
    std::fclose(numbers);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: a0_bench FOLDER FORMAT [append]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int format = std::atoi(argv[2]);
    CreateDirectoryA(folder.c_str(), nullptr);
    if (!WriteSampledRows(folder)) {
        std::fprintf(stderr, "the sampled rows were not written\n");
        return 1;
    }
    // The scanner reads its environment when it opens.
    SetEnvironmentVariableA(VIRTUAL_SCANNER_ENV_PAGE, kPage);
    SetEnvironmentVariableA(VIRTUAL_SCANNER_ENV_REFUSENATIVE, "1");
    ScnSetFailureCallback(Failed);
    if (ScnOpenManager(Saved, 0, nullptr, "Pagorin", "Benchmarks", "A0 page", 1, 0, TWLG_ENGLISH,
                       TWCY_USA) != 0) {
        std::fprintf(stderr, "no Source Manager\n");
        return 1;
    }
    SourceHandle* handle = bench::OpenVirtualScanner();
    if (!handle) {
        std::fprintf(stderr, "the virtual scanner did not open\n");
        ScnCloseManager();
        return 1;
    }
    const TW_UINT32 rgb = TWPT_RGB;
    ScnSetCapability(handle, ICAP_PIXELTYPE, &rgb);
    const char* extension = format == 2   ? ".png"
                            : format == 3 ? ".jpg"
                            : format >= 9 ? ".pdf"
                                          : ".tif";
    // "append" adds the page to a0-doc (save mode 2) instead of a file of its own.
    const bool append = argc > 3 && std::strcmp(argv[3], "append") == 0;
    const std::string pattern = folder + (append ? "\\a0-doc" : "\\a0-#") + extension;
    int transfers = 0;
    double elapsed = 0;
    Memory before, after;
    if (bench::LoadSheets(handle, 1, "A0 benchmark") == TWRC_SUCCESS &&
        ScnSetTransferMode(handle, ScnTransferMemory) == 0) {
        before = MemoryNow();
        const double start = bench::Now();
        transfers = ScnAcquire(handle, pattern.c_str(), 2, ScnOptSaveMode,
                               append ? ScnSaveAppend : ScnSaveFromOne, ScnOptFileFormat, format);
        elapsed = bench::Now() - start;
        after = MemoryNow();
    }
    ScnCloseSource(handle);
    ScnCloseManager();
    ScnSetFailureCallback(nullptr);
    if (transfers != 1 || failures != 0 || savedName.empty()) {
        std::fprintf(stderr, "the A0 page was not saved\n");
        return 1;
    }
    WIN32_FILE_ATTRIBUTE_DATA attributes = {};
    GetFileAttributesExA(savedName.c_str(), GetFileExInfoStandard, &attributes);
    const double fileMb =
        ((double(attributes.nFileSizeHigh) * 4294967296.0) + attributes.nFileSizeLow) / 1048576.0;
#ifdef _WIN64
    const char* architecture = "x64";
#else
    const char* architecture = "x86";
#endif
    std::printf("%s A0 600 dpi colour, memory mode, format %d: %.1f s, file %.1f MB (%s)\n",
                architecture, format, elapsed / 1000.0, fileMb, savedName.c_str());
    // The peak working set is the system's own high-water mark of the
    // process's resident memory; Wine's pagefile figures are the current
    // use only (it keeps no peak of them).
    std::printf(
        "  working set before the scan %.1f MB, peak %.1f MB: +%.1f MB for the page"
        " (the source's 64 KB buffer, the scanner's rows and the library's)\n",
        before.workingSet, after.peakWorkingSet, after.peakWorkingSet - before.workingSet);
    std::printf("  pagefile use before %.1f MB, after %.1f MB\n", before.pagefile, after.pagefile);
    return 0;
}
