// Extends TIFF files that other programs wrote (tiff_fixtures.py makes them
// natively) through the real ImvaraA.dll under Wine: three pages appended to
// a copy of each, three inserted into another copy; the third is a Deflate
// page of many strips, whose picture (deflate-page.ppm) is left beside them.
// The native step (tiff_fixtures.py check) reads the results with libtiff.
//
//   imvara_extend_fixtures <folder>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/imvara/dib_fixture.h"
#include "imvara.h"

using namespace imvara_test;

namespace {

int Write(const std::wstring& name, HGLOBAL image, int mode, int position = 0,
          int format = ImvFormatTiffG4Lzw) {
    if (mode == ImvInsert)
        return ImvWriteFile(name.c_str(), image, 2, IMV_TAG_WRITE_MODE, mode, position,
                            IMV_TAG_FORMAT, format);
    return ImvWriteFile(name.c_str(), image, 2, IMV_TAG_WRITE_MODE, mode, IMV_TAG_FORMAT, format);
}

// A bitmap and its library image, which may refer to the bitmap's rows and
// so is freed first.
struct Imported {
    pagorin::UniqueGlobal bitmap, image;
};

bool Import(const std::vector<std::uint8_t>& dib, Imported* out) {
    out->bitmap = ToGlobal(dib);
    HGLOBAL image = nullptr;
    if (ImvImportDib(out->bitmap.get(), &image) != ImvOk) return false;
    out->image.reset(image);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    const std::wstring folder = std::wstring(argv[1]) + L"\\";
    // Five strips of 21 rows, the last of 16.
    const LargeFixture large = MakeLargeFixture(Shows::Colour, 1000, 100);
    Imported colourPage, inkPage, deflatePage;
    std::string narrow(folder.begin(), folder.end());
    if (!Import(MakeMatrixFixture(MatrixKind::Colour).dib, &colourPage) ||
        !Import(MakeMatrixFixture(MatrixKind::InkSetBlack).dib, &inkPage) ||
        !Import(large.dib, &deflatePage) || !WritePicture(narrow + "deflate-page.ppm", large))
        return 2;
    const pagorin::UniqueGlobal &colour = colourPage.image, &ink = inkPage.image,
                                &deflate = deflatePage.image;
    std::vector<std::wstring> cases;
    WIN32_FIND_DATAW found;
    pagorin::UniqueFind find(FindFirstFileW((folder + L"*.tif").c_str(), &found));
    if (!find) return 2;
    do {
        const std::wstring name = found.cFileName;
        if (name.find(L'-') == std::wstring::npos) cases.push_back(name.substr(0, name.size() - 4));
    } while (FindNextFileW(find.get(), &found));
    int failures = 0;
    for (const std::wstring& name : cases) {
        const std::wstring original = folder + name + L".tif";
        const std::wstring append = folder + name + L"-append.tif";
        const std::wstring insert = folder + name + L"-insert.tif";
        int results[6] = {-1, -1, -1, -1, -1, -1};
        if (CopyFileW(original.c_str(), append.c_str(), FALSE)) {
            results[0] = Write(append, colour.get(), ImvAppend);
            results[1] = Write(append, ink.get(), ImvAppend);
            results[2] = Write(append, deflate.get(), ImvAppend, 0, ImvFormatTiffDeflate);
        }
        if (CopyFileW(original.c_str(), insert.c_str(), FALSE)) {
            results[3] = Write(insert, colour.get(), ImvInsert, 1);
            results[4] = Write(insert, ink.get(), ImvInsert, 0);
            results[5] = Write(insert, deflate.get(), ImvInsert, 1, ImvFormatTiffDeflate);
        }
        std::printf("%ls: %d %d %d %d %d %d\n", name.c_str(), results[0], results[1], results[2],
                    results[3], results[4], results[5]);
        for (int r : results) failures += r != ImvOk;
    }
    return failures == 0 && !cases.empty() ? 0 : 1;
}
