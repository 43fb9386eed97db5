// Writes every fixture in every format, and multipage files built by
// append and insert, through the real ImvaraA.dll under Wine. Beside the
// files it leaves reference pictures (PPM) and a manifest for the native
// step (read_back.py), which reads every file with Debian's own tools.
//
//   imvara_write_matrix <output folder>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dib_fixture.h"
#include "imvara.h"

using namespace imvara_test;

namespace {

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

int Write(const std::string& path, HGLOBAL image, int format, int mode, int position = 0) {
    const std::wstring name = Wide(path);
    if (mode == ImvInsert)
        return ImvWriteFile(name.c_str(), image, 3, IMV_TAG_WRITE_MODE, mode, position, IMV_TAG_FORMAT, format,
                            IMV_TAG_QUALITY, 95);
    return ImvWriteFile(name.c_str(), image, 3, IMV_TAG_WRITE_MODE, mode, IMV_TAG_FORMAT, format, IMV_TAG_QUALITY, 95);
}

bool WriteReference(const std::string& path, const MatrixFixture& f) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    std::fprintf(out, "P6\n%d %d\n255\n", f.width, f.height);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const Colour c = f.At(x, y);
            std::fputc(c.r, out), std::fputc(c.g, out), std::fputc(c.b, out);
        }
    return std::fclose(out) == 0;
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

    std::vector<MatrixFixture> fixtures;
    std::vector<HGLOBAL> images;
    for (MatrixKind kind : {MatrixKind::Colour, MatrixKind::Gray, MatrixKind::InkSetBlack, MatrixKind::InkSetWhite,
                            MatrixKind::Palette}) {
        fixtures.push_back(MakeMatrixFixture(kind));
        pagorin::UniqueGlobal dib = ToGlobal(fixtures.back().dib);
        HGLOBAL image = nullptr;
        if (ImvImportDib(dib.get(), &image) != ImvOk) {
            std::fprintf(stderr, "import of %s failed\n", fixtures.back().name);
            return 1;
        }
        images.push_back(image);
        if (!WriteReference(folder + "ref-" + fixtures.back().name + ".ppm", fixtures.back())) return 1;
    }

    FILE* manifest = std::fopen((folder + "manifest.txt").c_str(), "w");
    if (!manifest) return 1;
    int failures = 0;
    auto check = [&](int result, const std::string& what) {
        if (result != ImvOk) {
            std::fprintf(stderr, "%s: result %d\n", what.c_str(), result);
            ++failures;
        }
    };

    // Every fixture in every format code, single page. Format 0 goes by the
    // extension, in mixed case.
    struct Code {
        int format;
        const char* extension;
    };
    const Code codes[] = {{-2, "bmp"}, {-1, "png"}, {1, "jpg"}, {2, "tif"}, {3, "tif"}, {4, "tif"}, {5, "tif"},
                          {6, "tif"},  {7, "pdf"},  {8, "pdf"}, {0, "Tif"}, {0, "PDF"}, {0, "jpeg"}, {0, "PnG"},
                          {0, "xyz"}};
    for (const Code& code : codes) {
        for (std::size_t i = 0; i < fixtures.size(); ++i) {
            const std::string file = "single-" + std::to_string(code.format) + "-" + fixtures[i].name + "." + code.extension;
            check(Write(folder + file, images[i], code.format, ImvReplace), file);
            std::fprintf(manifest, "%s %d %s\n", file.c_str(), code.format, fixtures[i].name);
        }
    }

    // Multipage: create by append, append, insert in the middle, insert at
    // the front, insert past the end. Pages end as: gray, colour, palette,
    // ink-set-white, ink-set-black, colour.
    for (int format : {2, 3, 4, 5, 6, 7, 8}) {
        const std::string file = std::string("multi-") + std::to_string(format) + (format >= 7 ? ".pdf" : ".tif");
        const std::string path = folder + file;
        check(Write(path, images[0], format, ImvAppend), file + " append colour");
        check(Write(path, images[3], format, ImvAppend), file + " append ink-set-white");
        check(Write(path, images[4], format, ImvInsert, 1), file + " insert palette at 1");
        check(Write(path, images[1], format, ImvInsert, 0), file + " insert gray at 0");
        check(Write(path, images[2], format, ImvInsert, 4), file + " insert ink-set-black at 4");
        check(Write(path, images[0], format, ImvInsert, 99), file + " insert colour past the end");
        std::fprintf(manifest, "%s %d gray colour palette ink-set-white ink-set-black colour\n", file.c_str(), format);
    }
    // Replace after append: one page again.
    {
        const std::string path = folder + "replaced-3.tif";
        check(Write(path, images[0], 3, ImvAppend), "replaced-3 append");
        check(Write(path, images[2], 3, ImvAppend), "replaced-3 append");
        check(Write(path, images[1], 3, ImvReplace), "replaced-3 replace");
        std::fprintf(manifest, "replaced-3.tif 3 gray\n");
    }
    std::fclose(manifest);
    for (HGLOBAL image : images) GlobalFree(image);
    ImvShutdown();
    return failures ? 1 : 0;
}
