// The settings-only dialog: the requests around it, and its message loop
// driven by messages posted to this thread's queue, some of them the fake
// source's notices. A real window counts what the loop dispatches to it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/source/import_patch.h"
#include "tests/source/source_test_support.h"

namespace pagorin::test {
namespace {

// A message of the host's own window, which the source never claims.
constexpr UINT kHostMessage = WM_APP + 0x17;

std::map<UINT, int>* dispatched = nullptr;

LRESULT CALLBACK CountingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (dispatched && message >= WM_APP) ++(*dispatched)[message];
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeCountingWindow() {
    static const ATOM windowClass = [] {
        WNDCLASSW definition{};
        definition.lpfnWndProc = CountingProcedure;
        definition.hInstance = GetModuleHandleW(nullptr);
        definition.lpszClassName = L"PagorinCountingWindow";
        return RegisterClassW(&definition);
    }();
    if (!windowClass) return nullptr;
    return CreateWindowExW(0, L"PagorinCountingWindow", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                           100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

void DrainQueue() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
}

// The source's notice as a message to the host's window, so that the window
// shows whether the loop dispatched it.
void PostNoticeToWindow(HWND window, TW_UINT16 notice, TW_UINT16 result = TWRC_DSEVENT) {
    PostMessageW(window, kSourceNoticeMessage, notice, result);
}

Bytes UserInterface(TW_UINT16 showUI, HWND parent) {
    TW_USERINTERFACE record{};
    record.ShowUI = showUI;
    record.ModalUI = 0;
    record.hParent = parent;
    return BytesOf(record);
}

class SetupDialogTest : public SourceTest {
protected:
    void SetUp() override {
        window = MakeCountingWindow();
        ASSERT_NE(nullptr, window);
        parentWindow = window;
        SourceTest::SetUp();
        replies()[CAP_ENABLEDSUIONLY] = OneValue(TWTY_BOOL, 1);
        Open();
        ASSERT_EQ(1, handle->uiOnlySupported);
        DrainQueue();
        dispatched = &counts;
        dsm.ClearRecords();
    }
    void TearDown() override {
        dispatched = nullptr;
        DestroyWindow(window);
        DrainQueue();
        SourceTest::TearDown();
    }

    // Whether a message of this kind waits in the queue, left there.
    static bool Waiting(UINT message) {
        MSG found;
        return PeekMessageW(&found, nullptr, message, message, PM_NOREMOVE) != FALSE;
    }

    // The requests of a shown dialog whose loop offered `events` messages;
    // the refresh after it finds only `answered` answered.
    std::vector<std::string> EventLoopNames(std::size_t events,
                                            std::vector<TW_UINT16> answered = {}) const {
        std::vector<std::string> names = {"USERINTERFACE/ENABLEDSUIONLY"};
        names.insert(names.end(), events, "EVENT/PROCESSEVENT");
        names.push_back("USERINTERFACE/DISABLEDS");
        std::vector<TW_UINT16> failing;
        for (TW_UINT16 capability : AllSlotCapabilities()) {
            if (std::find(answered.begin(), answered.end(), capability) == answered.end()) {
                failing.push_back(capability);
            }
        }
        for (const std::string& name : RefreshCallNames(failing)) {
            names.push_back(name);
        }
        return names;
    }

    HWND window = nullptr;
    std::map<UINT, int> counts;
};

TEST_F(SetupDialogTest, NullHandleIsFalseAndSendsNothing) {
    EXPECT_EQ(0, ScnShowSetup(nullptr));
    EXPECT_TRUE(dsm.Records().empty());
}

TEST_F(SetupDialogTest, WithoutConnectionIsFalseAndSendsNothing) {
    ScnCloseManager();
    dsm.ClearRecords();
    EXPECT_EQ(0, ScnShowSetup(handle));
    EXPECT_TRUE(dsm.Records().empty());
}

TEST_F(SetupDialogTest, SourceWithoutSettingsModeIsTrueWithNoRequestAtAll) {
    replies()[CAP_ENABLEDSUIONLY] = OneValue(TWTY_BOOL, 0);
    Refresh();
    ASSERT_EQ(0, handle->uiOnlySupported);
    dsm.ClearRecords();
    EXPECT_EQ(1, ScnShowSetup(handle));
    EXPECT_TRUE(dsm.Records().empty());
}

class BlockedSetup : public SetupDialogTest, public testing::WithParamInterface<unsigned char> {};

TEST_P(BlockedSetup, OnlyTheValueOneBlocks) {
    handle->setupBlocked = GetParam();
    PostNoticeToWindow(window, MSG_CLOSEDSOK);
    const bool blocked = GetParam() == 1;
    EXPECT_EQ(blocked ? 0 : 1, ScnShowSetup(handle));
    if (blocked) {
        EXPECT_TRUE(dsm.Records().empty());
        EXPECT_TRUE(Waiting(kSourceNoticeMessage));
    } else {
        EXPECT_EQ(EventLoopNames(1), dsm.CallNames());
    }
    // The library never writes the byte.
    EXPECT_EQ(GetParam(), handle->setupBlocked);
}

INSTANTIATE_TEST_SUITE_P(Values, BlockedSetup, testing::Values(0, 1, 2, 255));

class RefusedSettingsMode : public SetupDialogTest,
                            public testing::WithParamInterface<TW_UINT16> {};

TEST_P(RefusedSettingsMode, IsFalseWithoutLoopDisableOrRefresh) {
    dsm.fake.enableUiOnlyResult = GetParam();
    PostMessageW(window, kHostMessage, 0, 0);
    EXPECT_EQ(0, ScnShowSetup(handle));
    EXPECT_EQ(std::vector<std::string>({"USERINTERFACE/ENABLEDSUIONLY"}), dsm.CallNames());
    // No loop ran: the host's message is still queued, not dispatched.
    EXPECT_TRUE(Waiting(kHostMessage));
    EXPECT_EQ(0, counts[kHostMessage]);
}

INSTANTIATE_TEST_SUITE_P(Codes, RefusedSettingsMode,
                         testing::Values(TW_UINT16(TWRC_FAILURE), TW_UINT16(TWRC_CHECKSTATUS),
                                         TW_UINT16(TWRC_CANCEL)));

class ClosingNotice : public SetupDialogTest, public testing::WithParamInterface<TW_UINT16> {};

TEST_P(ClosingNotice, EndsTheLoopThenDisablesAndRefreshes) {
    // The host's showUI byte plays no part in the settings-only request.
    handle->showUI = 0;
    PostMessageW(window, kHostMessage, 11, 22);
    PostNoticeToWindow(window, GetParam());
    PostMessageW(window, kHostMessage, 33, 44);  // after the end: left queued
    // What the user chose in the dialog, read by the refresh afterwards.
    replies()[ICAP_PIXELTYPE] = OneValue(TWTY_UINT16, TWPT_GRAY);

    EXPECT_EQ(1, ScnShowSetup(handle));

    EXPECT_EQ(EventLoopNames(2, {ICAP_PIXELTYPE}), dsm.CallNames());

    const Bytes identity = BytesOf(dsm.fake.sources[0]);
    const auto enable = dsm.Calls(DAT_USERINTERFACE, MSG_ENABLEDSUIONLY);
    ASSERT_EQ(1u, enable.size());
    EXPECT_EQ(identity, enable[0].destination);
    EXPECT_EQ(UserInterface(1, window), enable[0].dataSent);
    const auto disable = dsm.Calls(DAT_USERINTERFACE, MSG_DISABLEDS);
    ASSERT_EQ(1u, disable.size());
    EXPECT_EQ(identity, disable[0].destination);
    EXPECT_EQ(UserInterface(0x00FF, window), disable[0].dataSent);

    // Each message offered once, in queue order, with MSG_NULL in TWMessage.
    const auto events = dsm.Calls(DAT_EVENT, MSG_PROCESSEVENT);
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(window, events[0].event.hwnd);
    EXPECT_EQ(kHostMessage, events[0].event.message);
    EXPECT_EQ(WPARAM(11), events[0].event.wParam);
    EXPECT_EQ(kSourceNoticeMessage, events[1].event.message);
    for (const DsmRecord& event : events) {
        EXPECT_EQ(identity, event.destination);
        const auto& sent = *reinterpret_cast<const TW_EVENT*>(event.dataSent.data());
        EXPECT_NE(nullptr, sent.pEvent);
        EXPECT_EQ(MSG_NULL, sent.TWMessage);
    }

    // The host's message was dispatched; the source's notice was not.
    EXPECT_EQ(1, counts[kHostMessage]);
    EXPECT_EQ(0, counts[kSourceNoticeMessage]);
    EXPECT_TRUE(Waiting(kHostMessage));
    EXPECT_EQ(OneValueSlot(TWTY_UINT16, TWPT_GRAY), SlotBytes(handle, ICAP_PIXELTYPE));
}

INSTANTIATE_TEST_SUITE_P(Notices, ClosingNotice,
                         testing::Values(TW_UINT16(MSG_CLOSEDSOK), TW_UINT16(MSG_CLOSEDSREQ)));

TEST_F(SetupDialogTest, ClosingNoticeOnAMessageNotTheSourcesIsStillDispatched) {
    PostNoticeToWindow(window, MSG_CLOSEDSREQ, TWRC_NOTDSEVENT);
    PostMessageW(window, kHostMessage, 0, 0);
    EXPECT_EQ(1, ScnShowSetup(handle));
    EXPECT_EQ(1, counts[kSourceNoticeMessage]);
    EXPECT_EQ(0, counts[kHostMessage]);
    EXPECT_EQ(EventLoopNames(1), dsm.CallNames());
}

TEST_F(SetupDialogTest, TransferReadyAndTheSourcesOwnMessagesNeitherEndNorDispatch) {
    // Notices through the thread's queue, and the source's own message
    // (a notice of MSG_NULL answered TWRC_DSEVENT) through the window.
    PostSourceNotice(MSG_XFERREADY);
    PostNoticeToWindow(window, MSG_NULL, TWRC_DSEVENT);
    PostMessageW(window, kHostMessage, 0, 0);
    PostSourceNotice(MSG_CLOSEDSREQ);
    dsm.fake.transfers.push_back(Transfer{});

    EXPECT_EQ(1, ScnShowSetup(handle));
    EXPECT_EQ(EventLoopNames(4), dsm.CallNames());
    EXPECT_EQ(0, counts[kSourceNoticeMessage]);
    EXPECT_EQ(1, counts[kHostMessage]);
    // No transfer was started.
    EXPECT_EQ(1u, dsm.fake.transfers.size());
}

TEST_F(SetupDialogTest, QuitPostedToTheQueueEndsTheLoopAndIsConsumed) {
    PostMessageW(window, kHostMessage, 1, 0);
    PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, 7, 0);
    PostMessageW(window, kHostMessage, 2, 0);

    EXPECT_EQ(1, ScnShowSetup(handle));
    // The quit message went neither to the source nor to a window.
    EXPECT_EQ(EventLoopNames(1), dsm.CallNames());
    EXPECT_EQ(1, counts[kHostMessage]);
    EXPECT_FALSE(Waiting(WM_QUIT));
    MSG rest;
    ASSERT_TRUE(PeekMessageW(&rest, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(kHostMessage, rest.message);
    EXPECT_EQ(WPARAM(2), rest.wParam);
}

TEST_F(SetupDialogTest, QuitRequestedWithPostQuitMessageIsConsumed) {
    PostQuitMessage(3);
    EXPECT_EQ(1, ScnShowSetup(handle));
    EXPECT_EQ(EventLoopNames(0), dsm.CallNames());
    EXPECT_FALSE(Waiting(WM_QUIT));
}

// The loop sleeps while the queue is empty: the user32 calls it makes are
// counted while another thread posts the closing notice a little later.
int peekCalls = 0;
int waitCalls = 0;
decltype(&PeekMessageW) realPeekMessage = nullptr;
decltype(&WaitMessage) realWaitMessage = nullptr;

BOOL WINAPI CountedPeekMessage(LPMSG message, HWND window, UINT first, UINT last, UINT remove) {
    ++peekCalls;
    return realPeekMessage(message, window, first, last, remove);
}
BOOL WINAPI CountedWaitMessage() {
    ++waitCalls;
    return realWaitMessage();
}

TEST_F(SetupDialogTest, EmptyQueueSleepsUntilTheNoticeArrives) {
    ImportPatch peek(LibraryModule(), "USER32.dll", "PeekMessageW",
                     reinterpret_cast<void*>(&CountedPeekMessage));
    ImportPatch wait(LibraryModule(), "USER32.dll", "WaitMessage",
                     reinterpret_cast<void*>(&CountedWaitMessage));
    ASSERT_TRUE(peek.ok());
    ASSERT_TRUE(wait.ok());
    realPeekMessage = peek.original<decltype(&PeekMessageW)>();
    realWaitMessage = wait.original<decltype(&WaitMessage)>();
    peekCalls = waitCalls = 0;

    std::thread poster([this] {
        Sleep(200);
        PostNoticeToWindow(window, MSG_CLOSEDSOK);
    });
    const unsigned char result = ScnShowSetup(handle);
    poster.join();

    EXPECT_EQ(1, result);
    EXPECT_EQ(EventLoopNames(1), dsm.CallNames());
    EXPECT_GE(waitCalls, 1);
    // One look before sleeping and one after each wake: a loop that polled
    // would have looked thousands of times in 200 ms.
    EXPECT_LE(peekCalls, waitCalls + 1);
    EXPECT_LE(waitCalls, 10);
}

}  // namespace
}  // namespace pagorin::test
