// The settings dialog, driven by clicking its buttons from the test as a
// person would, through Wine's own Source Manager.
#include "tests/scanner/twain_application.h"
#include "virtual_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using scanner_test::Fix;
using scanner_test::TwainApplication;

// Copies at most 127 characters plus the terminator into the buffer, so longer control text comes
// back cut short; a failed read leaves the zeroed buffer and yields an empty string.
std::wstring ControlText(HWND dialog, int id) {
    wchar_t text[128] = {};
    GetDlgItemTextW(dialog, id, text, 128);
    return text;
}

// CB_SELECTSTRING with a start index of -1 searches the whole list from the top and picks the
// first item that begins with the label, ignoring case; on no match it returns CB_ERR and the
// assertion names the missing label in its failure message.
void Select(HWND dialog, int id, const wchar_t* label) {
    ASSERT_NE(SendDlgItemMessageW(dialog, id, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                                  reinterpret_cast<LPARAM>(label)),
              CB_ERR)
        << "no item " << std::string(label, label + wcslen(label));
}

// BM_CLICK makes the button behave as if pressed, so the dialog gets the same BN_CLICKED
// notification a person's click would send.
void Click(HWND dialog, int id) {
    SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

// Each test gets a new TwainApplication, so every test starts from the settings the scanner has
// when first opened.
class SettingsDialog : public testing::Test {
protected:
    // The Source Manager must be open before the scanner can be opened through it; if either step
    // fails the assertion stops the test before its body runs.
    void SetUp() override {
        ASSERT_TRUE(app.ManagerOpen());
        ASSERT_EQ(app.OpenScanner().returnCode, TWRC_SUCCESS);
    }

    // Changes every setting the dialog offers.
    void ChangeEverything(HWND dialog) {
        // Sheets and the two image counts go in as unsigned numbers, while brightness, contrast
        // and threshold are written as signed numbers, so -200 passes through a UINT cast and is
        // shown as "-200".
        SetDlgItemInt(dialog, VSDLG_SHEETS, 5, FALSE);
        CheckDlgButton(dialog, VSDLG_DUPLEX, BST_CHECKED);
        Select(dialog, VSDLG_PIXELTYPE, L"Gray");
        Select(dialog, VSDLG_RESOLUTION, L"300");
        Select(dialog, VSDLG_PAPERSIZE, L"US Legal");
        SetDlgItemInt(dialog, VSDLG_BRIGHTNESS, static_cast<UINT>(-200), TRUE);
        SetDlgItemInt(dialog, VSDLG_CONTRAST, 300, TRUE);
        SetDlgItemInt(dialog, VSDLG_THRESHOLD, 90, TRUE);
        SetDlgItemInt(dialog, VSDLG_JAMATIMAGE, 2, FALSE);
        SetDlgItemInt(dialog, VSDLG_CANCELATIMAGE, 3, FALSE);
        CheckDlgButton(dialog, VSDLG_ENDXFERNEVERZERO, BST_CHECKED);
        CheckDlgButton(dialog, VSDLG_NATIVEASBITMAP, BST_CHECKED);
    }

    // These are the values at open time: 3 sheets, colour, 150 resolution, A4, brightness 0 and
    // threshold 128. Contrast and vertical resolution are not checked here.
    void ExpectPowerOnSettings() {
        EXPECT_EQ(app.Current(VSCAP_FEEDERSHEETS), 3u);
        EXPECT_EQ(app.Current(CAP_DUPLEXENABLED), 0u);
        EXPECT_EQ(app.Current(ICAP_PIXELTYPE), static_cast<TW_UINT32>(TWPT_RGB));
        EXPECT_EQ(app.Current(ICAP_XRESOLUTION), Fix(150));
        EXPECT_EQ(app.Current(ICAP_SUPPORTEDSIZES), static_cast<TW_UINT32>(TWSS_A4));
        EXPECT_EQ(app.Current(ICAP_BRIGHTNESS), Fix(0));
        EXPECT_EQ(app.Current(ICAP_THRESHOLD), Fix(128));
        EXPECT_EQ(app.Current(VSCAP_JAMATIMAGE), 0u);
        EXPECT_EQ(app.Current(VSCAP_CANCELATIMAGE), 0u);
        EXPECT_EQ(app.Current(VSCAP_ENDXFERNEVERZERO), 0u);
        EXPECT_EQ(app.Current(VSCAP_NATIVEASBITMAP), 0u);
    }

    TwainApplication app;
};

TEST_F(SettingsDialog, ShowsTheCurrentSettings) {
    // Changing four settings through the protocol before showing the dialog proves the dialog
    // reads the source's current values instead of fixed defaults.
    ASSERT_EQ(app.SetOneValue(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW).returnCode, TWRC_SUCCESS);
    ASSERT_EQ(app.SetOneValue(ICAP_BRIGHTNESS, TWTY_FIX32, Fix(-40)).returnCode, TWRC_SUCCESS);
    ASSERT_EQ(app.SetOneValue(VSCAP_JAMATIMAGE, TWTY_UINT16, 4).returnCode, TWRC_SUCCESS);
    ASSERT_EQ(app.SetOneValue(VSCAP_NATIVEASBITMAP, TWTY_BOOL, 1).returnCode, TWRC_SUCCESS);
    ASSERT_EQ(app.EnableUiOnly().returnCode, TWRC_SUCCESS);
    HWND dialog = TwainApplication::FindDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(IsWindowVisible(dialog));
    // The dialog must be owned by the application's own window.
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), app.Window());
    EXPECT_EQ(ControlText(dialog, VSDLG_SHEETS), L"3");
    EXPECT_EQ(ControlText(dialog, VSDLG_PIXELTYPE), L"Black and white");
    EXPECT_EQ(ControlText(dialog, VSDLG_RESOLUTION), L"150");
    EXPECT_EQ(ControlText(dialog, VSDLG_PAPERSIZE), L"A4");
    EXPECT_EQ(ControlText(dialog, VSDLG_BRIGHTNESS), L"-40");
    EXPECT_EQ(ControlText(dialog, VSDLG_THRESHOLD), L"128");
    // In settings-only mode the default button reads "OK"; a full enable labels it "Scan" instead.
    EXPECT_EQ(ControlText(dialog, IDOK), L"OK");
    EXPECT_EQ(IsDlgButtonChecked(dialog, VSDLG_DUPLEX), static_cast<UINT>(BST_UNCHECKED));
    EXPECT_EQ(ControlText(dialog, VSDLG_JAMATIMAGE), L"4");
    EXPECT_EQ(ControlText(dialog, VSDLG_CANCELATIMAGE), L"0");
    EXPECT_EQ(IsDlgButtonChecked(dialog, VSDLG_ENDXFERNEVERZERO), static_cast<UINT>(BST_UNCHECKED));
    EXPECT_EQ(IsDlgButtonChecked(dialog, VSDLG_NATIVEASBITMAP), static_cast<UINT>(BST_CHECKED));
}

// EnumChildWindows visits every descendant, including a combo box's inner edit control; returning
// TRUE keeps the enumeration going to the end.
BOOL CALLBACK CollectControl(HWND control, LPARAM context) {
    reinterpret_cast<std::vector<HWND>*>(context)->push_back(control);
    return TRUE;
}

TEST_F(SettingsDialog, ControlsLieInsideTheDialogWithoutOverlapping) {
    ASSERT_EQ(app.EnableUiOnly().returnCode, TWRC_SUCCESS);
    HWND dialog = TwainApplication::FindDialog();
    ASSERT_NE(dialog, nullptr);
    RECT client;
    GetClientRect(dialog, &client);
    std::vector<HWND> controls;
    // The collected list still holds nested windows; the loop below keeps only the dialog's direct
    // children.
    EnumChildWindows(dialog, CollectControl, reinterpret_cast<LPARAM>(&controls));
    std::vector<RECT> boxes;
    for (HWND control : controls) {
        if (GetParent(control) != dialog) continue;  // a combo box's own parts
        const LONG style = GetWindowLongW(control, GWL_STYLE);
        wchar_t className[16] = {};
        // The 16-character buffer is enough for "Button"; longer class names are cut short and
        // simply fail the comparison.
        GetClassNameW(control, className, 16);
        if (wcscmp(className, L"Button") == 0 && (style & BS_TYPEMASK) == BS_GROUPBOX)
            continue;  // frames others
        RECT box;
        GetWindowRect(control, &box);
        // The screen rectangle is reinterpreted as two POINTs and mapped into the dialog's client
        // coordinates, so it can be compared with the client rectangle.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&box), 2);
        EXPECT_TRUE(box.left >= 0 && box.top >= 0 && box.right <= client.right &&
                    box.bottom <= client.bottom)
            << "control " << GetDlgCtrlID(control) << " leaves the dialog";
        boxes.push_back(box);
    }
    // Requiring at least 20 boxes stops the test from passing by accident when it finds only a few
    // controls.
    EXPECT_GE(boxes.size(), 20u);
    // Every pair is compared once. IntersectRect is true only for a non-empty intersection, and
    // rectangles exclude their right and bottom edges, so controls that merely touch do not count
    // as overlapping.
    for (std::size_t i = 0; i < boxes.size(); ++i)
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            RECT overlap;
            EXPECT_FALSE(IntersectRect(&overlap, &boxes[i], &boxes[j]))
                << "controls " << i << " and " << j;
        }
}

// Wine's Source Manager refuses MSG_CLOSEDSOK from a source, so the scanner
// falls back to MSG_CLOSEDSREQ; what tells OK from Cancel is the settings.
TEST_F(SettingsDialog, OkInSettingsOnlyModeTakesEveryValue) {
    // ChangeEverything sets every field to a value different from the open-time values, so each
    // check below shows the value was taken from the dialog.
    ASSERT_EQ(app.EnableUiOnly().returnCode, TWRC_SUCCESS);
    HWND dialog = TwainApplication::FindDialog();
    ASSERT_NE(dialog, nullptr);
    ChangeEverything(dialog);
    Click(dialog, IDOK);
    const TW_UINT16 notice = app.WaitForNotice();
    EXPECT_TRUE(notice == MSG_CLOSEDSOK || notice == MSG_CLOSEDSREQ) << notice;
    EXPECT_EQ(TwainApplication::FindDialog(), nullptr);
    // The session is disabled before the values are read back, so what is checked is what the
    // source kept after the dialog closed.
    ASSERT_EQ(app.Disable().returnCode, TWRC_SUCCESS);

    EXPECT_EQ(app.Current(VSCAP_FEEDERSHEETS), 5u);
    EXPECT_EQ(app.Current(CAP_DUPLEXENABLED), 1u);
    EXPECT_EQ(app.Current(ICAP_PIXELTYPE), static_cast<TW_UINT32>(TWPT_GRAY));
    EXPECT_EQ(app.Current(ICAP_XRESOLUTION), Fix(300));
    // The dialog has only one resolution list, and choosing 300 must set both the horizontal and
    // the vertical resolution.
    EXPECT_EQ(app.Current(ICAP_YRESOLUTION), Fix(300));
    EXPECT_EQ(app.Current(ICAP_SUPPORTEDSIZES), static_cast<TW_UINT32>(TWSS_USLEGAL));
    EXPECT_EQ(app.Current(ICAP_BRIGHTNESS), Fix(-200));
    EXPECT_EQ(app.Current(ICAP_CONTRAST), Fix(300));
    EXPECT_EQ(app.Current(ICAP_THRESHOLD), Fix(90));
    EXPECT_EQ(app.Current(VSCAP_JAMATIMAGE), 2u);
    EXPECT_EQ(app.Current(VSCAP_CANCELATIMAGE), 3u);
    EXPECT_EQ(app.Current(VSCAP_ENDXFERNEVERZERO), 1u);
    EXPECT_EQ(app.Current(VSCAP_NATIVEASBITMAP), 1u);
}

// Cancel must throw away every change from ChangeEverything; the notice must be a close request
// only, never MSG_CLOSEDSOK.
TEST_F(SettingsDialog, CancelInSettingsOnlyModeTakesNothing) {
    ASSERT_EQ(app.EnableUiOnly().returnCode, TWRC_SUCCESS);
    HWND dialog = TwainApplication::FindDialog();
    ASSERT_NE(dialog, nullptr);
    ChangeEverything(dialog);
    Click(dialog, IDCANCEL);
    EXPECT_EQ(app.WaitForNotice(), MSG_CLOSEDSREQ);
    EXPECT_EQ(TwainApplication::FindDialog(), nullptr);
    ASSERT_EQ(app.Disable().returnCode, TWRC_SUCCESS);
    ExpectPowerOnSettings();
}

TEST_F(SettingsDialog, ValueOffTheStepKeepsTheDialogOpenAndTakesNothing) {
    ASSERT_EQ(app.EnableUiOnly().returnCode, TWRC_SUCCESS);
    HWND dialog = TwainApplication::FindDialog();
    ASSERT_NE(dialog, nullptr);
    ChangeEverything(dialog);
    // Brightness 15 is rejected while -200 was accepted; this single bad field must block all the
    // other valid changes as well.
    SetDlgItemInt(dialog, VSDLG_BRIGHTNESS, 15, TRUE);
    Click(dialog, IDOK);
    // The wait is limited to 300, and MSG_NULL means no notice came, so the dialog stayed open
    // instead of closing.
    EXPECT_EQ(app.WaitForNotice(300), MSG_NULL);
    EXPECT_EQ(TwainApplication::FindDialog(), dialog);
    EXPECT_NE(ControlText(dialog, VSDLG_STATUS).find(L"Brightness"), std::wstring::npos);
    // Cancelling after the rejected OK still leaves every setting at its open-time value.
    Click(dialog, IDCANCEL);
    EXPECT_EQ(app.WaitForNotice(), MSG_CLOSEDSREQ);
    ASSERT_EQ(app.Disable().returnCode, TWRC_SUCCESS);
    ExpectPowerOnSettings();
}

TEST_F(SettingsDialog, ScanButtonSignalsImagesReadyAtTheChosenSettings) {
    // A full enable with the dialog shown labels the default button "Scan" and shows the dialog
    // until a button is pressed.
    ASSERT_EQ(app.Enable(true).returnCode, TWRC_SUCCESS);
    HWND dialog = TwainApplication::FindDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(ControlText(dialog, IDOK), L"Scan");
    SetDlgItemInt(dialog, VSDLG_SHEETS, 2, FALSE);
    Select(dialog, VSDLG_PIXELTYPE, L"Black and white");
    Select(dialog, VSDLG_RESOLUTION, L"75");
    Select(dialog, VSDLG_PAPERSIZE, L"A5");
    Click(dialog, IDOK);
    EXPECT_EQ(app.WaitForNotice(), MSG_XFERREADY);
    EXPECT_EQ(TwainApplication::FindDialog(), nullptr);
    const auto records = app.TransferAll();
    // Two sheets in the feeder give two images.
    ASSERT_EQ(records.size(), 2u);
    // The last image shows the chosen settings: black and white gives 1 bit per pixel, and A5 at
    // 75 dpi is 148 mm / 25.4 x 75, about 437 pixels wide.
    EXPECT_EQ(records[1].image.header.biBitCount, 1);
    EXPECT_EQ(records[1].image.header.biWidth, 437);
    // After the last image, the pending count drops to zero.
    EXPECT_EQ(records[1].countAfterEnd, 0);
    EXPECT_EQ(app.Disable().returnCode, TWRC_SUCCESS);
}

TEST_F(SettingsDialog, CancelWhileScanningAsksToBeClosed) {
    ASSERT_EQ(app.Enable(true).returnCode, TWRC_SUCCESS);
    HWND dialog = TwainApplication::FindDialog();
    ASSERT_NE(dialog, nullptr);
    // Cancel during a full enable also leads to MSG_CLOSEDSREQ; no transfer is offered.
    Click(dialog, IDCANCEL);
    EXPECT_EQ(app.WaitForNotice(), MSG_CLOSEDSREQ);
    EXPECT_EQ(app.Disable().returnCode, TWRC_SUCCESS);
    EXPECT_EQ(app.Current(VSCAP_FEEDERSHEETS), 3u);  // nothing was scanned
}

TEST_F(SettingsDialog, ScanWithAnEmptyFeederWaitsForPaper) {
    ASSERT_EQ(app.Enable(true).returnCode, TWRC_SUCCESS);
    HWND dialog = TwainApplication::FindDialog();
    ASSERT_NE(dialog, nullptr);
    // With 0 sheets the Scan button must not signal that images are ready; instead the dialog
    // stays open and its status line mentions "empty".
    SetDlgItemInt(dialog, VSDLG_SHEETS, 0, FALSE);
    Click(dialog, IDOK);
    EXPECT_EQ(app.WaitForNotice(300), MSG_NULL);
    ASSERT_EQ(TwainApplication::FindDialog(), dialog);
    EXPECT_NE(ControlText(dialog, VSDLG_STATUS).find(L"empty"), std::wstring::npos);
    // Loading one sheet in the same open dialog and pressing Scan again now succeeds and gives
    // exactly one image.
    SetDlgItemInt(dialog, VSDLG_SHEETS, 1, FALSE);
    Click(dialog, IDOK);
    EXPECT_EQ(app.WaitForNotice(), MSG_XFERREADY);
    EXPECT_EQ(app.TransferAll().size(), 1u);
}

// The dialog's keyboard goes through MSG_PROCESSEVENT: Escape in one of its
// fields is claimed by the source (never dispatched) and cancels.
TEST_F(SettingsDialog, EscapeReachesTheDialogThroughProcessEvent) {
    ASSERT_EQ(app.EnableUiOnly().returnCode, TWRC_SUCCESS);
    HWND dialog = TwainApplication::FindDialog();
    ASSERT_NE(dialog, nullptr);
    HWND field = GetDlgItem(dialog, VSDLG_SHEETS);
    // The key message is posted and then removed with PeekMessageW, so the message loop never
    // dispatches it; only the source sees it, through MSG_PROCESSEVENT.
    ASSERT_TRUE(PostMessageW(field, WM_KEYDOWN, VK_ESCAPE, 0x00010001));
    MSG message = {};
    ASSERT_TRUE(PeekMessageW(&message, field, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE));
    TW_EVENT event = {&message, MSG_NULL};
    // TWRC_DSEVENT means the source took the event. TWMessage stays MSG_NULL because the cancel
    // comes back as a separate close-request notice, not through the event record.
    EXPECT_EQ(app.Source(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_DSEVENT);
    EXPECT_EQ(event.TWMessage, MSG_NULL);
    EXPECT_EQ(app.WaitForNotice(), MSG_CLOSEDSREQ);
    EXPECT_EQ(TwainApplication::FindDialog(), nullptr);
}

// Both MSG_DISABLEDS and closing the source while it is enabled must destroy the dialog; the
// second half enables again to check the close path on its own.
TEST_F(SettingsDialog, DisablingOrClosingTakesTheDialogAway) {
    ASSERT_EQ(app.EnableUiOnly().returnCode, TWRC_SUCCESS);
    ASSERT_NE(TwainApplication::FindDialog(), nullptr);
    ASSERT_EQ(app.Disable().returnCode, TWRC_SUCCESS);
    EXPECT_EQ(TwainApplication::FindDialog(), nullptr);

    ASSERT_EQ(app.Enable(true).returnCode, TWRC_SUCCESS);
    ASSERT_NE(TwainApplication::FindDialog(), nullptr);
    ASSERT_EQ(app.CloseScanner(), TWRC_SUCCESS);
    EXPECT_EQ(TwainApplication::FindDialog(), nullptr);
}

}  // namespace
