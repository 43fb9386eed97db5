// Inserts large pages at the front of a TIFF until it is killed: each insert
// rebuilds the document in a temporary file beside it, which a kill leaves
// behind. The image-library tests kill it to make such a leftover.
//
//   imvara_slow_writer <document>
#include <windows.h>

#include "tests/imvara/dib_fixture.h"
#include "imvara.h"

using namespace imvara_test;

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    pagorin::UniqueGlobal source = ToGlobal(RgbFixture(24, false, 1500, 2000).dib);
    HGLOBAL image = nullptr;
    if (ImvImportDib(source.get(), &image) != ImvOk) return 2;
    pagorin::UniqueGlobal owned(image);
    for (;;)
        if (ImvWriteFile(argv[1], image, 2, IMV_TAG_WRITE_MODE, ImvInsert, 0, IMV_TAG_FORMAT,
                         ImvFormatTiff) != ImvOk)
            return 1;
}
