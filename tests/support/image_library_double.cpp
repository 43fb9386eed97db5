/*
 * Routes the image-library double's exported entry points to the GoogleMock object of the
 * installed ImageLibraryDouble. A file-scope pointer is set by the constructor and cleared by the
 * destructor. The constructor's defaults match what each export does with no double installed:
 * start-up and shutdown answer 0, a DIB import is copied, a write is accepted and an inspection
 * fails. A test therefore scripts only what it changes.
 */
#include "tests/support/image_library_double.h"

namespace pagorin::test {
namespace {

// Constant-initialised: the double may call in while the program's own
// static objects are not yet made (at start-up, from the loader).
ImageLibraryDouble* installed = nullptr;

}  // namespace

ImageLibraryDouble::ImageLibraryDouble() {
    using testing::Return;
    ON_CALL(mock, Startup).WillByDefault(Return(0));
    ON_CALL(mock, Shutdown).WillByDefault(Return(0));
    ON_CALL(mock, ImportDib).WillByDefault(CopyDib);
    ON_CALL(mock, WriteFile).WillByDefault(Return(0));
    ON_CALL(mock, InspectFile).WillByDefault(Return(ImvErrorUnreadable));
    // The most recently constructed double receives the calls. The destructor clears the pointer
    // only if it still names this object.
    installed = this;
}

ImageLibraryDouble::~ImageLibraryDouble() {
    if (installed == this) installed = nullptr;
}

}  // namespace pagorin::test

using pagorin::test::installed;

extern "C" __declspec(dllexport) int WINAPI PagorinTestImvStartup(int reserved, int version) {
    return installed ? installed->mock.Startup(reserved, version) : 0;
}

extern "C" __declspec(dllexport) int WINAPI PagorinTestImvShutdown() {
    return installed ? installed->mock.Shutdown() : 0;
}

extern "C" __declspec(dllexport) int WINAPI
    PagorinTestImvImportDib(HGLOBAL dib, HGLOBAL* imageOut) {
    // Without a double, a bitmap import still yields a real copy, so code running before or after
    // a test gets a usable image.
    return installed ? installed->mock.ImportDib(dib, imageOut)
                     : pagorin::test::CopyDib(dib, imageOut);
}

extern "C" __declspec(dllexport) int WINAPI
    PagorinTestImvWriteFile(const wchar_t* fileName, HGLOBAL image, const DWORD* words,
                            int wordCount) {
    if (!installed) return 0;
    // A null file name reaches the mock as an empty string. The wordCount words are copied into a
    // vector so the expectation can compare them by value.
    return installed->mock.WriteFile(fileName ? std::wstring(fileName) : std::wstring(), image,
                                     std::vector<DWORD>(words, words + wordCount));
}

extern "C" __declspec(dllexport) int WINAPI
    PagorinTestImvInspectFile(const wchar_t* fileName, ImvFileInfo* info) {
    if (!installed) return ImvErrorUnreadable;
    return installed->mock.InspectFile(fileName ? std::wstring(fileName) : std::wstring(), info);
}
