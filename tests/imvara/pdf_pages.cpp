// The writer of pdf_documents.py: adds the colour fixture as a page to PDF
// documents through the real ImvaraA.dll, one operation a line of the file
// it is given ("<append|insert|append-large> <position> <path>"), and
// prints each operation's result code on a line of its own. append-large
// appends a colour page of 600 x 400 pixels of noise (some hundred KB as
// JPEG), so that an update cut short leaves a long torn tail.
//
//   imvara_pdf_pages <operations file>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/imvara/dib_fixture.h"
#include "imvara.h"

using namespace imvara_test;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <operations file>\n", argv[0]);
        return 2;
    }
    FILE* operations = std::fopen(argv[1], "r");
    if (!operations || ImvStartup(0, 43) != ImvOk) return 1;
    pagorin::UniqueGlobal dib = ToGlobal(MakeMatrixFixture(MatrixKind::Colour).dib);
    HGLOBAL image = nullptr, large = nullptr;
    if (ImvImportDib(dib.get(), &image) != ImvOk) return 1;
    pagorin::UniqueGlobal largeDib = ToGlobal(MakeLargeFixture(Shows::Colour, 600, 400).dib);
    if (ImvImportDib(largeDib.get(), &large) != ImvOk) return 1;
    char mode[16];
    int position = 0;
    char path[1024];
    while (std::fscanf(operations, "%15s %d %1023[^\n]", mode, &position, path) == 3) {
        const std::string narrow = path;
        const std::wstring name(narrow.begin(), narrow.end());
        const bool isLarge = std::strcmp(mode, "append-large") == 0;
        const int result = std::strcmp(mode, "insert") == 0
                               ? ImvWriteFile(name.c_str(), image, 3, IMV_TAG_WRITE_MODE, ImvInsert,
                                              position, IMV_TAG_FORMAT, 7, IMV_TAG_QUALITY, 90)
                               : ImvWriteFile(name.c_str(), isLarge ? large : image, 2,
                                              IMV_TAG_WRITE_MODE, ImvAppend, IMV_TAG_FORMAT, 7);
        std::printf("%d\n", result);
    }
    std::fclose(operations);
    GlobalFree(image);
    GlobalFree(large);
    ImvShutdown();
    return 0;
}
