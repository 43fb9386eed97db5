/*
 * Shows a modeless settings dialog from a template built in memory, and hands what the user enters
 * to callbacks. Open stores the mode, the initial values and the callbacks, then creates the
 * window. The object's pointer travels through WM_INITDIALOG into DWLP_USER, where Procedure finds
 * it for every later message. OK reads every control into DialogValues and passes them to the
 * accept callback, whose answer, when not empty, is shown in the status line. Cancel and the close
 * box both go to the cancel callback. Because the dialog is modeless, the host's message loop must
 * offer its messages to HandleMessage.
 */
#include "settings_dialog.h"

#include "dialog_template.h"
#include "virtual_scanner.h"

#include <cwchar>
#include <utility>

namespace vscanner {
namespace {

// A combo entry: the text shown, and the value stored as the item's data.
struct Choice {
    const wchar_t* label;
    int value;
};

constexpr Choice kPixelTypes[] = {
    {L"Black and white", TWPT_BW}, {L"Gray", TWPT_GRAY}, {L"Colour", TWPT_RGB}};
constexpr Choice kResolutions[] = {{L"75", 75},   {L"100", 100}, {L"150", 150}, {L"200", 200},
                                   {L"240", 240}, {L"300", 300}, {L"400", 400}, {L"600", 600}};
constexpr Choice kPaperSizes[] = {
    {L"A4", TWSS_A4}, {L"US Letter", TWSS_USLETTER}, {L"US Legal", TWSS_USLEGAL},
    {L"A5", TWSS_A5}, {L"JIS B5", TWSS_JISB5},       {L"US Executive", TWSS_USEXECUTIVE}};

template <std::size_t N>
void FillCombo(HWND combo, const Choice (&choices)[N], int selected) {
    for (const Choice& choice : choices) {
        const LRESULT index =
            SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(choice.label));
        SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(index), choice.value);
        if (choice.value == selected)
            SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    }
}

bool ComboValue(HWND combo, int* value) {
    const LRESULT index = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    // CB_ERR means nothing is selected.
    if (index == CB_ERR) return false;
    *value = static_cast<int>(SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
    return true;
}

bool EditNumber(HWND window, int id, int* value) {
    BOOL translated = FALSE;
    // Signed parsing lets brightness and the like be negative. An empty or non-numeric field
    // leaves translated FALSE.
    const int number = static_cast<int>(GetDlgItemInt(window, id, &translated, TRUE));
    if (!translated) return false;
    *value = number;
    return true;
}

DialogTemplate BuildTemplate(DialogMode mode) {
    constexpr DWORD kLabel = SS_LEFT;
    constexpr DWORD kNumber = WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
    constexpr DWORD kList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
    // Concatenating the empty wide literal makes the macro's text a wide string. Sizes and
    // positions are in dialog units.
    DialogTemplate dialog(
        L"" VIRTUAL_SCANNER_DIALOG_TITLE,
        WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_3DLOOK, 220, 262);
    // Labels share the id 0xffff, since they are never looked up.
    dialog.AddControl(0xffff, DialogTemplate::kStatic, L"Sheets in feeder:", kLabel, 8, 10, 88, 10);
    dialog.AddControl(VSDLG_SHEETS, DialogTemplate::kEdit, L"", kNumber | ES_NUMBER, 100, 8, 50,
                      13);
    dialog.AddControl(VSDLG_DUPLEX, DialogTemplate::kButton, L"Both sides (duplex)",
                      BS_AUTOCHECKBOX | WS_TABSTOP, 100, 26, 110, 12);
    dialog.AddControl(0xffff, DialogTemplate::kStatic, L"Pixel type:", kLabel, 8, 46, 88, 10);
    dialog.AddControl(VSDLG_PIXELTYPE, DialogTemplate::kComboBox, L"", kList, 100, 44, 110, 80);
    dialog.AddControl(0xffff, DialogTemplate::kStatic, L"Resolution (dpi):", kLabel, 8, 64, 88, 10);
    dialog.AddControl(VSDLG_RESOLUTION, DialogTemplate::kComboBox, L"", kList, 100, 62, 110, 120);
    dialog.AddControl(0xffff, DialogTemplate::kStatic, L"Paper size:", kLabel, 8, 82, 88, 10);
    dialog.AddControl(VSDLG_PAPERSIZE, DialogTemplate::kComboBox, L"", kList, 100, 80, 110, 100);
    dialog.AddControl(0xffff, DialogTemplate::kStatic, L"Brightness:", kLabel, 8, 100, 88, 10);
    dialog.AddControl(VSDLG_BRIGHTNESS, DialogTemplate::kEdit, L"", kNumber, 100, 98, 50, 13);
    dialog.AddControl(0xffff, DialogTemplate::kStatic, L"Contrast:", kLabel, 8, 118, 88, 10);
    dialog.AddControl(VSDLG_CONTRAST, DialogTemplate::kEdit, L"", kNumber, 100, 116, 50, 13);
    dialog.AddControl(0xffff, DialogTemplate::kStatic, L"Threshold:", kLabel, 8, 136, 88, 10);
    dialog.AddControl(VSDLG_THRESHOLD, DialogTemplate::kEdit, L"", kNumber, 100, 134, 50, 13);
    // The group box spans y 152 to 226 and so frames the jam, cancel and two check-box rows below
    // it.
    dialog.AddControl(0xffff, DialogTemplate::kButton, L"Simulated faults", BS_GROUPBOX, 4, 152,
                      212, 74);
    dialog.AddControl(0xffff, DialogTemplate::kStatic, L"Jam at image (0: none):", kLabel, 10, 166,
                      88, 10);
    dialog.AddControl(VSDLG_JAMATIMAGE, DialogTemplate::kEdit, L"", kNumber | ES_NUMBER, 100, 164,
                      50, 13);
    dialog.AddControl(0xffff, DialogTemplate::kStatic, L"Cancel at image:", kLabel, 10, 184, 88,
                      10);
    dialog.AddControl(VSDLG_CANCELATIMAGE, DialogTemplate::kEdit, L"", kNumber | ES_NUMBER, 100,
                      182, 50, 13);
    dialog.AddControl(VSDLG_ENDXFERNEVERZERO, DialogTemplate::kButton,
                      L"End of batch never reported", BS_AUTOCHECKBOX | WS_TABSTOP, 10, 198, 200,
                      12);
    dialog.AddControl(VSDLG_NATIVEASBITMAP, DialogTemplate::kButton, L"Hand over bitmap handles",
                      BS_AUTOCHECKBOX | WS_TABSTOP, 10, 211, 200, 12);
    // The status line, empty until Read or the accept callback reports a problem.
    dialog.AddControl(VSDLG_STATUS, DialogTemplate::kStatic, L"", kLabel, 8, 230, 204, 12);
    // In Scan mode the default button reads Scan; otherwise it reads OK.
    dialog.AddControl(IDOK, DialogTemplate::kButton, mode == DialogMode::Scan ? L"Scan" : L"OK",
                      BS_DEFPUSHBUTTON | WS_TABSTOP, 104, 244, 50, 14);
    dialog.AddControl(IDCANCEL, DialogTemplate::kButton, L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 162,
                      244, 50, 14);
    return dialog;
}

HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    // Passing the address of a function in this code yields the module holding it rather than the
    // executable. With UNCHANGED_REFCOUNT the handle needs no freeing, and it stays null if the
    // call fails.
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

}  // namespace

bool SettingsDialog::Open(HWND owner, DialogMode mode, const DialogValues& values,
                          AcceptFunction accept, CancelFunction cancel) {
    // Closing first keeps at most one window per object.
    Close();
    mode_ = mode;
    // Stored before creation, because WM_INITDIALOG runs Fill, which reads initial_, before
    // CreateDialogIndirectParamW returns.
    initial_ = values;
    accept_ = std::move(accept);
    cancel_ = std::move(cancel);
    const DialogTemplate dialog = BuildTemplate(mode);
    HWND window =
        CreateDialogIndirectParamW(ThisModule(), dialog.Get(), IsWindow(owner) ? owner : nullptr,
                                   &SettingsDialog::Procedure, reinterpret_cast<LPARAM>(this));
    if (!window) return false;
    window_ = window;
    ShowWindow(window, SW_SHOW);
    return true;
}

void SettingsDialog::Close() {
    // Clearing window_ first makes a nested Close during DestroyWindow do nothing more.
    if (HWND window = std::exchange(window_, nullptr)) {
        SetWindowLongPtrW(window, DWLP_USER, 0);  // no callbacks from a closing dialog
        DestroyWindow(window);
    }
}

bool SettingsDialog::HandleMessage(MSG* message) {
    // True means the dialog consumed the message (tab moves, default button and the like), so the
    // host must not translate or dispatch it.
    return window_ && IsDialogMessageW(window_, message);
}

INT_PTR CALLBACK SettingsDialog::Procedure(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // lParam is the this pointer given at creation. Messages before WM_INITDIALOG find
        // DWLP_USER zero and return FALSE below.
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        reinterpret_cast<SettingsDialog*>(lParam)->Fill(window);
        return TRUE;
    }
    auto* self = reinterpret_cast<SettingsDialog*>(GetWindowLongPtrW(window, DWLP_USER));
    // Zero here also covers messages that arrive after Close cleared the pointer.
    if (!self) return FALSE;
    try {
        return self->Handle(window, message, wParam);
    } catch (...) {
        // Nothing may unwind through the window manager's frames.
        SetDlgItemTextW(window, VSDLG_STATUS, L"Not enough memory.");
        return TRUE;
    }
}

INT_PTR SettingsDialog::Handle(HWND window, UINT message, WPARAM wParam) {
    switch (message) {
    case WM_COMMAND:
        // Only button clicks count; other notifications from these ids fall through to FALSE.
        if (LOWORD(wParam) == IDOK && HIWORD(wParam) == BN_CLICKED) {
            OnOk(window);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL && HIWORD(wParam) == BN_CLICKED) {
            OnCancel();
            return TRUE;
        }
        return FALSE;
    // The close box takes the same path as the Cancel button.
    case WM_CLOSE: OnCancel(); return TRUE;
    default: return FALSE;
    }
}

void SettingsDialog::Fill(HWND window) {
    // The unsigned fields pass FALSE and the possibly negative ones TRUE, matching how Read parses
    // them back.
    SetDlgItemInt(window, VSDLG_SHEETS, static_cast<UINT>(initial_.sheets), FALSE);
    CheckDlgButton(window, VSDLG_DUPLEX, initial_.duplex ? BST_CHECKED : BST_UNCHECKED);
    FillCombo(GetDlgItem(window, VSDLG_PIXELTYPE), kPixelTypes, initial_.pixelType);
    FillCombo(GetDlgItem(window, VSDLG_RESOLUTION), kResolutions, initial_.resolution);
    FillCombo(GetDlgItem(window, VSDLG_PAPERSIZE), kPaperSizes, initial_.paperSize);
    SetDlgItemInt(window, VSDLG_BRIGHTNESS, static_cast<UINT>(initial_.brightness), TRUE);
    SetDlgItemInt(window, VSDLG_CONTRAST, static_cast<UINT>(initial_.contrast), TRUE);
    SetDlgItemInt(window, VSDLG_THRESHOLD, static_cast<UINT>(initial_.threshold), TRUE);
    SetDlgItemInt(window, VSDLG_JAMATIMAGE, static_cast<UINT>(initial_.jamAtImage), FALSE);
    SetDlgItemInt(window, VSDLG_CANCELATIMAGE, static_cast<UINT>(initial_.cancelAtImage), FALSE);
    CheckDlgButton(window, VSDLG_ENDXFERNEVERZERO,
                   initial_.endTransferNeverZero ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(window, VSDLG_NATIVEASBITMAP,
                   initial_.nativeAsBitmap ? BST_CHECKED : BST_UNCHECKED);
}

// Stops at the first field that does not read, leaving values partly filled; callers use values
// only when this returns true.
bool SettingsDialog::Read(HWND window, DialogValues* values, std::wstring* problem) const {
    int pixelType = 0, paperSize = 0;
    if (!EditNumber(window, VSDLG_SHEETS, &values->sheets)) {
        *problem = L"Sheets in feeder: enter a number.";
        return false;
    }
    values->duplex = IsDlgButtonChecked(window, VSDLG_DUPLEX) == BST_CHECKED;
    if (!ComboValue(GetDlgItem(window, VSDLG_PIXELTYPE), &pixelType) ||
        !ComboValue(GetDlgItem(window, VSDLG_RESOLUTION), &values->resolution) ||
        !ComboValue(GetDlgItem(window, VSDLG_PAPERSIZE), &paperSize)) {
        *problem = L"Choose a pixel type, a resolution and a paper size.";
        return false;
    }
    // The combos store TWAIN codes as ints, narrowed here to the TW_UINT16 fields.
    values->pixelType = static_cast<TW_UINT16>(pixelType);
    values->paperSize = static_cast<TW_UINT16>(paperSize);
    if (!EditNumber(window, VSDLG_BRIGHTNESS, &values->brightness) ||
        !EditNumber(window, VSDLG_CONTRAST, &values->contrast) ||
        !EditNumber(window, VSDLG_THRESHOLD, &values->threshold)) {
        *problem = L"Brightness, contrast and threshold: enter whole numbers.";
        return false;
    }
    if (!EditNumber(window, VSDLG_JAMATIMAGE, &values->jamAtImage) ||
        !EditNumber(window, VSDLG_CANCELATIMAGE, &values->cancelAtImage)) {
        *problem = L"Jam and cancel: enter image numbers, 0 for none.";
        return false;
    }
    values->endTransferNeverZero =
        IsDlgButtonChecked(window, VSDLG_ENDXFERNEVERZERO) == BST_CHECKED;
    values->nativeAsBitmap = IsDlgButtonChecked(window, VSDLG_NATIVEASBITMAP) == BST_CHECKED;
    return true;
}

void SettingsDialog::OnOk(HWND window) {
    DialogValues values;
    std::wstring problem;
    // An empty answer from accept_ means it took the values.
    if (Read(window, &values, &problem)) problem = accept_(values);  // may close this dialog
    // accept_ may have closed this window, or opened another; the status is written only while
    // this window is still the open one.
    if (!problem.empty() && window_ == window)
        SetDlgItemTextW(window, VSDLG_STATUS, problem.c_str());
}

void SettingsDialog::OnCancel() {
    cancel_();  // closes this dialog
}

}  // namespace vscanner
