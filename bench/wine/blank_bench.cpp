// The cost of blank-page detection where it runs: the library's own
// judgement of a native image (BlankPageJudge at the default level, as
// RunTransfers calls it before the encode, its workspace kept from the first
// pair as in a batch) against the JPEG encode of the
// same page through the image library (ordinal 143, then ordinal 63 into a
// file), timed in pairs on an A4 page at 300 dpi in colour: the virtual
// scanner's printed front, and an empty back with its text showing through.
// Each pair starts from the page as a transfer hands it over (fresh memory
// just written) and runs as RunTransfers does: the judgement, then the
// encode. The judgement is timed once more after the encode, when the page
// has left the processor's cache: detection reads a third of the rows of a
// blank page (of a page with a mark, those up to the first of the eight
// parts that holds one) and is bound by memory, the encode by arithmetic.
// Last, the same page handed over afresh is encoded without a judgement,
// against the judgement and the encode together: what the judgement adds to
// the time of a page that is kept (the rows it reads are in the cache when
// the encode comes to them).
//
//   imvara_wine_bench blank <folder> [runs]
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "acquire/blank_skip.h"
#include "bench_support.h"
#include "imvara.h"
#include "page_renderer.h"
#include "support/unique_handle.h"

namespace bench {
namespace {

using ImportDib = int(WINAPI*)(HGLOBAL, HGLOBAL*);
using WriteFileProc = int(__cdecl*)(const wchar_t*, HGLOBAL, int, ...);

// The page as a native transfer hands it over: a DIB in global memory.
pagorin::UniqueGlobal ScannedPage(const vscanner::PageContent& content) {
    vscanner::ScanSettings settings;
    settings.pixelType = vscanner::PixelType::Rgb;
    settings.xDpi = settings.yDpi = 300;
    vscanner::DibLayout layout;
    if (!vscanner::LayoutPage(settings, &layout)) return pagorin::UniqueGlobal();
    pagorin::UniqueGlobal block(GlobalAlloc(GMEM_MOVEABLE, layout.totalBytes));
    const pagorin::GlobalLockGuard lock(block.get());
    if (!lock) return pagorin::UniqueGlobal();
    vscanner::WriteDibHeader(layout, vscanner::RowOrder::BottomUp, lock.as<std::uint8_t>());
    vscanner::RenderPage(layout, settings, content, vscanner::RowOrder::BottomUp,
                         lock.as<std::uint8_t>() + layout.headerBytes);
    return block;
}

}  // namespace

int RunBlankDetection(const std::string& folder, int runs) {
    HMODULE library = LoadLibraryA("ImvaraA.dll");
    if (!library) {
        std::fprintf(stderr, "ImvaraA.dll does not load\n");
        return 1;
    }
    const auto importDib = reinterpret_cast<ImportDib>(
        reinterpret_cast<void*>(GetProcAddress(library, MAKEINTRESOURCEA(143))));
    const auto writeFile = reinterpret_cast<WriteFileProc>(
        reinterpret_cast<void*>(GetProcAddress(library, MAKEINTRESOURCEA(63))));
    if (!importDib || !writeFile) return 1;

    vscanner::PageContent front;
    vscanner::PageContent back;
    back.side = vscanner::Side::Back;
    back.blankBack = vscanner::BlankBack::ShowThrough;
    const struct {
        const char* name;
        vscanner::PageContent content;
        bool blank;
    } pages[] = {{"printed front", front, false}, {"empty back, show-through", back, true}};

    std::printf(
        "Blank-page detection against the JPEG encode of the same page "
        "(A4, 300 dpi, colour, quality 85), %d pairs, milliseconds: median (min..max)\n",
        runs);
    const std::wstring file = std::wstring(folder.begin(), folder.end()) + L"\\blank-bench.jpg";
    for (const auto& page : pages) {
        const pagorin::UniqueGlobal dib = ScannedPage(page.content);
        if (!dib) return 1;
        Paired encodeThenDetect;  // first: 143 + 63; second: the detection before it
        // first: 143 + 63 of a page not judged; second: judgement, 143 and 63
        Paired judgedAgainstAlone;
        Figures writeAlone;
        bool verdict = !page.blank;
        // As in a batch: the judge keeps its workspace from page to page.
        pagorin::BlankPageJudge judge;
        Figures coldDetection;  // the same judgement right after an encode
        const SIZE_T dibBytes = GlobalSize(dib.get());
        for (int run = 0; run < runs + 1; ++run) {
            // The page as a transfer hands it over: fresh memory the source
            // has just written. The library judges it at once, then encodes.
            pagorin::UniqueGlobal handed(GlobalAlloc(GMEM_MOVEABLE, dibBytes));
            {
                const pagorin::GlobalLockGuard from(dib.get()), to(handed.get());
                if (!from || !to) return 1;
                std::memcpy(to.get(), from.get(), dibBytes);
            }
            const double t0 = Now();
            verdict = judge.DibIsBlank(handed.get(), 50);
            const double t1 = Now();
            HGLOBAL image = nullptr;
            if (importDib(handed.get(), &image) != ImvOk) return 1;
            const double t2 = Now();
            const int written =
                writeFile(file.c_str(), image, 3, IMV_TAG_WRITE_MODE, DWORD(ImvReplace),
                          IMV_TAG_FORMAT, DWORD(ImvFormatJpeg), IMV_TAG_QUALITY, DWORD(85));
            const double t3 = Now();
            GlobalFree(image);
            if (written != ImvOk) return 1;
            const double t4 = Now();
            judge.DibIsBlank(handed.get(), 50);
            const double t5 = Now();
            // The same page handed over afresh and encoded without a
            // judgement: what the judgement adds to a kept page's time.
            double alone = 0;
            {
                pagorin::UniqueGlobal again(GlobalAlloc(GMEM_MOVEABLE, dibBytes));
                {
                    const pagorin::GlobalLockGuard from(dib.get()), to(again.get());
                    if (!from || !to) return 1;
                    std::memcpy(to.get(), from.get(), dibBytes);
                }
                const double u0 = Now();
                HGLOBAL unjudged = nullptr;
                if (importDib(again.get(), &unjudged) != ImvOk) return 1;
                const int done =
                    writeFile(file.c_str(), unjudged, 3, IMV_TAG_WRITE_MODE, DWORD(ImvReplace),
                              IMV_TAG_FORMAT, DWORD(ImvFormatJpeg), IMV_TAG_QUALITY, DWORD(85));
                alone = Now() - u0;
                GlobalFree(unjudged);
                if (done != ImvOk) return 1;
            }
            if (run == 0) continue;  // the first pair warms the heap and the judge
            judgedAgainstAlone.Add(alone, t3 - t0);
            encodeThenDetect.Add(t3 - t1, t1 - t0);
            writeAlone.Add(t3 - t2);
            coldDetection.Add(t5 - t4);
        }
        std::printf("  %s (judged %s):\n", page.name, verdict ? "blank" : "not blank");
        std::printf("    JPEG encode, 143 + 63: %s\n", encodeThenDetect.first.Text().c_str());
        std::printf("    JPEG encode, 63 alone: %s\n", writeAlone.Text().c_str());
        std::printf("    detection:             %s\n", encodeThenDetect.second.Text().c_str());
        std::printf("    detection / encode (143 + 63), pairs: %s\n",
                    encodeThenDetect.RatioText(3).c_str());
        std::printf(
            "    judged and encoded / encoded alone, each from a page handed over afresh, "
            "pairs: %s\n",
            judgedAgainstAlone.RatioText().c_str());
        std::printf("    detection / encode (63 alone): %s\n",
                    Ratio(encodeThenDetect.second, writeAlone).c_str());
        std::printf(
            "    detection again after the encode (the page out of the cache): %s, "
            "/ encode (143 + 63): %s\n",
            coldDetection.Text().c_str(), Ratio(coldDetection, encodeThenDetect.first).c_str());
        if (verdict != page.blank) {
            std::fprintf(stderr, "the %s was judged wrongly\n", page.name);
            return 1;
        }
    }
    DeleteFileW(file.c_str());
    return 0;
}

}  // namespace bench
