// Loading PagorinA.dll beside an image library whose start-up fails, and
// unloading it: the message box the user sees, and the order of the image
// library's start-up and shut-down. This program loads the library itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/image_library_double.h"
#include "pagorin.h"
#include "tests/support/source_manager_double.h"

namespace pagorin::test {
namespace {

using testing::ElementsAre;
using testing::Return;

// A shared log filled by the hook and by the mocked image-library calls, so tests can check their
// relative order.
std::vector<std::string> events;

// What the message box showed, read while it was up.
struct MessageBoxSeen {
    std::wstring text;
    std::wstring caption;
    bool ownerless = false;
    bool stopIcon = false;
    std::vector<int> buttons;  // visible push buttons by id
};
MessageBoxSeen seen;

// At most 255 characters are read; longer text is cut.
std::wstring WindowText(HWND window) {
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

// Watches for the message box on this thread, reads it and presses OK.
LRESULT CALLBACK WatchForMessageBox(int code, WPARAM wParam, LPARAM lParam) {
    // HCBT_ACTIVATE arrives while the dialog and its controls exist but before the user could act.
    // Only windows of class "#32770" are inspected.
    if (code == HCBT_ACTIVATE) {
        HWND box = reinterpret_cast<HWND>(wParam);
        wchar_t className[64] = {};
        GetClassNameW(box, className, 64);
        if (std::wstring(className) == L"#32770") {
            events.push_back("message box");
            seen.caption = WindowText(box);
            seen.text = WindowText(GetDlgItem(box, 0xFFFF));
            seen.ownerless = GetWindow(box, GW_OWNER) == nullptr;
            const HICON shown =
                reinterpret_cast<HICON>(SendDlgItemMessageW(box, 0x0440, STM_GETICON, 0, 0));
            const HICON stop = LoadIconW(nullptr, MAKEINTRESOURCEW(32513));  // IDI_HAND
            // The stop icon comes from LoadIconW with a null instance, so matching handles mean
            // the box shows that icon.
            seen.stopIcon = shown != nullptr && shown == stop;
            // Only visible buttons are recorded, so hidden controls in the id range are not
            // counted.
            for (int id = IDOK; id <= IDCONTINUE; ++id) {
                HWND button = GetDlgItem(box, id);
                if (button && (GetWindowLongW(button, GWL_STYLE) & WS_VISIBLE))
                    seen.buttons.push_back(id);
            }
            // Posted rather than sent, so the box closes from its own message loop and the load
            // continues.
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

class Startup : public testing::Test {
protected:
    void SetUp() override {
        events.clear();
        seen = MessageBoxSeen();
        // The hook watches only this thread, so the box must appear on the thread that calls
        // LoadLibraryW.
        hook_ = SetWindowsHookExW(WH_CBT, WatchForMessageBox, nullptr, GetCurrentThreadId());
        ASSERT_NE(nullptr, hook_);
        // The library must not be loaded yet, or LoadLibraryW would not run its start-up again.
        ASSERT_EQ(nullptr, GetModuleHandleW(L"PagorinA.dll"));
    }
    void TearDown() override { UnhookWindowsHookEx(hook_); }

    // Each WillOnce allows exactly one Startup(0, 43) and one Shutdown per test, and both log to
    // events to fix their order.
    void ExpectStartupAnswering(int result) {
        EXPECT_CALL(imageLibrary.mock, Startup(0, 43)).WillOnce([result](int, int) {
            events.push_back("startup");
            return result;
        });
        EXPECT_CALL(imageLibrary.mock, Shutdown()).WillOnce([] {
            events.push_back("shutdown");
            return 0;
        });
    }

    ImageLibraryDouble imageLibrary;
    HHOOK hook_ = nullptr;
};

class FailingStartup : public Startup, public testing::WithParamInterface<int> {};

TEST_P(FailingStartup, RefusesTheLoadAfterTheMessageBox) {
    ExpectStartupAnswering(GetParam());

    HMODULE library = LoadLibraryW(L"PagorinA.dll");
    EXPECT_EQ(nullptr, library);
    if (library) FreeLibrary(library);

    EXPECT_THAT(events, ElementsAre("startup", "message box", "shutdown"));
    EXPECT_EQ(L"FAIL: Imvara.dll", seen.text);
    EXPECT_EQ(L"Pagorin.dll", seen.caption);
    EXPECT_TRUE(seen.ownerless);
    EXPECT_TRUE(seen.stopIcon);
    EXPECT_THAT(seen.buttons, ElementsAre(IDOK));
    EXPECT_EQ(nullptr, GetModuleHandleW(L"PagorinA.dll"));
}

// The values cover small, negative and largest-int results, including 43.
INSTANTIATE_TEST_SUITE_P(NonZeroResults, FailingStartup, testing::Values(1, -1, 43, 0x7FFFFFFF));

TEST_F(Startup, SucceedsQuietlyAndShutsDownAtUnload) {
    ExpectStartupAnswering(0);
    HMODULE library = LoadLibraryW(L"PagorinA.dll");
    ASSERT_NE(nullptr, library);
    EXPECT_THAT(events, ElementsAre("startup"));
    FreeLibrary(library);
    EXPECT_THAT(events, ElementsAre("startup", "shutdown"));
}

// The Source Manager double exists before the load, so the open and any close are recorded.
TEST_F(Startup, UnloadingLeavesTheSourceManagerConnected) {
    SourceManagerDouble dsm;
    ExpectStartupAnswering(0);
    HMODULE library = LoadLibraryW(L"PagorinA.dll");
    ASSERT_NE(nullptr, library);
    auto open = reinterpret_cast<decltype(&ScnOpenManager)>(
        reinterpret_cast<void*>(GetProcAddress(library, MAKEINTRESOURCEA(1))));
    ASSERT_NE(nullptr, open);
    ASSERT_EQ(TWRC_SUCCESS, open(nullptr, 0, nullptr, "M", "F", "P", 1, 0, TWLG_ENGLISH, TWCY_USA));

    FreeLibrary(library);
    EXPECT_THAT(events, ElementsAre("startup", "shutdown"));
    EXPECT_EQ(nullptr, GetModuleHandleW(L"PagorinA.dll"));
    HMODULE manager = GetModuleHandleW(L"twain_32.dll");
    EXPECT_NE(nullptr, manager);
    EXPECT_TRUE(dsm.Calls(DAT_PARENT, MSG_CLOSEDSM).empty());
    // The manager module is freed here so the next test starts without it.
    if (manager) FreeLibrary(manager);  // the reference the library left behind
}

}  // namespace
}  // namespace pagorin::test
