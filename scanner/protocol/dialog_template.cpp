#include "dialog_template.h"

namespace vscanner {

// The layout is the one of DLGTEMPLATE: style, extended style, item count,
// x, y, cx, cy, then menu, class and title as WORD arrays; every item begins
// on a DWORD boundary.
DialogTemplate::DialogTemplate(const wchar_t* title, DWORD style, short width, short height) {
    AppendDword(style);
    AppendDword(0);
    words_.push_back(0);  // item count, raised by AddControl
    words_.push_back(0);
    words_.push_back(0);
    words_.push_back(static_cast<WORD>(width));
    words_.push_back(static_cast<WORD>(height));
    words_.push_back(0);  // no menu
    words_.push_back(0);  // the standard dialog class
    AppendString(title);
}

void DialogTemplate::AddControl(WORD id, WORD classAtom, const wchar_t* text, DWORD style, short x,
                                short y, short width, short height) {
    AlignToDword();
    AppendDword(style | WS_CHILD | WS_VISIBLE);
    AppendDword(0);
    words_.push_back(static_cast<WORD>(x));
    words_.push_back(static_cast<WORD>(y));
    words_.push_back(static_cast<WORD>(width));
    words_.push_back(static_cast<WORD>(height));
    words_.push_back(id);
    words_.push_back(0xffff);  // the class follows as an atom
    words_.push_back(classAtom);
    AppendString(text);
    words_.push_back(0);  // no creation data
    ++words_[4];          // cdit: the fifth WORD of the header
}

void DialogTemplate::AppendDword(DWORD value) {
    words_.push_back(LOWORD(value));
    words_.push_back(HIWORD(value));
}

void DialogTemplate::AppendString(const wchar_t* text) {
    for (; *text; ++text) words_.push_back(static_cast<WORD>(*text));
    words_.push_back(0);
}

void DialogTemplate::AlignToDword() {
    if (words_.size() % 2) words_.push_back(0);
}

}  // namespace vscanner
