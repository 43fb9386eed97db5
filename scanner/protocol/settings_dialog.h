// The scanner's own settings dialog: modeless, on the thread that enabled the
// source, fed by the application's event loop through MSG_PROCESSEVENT.
#pragma once

#include "pagorin_twain.h"

#include <functional>
#include <string>

namespace vscanner {

struct DialogValues {
    int sheets = 0;
    bool duplex = false;
    TW_UINT16 pixelType = TWPT_RGB;
    int resolution = 150;
    TW_UINT16 paperSize = TWSS_A4;
    int brightness = 0;
    int contrast = 0;
    int threshold = 128;
    int jamAtImage = 0;
    int cancelAtImage = 0;
    bool endTransferNeverZero = false;
    bool nativeAsBitmap = false;
};

enum class DialogMode { Scan, SettingsOnly };

class SettingsDialog {
public:
    // Gets the values from OK; answers an empty text when it took them (and
    // may close the dialog), else the reason to show the user.
    using AcceptFunction = std::function<std::wstring(const DialogValues&)>;
    using CancelFunction = std::function<void()>;

    SettingsDialog() = default;
    SettingsDialog(const SettingsDialog&) = delete;
    SettingsDialog& operator=(const SettingsDialog&) = delete;
    ~SettingsDialog() { Close(); }

    bool Open(HWND owner, DialogMode mode, const DialogValues& values, AcceptFunction accept,
              CancelFunction cancel);
    void Close();
    bool IsOpen() const { return window_ != nullptr; }

    // The dialog's share of the application's messages (keyboard navigation).
    bool HandleMessage(MSG* message);

private:
    static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Handle(HWND window, UINT message, WPARAM wParam);
    void Fill(HWND window);
    bool Read(HWND window, DialogValues* values, std::wstring* problem) const;
    void OnOk(HWND window);
    void OnCancel();

    HWND window_ = nullptr;
    DialogMode mode_ = DialogMode::Scan;
    DialogValues initial_;
    AcceptFunction accept_;
    CancelFunction cancel_;
};

}  // namespace vscanner
