// ScnAcquire through PagorinA.dll (ordinal 25, cdecl with a variable
// argument list): the requests the Source Manager double receives byte for
// byte, the message loop against notices posted to this thread and to a
// window of it, and the files the image-library double is asked to write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "source/source_extras.h"
#include "tests/acquire/acquire_bench.h"

namespace pagorin::test {
namespace {

using testing::ElementsAre;

// Every byte shows: 0xFEED on x86, all eight bytes on x64.
const ULONG_PTR kUserValue = static_cast<ULONG_PTR>(0xC0FFEE000000FEEDULL);
// Given to ScnOpenManager and expected back as hParent in both user-interface requests.
const HWND kParent = reinterpret_cast<HWND>(0x4321);

// Messages that reached this thread's window procedure, with the number of
// native transfers made before each.
struct Dispatched {
    UINT message;
    WPARAM wParam;
    std::size_t getsBefore;
};
// File-static, because the window procedure gets no test object. SetUp sets it and TearDown clears
// it, so messages outside a test are not recorded.
std::vector<Dispatched>* dispatched = nullptr;
SourceManagerDouble* dsmForWindow = nullptr;

// Records only messages from WM_USER up and does not pass them on. Messages from window creation
// and timers go to DefWindowProcW.
LRESULT CALLBACK RecordingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (dispatched && message >= WM_USER) {
        dispatched->push_back(
            {message, wParam,
             dsmForWindow ? dsmForWindow->Calls(DAT_IMAGENATIVEXFER, MSG_GET).size() : 0});
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class Acquire : public SourceManagerTest {
protected:
    void SetUp() override {
        // Opens the connection with Callback as the save callback and kUserValue as the value
        // passed back, then copies the fake source's identity into the handle.
        ASSERT_EQ(TWRC_SUCCESS,
                  ScnOpenManager(AcquireBench::Callback, kUserValue, kParent, "Pagorin Tests",
                                 "Tests", "Test Host", 1, 0, TWLG_ENGLISH, TWCY_USA));
        std::memcpy(&handle.identity, &dsm.fake.AddSource("Feeder"), sizeof handle.identity);
        handle.showUI = 1;
        handle.showIndicators = 1;
        // Cleared after setup, so a test's records start with ScnAcquire's own requests.
        dsm.ClearRecords();
        dispatched = &windowMessages;
        dsmForWindow = &dsm;
    }
    void TearDown() override {
        // Notices a test left unread must not reach the next test.
        MSG message;
        // Drains this thread's whole queue, posted notices and WM_QUIT included.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
        // The window is destroyed before the base teardown, while the recording pointers have
        // already been reset.
        if (window) DestroyWindow(window);
        dispatched = nullptr;
        dsmForWindow = nullptr;
        SourceManagerTest::TearDown();
    }

    // A message-only window of this thread whose procedure records what
    // reaches it.
    HWND Window() {
        if (!window) {
            WNDCLASSW windowClass{};
            windowClass.lpfnWndProc = RecordingWindowProc;
            windowClass.hInstance = GetModuleHandleW(nullptr);
            windowClass.lpszClassName = L"PagorinAcquireTestWindow";
            RegisterClassW(&windowClass);
            // HWND_MESSAGE makes a message-only window: it is never shown, yet posted messages
            // reach its procedure through the loop's dispatch.
            window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                     nullptr, windowClass.hInstance, nullptr);
            EXPECT_NE(nullptr, window);
        }
        return window;
    }

    // PM_NOREMOVE only looks, so the message stays for later checks and for TearDown.
    bool QueueHolds(UINT message) {
        MSG found;
        return PeekMessageW(&found, nullptr, message, message, PM_NOREMOVE) != FALSE;
    }

    ImageLibraryDouble imageLibrary;
    // Declared after imageLibrary, so the bench is built after it and destroyed before it. dsm
    // comes from the base fixture.
    AcquireBench bench{dsm, &imageLibrary};
    // A handle as ScnOpenSource makes it: the host's 569 bytes and the
    // library's private tail after them, zeroed (native transfers).
    pagorin::SourceRecord record{};
    // Tests fill the host part through this reference; the private tail of record stays zeroed.
    SourceHandle& handle = record.handle;
    HWND window = nullptr;
    std::vector<Dispatched> windowMessages;
};

// dataSent holds the TW_CAPABILITY bytes exactly as the library passed them.
const TW_CAPABILITY& CapabilityOf(const DsmRecord& record) {
    return *reinterpret_cast<const TW_CAPABILITY*>(record.dataSent.data());
}

// The expected request bytes, with ModalUI always 0.
Bytes UserInterfaceBytes(TW_UINT16 showUI, HWND parent) {
    TW_USERINTERFACE userInterface{};
    userInterface.ShowUI = showUI;
    userInterface.ModalUI = 0;
    userInterface.hParent = parent;
    return BytesOf(userInterface);
}

// indicatorsItem is the BOOL expected in the CAP_INDICATORS one-value: 1 for any nonzero
// showIndicators byte (5, 7 and 0x80 give 1), 0 for zero.
struct OptionBytesCase {
    unsigned char showUI;
    unsigned char showIndicators;
    TW_UINT32 indicatorsItem;
};

class AcquireRequests : public Acquire, public testing::WithParamInterface<OptionBytesCase> {};

// A MSG_CLOSEDSREQ notice ends the loop after one event, so no transfer takes place.
TEST_P(AcquireRequests, CarryTheHandlesOptionBytes) {
    const OptionBytesCase& row = GetParam();
    handle.showUI = row.showUI;
    handle.showIndicators = row.showIndicators;
    PostSourceNotice(MSG_CLOSEDSREQ);
    EXPECT_EQ(0, ScnAcquire(&handle, "C:\\scans\\p#.bmp", 0));

    const auto calls = dsm.Calls();
    ASSERT_THAT(dsm.CallNames(),
                ElementsAre("CAPABILITY/SET", "CAPABILITY/SET", "USERINTERFACE/ENABLEDS",
                            "EVENT/PROCESSEVENT", "USERINTERFACE/DISABLEDS"));
    for (const DsmRecord& call : calls) {
        EXPECT_EQ(DG_CONTROL, call.dataGroup);
        EXPECT_EQ(BytesOf(handle.identity), call.destination);
        EXPECT_EQ(77u, call.Origin().Id);
    }

    // Native transfers, then the indicators: one-value containers of six
    // bytes, unlocked at the request and freed after it.
    const TW_UINT16 expectedCaps[] = {ICAP_XFERMECH, CAP_INDICATORS};
    const Bytes expectedValues[] = {OneValueBytes(TWTY_UINT16, TWSX_NATIVE),
                                    OneValueBytes(TWTY_BOOL, row.indicatorsItem)};
    // Each container is six bytes, has lock count 0 when sent and is freed once the request
    // returns.
    for (int i = 0; i < 2; ++i) {
        const TW_CAPABILITY& request = CapabilityOf(calls[i]);
        EXPECT_EQ(expectedCaps[i], request.Cap);
        EXPECT_EQ(TWON_ONEVALUE, request.ConType);
        EXPECT_EQ(expectedValues[i], calls[i].container);
        EXPECT_EQ(6u, calls[i].containerSize);
        EXPECT_EQ(0u, calls[i].containerFlags & GMEM_LOCKCOUNT);
        EXPECT_TRUE(Freed(request.hContainer));
    }
    // ENABLEDS carries the handle's showUI byte as given, so 5 and 0xFF pass through. DISABLEDS
    // carries 0x00FF whatever the handle holds.
    EXPECT_EQ(UserInterfaceBytes(row.showUI, kParent), calls[2].dataSent);
    EXPECT_EQ(UserInterfaceBytes(0x00FF, kParent), calls[4].dataSent);

    // The source's message, offered with TWMessage MSG_NULL.
    EXPECT_EQ(kSourceNoticeMessage, calls[3].event.message);
    EXPECT_EQ(MSG_CLOSEDSREQ, calls[3].event.wParam);
    const auto* event = reinterpret_cast<const TW_EVENT*>(calls[3].dataSent.data());
    EXPECT_EQ(MSG_NULL, event->TWMessage);
}

// An image library with only the five ordinals cannot keep a compressed
// page: the compressed mode then asks the source for none, as the memory
// mode does, and asks nothing else first.
TEST_F(Acquire, CompressedModeWithAnImageLibraryOfFiveOrdinalsAsksForNoCompression) {
    // After this only the first two requests are checked: memory transfers, then no compression.
    ASSERT_EQ(ScnSetTransferMode(&handle, ScnTransferCompressed), TWRC_SUCCESS);
    PostSourceNotice(MSG_CLOSEDSREQ);
    EXPECT_EQ(0, ScnAcquire(&handle, "C:\\scans\\p#.bmp", 0));
    const auto calls = dsm.Calls();
    ASSERT_THAT(dsm.CallNames(), ElementsAre("CAPABILITY/SET", "CAPABILITY/SET", "CAPABILITY/SET",
                                             "USERINTERFACE/ENABLEDS", "EVENT/PROCESSEVENT",
                                             "USERINTERFACE/DISABLEDS"));
    const TW_UINT16 expectedCaps[] = {ICAP_XFERMECH, ICAP_COMPRESSION};
    const Bytes expectedValues[] = {OneValueBytes(TWTY_UINT16, TWSX_MEMORY),
                                    OneValueBytes(TWTY_UINT16, TWCP_NONE)};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(expectedCaps[i], CapabilityOf(calls[i]).Cap);
        EXPECT_EQ(expectedValues[i], calls[i].container);
    }
}

INSTANTIATE_TEST_SUITE_P(OptionBytes, AcquireRequests,
                         testing::Values(OptionBytesCase{1, 1, 1}, OptionBytesCase{0, 0, 0},
                                         OptionBytesCase{5, 7, 1}, OptionBytesCase{0xFF, 0x80, 1}));

// The second page is cancelled. The return of 3 counts every pending image, but only two files are
// written. The file numbers follow page position, so p01 and p03, while saved[1].imageNumber is 2
// because it counts the images saved.
TEST_F(Acquire, TransfersEveryPendingImageAndReturnsTheCount) {
    dsm.fake.transfers = {
        {TWRC_XFERDONE, Page(1)}, {TWRC_CANCEL, Page(2)}, {TWRC_XFERDONE, Page(3)}};
    PostSourceNotice(MSG_XFERREADY);
    EXPECT_EQ(3, ScnAcquire(&handle, "C:\\scans\\p##.bmp", 2, ScnOptSaveMode, ScnSaveFromOne,
                            ScnOptQuality, 70));
    // Each GET is followed by its ENDXFER before the next GET.
    EXPECT_THAT(dsm.CallNames(),
                ElementsAre("CAPABILITY/SET", "CAPABILITY/SET", "USERINTERFACE/ENABLEDS",
                            "EVENT/PROCESSEVENT", "IMAGENATIVEXFER/GET", "PENDINGXFERS/ENDXFER",
                            "IMAGENATIVEXFER/GET", "PENDINGXFERS/ENDXFER", "IMAGENATIVEXFER/GET",
                            "PENDINGXFERS/ENDXFER", "USERINTERFACE/DISABLEDS"));
    EXPECT_THAT(bench.WrittenNames(), ElementsAre(L"C:\\scans\\p01.bmp", L"C:\\scans\\p03.bmp"));
    ASSERT_EQ(2u, bench.writes.size());
    // No format option gives format word 0; quality 70 is passed on unchanged.
    EXPECT_THAT(bench.writes[1].words,
                ElementsAre(3, IMV_TAG_WRITE_MODE, 0, IMV_TAG_FORMAT, 0, IMV_TAG_QUALITY, 70));
    ASSERT_EQ(2u, bench.saved.size());
    EXPECT_EQ(kUserValue, bench.saved[1].userValue);
    EXPECT_EQ(2u, bench.saved[1].imageNumber);
    EXPECT_EQ("C:\\scans\\p03.bmp", bench.saved[1].fileName);
}

// The format word written is not the option's value: option 3 writes 1, option 2 writes -1, and no
// option writes 0. The third call has count 0, so its four words are never read and the defaults 0
// and 85 are used.
TEST_F(Acquire, ReadsTheOptionWordsThatFollowTheCount) {
    // Three acquisitions with different option lists; the written words
    // show what was read.
    QueuePages(dsm.fake, 1);
    PostSourceNotice(MSG_XFERREADY);
    EXPECT_EQ(1, ScnAcquire(&handle, "a#.img", 2, 1, 3, 2, 90));
    QueuePages(dsm.fake, 1);
    PostSourceNotice(MSG_XFERREADY);
    // Key 7 is unknown and uses one word; key 1 then takes 2, and quality stays 85.
    EXPECT_EQ(1, ScnAcquire(&handle, "b#.img", 2, 7, 1, 2, 90));
    QueuePages(dsm.fake, 1);
    PostSourceNotice(MSG_XFERREADY);
    EXPECT_EQ(1, ScnAcquire(&handle, "c#.img", 0, 2, 10, 1, 5));
    ASSERT_EQ(3u, bench.writes.size());
    EXPECT_THAT(bench.writes[0].words,
                ElementsAre(3, IMV_TAG_WRITE_MODE, 0, IMV_TAG_FORMAT, 1, IMV_TAG_QUALITY, 90));
    EXPECT_THAT(bench.writes[1].words, ElementsAre(3, IMV_TAG_WRITE_MODE, 0, IMV_TAG_FORMAT,
                                                   DWORD(-1), IMV_TAG_QUALITY, 85));
    EXPECT_THAT(bench.writes[2].words,
                ElementsAre(3, IMV_TAG_WRITE_MODE, 0, IMV_TAG_FORMAT, 0, IMV_TAG_QUALITY, 85));
    // One # gives one digit, and the first page gets number 1.
    EXPECT_EQ(L"c1.img", bench.writes[2].fileName);
}

#ifdef _WIN64
TEST_F(Acquire, ReadsEachOptionWordFromTheLowHalfOfItsX64Slot) {
    // On x64 every variable argument takes an 8-byte slot, and an int leaves
    // the upper half undefined. A host whose upper halves hold garbage still
    // gets its options: the library reads each word as an int.
    using WideCall = int(__cdecl*)(SourceHandle*, const char*, long long, long long, long long,
                                   long long, long long);
    const auto wide = reinterpret_cast<WideCall>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"PagorinA.dll"), MAKEINTRESOURCEA(25))));
    ASSERT_NE(nullptr, wide);
    constexpr long long kGarbage = 0x5A5A5A5A00000000LL;
    QueuePages(dsm.fake, 1);
    PostSourceNotice(MSG_XFERREADY);
    // Each value sets only the upper 32 bits to garbage. Format option 4 writes format word 2.
    EXPECT_EQ(1, wide(&handle, "w#.img", kGarbage | 2, kGarbage | ScnOptFileFormat, kGarbage | 4,
                      kGarbage | ScnOptQuality, kGarbage | 42));
    ASSERT_EQ(1u, bench.writes.size());
    EXPECT_THAT(bench.writes[0].words,
                ElementsAre(3, IMV_TAG_WRITE_MODE, 0, IMV_TAG_FORMAT, 2, IMV_TAG_QUALITY, 42));
}
#endif

TEST_F(Acquire, SplitsThePathIntoFrontAndBackPatterns) {
    // With duplex on, pages alternate between the front and back patterns, and each pair of sides
    // shares a number: 01, 01, then 02, 02.
    handle.duplexEnabled.conType = TWON_ONEVALUE;
    handle.duplexEnabled.oneValue.ItemType = TWTY_BOOL;
    handle.duplexEnabled.oneValue.Item = 1;
    QueuePages(dsm.fake, 4);
    PostSourceNotice(MSG_XFERREADY);
    // Only the first semicolon splits, so ";x" stays part of the back name.
    EXPECT_EQ(4, ScnAcquire(&handle, "C:\\out\\f\xc3\xbcr##.png;C:\\out\\r\xc3\xbc\x63k##.png;x", 1,
                            ScnOptSaveMode, ScnSaveFromOne));
    EXPECT_THAT(bench.WrittenNames(),
                ElementsAre(L"C:\\out\\f\u00fcr01.png", L"C:\\out\\r\u00fcck01.png;x",
                            L"C:\\out\\f\u00fcr02.png", L"C:\\out\\r\u00fcck02.png;x"));
    // The callback gets the same names as UTF-8 bytes.
    EXPECT_THAT(bench.SavedNames(),
                ElementsAre("C:\\out\\f\xc3\xbcr01.png", "C:\\out\\r\xc3\xbc\x63k01.png;x",
                            "C:\\out\\f\xc3\xbcr02.png", "C:\\out\\r\xc3\xbc\x63k02.png;x"));
}

// Two notices are queued, but one transfer run ends ScnAcquire, so only one event is offered.
TEST_F(Acquire, EndsAtTheFirstTransferRun) {
    QueuePages(dsm.fake, 1);
    PostSourceNotice(MSG_XFERREADY);
    PostSourceNotice(MSG_XFERREADY);
    EXPECT_EQ(1, ScnAcquire(&handle, "p#.bmp", 0));
    EXPECT_EQ(1u, dsm.Calls(DAT_EVENT, MSG_PROCESSEVENT).size());
    EXPECT_TRUE(QueueHolds(kSourceNoticeMessage)) << "the second notice is left for later";
}

// The transfer-mechanism refusal does not stop the indicators request. Nothing is enabled, so the
// loop never runs and the notice stays queued.
TEST_F(Acquire, RefusedTransferMechanismStillSetsTheIndicatorsAndEnablesNothing) {
    dsm.fake.setResults[ICAP_XFERMECH] = TWRC_FAILURE;
    PostSourceNotice(MSG_XFERREADY);
    QueuePages(dsm.fake, 1);
    EXPECT_EQ(0, ScnAcquire(&handle, "p#.bmp", 0));
    ASSERT_THAT(dsm.CallNames(), ElementsAre("CAPABILITY/SET", "CAPABILITY/SET"));
    EXPECT_EQ(CAP_INDICATORS, CapabilityOf(dsm.Calls()[1]).Cap);
    EXPECT_TRUE(QueueHolds(kSourceNoticeMessage)) << "no loop ran";
}

class RefusedEnable : public Acquire, public testing::WithParamInterface<TW_UINT16> {};

// Any enable result other than success ends the acquisition: no loop, no disable, notice
// untouched.
TEST_P(RefusedEnable, EndsWithoutLoopOrDisable) {
    dsm.fake.enableResult = GetParam();
    PostSourceNotice(MSG_XFERREADY);
    QueuePages(dsm.fake, 1);
    EXPECT_EQ(0, ScnAcquire(&handle, "p#.bmp", 0));
    EXPECT_THAT(dsm.CallNames(),
                ElementsAre("CAPABILITY/SET", "CAPABILITY/SET", "USERINTERFACE/ENABLEDS"));
    EXPECT_TRUE(QueueHolds(kSourceNoticeMessage));
}

INSTANTIATE_TEST_SUITE_P(Results, RefusedEnable,
                         testing::Values(TW_UINT16(TWRC_FAILURE), TW_UINT16(TWRC_CHECKSTATUS),
                                         TW_UINT16(TWRC_CANCEL)));

class CloseNotice : public Acquire, public testing::WithParamInterface<TW_UINT16> {};

// A close notice before any transfer disables the source and writes nothing, though two pages are
// queued. No close request follows the disable.
TEST_P(CloseNotice, DisablesAndLeavesTheSourceOpen) {
    QueuePages(dsm.fake, 2);
    PostSourceNotice(GetParam());
    EXPECT_EQ(0, ScnAcquire(&handle, "p#.bmp", 0));
    EXPECT_THAT(dsm.CallNames(),
                ElementsAre("CAPABILITY/SET", "CAPABILITY/SET", "USERINTERFACE/ENABLEDS",
                            "EVENT/PROCESSEVENT", "USERINTERFACE/DISABLEDS"));
    EXPECT_TRUE(bench.writes.empty());
}

INSTANTIATE_TEST_SUITE_P(Notices, CloseNotice,
                         testing::Values(TW_UINT16(MSG_CLOSEDSREQ), TW_UINT16(MSG_CLOSEDSOK)));

// Timers that post while the loop waits on an empty queue.
void CALLBACK QuitFromTimer(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    PostQuitMessage(3);
}
void CALLBACK TransferReadyFromTimer(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    PostSourceNotice(MSG_XFERREADY);
}

// The timer's WM_TIMER is offered, then dispatched, which posts the quit. The loop takes WM_QUIT
// off the queue without offering it and still sends DISABLEDS.
TEST_F(Acquire, QuitWhileWaitingDisablesAndConsumesTheQuit) {
    ASSERT_NE(0u, SetTimer(nullptr, 0, 20, QuitFromTimer));
    EXPECT_EQ(0, ScnAcquire(&handle, "p#.bmp", 0));
    // The timer's message was offered to the source and dispatched; the
    // quit message was not offered.
    const auto events = dsm.Calls(DAT_EVENT, MSG_PROCESSEVENT);
    ASSERT_FALSE(events.empty());
    for (const DsmRecord& event : events) EXPECT_NE(WM_QUIT, event.event.message);
    EXPECT_EQ(WM_TIMER, events.back().event.message);
    EXPECT_EQ("USERINTERFACE/DISABLEDS", dsm.CallNames().back());
    EXPECT_FALSE(QueueHolds(WM_QUIT));
}

// The lParam has the double answer TWRC_NOTDSEVENT. The library still transfers both pages, and
// only afterwards does the window get the message, so getsBefore is 2.
TEST_F(Acquire, TransfersOnANoticeTheSourceDidNotClaimAndDispatchesItAfterwards) {
    QueuePages(dsm.fake, 2);
    PostMessageW(Window(), kSourceNoticeMessage, MSG_XFERREADY, TWRC_NOTDSEVENT);
    EXPECT_EQ(2, ScnAcquire(&handle, "p#.bmp", 0));
    EXPECT_EQ(2u, bench.writes.size());
    ASSERT_EQ(1u, windowMessages.size());
    EXPECT_EQ(kSourceNoticeMessage, windowMessages[0].message);
    EXPECT_EQ(2u, windowMessages[0].getsBefore) << "dispatched after the transfers";
}

// All four messages are offered. The two the source claims are not dispatched; the two WM_USER + 7
// messages reach the window in order, and MSG_CLOSEDSREQ ends the loop.
TEST_F(Acquire, DispatchesOnlyMessagesThatAreNotTheSources) {
    const HWND target = Window();
    PostMessageW(target, WM_USER + 7, 1, 0);
    PostMessageW(target, kSourceNoticeMessage, MSG_NULL, TWRC_DSEVENT);
    PostMessageW(target, WM_USER + 7, 2, 0);
    PostMessageW(target, kSourceNoticeMessage, MSG_CLOSEDSREQ, TWRC_DSEVENT);
    EXPECT_EQ(0, ScnAcquire(&handle, "p#.bmp", 0));
    EXPECT_EQ(4u, dsm.Calls(DAT_EVENT, MSG_PROCESSEVENT).size());
    ASSERT_EQ(2u, windowMessages.size());
    EXPECT_EQ(UINT(WM_USER + 7), windowMessages[0].message);
    EXPECT_EQ(1u, windowMessages[0].wParam);
    EXPECT_EQ(2u, windowMessages[1].wParam);
}

// The loop waits on an empty queue instead of returning, until the timer posts MSG_XFERREADY about
// 30 ms later.
TEST_F(Acquire, WaitsForANoticeThatComesLater) {
    QueuePages(dsm.fake, 1);
    // The notice comes from a timer, after the loop has found the queue empty.
    ASSERT_NE(0u, SetTimer(nullptr, 0, 30, TransferReadyFromTimer));
    EXPECT_EQ(1, ScnAcquire(&handle, "p#.bmp", 0));
    EXPECT_EQ(1u, bench.writes.size());
}

// A null handle or path returns 0 before any request, even with options given, and leaves the
// notice queued.
TEST_F(Acquire, WithoutHandleOrPathSendsNothing) {
    PostSourceNotice(MSG_XFERREADY);
    EXPECT_EQ(0, ScnAcquire(nullptr, "p#.bmp", 0));
    EXPECT_EQ(0, ScnAcquire(&handle, nullptr, 1, ScnOptQuality, 5));
    EXPECT_TRUE(dsm.Calls().empty());
    EXPECT_TRUE(QueueHolds(kSourceNoticeMessage));
}

// Once the connection is closed, nothing at all is recorded, not even a request that fails.
TEST_F(Acquire, WithoutAConnectionSendsNothing) {
    ScnCloseManager();
    dsm.ClearRecords();
    PostSourceNotice(MSG_XFERREADY);
    EXPECT_EQ(0, ScnAcquire(&handle, "p#.bmp", 0));
    EXPECT_TRUE(dsm.Records().empty());
}

// The constructor set the failure callback before this test opened a connection. The new
// connection reports 0xBEEF as the user value.
TEST_F(Acquire, KeepsTheFailureCallbackAcrossConnectionsUntilItIsSetAgain) {
    // The bench set it before this connection; a new connection keeps it.
    ScnCloseManager();
    ASSERT_EQ(TWRC_SUCCESS, ScnOpenManager(AcquireBench::Callback, 0xBEEF, kParent, "Pagorin",
                                           "Tests", "Test Host", 1, 0, TWLG_ENGLISH, TWCY_USA));
    dsm.fake.transfers = {{TWRC_CANCEL, Page(1)}, {TWRC_XFERDONE, Page(2)}};
    PostSourceNotice(MSG_XFERREADY);
    EXPECT_EQ(2, ScnAcquire(&handle, "C:\\scans\\p#.bmp", 1, ScnOptSaveMode, ScnSaveFromOne));
    ASSERT_EQ(2u, bench.told.size());
    // The cancelled page is reported with reason ScnFailCancelled, image number 0, page index 0
    // and the name it would have had, p1.
    const SavedCall& failed = bench.told[0];
    EXPECT_EQ(0xBEEFu, failed.userValue);
    EXPECT_EQ(TW_UINT32(ScnFailCancelled), failed.reserved);
    EXPECT_EQ(0u, failed.imageNumber);
    EXPECT_EQ(0, failed.pageIndex);
    EXPECT_EQ("C:\\scans\\p1.bmp", failed.fileName);
    // Reason 0 marks this as the save callback's record for p2.
    EXPECT_EQ(0u, bench.told[1].reserved);
    EXPECT_EQ("C:\\scans\\p2.bmp", bench.told[1].fileName);

    // Null turns it off; the saved callback goes on.
    ScnSetFailureCallback(nullptr);
    ScnCloseManager();
    ASSERT_EQ(TWRC_SUCCESS, ScnOpenManager(AcquireBench::Callback, 0xBEEF, kParent, "Pagorin",
                                           "Tests", "Test Host", 1, 0, TWLG_ENGLISH, TWCY_USA));
    // With the failure callback off, the failed page 3 is not reported, so told grows only by q2
    // and failed keeps its one entry.
    dsm.fake.transfers = {{TWRC_FAILURE, Page(3)}, {TWRC_XFERDONE, Page(4)}};
    PostSourceNotice(MSG_XFERREADY);
    EXPECT_EQ(2, ScnAcquire(&handle, "C:\\scans\\q#.bmp", 1, ScnOptSaveMode, ScnSaveFromOne));
    ASSERT_EQ(3u, bench.told.size());
    EXPECT_EQ("C:\\scans\\q2.bmp", bench.told[2].fileName);
    EXPECT_EQ(1u, bench.failed.size());
}

// Ordinal 34 sets blank-page skipping for one source: the pages of that
// source that read as blank are told to the host as skipped and take no
// number; another source, or the same one set off again, scans as ever.
TEST_F(Acquire, SkipsBlankPagesForTheSourceItWasSetFor) {
    // Pages of 240 by 300 pixels; blankPaper controls whether the page reads as blank.
    auto scanned = [](std::uint32_t seed, bool blank) {
        Transfer transfer;
        transfer.dib = Page(seed);
        transfer.dib.width = 240;
        transfer.dib.height = 300;
        transfer.dib.blankPaper = blank;
        return transfer;
    };
    // A null handle and levels outside 0 to 100 are refused.
    EXPECT_EQ(TWRC_FAILURE, ScnSetBlankPageSkip(nullptr, ScnBlankLevelDefault));
    EXPECT_EQ(TWRC_FAILURE, ScnSetBlankPageSkip(&handle, -1));
    EXPECT_EQ(TWRC_FAILURE, ScnSetBlankPageSkip(&handle, 101));
    ASSERT_EQ(TWRC_SUCCESS, ScnSetBlankPageSkip(&handle, ScnBlankLevelDefault));

    // Same identity, separate record: the setting belongs to the handle, so this source is not
    // skipped.
    pagorin::SourceRecord otherRecord{};
    SourceHandle& other = otherRecord.handle;
    std::memcpy(&other.identity, &handle.identity, sizeof other.identity);
    struct Pass {
        SourceHandle* source;
        std::int32_t levelBefore;  // -1: left as it is
        std::vector<std::string> told;
    };
    // In the first pass, each blank page is reported with a reason and an empty name and takes no
    // number, so the kept pages are p1 and p2. The other passes number all four pages.
    const Pass passes[] = {
        {&handle, -1, {"9:", "0:C:\\scans\\p1.bmp", "9:", "0:C:\\scans\\p2.bmp"}},
        {&other,
         -1,
         {"0:C:\\scans\\p1.bmp", "0:C:\\scans\\p2.bmp", "0:C:\\scans\\p3.bmp",
          "0:C:\\scans\\p4.bmp"}},
        {&handle,
         ScnBlankSkipOff,
         {"0:C:\\scans\\p1.bmp", "0:C:\\scans\\p2.bmp", "0:C:\\scans\\p3.bmp",
          "0:C:\\scans\\p4.bmp"}},
    };
    for (const Pass& pass : passes) {
        if (pass.levelBefore >= 0) {
            ASSERT_EQ(TWRC_SUCCESS, ScnSetBlankPageSkip(pass.source, pass.levelBefore));
        }
        bench.told.clear();
        dsm.fake.transfers = {scanned(1, true), scanned(2, false), scanned(3, true),
                              scanned(4, false)};
        PostSourceNotice(MSG_XFERREADY);
        // The return is 4 in every pass, skipped pages included.
        EXPECT_EQ(4,
                  ScnAcquire(pass.source, "C:\\scans\\p#.bmp", 1, ScnOptSaveMode, ScnSaveFromOne));
        std::vector<std::string> told;
        for (const SavedCall& call : bench.told) {
            // Each report becomes its reason, a colon and the file name, so one comparison covers
            // both.
            told.push_back(std::to_string(call.reserved) + ":" + call.fileName);
        }
        EXPECT_EQ(pass.told, told);
    }
}

// The sentences a host shows for each reason, through ordinal 32.
TEST(FailureText, GivesOneSentencePerReasonAndNullForAnyOtherNumber) {
    // One sentence per reason, compared as whole text.
    const std::pair<TW_UINT32, const char*> rows[] = {
        {ScnFailTransfer, "The scanner could not transfer the image."},
        {ScnFailCancelled, "The transfer of the image was cancelled."},
        {ScnFailBadImage, "The image from the scanner cannot be used."},
        {ScnFailNoName, "No file name could be made for the image."},
        {ScnFailCannotOpen, "The file or its folder cannot be opened or created."},
        {ScnFailCannotExtend, "The existing file cannot be extended."},
        {ScnFailWriteFailed, "Writing the file failed; the old file is unchanged."},
        {ScnFailNoMemory, "There is not enough memory."},
        {ScnSkippedBlank, "The page was skipped as blank by request."},
    };
    for (const auto& [reason, sentence] : rows) {
        EXPECT_STREQ(sentence, ScnFailureText(reason)) << "reason " << reason;
    }
    // Zero, numbers just past the table and the largest value all give null.
    for (TW_UINT32 other : {0u, 10u, 0x100u, 0xFFFFFFFFu}) {
        EXPECT_EQ(nullptr, ScnFailureText(other)) << "reason " << other;
    }
}

}  // namespace
}  // namespace pagorin::test
