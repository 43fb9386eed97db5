/*
 * Drives the Source Manager the way a TWAIN application would, so tests can reach the virtual
 * scanner through nothing but DSM_Entry. The constructor loads twain_32.dll from the Windows
 * folder, fills in the application identity and opens the manager against a window that is never
 * shown. After that, Manager() sends DG_CONTROL requests with no destination, and Source() sends
 * requests to the identity in scanner_, which stays zeroed until OpenScanner() has found and
 * opened the scanner. A failed request is followed by a status request so callers also get a
 * condition code. The destructor closes the scanner, then the manager, then the window, in that
 * order.
 */
#include "tests/scanner/twain_application.h"

#include "support/twain_facts.h"
#include "virtual_scanner.h"

#include <cstring>

namespace scanner_test {

// Builds the 32 bits of a TW_FIX32 worth whole + frac/65536, so Fix(1, 0x8000) is 1.5. whole is
// narrowed to 16 bits first, so only -32768 to 32767 keep their whole part.
TW_UINT32 Fix(int whole, unsigned frac) {
    return pagorin::twain::Fix32Bits(static_cast<TW_INT16>(whole), static_cast<TW_UINT16>(frac));
}

TwainApplication::TwainApplication() {
    // A STATIC window needs no registered class; it serves as the parent handle for the manager
    // and the source's user interface.
    window_ = CreateWindowExW(0, L"STATIC", L"scanner test", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    wchar_t path[MAX_PATH] = {};
    const UINT length = GetWindowsDirectoryW(path, MAX_PATH);
    // The check leaves room for "\\twain_32.dll" and its terminator. Any early return leaves
    // managerOpen_ false, so ManagerOpen() reports the failure and the destructor sends no close.
    if (length == 0 || length + 16 >= MAX_PATH) return;
    wcscat(path, L"\\twain_32.dll");
    module_.reset(LoadLibraryW(path));
    if (!module_) return;
    // The detour through void* turns the FARPROC into the entry point's type.
    entry_ = reinterpret_cast<DSMENTRYPROC>(
        reinterpret_cast<void*>(GetProcAddress(module_.get(), "DSM_Entry")));
    if (!entry_) return;

    application_.Version.MajorNum = 1;
    application_.Version.Language = TWLG_ENGLISH;
    application_.Version.Country = TWCY_USA;
    std::strcpy(application_.Version.Info, "scanner tests");
    application_.ProtocolMajor = 1;
    application_.ProtocolMinor = 9;
    application_.SupportedGroups = DG_CONTROL | DG_IMAGE;
    std::strcpy(application_.Manufacturer, "Pagorin");
    std::strcpy(application_.ProductFamily, "Tests");
    std::strcpy(application_.ProductName, "scanner tests");
    // Wine's manager reads the window handle itself from pData.
    managerOpen_ = entry_(&application_, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, window_) ==
                   TWRC_SUCCESS;
}

// CloseScanner() clears scannerOpen_ itself. The manager is only closed if its open succeeded.
TwainApplication::~TwainApplication() {
    if (scannerOpen_) CloseScanner();
    if (managerOpen_) entry_(&application_, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, window_);
    if (window_) DestroyWindow(window_);
}

// A null destination addresses the manager rather than a source.
TW_UINT16 TwainApplication::Manager(TW_UINT16 dat, TW_UINT16 message, void* data) {
    return entry_(&application_, nullptr, DG_CONTROL, dat, message, data);
}

// The destination is scanner_, which holds the opened scanner's identity only after OpenScanner().
TW_UINT16 TwainApplication::Source(TW_UINT32 group, TW_UINT16 dat, TW_UINT16 message, void* data) {
    return entry_(&application_, &scanner_, group, dat, message, data);
}

// The return code of the status request is ignored; if the source writes no condition code, the
// preset 0xbeef comes back unchanged.
TW_UINT16 TwainApplication::SourceCondition() {
    TW_STATUS status = {};
    status.ConditionCode = 0xbeef;
    Source(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return status.ConditionCode;
}

// identity is zeroed before each MSG_GETNEXT so no field of the previous source carries over. A
// failing MSG_GETFIRST gives an empty list.
std::vector<TW_IDENTITY> TwainApplication::ListSources() {
    std::vector<TW_IDENTITY> sources;
    TW_IDENTITY identity = {};
    for (TW_UINT16 rc = Manager(DAT_IDENTITY, MSG_GETFIRST, &identity); rc == TWRC_SUCCESS;
         rc = Manager(DAT_IDENTITY, MSG_GETNEXT, &identity)) {
        sources.push_back(identity);
        identity = TW_IDENTITY{};
    }
    return sources;
}

// Only the first source whose ProductName matches is tried. When it is found, the condition is
// TWCC_SUCCESS even if MSG_OPENDS fails, so callers must look at returnCode. When none matches,
// the result is TWRC_FAILURE with TWCC_NODS and nothing is sent.
Result TwainApplication::OpenScanner() {
    for (const TW_IDENTITY& identity : ListSources()) {
        if (std::strcmp(identity.ProductName, VIRTUAL_SCANNER_PRODUCT_NAME) != 0) continue;
        scanner_ = identity;
        const TW_UINT16 rc = Manager(DAT_IDENTITY, MSG_OPENDS, &scanner_);
        scannerOpen_ = rc == TWRC_SUCCESS;
        return {rc, TWCC_SUCCESS};
    }
    return {TWRC_FAILURE, TWCC_NODS};
}

// scannerOpen_ is cleared before the request, so a failed close is not retried by the destructor.
TW_UINT16 TwainApplication::CloseScanner() {
    scannerOpen_ = false;
    return Manager(DAT_IDENTITY, MSG_CLOSEDS, &scanner_);
}

CapabilityAnswer TwainApplication::GetCapability(TW_UINT16 capability, TW_UINT16 message) {
    CapabilityAnswer answer;
    // TWON_DONTCARE16 and a null container leave the source to choose the container type and to
    // allocate the block.
    TW_CAPABILITY request = {capability, TWON_DONTCARE16, nullptr};
    answer.returnCode = Source(DG_CONTROL, DAT_CAPABILITY, message, &request);
    if (answer.returnCode != TWRC_SUCCESS) {
        answer.condition = SourceCondition();
        return answer;
    }
    // As TWAIN has the application free the container after a get, it is held in a UniqueGlobal
    // for the rest of this call.
    pagorin::UniqueGlobal container(request.hContainer);
    answer.conType = request.ConType;
    pagorin::GlobalLockGuard lock(container.get());
    // If the block cannot be locked, the answer keeps the success code and conType but has
    // blockSize 0 and no items.
    if (!lock) return answer;
    answer.blockSize = lock.size();
    const auto* at = lock.as<const std::uint8_t>();
    // Both readers give 0 for any field that would run past the block, so a short container yields
    // zeros rather than reading beyond it.
    auto read16 = [&](std::size_t offset) {
        TW_UINT16 value = 0;
        if (offset + 2 <= answer.blockSize) std::memcpy(&value, at + offset, 2);
        return value;
    };
    auto read32 = [&](std::size_t offset) {
        TW_UINT32 value = 0;
        if (offset + 4 <= answer.blockSize) std::memcpy(&value, at + offset, 4);
        return value;
    };
    // Item width by TWAIN type; every other type, including ones wider than 4 bytes, is read as 4
    // bytes.
    auto width = [](TW_UINT16 type) -> std::size_t {
        switch (type) {
        case TWTY_INT8:
        case TWTY_UINT8: return 1;
        case TWTY_INT16:
        case TWTY_UINT16:
        case TWTY_BOOL: return 2;
        default: return 4;
        }
    };
    // Reads items until count is reached or the next one would end past the block. For example,
    // count 3 of TWTY_UINT16 at offset 6 in a 10-byte block reads two items: 6 + 2*2 = 10 fits,
    // but 12 does not. Narrow items fill the low bytes of a zeroed 32-bit value on little-endian
    // Windows.
    auto readItems = [&](std::size_t first, TW_UINT32 count) {
        const std::size_t itemWidth = width(answer.itemType);
        for (TW_UINT32 i = 0; i < count && first + (i + 1) * itemWidth <= answer.blockSize; ++i) {
            TW_UINT32 value = 0;
            std::memcpy(&value, at + first + i * itemWidth, itemWidth);
            answer.items.push_back(value);
        }
    };
    answer.itemType = read16(0);
    switch (answer.conType) {
    // Offsets follow the packed TWAIN containers: a 2-byte ItemType, then 4-byte fields, with
    // array items after NumItems at 6 and enumeration items after the two indexes at 14.
    case TWON_ONEVALUE: answer.items.push_back(read32(2)); break;
    case TWON_ARRAY: readItems(6, read32(2)); break;
    case TWON_ENUMERATION:
        answer.currentIndex = read32(6);
        answer.defaultIndex = read32(10);
        readItems(14, read32(2));
        break;
    case TWON_RANGE:
        answer.minValue = read32(2);
        answer.maxValue = read32(6);
        answer.stepSize = read32(10);
        answer.defaultValue = read32(14);
        answer.currentValue = read32(18);
        break;
    // Any other container type leaves only itemType and blockSize filled.
    default: break;
    }
    return answer;
}

// The container is only passed on; it stays the caller's and is not freed here.
Result TwainApplication::SetContainer(TW_UINT16 capability, TW_UINT16 conType, HGLOBAL container) {
    TW_CAPABILITY request = {capability, conType, container};
    Result result;
    result.returnCode = Source(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &request);
    if (result.returnCode != TWRC_SUCCESS) result.condition = SourceCondition();
    return result;
}

Result TwainApplication::SetOneValue(TW_UINT16 capability, TW_UINT16 itemType, TW_UINT32 item) {
    // GHND gives a movable, zero-filled block of the 6-byte one-value container.
    pagorin::UniqueGlobal block(GlobalAlloc(GHND, sizeof(TW_ONEVALUE)));
    {
        // The lock is released at the end of this scope, before the request, so the block is
        // unlocked when the source gets it.
        pagorin::GlobalLockGuard lock(block.get());
        TW_ONEVALUE* value = lock.as<TW_ONEVALUE>();
        value->ItemType = itemType;
        value->Item = item;
    }
    return SetContainer(capability, TWON_ONEVALUE, block.get());
}

TW_UINT32 TwainApplication::Current(TW_UINT16 capability) {
    const CapabilityAnswer answer = GetCapability(capability, MSG_GETCURRENT);
    // A failed get, or a range container that fills no items, gives the marker 0xdeadbeef instead
    // of a value.
    return answer.items.empty() ? 0xdeadbeef : answer.items[0];
}

Result TwainApplication::Enable(bool showUI) {
    // ModalUI is 0 and the parent is the test window.
    TW_USERINTERFACE userInterface = {static_cast<TW_BOOL>(showUI ? 1 : 0), 0, window_};
    Result result;
    result.returnCode = Source(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &userInterface);
    if (result.returnCode != TWRC_SUCCESS) result.condition = SourceCondition();
    return result;
}

Result TwainApplication::EnableUiOnly() {
    TW_USERINTERFACE userInterface = {1, 0, window_};
    Result result;
    result.returnCode = Source(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY, &userInterface);
    if (result.returnCode != TWRC_SUCCESS) result.condition = SourceCondition();
    return result;
}

Result TwainApplication::Disable() {
    // ShowUI is sent as 0xff rather than 0 or 1.
    TW_USERINTERFACE userInterface = {0xff, 0, window_};
    Result result;
    result.returnCode = Source(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &userInterface);
    if (result.returnCode != TWRC_SUCCESS) result.condition = SourceCondition();
    return result;
}

// Each message is first offered to the source with MSG_PROCESSEVENT. A message the source sets
// TWMessage for ends the wait at once and is not dispatched.
TW_UINT16 TwainApplication::WaitForNotice(DWORD timeoutMilliseconds) {
    const DWORD start = GetTickCount();
    // Unsigned subtraction keeps the elapsed time right across a tick-count wraparound. The
    // timeout is only checked between batches of messages.
    while (GetTickCount() - start < timeoutMilliseconds) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TW_EVENT event = {&message, MSG_NULL};
            const TW_UINT16 rc = Source(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
            if (event.TWMessage != MSG_NULL) return event.TWMessage;
            // TWRC_DSEVENT means the source used the message itself, so it is not dispatched.
            if (rc == TWRC_DSEVENT) continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // Sleeps up to 50 ms or until new input arrives, then checks the timeout again.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    return MSG_NULL;
}

Result TwainApplication::NativeTransfer(TW_HANDLE* handle) {
    Result result;
    result.returnCode = Source(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, handle);
    // A finished or cancelled transfer is an expected outcome, so only other codes trigger a
    // status request.
    if (result.returnCode != TWRC_XFERDONE && result.returnCode != TWRC_CANCEL)
        result.condition = SourceCondition();
    return result;
}

Result TwainApplication::EndTransfer(TW_UINT16* count) {
    // Count is zeroed, so a source that writes nothing reports 0 pending.
    TW_PENDINGXFERS pending = {};
    Result result;
    result.returnCode = Source(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    if (result.returnCode != TWRC_SUCCESS) result.condition = SourceCondition();
    *count = pending.Count;
    return result;
}

Result TwainApplication::ResetTransfers(TW_UINT16* count) {
    TW_PENDINGXFERS pending = {};
    // Preset so an unchanged Count shows that the source wrote none.
    pending.Count = 0xbeef;
    Result result;
    result.returnCode = Source(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
    if (result.returnCode != TWRC_SUCCESS) result.condition = SourceCondition();
    *count = pending.Count;
    return result;
}

std::vector<TransferRecord> TwainApplication::TransferAll(int limit) {
    std::vector<TransferRecord> records;
    for (int round = 0; round < limit; ++round) {
        TransferRecord record;
        TW_HANDLE handle = nullptr;
        const Result transfer = NativeTransfer(&handle);
        record.returnCode = transfer.returnCode;
        record.condition = transfer.condition;
        // Only a finished transfer hands over a block; the application reads the DIB and then
        // frees it.
        if (transfer.returnCode == TWRC_XFERDONE) {
            HGLOBAL block = static_cast<HGLOBAL>(handle);
            ReadDib(block, &record.image);
            GlobalFree(block);
        }
        // Every round ends its transfer, including failed or cancelled ones.
        const Result end = EndTransfer(&record.countAfterEnd);
        record.endReturnCode = end.returnCode;
        records.push_back(std::move(record));
        // The loop stops when no transfers remain, or after limit rounds. An end that leaves Count
        // untouched also reads 0 and stops it.
        if (records.back().countAfterEnd == 0) break;
    }
    return records;
}

namespace {

// EnumThreadWindows callback. It returns TRUE to go on and FALSE to stop at the first window of
// dialog class #32770 whose title matches the scanner's dialog.
BOOL CALLBACK MatchDialog(HWND window, LPARAM context) {
    wchar_t className[32] = {}, title[64] = {};
    GetClassNameW(window, className, 32);
    GetWindowTextW(window, title, 64);
    // Titles are read into 64 characters, so a longer title would be cut short and never match.
    // Prefixing L"" makes the narrow title macro a wide literal.
    if (wcscmp(className, L"#32770") != 0 || wcscmp(title, L"" VIRTUAL_SCANNER_DIALOG_TITLE) != 0)
        return TRUE;
    *reinterpret_cast<HWND*>(context) = window;
    return FALSE;
}

}  // namespace

HWND TwainApplication::FindDialog() {
    HWND found = nullptr;
    // Only the current thread's top-level windows are searched; null means none matched.
    EnumThreadWindows(GetCurrentThreadId(), MatchDialog, reinterpret_cast<LPARAM>(&found));
    return found;
}

bool ReadDib(HGLOBAL block, Dib* dib) {
    pagorin::GlobalLockGuard lock(block);
    // A block that cannot be locked, or is smaller than a BITMAPINFOHEADER, returns false and
    // leaves dib untouched.
    if (!lock || lock.size() < sizeof(BITMAPINFOHEADER)) return false;
    std::memcpy(&dib->header, lock.get(), sizeof(BITMAPINFOHEADER));
    const auto* at = lock.as<const std::uint8_t>();
    // bytes gets the whole block as GlobalSize reports it, header included, so the copy is bounded
    // by the block rather than by the header's fields.
    dib->bytes.assign(at, at + lock.size());
    return true;
}

}  // namespace scanner_test
