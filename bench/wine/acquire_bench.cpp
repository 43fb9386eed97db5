// Whole acquisitions through PagorinA.dll, as a host makes them: the
// virtual scanner behind Wine's own Source Manager hands over every page,
// PagorinA.dll saves it through the image library. This program runs in a
// folder where ImvaraA.dll is the timing proxy (timing_proxy.h), so every
// call of the library is stamped; the host's callback stamps the end of each
// page. A page is taken apart as
//   transfer        the previous page's callback return to the library's
//                   first call for this page (the source's transfer and
//                   the end of it, as PagorinA.dll asks for them)
//   ordinal 51      save mode 2 only: the page count of the file
//   ordinal 143     the bitmap made a library image
//   ordinal 63      the file written
//   frees+callback  ordinal 63's return to the callback's entry
//   DLL's own       all but the transfer and ordinals 51 and 63
// against references measured in the same process on the page the scanner
// renders: the codecs encoding it from memory (the floor), one copy of the
// bitmap into fresh memory, the cross-built tools under this Wine, and
// Debian's native tools (timed by the script and passed in).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "page_renderer.h"
#include "pagorin.h"
#include "support/unique_handle.h"
#include "timing_proxy.h"
#include "virtual_scanner.h"

namespace bench {
namespace {

// PagorinA.dll's exports, by ordinal.
struct Pagorin {
    decltype(&ScnOpenManager) openManager = nullptr;
    decltype(&ScnCloseManager) closeManager = nullptr;
    decltype(&ScnListSources) listSources = nullptr;
    decltype(&ScnOpenSource) openSource = nullptr;
    decltype(&ScnCloseSource) closeSource = nullptr;
    decltype(&ScnAcquire) acquire = nullptr;
    decltype(&ScnSetCapability) setCapability = nullptr;
    decltype(&ScnSetFailureCallback) setFailureCallback = nullptr;

    bool Load(HMODULE module) {
        auto get = [module](auto& function, int ordinal) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))));
            return function != nullptr;
        };
        return get(openManager, 1) && get(closeManager, 2) && get(listSources, 21) &&
               get(openSource, 22) && get(closeSource, 23) && get(acquire, 25) &&
               get(setCapability, 30) && get(setFailureCallback, 31);
    }
};

// The callback's stamps, ticks at its entry and its return.
struct Told {
    LONGLONG entry = 0;
    LONGLONG exit = 0;
    TW_UINT32 reason = 0;
};
std::vector<Told> told;
std::string lastSaved;

LONGLONG Ticks() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

void __cdecl OnImage(ULONG_PTR, TW_UINT32 reason, TW_UINT32, TW_INT32, const char* fileName) {
    Told t;
    t.entry = Ticks();
    t.reason = reason;
    if (reason == 0 && fileName) lastSaved = fileName;
    told.push_back(t);
    told.back().exit = Ticks();
}

// The parts of the pages of one series.
struct PageParts {
    Figures transfer, inspect, import, write, freesCallback, own, page, append;
    std::vector<int> pageNumbers;  // each page's place in the file, from 1
    int failed = 0;
    unsigned long long bytes = 0;
};

// Takes the pages of one acquisition apart: the library's calls between two
// callbacks belong to the page the second one tells of. The first `skip`
// pages are left out; page numbers count on from `firstNumber`.
void Split(const BenchCall* calls, int callCount, LONGLONG start, int skip, int firstNumber,
           PageParts* parts) {
    LONGLONG boundary = start;
    int next = 0;
    for (std::size_t k = 0; k < told.size(); ++k) {
        const BenchCall *inspect = nullptr, *import = nullptr, *write = nullptr;
        for (; next < callCount && calls[next].entry < told[k].entry; ++next) {
            if (calls[next].ordinal == 51) inspect = &calls[next];
            if (calls[next].ordinal == 143) import = &calls[next];
            if (calls[next].ordinal == 63) write = &calls[next];
        }
        const LONGLONG pageStart = boundary;
        boundary = told[k].exit;
        if (int(k) < skip) continue;
        if (told[k].reason != 0 || !import || !write) {
            ++parts->failed;
            continue;
        }
        const BenchCall* first = inspect ? inspect : import;
        auto ms = [](LONGLONG from, LONGLONG to) { return TicksToMilliseconds(to - from); };
        const double inspected = inspect ? ms(inspect->entry, inspect->exit) : 0;
        const double written = ms(write->entry, write->exit);
        parts->transfer.Add(ms(pageStart, first->entry));
        if (inspect) parts->inspect.Add(inspected);
        parts->import.Add(ms(import->entry, import->exit));
        parts->write.Add(written);
        parts->freesCallback.Add(ms(write->exit, told[k].entry));
        parts->own.Add(ms(first->entry, told[k].entry) - inspected - written);
        parts->page.Add(ms(pageStart, told[k].entry));
        parts->append.Add(ms(first->entry, write->exit));
        parts->pageNumbers.push_back(firstNumber + int(k));
    }
}

// The scanner's custom capabilities, set through the Source Manager with the
// open source as destination, as the scanner's header documents for a
// program behind a host.
TW_UINT16 SetCustom(const SourceHandle* handle, TW_UINT16 capability, TW_UINT32 value) {
    const auto entry = reinterpret_cast<DSMENTRYPROC>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"twain_32.dll"), "DSM_Entry")));
    if (!entry) return TWRC_FAILURE;
    pagorin::UniqueGlobal block(GlobalAlloc(GHND, sizeof(TW_ONEVALUE)));
    {
        pagorin::GlobalLockGuard lock(block.get());
        if (!lock) return TWRC_FAILURE;
        *lock.as<TW_ONEVALUE>() = TW_ONEVALUE{TWTY_UINT16, value};
    }
    TW_IDENTITY origin = {};
    std::strcpy(origin.ProductName, "acquisition benchmark");
    TW_IDENTITY source = handle->identity;
    TW_CAPABILITY request = {capability, TWON_ONEVALUE, block.get()};
    // DG_CONTROL / DAT_CAPABILITY / MSG_SET
    return entry(&origin, &source, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &request);
}

TW_UINT32 Fix32(int whole) {
    return TW_UINT32(TW_UINT16(whole));
}

struct Kind {
    const char* name;
    TW_UINT16 pixelType;
};
const Kind kColour = {"colour", TWPT_RGB}, kGray = {"gray", TWPT_GRAY}, kText = {"1-bit", TWPT_BW};

// Host file-format codes (ScnOptFileFormat).
struct Format {
    const char* name;
    int code;
    const char* extension;
    bool colour, gray, text;
};
const Format kFormats[] = {
    {"BMP", 1, "bmp", true, true, true},       {"PNG", 2, "png", true, true, true},
    {"JPEG q85", 3, "jpg", true, true, false}, {"TIFF none", 4, "tif", true, false, false},
    {"TIFF G4", 5, "tif", false, false, true}, {"TIFF Deflate", 7, "tif", true, true, false},
    {"PDF JPEG", 9, "pdf", true, true, true},  {"PDF Flate", 10, "pdf", true, true, false},
};

class Session {
public:
    Session(const Pagorin& p, BenchCallLogProc log, BenchCallLogClearProc clear)
        : p_(p), log_(log), clear_(clear) {}
    ~Session() {
        if (handle_) p_.closeSource(handle_);
        if (opened_) p_.closeManager();
        p_.setFailureCallback(nullptr);
        if (window_) DestroyWindow(window_);
    }

    bool Open() {
        window_ = CreateWindowExW(0, L"STATIC", L"acquisition benchmark", WS_OVERLAPPEDWINDOW, 0, 0,
                                  100, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (p_.openManager(&OnImage, 0, window_, "Pagorin", "Benchmark", "acquisition benchmark", 1,
                           0, TWLG_ENGLISH, TWCY_USA) != TWRC_SUCCESS)
            return false;
        opened_ = true;
        p_.setFailureCallback(&OnImage);
        int count = 0;
        pagorin::UniqueGlobal block(p_.listSources(&count));
        const auto* sources = static_cast<const TW_IDENTITY*>(static_cast<void*>(block.get()));
        for (int i = 0; sources && i < count; ++i) {
            if (std::strcmp(sources[i].ProductName, VIRTUAL_SCANNER_PRODUCT_NAME) != 0) continue;
            if (p_.openSource(&sources[i], &handle_) != TWRC_SUCCESS) handle_ = nullptr;
            break;
        }
        return handle_ != nullptr;
    }

    bool Settings(TW_UINT16 pixelType, int dpi, TW_UINT16 paper) {
        TW_UINT32 values[] = {pixelType, Fix32(dpi), Fix32(dpi), paper};
        const TW_UINT32 caps[] = {ICAP_PIXELTYPE, ICAP_XRESOLUTION, ICAP_YRESOLUTION,
                                  ICAP_SUPPORTEDSIZES};
        for (int i = 0; i < 4; ++i)
            if (p_.setCapability(handle_, caps[i], &values[i]) != TWRC_SUCCESS) return false;
        return true;
    }

    // One acquisition of `sheets` sheets into `pattern`; its pages added to
    // `parts` past the first `skip`, numbered on from `firstNumber`.
    bool Acquire(int sheets, const std::string& pattern, int code, int saveMode, int skip,
                 int firstNumber, PageParts* parts) {
        if (SetCustom(handle_, VSCAP_FEEDERSHEETS, TW_UINT32(sheets)) != TWRC_SUCCESS) return false;
        handle_->showUI = 0;
        handle_->showIndicators = 0;
        told.clear();
        told.reserve(std::size_t(sheets) + 8);
        lastSaved.clear();
        clear_();
        const LONGLONG start = Ticks();
        const int transfers = p_.acquire(handle_, pattern.c_str(), 3, ScnOptSaveMode, saveMode,
                                         ScnOptFileFormat, code, ScnOptQuality, 85);
        int callCount = 0, dropped = 0;
        const BenchCall* calls = log_(&callCount, &dropped);
        if (!calls || dropped) return false;
        Split(calls, callCount, start, skip, firstNumber, parts);
        WIN32_FILE_ATTRIBUTE_DATA a;
        if (!lastSaved.empty() &&
            GetFileAttributesExA(lastSaved.c_str(), GetFileExInfoStandard, &a))
            parts->bytes = a.nFileSizeLow;
        return transfers == sheets;
    }

private:
    const Pagorin& p_;
    BenchCallLogProc log_;
    BenchCallLogClearProc clear_;
    HWND window_ = nullptr;
    bool opened_ = false;
    SourceHandle* handle_ = nullptr;
};

// The page the scanner hands over for these settings (the first image of a
// batch), as a bitmap: the header, the colour table and the rows.
std::vector<std::uint8_t> ScannerPage(vscanner::PixelType type, int dpi,
                                      vscanner::DibLayout* layout) {
    vscanner::ScanSettings settings;
    settings.pixelType = type;
    settings.xDpi = settings.yDpi = dpi;
    std::vector<std::uint8_t> dib;
    if (!vscanner::LayoutPage(settings, layout)) return dib;
    dib.resize(layout->totalBytes);
    vscanner::WriteDibHeader(*layout, vscanner::RowOrder::BottomUp, dib.data());
    vscanner::RenderPage(*layout, settings, vscanner::PageContent{}, vscanner::RowOrder::BottomUp,
                         dib.data() + layout->headerBytes);
    return dib;
}

ColourPage PageOf(const std::vector<std::uint8_t>& dib, const vscanner::DibLayout& layout) {
    return ColourPage{dib.data() + layout.headerBytes, layout.width, layout.height, layout.stride};
}

Figures Sum(const Figures& a, const Figures& b) {
    Figures s;
    for (std::size_t i = 0; i < a.values.size() && i < b.values.size(); ++i)
        s.Add(a.values[i] + b.values[i]);
    return s;
}

Figures Single(const Named& named, const char* key) {
    Figures f;
    const auto found = named.find(key);
    if (found != named.end() && found->second > 0) f.Add(found->second);
    return f;
}

// Appends of a small page through save mode 2 to 502 pages: the feeder
// takes at most 500 sheets, so a second acquisition adds the last two. Then
// the same appends paired with appends to a small file (kAppendPairs).
constexpr int kAppendPairs = 20;

bool AppendCosts(Session& session, const std::string& folder) {
    std::printf(
        "\nAppend through save mode 2 (ordinal 51 before each ordinal 63), 1-bit A5 page at "
        "75 dpi, elapsed ms;\nratio to page 1; medians of pages %d-%d (page 1 creates the file), "
        "%d-%d and %d-%d of one file\n",
        bench::kAppendPoints[0].first, bench::kAppendPoints[0].last, bench::kAppendPoints[1].first,
        bench::kAppendPoints[1].last, bench::kAppendPoints[2].first, bench::kAppendPoints[2].last);
    std::printf("%-9s %-18s %-34s %-34s %-34s\n", "file", "part", "page 1", "page 100", "page 500");
    if (!session.Settings(TWPT_BW, 75, TWSS_A5)) {
        std::printf("  (the scanner refused the settings)\n");
        return false;
    }
    bool allSaved = true;
    std::string pairedLines;
    struct Target {
        const char* name;
        int code;
        const char* extension;
    } targets[] = {{"TIFF G4", 5, "tif"}, {"PDF", 9, "pdf"}};
    for (const Target& target : targets) {
        const std::string file = folder + "\\scans\\append." + target.extension;
        DeleteFileA(file.c_str());
        PageParts parts;
        const bool whole = session.Acquire(500, file, target.code, ScnSaveAppend, 0, 1, &parts) &&
                           session.Acquire(2, file, target.code, ScnSaveAppend, 0, 501, &parts);
        struct Row {
            const char* name;
            const Figures* figures;
        } rows[] = {
            {"51 + 63", &parts.append}, {"51 alone", &parts.inspect}, {"whole page", &parts.page}};
        for (const Row& row : rows) {
            Figures at[3];
            for (std::size_t i = 0; i < parts.pageNumbers.size(); ++i) {
                const int slot = bench::AppendSlot(parts.pageNumbers[i]);
                if (slot >= 0 && i < row.figures->values.size())
                    at[slot].Add(row.figures->values[i]);
            }
            std::printf("%-9s %-18s", target.name, row.name);
            for (int i = 0; i < 3; ++i)
                std::printf(" %s %-12s", at[i].Text().c_str(),
                            i ? Ratio(at[i], at[0]).substr(0, 6).c_str() : "");
            std::printf("\n");
        }
        if (!whole || parts.failed) {
            std::printf("  (%d pages failed or the feeder stopped early)\n", parts.failed);
            allSaved = false;
        }

        // Paired: one-page acquisitions into a small file and into the
        // 502-page file in turn, the first of a pair alternating, so that
        // both of a pair meet the same state of the machine.
        const std::string small = folder + "\\scans\\small." + target.extension;
        DeleteFileA(small.c_str());
        PageParts first;
        bool pairedSaved = session.Acquire(1, small, target.code, ScnSaveAppend, 0, 1, &first);
        bench::Paired paired;  // the small file, then the large one
        for (int pair = 0; pair < kAppendPairs && pairedSaved; ++pair) {
            double t[2] = {};
            for (int turn = 0; turn < 2 && pairedSaved; ++turn) {
                const bool smallTurn = (turn == 0) == (pair % 2 == 0);
                PageParts one;
                pairedSaved = session.Acquire(1, smallTurn ? small : file, target.code,
                                              ScnSaveAppend, 0, 1, &one) &&
                              !one.failed && !one.append.Empty();
                if (pairedSaved) t[smallTurn ? 0 : 1] = one.append.values.back();
            }
            if (!pairedSaved) break;
            paired.Add(t[0], t[1]);
        }
        if (!pairedSaved) {
            std::printf("  (a paired page was not saved)\n");
            allSaved = false;
            continue;
        }
        char line[256];
        std::snprintf(line, sizeof line, "%-9s %-18s %s %s %s\n", target.name, "51 + 63",
                      paired.first.Text().c_str(), paired.second.Text().c_str(),
                      paired.RatioText().c_str());
        pairedLines += line;
    }
    std::printf(
        "\nThe same paired: one-page acquisitions into a file of 2 to %d pages and into the file "
        "above\n(page 503 on) in turn, %d pairs, the first of a pair alternating; ms, and the "
        "median of the pairs' ratios (min..max)\n%-9s %-18s %-24s %-24s %s\n%s",
        kAppendPairs + 1, kAppendPairs, "file", "part", "small file", "page 500 on",
        "page 500 / page 1", pairedLines.c_str());
    return allSaved;
}

// The other save modes on the colour page: numbered after the files on
// disk (0), and one growing file per batch (2 appends, with ordinal 51
// before each page; 3 inserts each page at its place). The batch's pages
// after the first, so pages 2 to runs + 1 of the file.
bool SaveModes(Session& session, const std::string& scans, int dpi, int runs) {
    std::printf(
        "\nSave modes, colour page, pages 2 to %d of a batch; ms, median (min..max)\n"
        "%-7s %-13s %-24s %-24s %-24s %-24s %-24s %-24s %9s\n",
        runs + 1, "mode", "format", "transfer", "ordinal 51", "ordinal 143", "ordinal 63",
        "frees+callback", "whole page", "bytes");
    if (!session.Settings(TWPT_RGB, dpi, TWSS_A4)) return false;
    struct Mode {
        int saveMode;
        const char* name;
        int code;
        const char* file;
    } modes[] = {
        {ScnSaveNextNumber, "JPEG q85", 3, "page###.jpg"},
        {ScnSaveAppend, "TIFF Deflate", 7, "batch-append.tif"},
        {ScnSaveAppend, "PDF JPEG", 9, "batch-append.pdf"},
        {ScnSaveMultiPage, "TIFF Deflate", 7, "batch-insert.tif"},
        {ScnSaveMultiPage, "PDF JPEG", 9, "batch-insert.pdf"},
    };
    bool allSaved = true;
    for (const Mode& mode : modes) {
        const std::string file = scans + "\\" + mode.file;
        if (mode.saveMode != ScnSaveNextNumber) DeleteFileA(file.c_str());
        PageParts parts;
        const bool whole = session.Acquire(runs + 1, file, mode.code, mode.saveMode, 1, 0, &parts);
        std::printf("%-7d %-13s %s %s %s %s %s %s %9llu%s\n", mode.saveMode, mode.name,
                    parts.transfer.Text().c_str(), parts.inspect.Text().c_str(),
                    parts.import.Text().c_str(), parts.write.Text().c_str(),
                    parts.freesCallback.Text().c_str(), parts.page.Text().c_str(), parts.bytes,
                    whole && !parts.failed ? "" : "  (pages failed)");
        allSaved = allSaved && whole && !parts.failed;
    }
    return allSaved;
}

}  // namespace

void WriteScannerInputs(const std::string& folder) {
    vscanner::DibLayout layout;
    const std::vector<std::uint8_t> dib = ScannerPage(vscanner::PixelType::Rgb, 300, &layout);
    if (dib.empty()) return;
    WritePpm(PageOf(dib, layout), folder + "\\scan.ppm");
    WritePpm(PageOf(dib, layout), folder + "\\scan4.ppm", kToolPages);
    WriteTiff(PageOf(dib, layout), folder + "\\scan.tif");
}

int RunAcquisitions(const std::string& folder, int runs, const Named& named) {
    HMODULE proxy = LoadLibraryA("ImvaraA.dll");
    const auto log = proxy ? reinterpret_cast<BenchCallLogProc>(
                                 reinterpret_cast<void*>(GetProcAddress(proxy, "BenchCallLog")))
                           : nullptr;
    const auto clear = proxy ? reinterpret_cast<BenchCallLogClearProc>(reinterpret_cast<void*>(
                                   GetProcAddress(proxy, "BenchCallLogClear")))
                             : nullptr;
    if (!log || !clear || !log(nullptr, nullptr)) {
        std::fprintf(stderr,
                     "the ImvaraA.dll beside this program must be the timing proxy, with the "
                     "real library in real\\ImvaraA.dll\n");
        return 1;
    }
    Pagorin p;
    HMODULE pagorin = LoadLibraryA("PagorinA.dll");
    if (!pagorin || !p.Load(pagorin)) {
        std::fprintf(stderr, "PagorinA.dll does not load\n");
        return 1;
    }
    Session session(p, log, clear);
    if (!session.Open()) {
        std::fprintf(stderr,
                     "the virtual scanner does not open (is it installed in this prefix, and is "
                     "Wine's own Source Manager in use?)\n");
        return 1;
    }
    const std::string scans = folder + "\\scans";
    CreateDirectoryA(scans.c_str(), nullptr);
    // dpi=75 makes a quick pass (the smoke test's); the scanner offers the
    // resolutions of virtual_scanner.h.
    const auto asked = named.find("dpi");
    const int dpi = asked == named.end() ? 300 : int(asked->second);
    bool allSaved = true;

    std::printf(
        "\nWhole acquisitions through PagorinA.dll: the virtual scanner behind Wine's Source "
        "Manager, A4 %d dpi,\nsave mode 1, %d pages each after one warm-up page; ms, median "
        "(min..max)\n",
        dpi, runs);
    std::printf("%-7s %-13s %-24s %-24s %-24s %-24s %-24s %-24s %9s\n", "page", "format",
                "transfer", "ordinal 143", "ordinal 63", "frees+callback", "DLL's own",
                "whole page", "bytes");
    PageParts jpeg, pdfJpeg, deflate, png;
    for (const Kind& kind : {kColour, kGray, kText}) {
        if (!session.Settings(kind.pixelType, dpi, TWSS_A4)) {
            std::printf("%-7s (the scanner refused the settings)\n", kind.name);
            allSaved = false;
            continue;
        }
        for (const Format& f : kFormats) {
            const bool colour = kind.pixelType == TWPT_RGB;
            if (!(colour ? f.colour : kind.pixelType == TWPT_GRAY ? f.gray : f.text)) continue;
            PageParts parts;
            const bool whole = session.Acquire(runs + 1, scans + "\\page###." + f.extension, f.code,
                                               ScnSaveFromOne, 1, 0, &parts);
            std::printf("%-7s %-13s %s %s %s %s %s %s %9llu%s\n", kind.name, f.name,
                        parts.transfer.Text().c_str(), parts.import.Text().c_str(),
                        parts.write.Text().c_str(), parts.freesCallback.Text().c_str(),
                        parts.own.Text().c_str(), parts.page.Text().c_str(), parts.bytes,
                        whole && !parts.failed ? "" : "  (pages failed)");
            allSaved = allSaved && whole && !parts.failed;
            if (!colour) continue;
            if (f.code == 3) jpeg = parts;
            if (f.code == 9) pdfJpeg = parts;
            if (f.code == 7) deflate = parts;
            if (f.code == 2) png = parts;
        }
    }
    allSaved = SaveModes(session, scans, dpi, runs) && allSaved;

    // References on the scanner's own colour page, in this process.
    vscanner::DibLayout layout;
    const std::vector<std::uint8_t> dib = ScannerPage(vscanner::PixelType::Rgb, dpi, &layout);
    Figures jpegFloor, tiffFloor, pngFloor, copy;
    for (int r = 0; r < runs; ++r) {
        jpegFloor.Add(FloorJpeg(PageOf(dib, layout), scans + "\\floor.jpg"));
        tiffFloor.Add(FloorTiffDeflate(PageOf(dib, layout), scans + "\\floor.tif"));
        pngFloor.Add(FloorPng(PageOf(dib, layout), scans + "\\floor.png"));
        const double t0 = Now();
        pagorin::UniqueGlobal block(GlobalAlloc(GMEM_MOVEABLE, dib.size()));
        {
            pagorin::GlobalLockGuard lock(block.get());
            if (lock) std::memcpy(lock.as<std::uint8_t>(), dib.data(), dib.size());
        }
        copy.Add(Now() - t0);
    }
    const ToolFigures tools = TimeTools(folder, "scan", runs);
    const Figures nativeCjpeg = Single(named, "scan_cjpeg");
    const Figures nativeTiffcp = Single(named, "scan_tiffcp");
    const Figures nativePng = Single(named, "scan_pnmtopng");
    const Figures pngBytes = Single(named, "scan_pnmtopng_bytes");
    std::printf(
        "\nReferences, the scanner's colour page (ms): floor in this process; one copy into "
        "fresh memory;\nthe cross-built tools under this Wine; Debian's native tools\n");
    std::printf("  floor: JPEG %s  TIFF Deflate %s  PNG %s\n  one copy: %s\n%s",
                jpegFloor.Text().c_str(), tiffFloor.Text().c_str(), pngFloor.Text().c_str(),
                copy.Text().c_str(), ToolsText(tools).c_str());
    std::printf("  native: cjpeg %.1f  tiffcp -c zip %.1f  pnmtopng %.1f (%.0f bytes)\n",
                nativeCjpeg.Median(), nativeTiffcp.Median(), nativePng.Median(), pngBytes.Median());

    const Figures jpegWork = Sum(jpeg.import, jpeg.write);
    const Figures deflateWork = Sum(deflate.import, deflate.write);
    const Figures pngWork = Sum(png.import, png.write);
    struct Line {
        const char* what;
        const Figures& a;
        const Figures& b;
    } lines[] = {
        {"JPEG q85, 143 + 63 / floor", jpegWork, jpegFloor},
        {"JPEG q85, 143 + 63 / cjpeg.exe's own work", jpegWork, tools.cjpeg},
        {"JPEG q85, 143 + 63 / native cjpeg", jpegWork, nativeCjpeg},
        {"JPEG q85, 63 alone / floor", jpeg.write, jpegFloor},
        {"PDF JPEG page 63 / JPEG file 63", pdfJpeg.write, jpeg.write},
        {"TIFF Deflate, 143 + 63 / floor", deflateWork, tiffFloor},
        {"TIFF Deflate, 143 + 63 / tiffcp.exe", deflateWork, tools.tiffcp},
        {"TIFF Deflate, 143 + 63 / native tiffcp", deflateWork, nativeTiffcp},
        {"PNG, 143 + 63 / floor", pngWork, pngFloor},
        {"PNG, 143 + 63 / native pnmtopng", pngWork, nativePng},
        {"DLL's own work (JPEG) / one copy", jpeg.own, copy},
    };
    std::printf("\nRatios, the scanner's colour page, through PagorinA.dll\n");
    for (const Line& line : lines) {
        if (line.b.Empty()) continue;
        std::printf("  %-44s %s\n", line.what, Ratio(line.a, line.b).c_str());
    }
    if (!pngBytes.Empty())
        std::printf("  PNG file size / pnmtopng's                   %.3fx\n",
                    double(png.bytes) / pngBytes.Median());

    const auto appends = named.find("appends");
    if (appends == named.end() || appends->second != 0)
        allSaved = AppendCosts(session, folder) && allSaved;
    // A page that was not saved leaves its figures out: the run is no
    // measure of the library, and says so by its exit code.
    return allSaved ? 0 : 1;
}

}  // namespace bench
