// The image library measured where it runs: a Windows program that loads
// ImvaraA.dll and calls it by ordinal, as PagorinA.dll does for every page,
// on A4 pages at 300 dpi. For each page kind and format it prints the parts
// of a page's work (the bitmap handed over in fresh memory as a source does,
// ordinal 143, ordinal 63, the two frees) and, in the same run, the
// references: the same codec library encoding the same bitmap from memory in
// this process (the floor), the codecs' own command-line tools cross-built
// and run under the same Wine, and Debian's native tools (timed by the
// script and passed in). Then the cost of an append at pages 1, 100 and 500
// through ordinal 63 alone and with ordinal 51 before each (save mode 2), the
// colour page written as a JPEG file and as a PDF JPEG page in turn (pairs,
// for the ratio of the two), and the peak memory of a page against the
// bitmap's size, each page in a process of its own with the loaded modules
// made resident first. Figures are medians with min and max over the runs.
// The same program makes whole acquisitions through PagorinA.dll
// (acquire_bench.cpp).
//
//   imvara_wine_bench inputs <folder>     writes page.*, scan.* (.ppm, .tif), page4.ppm, scan4.ppm
//   imvara_wine_bench run <folder> [runs] [native figures...]
//       native figures: name=milliseconds (cjpeg, tiffcp, pnmtopng) and
//       pnmtopng_bytes=<size of its file>, the same with scan_ for the
//       scanner's page; appends=0 leaves the appends out
//   imvara_wine_bench acquire <folder> [runs] [native figures...]
//       whole acquisitions; run from a folder that holds PagorinA.dll and
//       the timing proxy as ImvaraA.dll, with Wine's own Source Manager
//   imvara_wine_bench blank <folder> [runs]         blank-page detection against the
//       JPEG encode of the same page (blank_bench.cpp)
//   imvara_wine_bench peaks <folder>                 the peak memory table alone
//   imvara_wine_bench peak <folder> <kind> <format> [bare]   (one page, for the above;
//       bare: without making the loaded modules resident first)
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "imvara.h"
#include "support/unique_handle.h"

namespace {

using bench::Figures;
using bench::Now;
using bench::Ratio;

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

bench::ColourPage PageOf(const std::vector<std::uint8_t>& dib) {
    return bench::ColourPage{dib.data() + 40, kWidth, kHeight, Stride(Kind::Colour)};
}

// The tools' inputs: this program's colour page (page.*) and the virtual
// scanner's (scan.*).
void WriteInputs(const std::string& folder) {
    std::vector<std::uint8_t> dib(DibSize(Kind::Colour));
    FillDib(Kind::Colour, dib.data());
    bench::WritePpm(PageOf(dib), folder + "\\page.ppm");
    bench::WritePpm(PageOf(dib), folder + "\\page4.ppm", bench::kToolPages);
    bench::WriteTiff(PageOf(dib), folder + "\\page.tif");
    bench::WriteScannerInputs(folder);
}

// Makes the image of every module loaded in this process resident, so that
// a page's peak counts the memory the page itself needs and not the code
// and data of the library and its codecs, which a fresh process faults in
// on its first page (a long-running host has them in memory already): one
// byte read per page of each committed, readable region of each image,
// guard pages and pages that cannot be read left alone. Returns the bytes
// of the regions read.
std::uint64_t MakeModulesResident() {
    const HANDLE process = GetCurrentProcess();
    std::vector<HMODULE> modules(64);
    DWORD needed = 0;
    for (;;) {
        const DWORD room = DWORD(modules.size() * sizeof(HMODULE));
        if (!EnumProcessModules(process, modules.data(), room, &needed)) return 0;
        if (needed <= room) break;
        modules.resize(needed / sizeof(HMODULE));
    }
    modules.resize(needed / sizeof(HMODULE));
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const std::size_t page = system.dwPageSize;
    const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                           PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    std::uint64_t bytes = 0;
    for (HMODULE module : modules) {
        MODULEINFO info;
        if (!GetModuleInformation(process, module, &info, sizeof info)) continue;
        const auto* at = static_cast<const volatile std::uint8_t*>(info.lpBaseOfDll);
        const auto* const end = at + info.SizeOfImage;
        while (at < end) {
            MEMORY_BASIC_INFORMATION region;
            if (VirtualQuery(const_cast<const std::uint8_t*>(at), &region, sizeof region) == 0)
                break;
            const auto* regionEnd =
                static_cast<const volatile std::uint8_t*>(region.BaseAddress) + region.RegionSize;
            if (regionEnd <= at) break;
            if (regionEnd > end) regionEnd = end;
            if (region.State == MEM_COMMIT && (region.Protect & readable) &&
                !(region.Protect & (PAGE_GUARD | PAGE_NOACCESS))) {
                // A volatile read, which the compiler keeps.
                for (const volatile std::uint8_t* p = at; p < regionEnd; p += page) *p;
                bytes += std::uint64_t(regionEnd - at);
            }
            at = regionEnd;
        }
    }
    return bytes;
}

// Watches this process's working set from a thread of its own. The kernel
// keeps a process's count of resident pages per CPU and adds the CPUs'
// counts to the total in batches; the high-water mark it reports is taken
// from that total when memory is given back, so it can fall short by a
// batch of pages on each CPU (a few hundred KB, a fifth of a 1-bit page).
// The current working set, which Wine reads as an exact sum, sampled
// throughout the page, has no such shortfall.
class WorkingSetWatch {
public:
    // Returns once the thread has sampled twice, so that the memory of the
    // thread itself is in the working set before the page starts.
    WorkingSetWatch() : thread_(CreateThread(nullptr, 0, &Loop, this, 0, nullptr)) {
        while (thread_ && samples_ < 2) Sleep(1);
    }
    ~WorkingSetWatch() { Stop(); }
    // The highest working set seen; the watch ends.
    SIZE_T Stop() {
        stop_ = true;
        if (thread_) WaitForSingleObject(thread_.get(), INFINITE);
        return highest_;
    }

private:
    static DWORD WINAPI Loop(void* self) {
        auto* watch = static_cast<WorkingSetWatch*>(self);
        do {
            PROCESS_MEMORY_COUNTERS now = {};
            now.cb = sizeof now;
            if (GetProcessMemoryInfo(GetCurrentProcess(), &now, sizeof now))
                watch->highest_ = std::max(watch->highest_, now.WorkingSetSize);
            ++watch->samples_;
        } while (!watch->stop_);
        return 0;
    }

    std::atomic<bool> stop_{false};
    std::atomic<int> samples_{0};
    SIZE_T highest_ = 0;
    pagorin::UniqueKernel thread_;
};

// One page in this process: what its peak working set rose by, beyond the
// bitmap already in memory, over the bitmap's size; then the bytes of the
// module images made resident first (none with `bare`, which leaves them
// to fault in during the page, as they would in a fresh process).
int Peak(const std::string& folder, Kind kind, int format, const std::wstring& extension,
         bool bare) {
    const std::size_t size = DibSize(kind);
    pagorin::UniqueGlobal dib(GlobalAlloc(GMEM_MOVEABLE, size));
    {
        pagorin::GlobalLockGuard lock(dib.get());
        if (!lock) return 1;
        FillDib(kind, lock.as<std::uint8_t>());
    }
    const std::uint64_t resident = bare ? 0 : MakeModulesResident();
    WorkingSetWatch watch;
    PROCESS_MEMORY_COUNTERS before = {}, after = {};
    before.cb = after.cb = sizeof before;
    GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before);
    HGLOBAL received = nullptr;
    if (importDib(dib.get(), &received) != 0) return 1;
    pagorin::UniqueGlobal image(received);
    if (Write(Wide(folder) + L"\\peak." + extension, image.get(), format, 0) != 0) return 1;
    GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after);
    // Before the thread ends: its end adds to the working set.
    const SIZE_T watched = watch.Stop();
    // Memory touched (Wine keeps no peak of committed memory): the highest
    // of the kernel's high-water mark, which catches a rise too short for
    // the watch but may fall short, the working set at the end and the
    // watch's.
    const double base = double(std::max(before.PeakWorkingSetSize, before.WorkingSetSize));
    const double peak = double(std::max({after.PeakWorkingSetSize, after.WorkingSetSize, watched}));
    std::printf("%.3f %llu\n", (peak - base) / double(size),
                static_cast<unsigned long long>(resident));
    return 0;
}

// A page's peak in processes of its own: beyond the bitmap, over its size,
// the highest of three processes (a reading can only fall short: the watch
// may miss a short rise while it waits for a CPU).
struct PeakFigure {
    double beyond = -1;
    double residentMb = 0;  // module images made resident first
};

PeakFigure PeakOf(const std::string& folder, Kind kind, const Format& f, bool bare = false) {
    const std::string out = folder + "\\peak.txt";
    char command[1024];
    std::snprintf(command, sizeof command, "cmd /c \"\"%s\" peak \"%s\" %d %d%s > \"%s\"\"",
                  bench::ThisProgram().c_str(), folder.c_str(), int(kind), f.code,
                  bare ? " bare" : "", out.c_str());
    Figures beyond;
    PeakFigure figure;
    for (int process = 0; process < 3; ++process) {
        DeleteFileA(out.c_str());
        if (bench::RunProcess(command) < 0) continue;
        FILE* in = std::fopen(out.c_str(), "r");
        if (!in) continue;
        double ratio = 0;
        unsigned long long resident = 0;
        if (std::fscanf(in, "%lf %llu", &ratio, &resident) == 2) {
            beyond.Add(ratio);
            figure.residentMb = double(resident) / (1024.0 * 1024.0);
        }
        std::fclose(in);
    }
    if (!beyond.Empty()) figure.beyond = beyond.Max();
    return figure;
}

// Appends to a TIFF and a PDF up to 502 pages; the figures at pages 1, 100
// and 500 are the medians of the appends around them (bench::kAppendPoints).
// Then the same appends paired: a page appended to a small file of the same
// kind and to the 502-page file in turn, the first of a pair alternating,
// so that both of a pair meet the same state of a shared machine (a burst of
// load there can last as long as the eleven appends around page 500, which
// then all read high). The small file grows from 1 page, the large one from
// 502; each pair's ratio is the large file's append over the small one's.
void AppendCosts(const std::string& folder, int runs) {
    std::vector<std::uint8_t> dib(DibSize(Kind::Text));
    FillDib(Kind::Text, dib.data());
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, dib.size());
    std::memcpy(GlobalLock(handle), dib.data(), dib.size());
    GlobalUnlock(handle);
    HGLOBAL image = nullptr;
    importDib(handle, &image);
    std::printf(
        "\nAppend, 1-bit A4 page (Group 4), elapsed ms per append; ratio to page 1; medians of "
        "pages %d-%d (page 1 creates the file), %d-%d and %d-%d of one file\n",
        bench::kAppendPoints[0].first, bench::kAppendPoints[0].last, bench::kAppendPoints[1].first,
        bench::kAppendPoints[1].last, bench::kAppendPoints[2].first, bench::kAppendPoints[2].last);
    std::printf("%-10s %-22s %-34s %-34s %-34s\n", "file", "through", "page 1", "page 100",
                "page 500");
    struct Target {
        const char* name;
        int format;
        const wchar_t* extension;
    } targets[] = {{"TIFF", 3, L"tif"}, {"PDF", 7, L"pdf"}};
    // One append, with ordinal 51 before it where asked: elapsed ms, and
    // ordinal 51's share.
    auto append = [&](const std::wstring& name, int format, bool withInspect, double* inspect) {
        const double t0 = Now();
        ImvFileInfo info = {};
        if (withInspect) inspectFile(name.c_str(), &info);
        const double t1 = Now();
        Write(name, image, format, 1);
        if (inspect) *inspect = t1 - t0;
        return Now() - t0;
    };
    const int pairs = (std::max(runs, 20) + 1) / 2 * 2;
    std::string pairedLines;
    for (const Target& target : targets) {
        for (int withInspect = 0; withInspect < 2; ++withInspect) {
            const std::wstring name =
                Wide(folder) + L"\\append" + std::to_wstring(withInspect) + L"." + target.extension;
            DeleteFileW(name.c_str());
            Figures at[3], inspect500;
            for (int page = 1; page <= bench::kAppendPages; ++page) {
                double inspect = 0;
                const double t = append(name, target.format, withInspect, &inspect);
                const int slot = bench::AppendSlot(page);
                if (slot >= 0) at[slot].Add(t);
                if (slot == 2 && withInspect) inspect500.Add(inspect);
            }
            std::printf("%-10s %-22s", target.name, withInspect ? "51 + 63 (save mode 2)" : "63");
            for (int i = 0; i < 3; ++i) {
                std::printf(" %s %-12s", at[i].Text().c_str(),
                            i ? Ratio(at[i], at[0]).substr(0, 6).c_str() : "");
            }
            if (withInspect) std::printf("  ordinal 51 at page 500: %s", inspect500.Text().c_str());
            std::printf("\n");

            const std::wstring small =
                Wide(folder) + L"\\small" + std::to_wstring(withInspect) + L"." + target.extension;
            DeleteFileW(small.c_str());
            append(small, target.format, false, nullptr);
            bench::Paired paired;  // the small file, then the large one
            for (int pair = 0; pair < pairs; ++pair) {
                double t[2];
                for (int turn = 0; turn < 2; ++turn) {
                    const bool smallTurn = (turn == 0) == (pair % 2 == 0);
                    t[smallTurn ? 0 : 1] =
                        append(smallTurn ? small : name, target.format, withInspect, nullptr);
                }
                paired.Add(t[0], t[1]);
            }
            char line[256];
            std::snprintf(line, sizeof line, "%-10s %-22s %s %s %s\n", target.name,
                          withInspect ? "51 + 63 (save mode 2)" : "63", paired.first.Text().c_str(),
                          paired.second.Text().c_str(), paired.RatioText().c_str());
            pairedLines += line;
        }
    }
    std::printf(
        "\nAppend paired, 1-bit A4 page: to a file of 2 to %d pages and to the file above "
        "(page %d on), in turn,\n%d pairs, the first of a pair alternating; elapsed ms, and "
        "the median of the pairs' ratios (min..max)\n%-10s %-22s %-24s %-24s %s\n%s",
        pairs + 1, bench::kAppendPages + 1, pairs, "file", "through", "small file", "page 500 on",
        "page 500 / page 1", pairedLines.c_str());
    GlobalFree(image);
    GlobalFree(handle);
}

// Each page kind on one line: the whole peak (the bitmap included) over the
// bitmap's size, and in brackets what the page needed beyond the bitmap.
// Then the 1-bit pages, where the modules weigh most against the bitmap,
// without the modules made resident first, which shows what that changes.
void PeakTable(const std::string& folder) {
    std::printf(
        "\nPeak memory of one page (143 + 63, own process, the loaded modules made resident "
        "first), over the bitmap's size\n(working set watched through the page, highest of 3 "
        "processes): with the bitmap (+ beyond it)\n");
    double residentMb = 0;
    auto line = [&](Kind kind, bool bare) {
        for (const Format& f : kFormats) {
            if (!(kind == Kind::Colour ? f.colour : kind == Kind::Gray ? f.gray : f.text)) continue;
            const PeakFigure peak = PeakOf(folder, kind, f, bare);
            residentMb = std::max(residentMb, peak.residentMb);
            std::printf(" %s %.2fx (+%.3f);", f.name, 1 + peak.beyond, peak.beyond);
        }
        std::printf("\n");
    };
    for (Kind kind : {Kind::Colour, Kind::Gray, Kind::Text}) {
        std::printf("  %-7s", KindName(kind));
        line(kind, false);
    }
    std::printf("  (module images made resident: %.1f MB; 1-bit pages without that:)\n  %-7s",
                residentMb, KindName(Kind::Text));
    line(Kind::Text, true);
}

// The colour page written as a JPEG file and as a PDF JPEG page in turn
// (ordinal 63, replace), the first of each pair alternating, so that both
// of a pair meet the same state of a shared machine: ordinal 63's times,
// the JPEG file's first, and each pair's ratio, the PDF page's over the
// JPEG file's.
bench::Paired PdfJpegPaired(const std::vector<std::uint8_t>& source, const std::string& folder,
                            int pairs) {
    PageFigures jpeg, pdf;
    const std::wstring jpegName = Wide(folder) + L"\\paired.jpg";
    const std::wstring pdfName = Wide(folder) + L"\\paired.pdf";
    bench::Paired paired;
    for (int pair = 0; pair < pairs; ++pair) {
        bool written = true;
        for (int turn = 0; turn < 2; ++turn) {
            const bool jpegTurn = (turn == 0) == (pair % 2 == 0);
            written = OnePage(source.data(), source.size(), jpegTurn ? jpegName : pdfName,
                              jpegTurn ? 1 : 7, jpegTurn ? &jpeg : &pdf) &&
                      written;
        }
        if (!written) {
            std::printf("  (write failed)\n");
            continue;
        }
        paired.Add(jpeg.write.values.back(), pdf.write.values.back());
    }
    return paired;
}

int Run(const std::string& folder, int runs, bench::Named native) {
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
            // Not page.*: those are the tools' inputs, timed after this.
            const std::wstring name = Wide(folder) + L"\\written." + f.extension;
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
    // A write's time jitters by some 7% on a shared machine, so the median of
    // 9 pairs' ratios still moves by 4% from run to run; 40 pairs hold it to
    // about 2%. An even count: as many pairs begin with either.
    const int pairs = (std::max(runs, 40) + 1) / 2 * 2;
    const bench::Paired paired = PdfJpegPaired(colour, folder, pairs);
    std::printf(
        "\nPaired, colour page, ordinal 63: JPEG file %s  PDF JPEG page %s\n(%d pairs, the two "
        "written in turn, the first of a pair alternating)\n",
        paired.first.Text().c_str(), paired.second.Text().c_str(), pairs);
    Figures jpegFloor, tiffFloor, pngFloor;
    for (int r = 0; r < runs; ++r) {
        jpegFloor.Add(bench::FloorJpeg(PageOf(colour), folder + "\\floor.jpg"));
        tiffFloor.Add(bench::FloorTiffDeflate(PageOf(colour), folder + "\\floor.tif"));
        pngFloor.Add(bench::FloorPng(PageOf(colour), folder + "\\floor.png"));
    }
    // The tools' own work: their elapsed time less a process that does nothing.
    const bench::ToolFigures tools = bench::TimeTools(folder, "page", runs);
    const bool haveTools = !tools.cjpeg.Empty();
    const Figures &cjpegExe = tools.cjpeg, &tiffcpExe = tools.tiffcp;
    auto nativeFigures = [&](const char* key) {
        Figures f;
        if (native.count(key)) f.Add(native[key]);
        return f;
    };
    const PageFigures& jpeg = results["colour JPEG q85"];
    const PageFigures& deflate = results["colour TIFF Deflate"];
    const PageFigures& png = results["colour PNG"];
    Figures jpegWork, deflateWork, pngWork;  // 143 + 63
    for (std::size_t i = 0; i < jpeg.import.values.size(); ++i) {
        jpegWork.Add(jpeg.import.values[i] + jpeg.write.values[i]);
        deflateWork.Add(deflate.import.values[i] + deflate.write.values[i]);
        pngWork.Add(png.import.values[i] + png.write.values[i]);
    }
    std::printf(
        "\nReferences, colour page (ms): floor in this process; the cross-built tools under "
        "this Wine;\nDebian's native tools\n");
    std::printf("  floor: JPEG %s  TIFF Deflate %s  PNG %s\n%s", jpegFloor.Text().c_str(),
                tiffFloor.Text().c_str(), pngFloor.Text().c_str(), bench::ToolsText(tools).c_str());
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
    std::printf(
        "  PDF JPEG page 63 / JPEG file 63, paired     %s   median of the pairs' ratios "
        "(min..max)\n",
        paired.RatioText().c_str());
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
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s inputs|run|peak <folder> ...\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[2];
    if (mode == "inputs") {
        WriteInputs(folder);
        return 0;
    }
    if (mode == "acquire") {
        const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
        return bench::RunAcquisitions(folder, runs, bench::ParseNamed(argc, argv, 4));
    }
    if (mode == "blank") {
        return bench::RunBlankDetection(folder, argc > 3 ? std::max(1, std::atoi(argv[3])) : 15);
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
        const bool bare = argc > 5 && std::strcmp(argv[5], "bare") == 0;
        for (const Format& f : kFormats)
            if (f.code == code) return Peak(folder, Kind(kind), code, f.extension, bare);
        return 2;
    }
    if (mode == "peaks") {
        PeakTable(folder);
        return 0;
    }
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    const bench::Named native = bench::ParseNamed(argc, argv, 4);
    return Run(folder, runs, native);
}
