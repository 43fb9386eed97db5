// Pages that cross the Deflate encoders' inner boundaries, written through
// the real ImvaraA.dll under Wine as TIFF Deflate, PDF Flate and PNG: strips
// of about 64 KB, PDF and PNG runs sized to the page (32 KB to 256 KB) made
// into one stream. Heights that are no multiple of either, a single row,
// rows wider than a strip, and a page large enough to share its strips and
// runs among threads. Beside each page's
// files its picture (PPM, PGM for gray) and a line of the manifest for the
// native step (deflate_read_back.py).
//
//   imvara_deflate_pages <output folder>
#include <windows.h>

#include <cstdio>
#include <string>

#include "tests/imvara/dib_fixture.h"
#include "imvara.h"

using namespace imvara_test;

namespace {

int Write(const std::string& path, HGLOBAL image, int format) {
    const std::wstring name(path.begin(), path.end());
    return ImvWriteFile(name.c_str(), image, 2, IMV_TAG_WRITE_MODE, ImvReplace, IMV_TAG_FORMAT,
                        format);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "\\";
    CreateDirectoryA(argv[1], nullptr);
    if (ImvStartup(0, 43) != ImvOk) return 1;
    struct Page {
        Shows shows;
        int width, height;
    };
    const Page pages[] = {
        {Shows::Colour, 1000, 523},  // strips of 21 rows, the last of 19; runs of 10 rows
        {Shows::Gray, 1100, 1500},   // strips of 59 rows, runs of 29 rows
        {Shows::Palette, 1500, 400},
        {Shows::Colour, 1000, 1},
        {Shows::Colour, 60000, 7},  // a row wider than a strip or a run: one row each
        // 61 MB: two threads where there are two processors; strips of 2 rows,
        // runs of 10 rows, the last of 3.
        {Shows::Colour, 8200, 2503},
    };
    FILE* manifest = std::fopen((folder + "manifest.txt").c_str(), "w");
    if (!manifest) return 1;
    int failures = 0;
    for (const Page& page : pages) {
        const LargeFixture fixture = MakeLargeFixture(page.shows, page.width, page.height);
        pagorin::UniqueGlobal dib = ToGlobal(fixture.dib);
        HGLOBAL image = nullptr;
        if (!dib || ImvImportDib(dib.get(), &image) != ImvOk) {
            std::fprintf(stderr, "%s: import failed\n", fixture.name.c_str());
            ++failures;
            continue;
        }
        pagorin::UniqueGlobal owned(image);
        const std::string base = folder + fixture.name;
        for (auto [format, extension] :
             {std::pair{ImvFormatTiffDeflate, ".tif"}, std::pair{ImvFormatPdfFlate, ".pdf"},
              std::pair{ImvFormatPng, ".png"}}) {
            const int result = Write(base + extension, image, format);
            if (result != ImvOk) {
                std::fprintf(stderr, "%s%s: result %d\n", fixture.name.c_str(), extension, result);
                ++failures;
            }
        }
        if (!WritePicture(base + (page.shows == Shows::Gray ? ".pgm" : ".ppm"), fixture))
            ++failures;
        std::fprintf(manifest, "%s\n", fixture.name.c_str());
    }
    std::fclose(manifest);
    ImvShutdown();
    return failures ? 1 : 0;
}
