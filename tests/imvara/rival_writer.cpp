// One of two writers that add a page to the same documents at the same
// moment, round after round: before each round the two meet (two named
// semaphores, one each), then each writes its page to the round's document.
// The image-library tests start two of them and read the documents after.
//
//   imvara_rival_writer <folder> <extension> <format> <mode> <side 0|1> <rounds>
//
// Round r writes <folder>\doc<r>.<extension> with ordinal 63 in the given
// mode (1 append, 3 insert at page 0); the results, one a line, go to
// <folder>\\results<side>.txt.
#include <windows.h>

#include <string>

#include "imvara.h"
#include "tests/imvara/dib_fixture.h"

using namespace imvara_test;

int wmain(int argc, wchar_t** argv) {
    if (argc != 7) return 2;
    const std::wstring folder = std::wstring(argv[1]) + L"\\", extension = argv[2];
    const int format = _wtoi(argv[3]), mode = _wtoi(argv[4]), side = _wtoi(argv[5]);
    const int rounds = _wtoi(argv[6]);
    // The semaphores are named after the folder, so that pairs of writers
    // of other tests never meet these.
    std::wstring tag;
    for (wchar_t c : folder + extension) tag += (c == L'\\' || c == L':') ? L'_' : c;
    pagorin::UniqueKernel mine(CreateSemaphoreW(
        nullptr, 0, 1 << 20, (L"imvara-rival-" + std::to_wstring(side) + tag).c_str()));
    pagorin::UniqueKernel theirs(CreateSemaphoreW(
        nullptr, 0, 1 << 20, (L"imvara-rival-" + std::to_wstring(1 - side) + tag).c_str()));
    if (!mine || !theirs) return 2;
    pagorin::UniqueGlobal source = ToGlobal(RgbFixture(24, false, 40 + side, 30).dib);
    HGLOBAL image = nullptr;
    if (ImvImportDib(source.get(), &image) != ImvOk) return 2;
    pagorin::UniqueGlobal owned(image);
    std::string results;
    for (int round = 0; round < rounds; ++round) {
        ReleaseSemaphore(mine.get(), 1, nullptr);
        if (WaitForSingleObject(theirs.get(), 60000) != WAIT_OBJECT_0) return 3;
        const std::wstring name = folder + L"doc" + std::to_wstring(round) + L"." + extension;
        const int result = mode == ImvInsert
                               ? ImvWriteFile(name.c_str(), image, 2, IMV_TAG_WRITE_MODE, mode, 0,
                                              IMV_TAG_FORMAT, format)
                               : ImvWriteFile(name.c_str(), image, 2, IMV_TAG_WRITE_MODE, mode,
                                              IMV_TAG_FORMAT, format);
        results += std::to_string(result) + "\n";
    }
    pagorin::UniqueFile out(
        CreateFileW((folder + L"results" + std::to_wstring(side) + L".txt").c_str(), GENERIC_WRITE,
                    0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    return out && WriteFile(out.get(), results.data(), DWORD(results.size()), &written, nullptr)
               ? 0
               : 2;
}
