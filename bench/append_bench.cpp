// The cost of appending a page to a TIFF document as it grows, measured
// where the library runs (a Windows program, under Wine here): elapsed time
// of ordinal 63 appending an A4 page at 300 dpi to a document that holds 1,
// 100 and 500 pages (the samples are the next appends, so the counts grow
// by a few), alone and after ordinal 51 as a save-mode-2 acquisition calls
// them, and ordinal 51 alone. Figures, not a test.
//
//   imvara_append_bench [folder] [samples] [bilevel|gray]
//   (bench/run-append-bench.sh runs it in the build's Wine prefix)
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imvara.h"

namespace {

using Startup = int(WINAPI*)(int, int);
using Inspect = int(WINAPI*)(const wchar_t*, ImvFileInfo*);
using WriteFile63 = int(__cdecl*)(const wchar_t*, HGLOBAL, int, ...);
using ImportDib = int(WINAPI*)(HGLOBAL, HGLOBAL*);

template <typename Function>
Function Ordinal(HMODULE dll, int ordinal) {
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(dll, MAKEINTRESOURCEA(ordinal))));
}

struct Library {
    Inspect inspect = nullptr;
    WriteFile63 write = nullptr;
    ImportDib import = nullptr;
    bool Load() {
        HMODULE dll = LoadLibraryW(L"ImvaraA.dll");
        if (!dll) return false;
        const auto startup = Ordinal<Startup>(dll, 1);
        inspect = Ordinal<Inspect>(dll, 51);
        write = Ordinal<WriteFile63>(dll, 63);
        import = Ordinal<ImportDib>(dll, 143);
        return startup && inspect && write && import &&
               startup(0, IMVARA_INTERFACE_VERSION) == ImvOk;
    }
};

// An A4 page at 300 dpi with text-like marks: bilevel, or 8-bit gray.
HGLOBAL MakePage(bool bilevel) {
    const int width = 2480, height = 3508, bits = bilevel ? 1 : 8;
    const int stride = (width * bits + 31) / 32 * 4, colours = bilevel ? 2 : 256;
    const std::size_t size = 40 + 4 * colours + std::size_t(stride) * height;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    auto* p = static_cast<std::uint8_t*>(GlobalLock(block));
    BITMAPINFOHEADER header = {};
    header.biSize = 40;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = WORD(bits);
    header.biXPelsPerMeter = header.biYPelsPerMeter = 11811;
    std::memcpy(p, &header, 40);
    for (int i = 0; i < colours; ++i) {
        const std::uint8_t v = std::uint8_t(bilevel ? (i ? 255 : 0) : i);
        p[40 + 4 * i] = p[41 + 4 * i] = p[42 + 4 * i] = v;
    }
    std::uint8_t* pixels = p + 40 + 4 * colours;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Lines of "words" on white, margins of 200 pixels.
            const bool ink = x > 200 && x < width - 200 && y > 200 && y < height - 200 &&
                             (y % 50) < 30 && ((x / 7 + y / 50) % 9) < 6 && ((x * 13 + y * 7) % 5);
            if (bilevel) {
                if (!ink) pixels[std::size_t(y) * stride + x / 8] |= std::uint8_t(0x80 >> (x % 8));
            } else {
                pixels[std::size_t(y) * stride + x] = ink ? std::uint8_t(20 + x % 40) : 250;
            }
        }
    GlobalUnlock(block);
    return block;
}

double Now() {
    LARGE_INTEGER c, f;
    QueryPerformanceCounter(&c);
    QueryPerformanceFrequency(&f);
    return double(c.QuadPart) * 1000.0 / double(f.QuadPart);
}

struct Figures {
    double median, min, max;
};

Figures Summary(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring folder = argc > 1 ? argv[1] : L".";
    const int samples = argc > 2 ? _wtoi(argv[2]) : 9;
    const bool bilevel = argc <= 3 || std::wstring(argv[3]) != L"gray";
    Library imv;
    if (!imv.Load() || samples < 1) {
        std::fprintf(stderr, "cannot load ImvaraA.dll\n");
        return 1;
    }
    HGLOBAL dib = MakePage(bilevel), image = nullptr;
    if (imv.import(dib, &image) != ImvOk) return 1;
    const int format = bilevel ? ImvFormatTiffG4Lzw : ImvFormatTiffLzw;
    const std::wstring document = folder + L"\\append-bench.tif";
    DeleteFileW(document.c_str());
    auto append = [&](const std::wstring& name) {
        return imv.write(name.c_str(), image, 2, IMV_TAG_WRITE_MODE, ImvAppend, IMV_TAG_FORMAT,
                         format);
    };
    std::printf("TIFF append, A4 300 dpi %s page, %d samples each, elapsed ms\n",
                bilevel ? "bilevel (Group 4)" : "gray (LZW)", samples);
    std::printf("%-6s %-26s %-26s %-26s\n", "pages", "ordinal 63 med (min-max)",
                "51 + 63 med (min-max)", "ordinal 51 med (min-max)");
    int pages = 0;
    double base63 = 0, base5163 = 0;
    for (int at : {1, 100, 500}) {
        while (pages < at) {
            if (append(document) != ImvOk) return 1;
            ++pages;
        }
        // The samples are the next appends to the same document, as an
        // acquisition makes them, alternately with and without ordinal 51.
        std::vector<double> alone, both, inspect;
        for (int i = 0; i < 2 * samples; ++i) {
            ImvFileInfo info;
            const double start = Now();
            if (i % 2 && imv.inspect(document.c_str(), &info) != ImvOk) return 1;
            const double inspected = Now();
            if (append(document) != ImvOk) return 1;
            const double end = Now();
            ++pages;
            (i % 2 ? both : alone).push_back(end - start);
            if (i % 2) inspect.push_back(inspected - start);
        }
        const Figures a = Summary(alone), b = Summary(both), c = Summary(inspect);
        if (at == 1) base63 = a.median, base5163 = b.median;
        std::printf(
            "%-6d %6.2f (%6.2f-%6.2f) %4.2fx %6.2f (%6.2f-%6.2f) %4.2fx %6.3f (%6.3f-%6.3f)\n", at,
            a.median, a.min, a.max, a.median / base63, b.median, b.min, b.max, b.median / base5163,
            c.median, c.min, c.max);
    }
    DeleteFileW(document.c_str());
    GlobalFree(image);
    GlobalFree(dib);
    return 0;
}
