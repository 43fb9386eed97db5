// The x64 library's selection dialog when a worker is there: one list of the
// sources of both Source Managers, the default first, each worker source
// marked "(32-bit)". Neither Source Manager's own dialog knows the other's
// sources, and neither can be told a default from outside it, so the choice
// is kept here: the next listings put it first, with the Id that its open
// needs, direct or through the worker.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "manager/manager_state.h"

namespace pagorin::bridge {
namespace {

constexpr int kListId = 100;
// Appended to the names of sources whose Id carries kWorkerIdMark, so a source with the same
// product name in both Source Managers shows as two rows.
constexpr wchar_t kWorkerMark[] = L" (32-bit)";

// The source last chosen: its product name and which way it is reached.
struct Choice {
    // Stays false until a selection succeeds, so Matches matches nothing before then.
    bool made = false;
    bool worker = false;
    char productName[sizeof(TW_IDENTITY::ProductName)] = {};
} choice;

// Ids are compared only by the worker bit, since a worker source's Id is just the mark and its
// listing index. The name is compared over the whole field, so a name that fills it without a
// terminator still matches.
bool Matches(const TW_IDENTITY& identity) noexcept {
    return choice.made && ((identity.Id & kWorkerIdMark) != 0) == choice.worker &&
           std::strncmp(identity.ProductName, choice.productName, sizeof choice.productName) == 0;
}

// A dialog template in memory, word by word.
class DialogTemplate {
public:
    void Word(WORD value) { words_.push_back(value); }
    // Low word first, as the template's fields are laid out.
    void Dword(DWORD value) {
        Word(LOWORD(value));
        Word(HIWORD(value));
    }
    void Text(const wchar_t* text) {
        while (*text) Word(static_cast<WORD>(*text++));
        Word(0);
    }
    // Items start on a 4-byte boundary.
    void Align() {
        // Each entry is two bytes, so an odd count means the next item would start two bytes past
        // a 4-byte boundary. For example, 13 words are 26 bytes, and one padding word makes 28.
        if (words_.size() % 2) Word(0);
    }
    void Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD classAtom,
              const wchar_t* text) {
        Align();
        Dword(style | WS_CHILD | WS_VISIBLE);
        Dword(0);
        for (short value : {x, y, cx, cy}) Word(static_cast<WORD>(value));
        Word(id);
        // 0xFFFF says the next word is a predefined class atom rather than a class name: 0x0080 is
        // a button and 0x0083 a list box.
        Word(0xFFFF);
        Word(classAtom);
        Text(text);
        Word(0);  // no creation data
    }
    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

private:
    std::vector<WORD> words_;
};

struct DialogState {
    const std::vector<std::wstring>* names;
    // Stays -1 unless Choose finds a selected row.
    int chosen = -1;
};

void Choose(HWND dialog, DialogState* state) {
    const LRESULT selected = SendDlgItemMessageW(dialog, kListId, LB_GETCURSEL, 0, 0);
    // With no row selected, the dialog stays open.
    if (selected == LB_ERR) return;
    state->chosen = static_cast<int>(selected);
    EndDialog(dialog, IDOK);
}

INT_PTR CALLBACK SelectProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG stores lParam in the window's user data.
    auto* state = reinterpret_cast<DialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        state = reinterpret_cast<DialogState*>(lParam);
        // The list box has no LBS_SORT style, so each row's index equals its index in names and in
        // the caller's list.
        for (const std::wstring& name : *state->names)
            SendDlgItemMessageW(dialog, kListId, LB_ADDSTRING, 0,
                                reinterpret_cast<LPARAM>(name.c_str()));
        // The first row is preselected, and after PutChosenFirst it is the last choice, so Select
        // works at once.
        SendDlgItemMessageW(dialog, kListId, LB_SETCURSEL, 0, 0);
        return TRUE;
    case WM_COMMAND:
        // The Select button and a double-click on a row both choose.
        if (LOWORD(wParam) == IDOK || (LOWORD(wParam) == kListId && HIWORD(wParam) == LBN_DBLCLK)) {
            Choose(dialog, state);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

std::wstring Wide(const char* text, std::size_t size) {
    // strnlen bounds a name that fills its field with no terminator. If the conversion fails, the
    // result is empty.
    const std::string narrow(text, strnlen(text, size));
    const int units = MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, nullptr, 0);
    std::wstring wide(units > 0 ? static_cast<std::size_t>(units) : 1, L'\0');
    if (units > 0) MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, wide.data(), units);
    // Drops the terminator that the -1 length counted. For example, "Scan" converts to 5 units and
    // is trimmed to 4.
    wide.resize(wcslen(wide.c_str()));
    return wide;
}

}  // namespace

void PutChosenFirst(IdentityList* list) noexcept {
    // Starts at 1, since a match at 0 is already first. Only the first match moves, and the rest
    // keep their order.
    for (std::size_t i = 1; i < list->size(); ++i) {
        if (!Matches((*list)[i])) continue;
        const TW_IDENTITY chosen = (*list)[i];
        list->erase(list->begin() + static_cast<std::ptrdiff_t>(i));
        list->insert(list->begin(), chosen);
        return;
    }
}

TW_UINT16 SelectAcrossManagers(const IdentityList& list) noexcept {
    // With nothing to list, no dialog is shown.
    if (list.empty()) return TWRC_FAILURE;
    try {
        std::vector<std::wstring> names;
        for (const TW_IDENTITY& identity : list) {
            names.push_back(Wide(identity.ProductName, sizeof identity.ProductName) +
                            ((identity.Id & kWorkerIdMark) ? kWorkerMark : L""));
        }
        DialogTemplate dialog;
        // DS_SETFONT requires the point size and face name that follow the title.
        dialog.Dword(DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU);
        dialog.Dword(0);
        // Must equal the number of Item calls below.
        dialog.Word(3);  // items
        for (short value : {0, 0, 220, 130}) dialog.Word(static_cast<WORD>(value));
        dialog.Word(0);  // no menu
        dialog.Word(0);  // the standard class
        dialog.Text(kSelectDialogTitle);
        dialog.Word(8);
        dialog.Text(L"MS Shell Dlg");
        dialog.Item(LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_BORDER | WS_VSCROLL | WS_TABSTOP, 7, 7,
                    206, 96, kListId, 0x0083, L"");
        dialog.Item(BS_DEFPUSHBUTTON | WS_TABSTOP, 106, 109, 50, 14, IDOK, 0x0080, L"Select");
        dialog.Item(BS_PUSHBUTTON | WS_TABSTOP, 163, 109, 50, 14, IDCANCEL, 0x0080, L"Cancel");

        // Lives on the stack; the modal call returns only after the dialog ends.
        DialogState state{&names};
        const INT_PTR ended = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), dialog.Get(),
                                                      managerState.parentWindow, SelectProcedure,
                                                      reinterpret_cast<LPARAM>(&state));
        // -1 means the dialog could not be created.
        if (ended == -1) return TWRC_FAILURE;
        // Cancel or closing the dialog returns TWRC_CANCEL and leaves the earlier choice in place.
        if (ended != IDOK || state.chosen < 0 ||
            static_cast<std::size_t>(state.chosen) >= list.size()) {
            return TWRC_CANCEL;
        }
        const TW_IDENTITY& chosen = list[static_cast<std::size_t>(state.chosen)];
        // Kept by name and path, not by Id, so later listings can find it again.
        choice.made = true;
        choice.worker = (chosen.Id & kWorkerIdMark) != 0;
        std::memcpy(choice.productName, chosen.ProductName, sizeof choice.productName);
        return TWRC_SUCCESS;
    } catch (const std::bad_alloc&) {
        return TWRC_FAILURE;
    }
}

}  // namespace pagorin::bridge
