// The PDF container's cost per page as the DLL sees it, in elapsed time
// under Wine: an A4 colour page at 300 dpi appended (ordinal 63) to
// documents of 1, 100 and 500 pages, and ordinal 51 on the same documents,
// against the same page written as a new document in the same run. The
// pages between are small ones, so that the run stays short: the container's
// cost depends on the number of pages, not on their size.
//
//   imvara_pdf_bench <folder>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imvara.h"

namespace {

double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

// A page as a scanner hands it over: paper tone with noise, a gradient block
// and text-like strokes. The library image may refer to the bitmap, which
// stays until the image is freed.
HGLOBAL Page(int width, int height, HGLOBAL* bitmap) {
    const int stride = (width * 3 + 3) / 4 * 4;
    const SIZE_T size = sizeof(BITMAPINFOHEADER) + SIZE_T(stride) * height;
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE, size);
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
    std::memset(header, 0, sizeof *header);
    header->biSize = sizeof *header;
    header->biWidth = width;
    header->biHeight = height;
    header->biPlanes = 1;
    header->biBitCount = 24;
    header->biXPelsPerMeter = header->biYPelsPerMeter = 11811;
    auto* pixels = reinterpret_cast<unsigned char*>(header + 1);
    unsigned state = 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            unsigned char* p = pixels + y * stride + x * 3;
            const int noise = int(state >> 29);
            const bool stroke = (y / 12) % 4 == 0 && (x / 7) % 5 != 0 && y > height / 2;
            const bool photo = y < height / 3 && x < width / 2;
            p[0] = stroke ? 20 : photo ? (unsigned char)(x * 255 / width) : 235 - noise;
            p[1] = stroke ? 20 : photo ? (unsigned char)(y * 255 / height) : 238 - noise;
            p[2] = stroke ? 30 : photo ? (unsigned char)((x + y) & 255) : 240 - noise;
        }
    GlobalUnlock(dib);
    HGLOBAL image = nullptr;
    if (ImvImportDib(dib, &image) != ImvOk) image = nullptr;
    *bitmap = dib;
    return image;
}

struct Figures {
    double median, low, high;
};

Figures Summary(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.front(), times.back()};
}

int Append(const std::wstring& name, HGLOBAL image) {
    return ImvWriteFile(name.c_str(), image, 3, IMV_TAG_WRITE_MODE, ImvAppend, IMV_TAG_FORMAT, 7,
                        IMV_TAG_QUALITY, 85);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || ImvStartup(0, 43) != ImvOk) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const std::wstring name = std::wstring(folder.begin(), folder.end()) + L"\\bench.pdf";
    const std::wstring single = std::wstring(folder.begin(), folder.end()) + L"\\single.pdf";
    HGLOBAL a4Bitmap = nullptr, smallBitmap = nullptr;
    HGLOBAL a4 = Page(2480, 3508, &a4Bitmap), small = Page(64, 48, &smallBitmap);
    if (!a4 || !small) return 1;
    DeleteFileW(name.c_str());
    constexpr int kRuns = 5;

    // The reference: the same page written as a new document.
    std::vector<double> fresh;
    for (int i = 0; i < kRuns; ++i) {
        const double start = Now();
        if (ImvWriteFile(single.c_str(), a4, 2, IMV_TAG_WRITE_MODE, ImvReplace, IMV_TAG_FORMAT,
                         7) != ImvOk)
            return 1;
        fresh.push_back(Now() - start);
    }
    const Figures reference = Summary(fresh);
    std::printf("A4 colour page, PDF JPEG q85, elapsed ms (median, min, max of %d)\n", kRuns);
    std::printf("  new document                     %8.2f %8.2f %8.2f\n", reference.median,
                reference.low, reference.high);

    int pages = 0;
    double firstAppend = 0;
    for (int at : {1, 100, 500}) {
        while (pages < at) {
            if (Append(name, small) != ImvOk) return 1;
            ++pages;
        }
        std::vector<double> appends, inspections;
        for (int i = 0; i < 21; ++i) {
            ImvFileInfo info;
            const double start = Now();
            if (ImvInspectFile(name.c_str(), &info) != ImvOk || info.imageCount != pages) return 1;
            inspections.push_back(Now() - start);
        }
        for (int i = 0; i < kRuns; ++i) {
            const double start = Now();
            if (Append(name, a4) != ImvOk) return 1;
            appends.push_back(Now() - start);
            ++pages;
        }
        const Figures append = Summary(appends), inspect = Summary(inspections);
        if (at == 1) firstAppend = append.median;
        std::printf(
            "  append to %3d pages (ordinal 63) %8.2f %8.2f %8.2f   %.2fx page 1, %.2fx new\n", at,
            append.median, append.low, append.high, append.median / firstAppend,
            append.median / reference.median);
        std::printf("  inspect %3d pages (ordinal 51)   %8.3f %8.3f %8.3f   (of 21)\n", at,
                    inspect.median, inspect.low, inspect.high);
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data))
        std::printf("  document of %d pages: %lu bytes\n", pages, data.nFileSizeLow);
    GlobalFree(a4);
    GlobalFree(small);
    GlobalFree(a4Bitmap);
    GlobalFree(smallBitmap);
    ImvShutdown();
    return 0;
}
