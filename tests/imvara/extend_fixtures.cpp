// Extends TIFF files that other programs wrote (tiff_fixtures.py makes them
// natively) through the real ImvaraA.dll under Wine: two pages appended to
// a copy of each, two inserted into another copy. The native step
// (tiff_fixtures.py check) reads the results with libtiff.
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

int Write(const std::wstring& name, HGLOBAL image, int mode, int position = 0) {
    if (mode == ImvInsert)
        return ImvWriteFile(name.c_str(), image, 2, IMV_TAG_WRITE_MODE, mode, position,
                            IMV_TAG_FORMAT, ImvFormatTiffG4Lzw);
    return ImvWriteFile(name.c_str(), image, 2, IMV_TAG_WRITE_MODE, mode, IMV_TAG_FORMAT,
                        ImvFormatTiffG4Lzw);
}

// A bitmap and its library image, which may refer to the bitmap's rows and
// so is freed first.
struct Imported {
    pagorin::UniqueGlobal bitmap, image;
};

bool Import(MatrixKind kind, Imported* out) {
    out->bitmap = ToGlobal(MakeMatrixFixture(kind).dib);
    HGLOBAL image = nullptr;
    if (ImvImportDib(out->bitmap.get(), &image) != ImvOk) return false;
    out->image.reset(image);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    const std::wstring folder = std::wstring(argv[1]) + L"\\";
    Imported colourPage, inkPage;
    if (!Import(MatrixKind::Colour, &colourPage) || !Import(MatrixKind::InkSetBlack, &inkPage))
        return 2;
    const pagorin::UniqueGlobal &colour = colourPage.image, &ink = inkPage.image;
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
        int results[4] = {-1, -1, -1, -1};
        if (CopyFileW(original.c_str(), append.c_str(), FALSE)) {
            results[0] = Write(append, colour.get(), ImvAppend);
            results[1] = Write(append, ink.get(), ImvAppend);
        }
        if (CopyFileW(original.c_str(), insert.c_str(), FALSE)) {
            results[2] = Write(insert, colour.get(), ImvInsert, 1);
            results[3] = Write(insert, ink.get(), ImvInsert, 0);
        }
        std::printf("%ls: %d %d %d %d\n", name.c_str(), results[0], results[1], results[2],
                    results[3]);
        for (int r : results) failures += r != ImvOk;
    }
    return failures == 0 && !cases.empty() ? 0 : 1;
}
