// What a page costs in each transfer mode: whole acquisitions of one A4
// colour page at 300 dpi through PagorinA.dll and the virtual scanner behind
// Wine's own Source Manager, native and buffered memory in turn (the first
// of a pair alternating), each pair's ratio memory over native, and the
// median of the pairs. The scanner draws the page and the library encodes
// it alike in both modes; the difference is the transfer, and in memory mode
// the page going into the file strip by strip instead of whole.
//
//   PAGORIN_TWAIN=b <build>/wine-run transfer_mode_bench.exe FOLDER [PAIRS] [FORMAT]
//
// FORMAT is ScnAcquire's file-format code (3 JPEG by default, 6 TIFF LZW).
// With JPEG it then sets the compressed mode against native as well, in as
// many pairs (CompressedAgainstNative).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/wine/bench_support.h"
#include "bench/wine/virtual_scanner_bench.h"
#include "pagorin.h"
#include "virtual_scanner.h"

namespace {

void __cdecl Saved(ULONG_PTR, TW_UINT32, TW_UINT32, TW_INT32, const char*) {}

int failures = 0;
void __cdecl Failed(ULONG_PTR, TW_UINT32 reason, TW_UINT32, TW_INT32, const char* name) {
    ++failures;
    std::fprintf(stderr, "page not saved (%s): reason %lu\n", name, (unsigned long)reason);
}

// One acquisition of one sheet in a mode; its milliseconds, or -1.
double OnePage(SourceHandle* handle, TW_UINT32 mode, const std::string& path, int format) {
    if (bench::LoadSheets(handle, 1, "transfer mode benchmark") != TWRC_SUCCESS ||
        ScnSetTransferMode(handle, mode) != 0)
        return -1;
    const double start = bench::Now();
    const int transfers = ScnAcquire(handle, path.c_str(), 2, ScnOptSaveMode, ScnSaveFromOne,
                                     ScnOptFileFormat, format);
    const double elapsed = bench::Now() - start;
    return transfers == 1 ? elapsed : -1;
}

// The compressed mode against native, into JPEG files: pairs of whole
// acquisitions, and what the host pays of each. The scanner draws the page
// in both modes and codes it as JPEG in the compressed one, work that a real
// device does itself; the scanner counts that work (it runs in this process)
// and it is taken out of each acquisition: what is left is, native, the
// transfer, the import and the library's encode; compressed, the stream's
// pieces and the file written as they came.
void CompressedAgainstNative(SourceHandle* handle, const std::string& folder, int pairs) {
    using DeviceClock = double(WINAPI*)();
    HMODULE scanner = GetModuleHandleW(L"sane.ds");
    if (!scanner) scanner = GetModuleHandleW(L"virtual_scanner.ds");
    const auto deviceMs = scanner
                              ? reinterpret_cast<DeviceClock>(reinterpret_cast<void*>(
                                    GetProcAddress(scanner, "VirtualScannerDeviceMilliseconds")))
                              : nullptr;
    if (!deviceMs) {
        std::fprintf(stderr, "the virtual scanner's clock is not in this process\n");
        return;
    }
    // One acquisition and the scanner's part of it.
    auto acquire = [&](TW_UINT32 mode, const std::string& path, double* device) {
        const double before = deviceMs();
        const double ms = OnePage(handle, mode, path, 3);
        *device = deviceMs() - before;
        return ms;
    };
    double device = 0;
    acquire(ScnTransferCompressed, folder + "\\warm#.jpg", &device);
    bench::Paired whole, host;
    bench::Figures nativeDevice, compressedDevice;
    for (int pair = 0; pair < pairs; ++pair) {
        const std::string native = folder + "\\native#.jpg";
        const std::string compressed = folder + "\\compressed#.jpg";
        double nativeMs, compressedMs, nativeDeviceMs, compressedDeviceMs;
        if (pair % 2 == 0) {
            nativeMs = acquire(ScnTransferNative, native, &nativeDeviceMs);
            compressedMs = acquire(ScnTransferCompressed, compressed, &compressedDeviceMs);
        } else {
            compressedMs = acquire(ScnTransferCompressed, compressed, &compressedDeviceMs);
            nativeMs = acquire(ScnTransferNative, native, &nativeDeviceMs);
        }
        if (nativeMs < 0 || compressedMs < 0) {
            std::fprintf(stderr, "an acquisition failed\n");
            return;
        }
        nativeDevice.Add(nativeDeviceMs);
        compressedDevice.Add(compressedDeviceMs);
        whole.Add(nativeMs, compressedMs);
        host.Add(nativeMs - nativeDeviceMs, compressedMs - compressedDeviceMs);
    }
    std::printf(
        "compressed mode (the scanner's own JPEG, kept as it came) against native (JPEG\n"
        "encoded by the library), %zu pairs, ms per page, median (min..max)\n",
        whole.first.values.size());
    std::printf("  the scanner's own work, native (drawing)            %s\n",
                nativeDevice.Text().c_str());
    std::printf("  the scanner's own work, compressed (drawing, JPEG)  %s\n",
                compressedDevice.Text().c_str());
    std::printf("  native acquisition      %s\n", whole.first.Text().c_str());
    std::printf("  compressed acquisition  %s\n", whole.second.Text().c_str());
    std::printf("  compressed / native, paired, whole acquisitions  %s\n",
                whole.RatioText().c_str());
    std::printf("  the host's part: native %s, compressed %s\n", host.first.Text().c_str(),
                host.second.Text().c_str());
    std::printf("  compressed / native, paired, the host's part  %s\n", host.RatioText().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: transfer_mode_bench FOLDER [PAIRS] [FORMAT]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int pairs = argc > 2 ? std::atoi(argv[2]) : 15;
    const int format = argc > 3 ? std::atoi(argv[3]) : 3;
    CreateDirectoryA(folder.c_str(), nullptr);
    ScnSetFailureCallback(Failed);
    if (ScnOpenManager(Saved, 0, nullptr, "Pagorin", "Benchmarks", "Transfer modes", 1, 0,
                       TWLG_ENGLISH, TWCY_USA) != 0) {
        std::fprintf(stderr, "no Source Manager\n");
        return 1;
    }
    SourceHandle* handle = bench::OpenVirtualScanner();
    if (!handle) {
        std::fprintf(stderr, "the virtual scanner did not open\n");
        ScnCloseManager();
        return 1;
    }
    const TW_UINT32 dpi = 300, rgb = TWPT_RGB, a4 = TWSS_A4;
    ScnSetCapability(handle, ICAP_XRESOLUTION, &dpi);
    ScnSetCapability(handle, ICAP_YRESOLUTION, &dpi);
    ScnSetCapability(handle, ICAP_PIXELTYPE, &rgb);
    ScnSetCapability(handle, ICAP_SUPPORTEDSIZES, &a4);

    const std::string extension = format == 3 ? ".jpg" : format == 6 ? ".tif" : ".bmp";
    // One page each way first, unmeasured: the code and the codecs are then in.
    OnePage(handle, ScnTransferNative, folder + "\\warm#" + extension, format);
    OnePage(handle, ScnTransferMemory, folder + "\\warm#" + extension, format);
    bench::Paired paired;  // first: native, second: memory
    for (int pair = 0; pair < pairs; ++pair) {
        const std::string native = folder + "\\native#" + extension;
        const std::string memory = folder + "\\memory#" + extension;
        double nativeMs, memoryMs;
        if (pair % 2 == 0) {
            nativeMs = OnePage(handle, ScnTransferNative, native, format);
            memoryMs = OnePage(handle, ScnTransferMemory, memory, format);
        } else {
            memoryMs = OnePage(handle, ScnTransferMemory, memory, format);
            nativeMs = OnePage(handle, ScnTransferNative, native, format);
        }
        if (nativeMs < 0 || memoryMs < 0) {
            std::fprintf(stderr, "an acquisition failed\n");
            break;
        }
        paired.Add(nativeMs, memoryMs);
    }
    if (format == 3) CompressedAgainstNative(handle, folder, pairs);
    ScnCloseSource(handle);
    ScnCloseManager();
    ScnSetFailureCallback(nullptr);
#ifdef _WIN64
    const char* architecture = "x64";
#else
    const char* architecture = "x86";
#endif
    std::printf(
        "%s, A4 300 dpi colour, format code %d, %zu pairs, ms per page, median (min..max)\n",
        architecture, format, paired.first.values.size());
    // Memory pages go into the file as their strips arrive where the image
    // library has ordinal 200, else whole as native pages.
    const bool streamed =
        GetProcAddress(GetModuleHandleW(L"ImvaraA.dll"), MAKEINTRESOURCEA(200)) != nullptr;
    std::printf("  memory pages %s\n",
                streamed ? "written as their strips arrive" : "put together whole first");
    std::printf("  native page  %s\n", paired.first.Text().c_str());
    std::printf("  memory page  %s\n", paired.second.Text().c_str());
    std::printf("  memory / native, paired  %s\n", paired.RatioText().c_str());
    return failures == 0 && !paired.first.Empty() ? 0 : 1;
}
