// A dialog template built in memory (DLGTEMPLATE and its DLGITEMTEMPLATEs),
// so the data source needs no resource script.
#pragma once

#include <windows.h>

#include <vector>

namespace vscanner {

class DialogTemplate {
public:
    // Predefined control classes, by atom.
    static constexpr WORD kButton = 0x0080;
    static constexpr WORD kEdit = 0x0081;
    static constexpr WORD kStatic = 0x0082;
    static constexpr WORD kComboBox = 0x0085;

    // Sizes and positions are in dialog units.
    DialogTemplate(const wchar_t* title, DWORD style, short width, short height);

    void AddControl(WORD id, WORD classAtom, const wchar_t* text, DWORD style, short x, short y,
                    short width, short height);

    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

private:
    void AppendDword(DWORD value);
    void AppendString(const wchar_t* text);
    void AlignToDword();

    std::vector<WORD> words_;
};

}  // namespace vscanner
