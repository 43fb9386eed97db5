// The test side of the image-library double (testdoubles/imvara), for test
// programs in bin-double/. Each ordinal call is answered by a GoogleMock
// object while an ImageLibraryDouble is installed; before and after that the
// double behaves as a working library (start-up 0, bitmaps copied, writes
// accepted, inspections failing).
#pragma once

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "imvara.h"
#include "tests/support/copy_dib.h"

namespace pagorin::test {

class MockImageLibrary {
public:
    MOCK_METHOD(int, Startup, (int reserved, int interfaceVersion));
    MOCK_METHOD(int, Shutdown, ());
    MOCK_METHOD(int, ImportDib, (HGLOBAL dib, HGLOBAL* imageOut));
    // words: the setting count, then every tag and value word as passed.
    MOCK_METHOD(int, WriteFile,
                (const std::wstring& fileName, HGLOBAL image, const std::vector<DWORD>& words));
    MOCK_METHOD(int, InspectFile, (const std::wstring& fileName, ImvFileInfo* info));
};

class ImageLibraryDouble {
public:
    ImageLibraryDouble();
    ~ImageLibraryDouble();
    ImageLibraryDouble(const ImageLibraryDouble&) = delete;
    ImageLibraryDouble& operator=(const ImageLibraryDouble&) = delete;

    testing::NiceMock<MockImageLibrary> mock;
};

}  // namespace pagorin::test
