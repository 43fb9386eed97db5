// A TWAIN application for the tests: it loads the Source Manager from the
// Windows folder itself (under the test's environment that is Wine's own),
// opens it, and talks to the virtual scanner only through DSM_Entry.
#pragma once

#include "pagorin_twain.h"
#include "support/unique_handle.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace scanner_test {

// What a request came back with: its return code and, when it was not a
// success, the condition code that a status request then gave.
struct Result {
    TW_UINT16 returnCode = TWRC_SUCCESS;
    TW_UINT16 condition = TWCC_SUCCESS;
};

// A capability answer, unpacked by container type.
struct CapabilityAnswer {
    TW_UINT16 returnCode = TWRC_FAILURE;
    TW_UINT16 condition = TWCC_SUCCESS;
    TW_UINT16 conType = 0;
    TW_UINT16 itemType = 0;
    std::vector<TW_UINT32> items;  // one value: one item; array and enumeration: all
    TW_UINT32 currentIndex = 0, defaultIndex = 0;
    TW_UINT32 minValue = 0, maxValue = 0, stepSize = 0, defaultValue = 0, currentValue = 0;
    std::size_t blockSize = 0;  // GlobalSize of the container the source made
};

// A device-independent bitmap read out of the block the source handed over.
struct Dib {
    BITMAPINFOHEADER header = {};
    std::vector<std::uint8_t> bytes;  // the whole block: header, colour table, rows
};

// One native transfer and the end of it.
struct TransferRecord {
    TW_UINT16 returnCode = 0;
    TW_UINT16 condition = 0;  // after a failure
    TW_UINT16 endReturnCode = 0;
    TW_UINT16 countAfterEnd = 0;
    Dib image;  // when returnCode is TWRC_XFERDONE
};

TW_UINT32 Fix(int whole, unsigned frac = 0);

class TwainApplication {
public:
    TwainApplication();
    ~TwainApplication();
    TwainApplication(const TwainApplication&) = delete;
    TwainApplication& operator=(const TwainApplication&) = delete;

    bool ManagerOpen() const { return managerOpen_; }
    HWND Window() const { return window_; }

    TW_UINT16 Manager(TW_UINT16 dat, TW_UINT16 message, void* data);
    TW_UINT16 Source(TW_UINT32 group, TW_UINT16 dat, TW_UINT16 message, void* data);
    TW_UINT16 SourceCondition();

    std::vector<TW_IDENTITY> ListSources();
    // Opens the virtual scanner; its identity is then Scanner().
    Result OpenScanner();
    const TW_IDENTITY& Scanner() const { return scanner_; }
    TW_UINT16 CloseScanner();

    CapabilityAnswer GetCapability(TW_UINT16 capability, TW_UINT16 message = MSG_GET);
    Result SetOneValue(TW_UINT16 capability, TW_UINT16 itemType, TW_UINT32 item);
    // MSG_SET with any container block the test builds.
    Result SetContainer(TW_UINT16 capability, TW_UINT16 conType, HGLOBAL container);
    TW_UINT32 Current(TW_UINT16 capability);

    Result Enable(bool showUI);
    Result EnableUiOnly();
    Result Disable();

    // Runs the event loop, as an application does while the source is
    // enabled, until the source's notice arrives (MSG_NULL after the timeout).
    // Messages the source claims are never dispatched.
    TW_UINT16 WaitForNotice(DWORD timeoutMilliseconds = 5000);

    Result NativeTransfer(TW_HANDLE* handle);
    Result EndTransfer(TW_UINT16* count);
    Result ResetTransfers(TW_UINT16* count);
    // Transfers and ends images until Count is 0 (at most `limit` rounds).
    std::vector<TransferRecord> TransferAll(int limit = 40);

    // The scanner's settings dialog on this thread, or null.
    static HWND FindDialog();

private:
    pagorin::UniqueModule module_;
    DSMENTRYPROC entry_ = nullptr;
    TW_IDENTITY application_ = {};
    TW_IDENTITY scanner_ = {};
    HWND window_ = nullptr;
    bool managerOpen_ = false;
    bool scannerOpen_ = false;
};

// Reads a global-memory DIB, bounded by the block's size; false when the
// block is not one.
bool ReadDib(HGLOBAL block, Dib* dib);

}  // namespace scanner_test
