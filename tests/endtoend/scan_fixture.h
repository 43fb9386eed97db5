// A host with the virtual scanner open at small settings (75 dpi, A5) and an
// empty folder of the test's own, for tests that acquire.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "virtual_scanner.h"

namespace endtoend {

// A5 at 75 dpi: the scanner's paper of 5.827 x 8.268 inches, rounded.
constexpr int kPageWidth = 437;
constexpr int kPageHeight = 620;
constexpr LONG kPelsPerMeter75 = 2953;  // 75 dpi

class ScanTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(host.ManagerResult(), TWRC_SUCCESS) << "Wine's Source Manager did not open";
        handle = host.OpenScanner();
        ASSERT_NE(handle, nullptr) << "the virtual scanner did not open";
        control = std::make_unique<ScannerControl>(handle);
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "." + test->name();
        for (char& c : name)
            if (c == '/') c = '_';
        folder = FreshFolder(Utf8ToWide(name));
        handle->showUI = 0;
        handle->showIndicators = 0;
        ASSERT_EQ(SetFix(ICAP_XRESOLUTION, Fix(75)), TWRC_SUCCESS);
        ASSERT_EQ(SetFix(ICAP_YRESOLUTION, Fix(75)), TWRC_SUCCESS);
        ASSERT_EQ(SetWord(ICAP_SUPPORTEDSIZES, TWSS_A5), TWRC_SUCCESS);
    }

    TW_UINT16 SetFix(TW_UINT16 capability, TW_UINT32 value) {
        return ScnSetCapability(handle, capability, &value);
    }
    TW_UINT16 SetWord(TW_UINT16 capability, TW_UINT16 value) {
        return ScnSetCapability(handle, capability, &value);
    }
    void Configure(int pixelType, bool duplex, int sheets) {
        ASSERT_EQ(SetWord(ICAP_PIXELTYPE, static_cast<TW_UINT16>(pixelType)), TWRC_SUCCESS);
        ASSERT_EQ(SetWord(CAP_DUPLEXENABLED, duplex ? 1 : 0), TWRC_SUCCESS);
        ASSERT_EQ(control->LoadSheets(sheets), TWRC_SUCCESS);
    }

    std::wstring File(const std::wstring& name) const { return folder + L"\\" + name; }
    // The UTF-8 path argument of ScnAcquire: each pattern inside the folder.
    std::string Path(const std::wstring& front, const std::wstring& back = L"") const {
        return WideToUtf8(File(front) + (back.empty() ? L"" : L";" + File(back)));
    }

    Host host;
    SourceHandle* handle = nullptr;
    std::unique_ptr<ScannerControl> control;
    std::wstring folder;
};

// One saved page: its file, the callback that told of it, and what the
// scanner put on it.
struct SavedPage {
    const wchar_t* file;
    TW_UINT32 imageNumber;  // the callback's: transfers before this one
    int pageNumber;         // the sheet
    bool back;
    int pageIndex = 0;  // the callback's position in the file
};

// One image not saved: the file it was meant for and the failure callback
// that told of it.
struct FailedPage {
    const wchar_t* file;
    TW_UINT32 imageNumber;
    TW_UINT32 reason;  // a ScnFailureReason
};

inline ::testing::AssertionResult BmpHoldsPage(const std::wstring& path, const ExpectedPage& page) {
    const BmpImage file = ReadBmp(path);
    if (!file.valid) return ::testing::AssertionFailure() << "not a readable BMP: " << file.problem;
    const int depth = page.pixelType == TWPT_BW ? 1 : page.pixelType == TWPT_GRAY ? 8 : 24;
    if (file.width != kPageWidth || file.height != kPageHeight)
        return ::testing::AssertionFailure() << "size " << file.width << "x" << file.height;
    if (file.info.biBitCount != depth)
        return ::testing::AssertionFailure() << "bit depth " << file.info.biBitCount;
    if (file.info.biXPelsPerMeter != kPelsPerMeter75 ||
        file.info.biYPelsPerMeter != kPelsPerMeter75)
        return ::testing::AssertionFailure() << "resolution " << file.info.biXPelsPerMeter << " x "
                                             << file.info.biYPelsPerMeter << " per metre";
    const BmpImage expected = RenderExpected(page);
    const double difference = Difference(file, expected);
    if (difference != 0)
        return ::testing::AssertionFailure() << "pixels differ from the page the scanner drew ("
                                             << difference * 100 << "% of bytes)";
    return ::testing::AssertionSuccess();
}

inline bool operator==(const Holdings& a, const Holdings& b) {
    return a.bitmaps == b.bitmaps && a.bigBlocks == b.bigBlocks &&
           a.libraryBlocks == b.libraryBlocks && a.libraryBytes == b.libraryBytes;
}
inline std::ostream& operator<<(std::ostream& out, const Holdings& h) {
    return out << "{GDI bitmaps " << h.bitmaps << ", big heap blocks " << h.bigBlocks
               << ", library heap " << h.libraryBlocks << " blocks / " << h.libraryBytes
               << " bytes}";
}

}  // namespace endtoend
