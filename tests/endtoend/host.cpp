/*
 * Drives the scanning library end to end from the host's side. Host opens the manager and
 * registers one static function for both the save and the failure callback; that function hands
 * each record to the live instance through the static `current`. Acquire runs a scan under a
 * watchdog that posts WM_QUIT to the calling thread if the call has not returned in time.
 * ScannerControl sets and reads the source's capabilities by calling DSM_Entry itself, and
 * DialogScript drives the scanner's dialog from a second thread. The remaining helpers prepare
 * folders and read files, decode BMPs, render the page the virtual scanner would draw, and count
 * live bitmaps and heap blocks so a test can compare them before and after.
 */
#include "host.h"

#include <algorithm>
#include <cstring>

#include "page_renderer.h"
#include "test_memory.h"
#include "unique_handle.h"
#include "virtual_scanner.h"

namespace endtoend {

// Whole goes in the low 16 bits through a uint16_t cast and frac in the high 16, which is the
// in-memory order of a TW_FIX32 (Whole, then Frac) on a little-endian machine: Fix(300, 0) is
// 0x0000012C and Fix(-1, 32768) is 0x8000FFFF.
TW_UINT32 Fix(int whole, unsigned frac) {
    return static_cast<TW_UINT32>(static_cast<std::uint16_t>(whole)) |
           (static_cast<TW_UINT32>(frac) << 16);
}

// ---------------------------------------------------------------------------
// The host

Host* Host::current = nullptr;

Host::Host() {
    // Set before the manager opens, so every callback from then on reaches this host; a later Host
    // replaces it.
    current = this;
    // The window is never shown because it lacks WS_VISIBLE; it serves only as the parent window
    // handed to ScnOpenManager.
    window_ = CreateWindowExW(0, L"STATIC", L"end-to-end host", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    // The result is kept rather than checked, so the constructor goes on to register the failure
    // callback even when the open failed.
    managerResult_ = ScnOpenManager(&Host::OnImageSaved, UserValue(), window_, "Pagorin",
                                    "End-to-end tests", "e2e host", 1, 0, TWLG_ENGLISH, TWCY_USA);
    // One function for both callbacks, told apart by the second argument.
    ScnSetFailureCallback(&Host::OnImageSaved);
}

Host::~Host() {
    // The source is closed before the manager, and the callback is cleared only after both are
    // closed.
    CloseScanner();
    ScnCloseManager();
    ScnSetFailureCallback(nullptr);
    if (window_) DestroyWindow(window_);
    // The pointer is cleared only while it still names this host, so destroying an older host does
    // not unhook a newer one.
    if (current == this) current = nullptr;
}

void __cdecl Host::OnImageSaved(TW_UINT32 userValue, TW_UINT32 reserved, TW_UINT32 imageNumber,
                                TW_INT32 pageIndex, const char* fileName) {
    // The record goes to the host of the running test, whatever user value
    // came: the tests compare the user value with the one they passed.
    SavedImage saved;
    saved.userValue = userValue;
    saved.reserved = reserved;
    saved.imageNumber = imageNumber;
    saved.pageIndex = pageIndex;
    // A null file name is recorded as "(null)" so that the tests' string comparisons stay defined.
    saved.fileName = fileName ? fileName : "(null)";
    // With no live host the record is dropped.
    if (!current) return;
    (reserved == 0 ? current->saved_ : current->failed_).push_back(saved);
    current->told_.push_back(saved);
}

std::vector<TW_IDENTITY> Host::ListSources() {
    // The block the library returns is freed here with GlobalFree after copying; a null block or a
    // count of zero or less yields an empty list.
    int count = -1;
    TW_IDENTITY* block = ScnListSources(&count);
    std::vector<TW_IDENTITY> sources;
    if (block) {
        if (count > 0) sources.assign(block, block + count);
        GlobalFree(block);
    }
    return sources;
}

SourceHandle* Host::OpenScanner() {
    for (const TW_IDENTITY& identity : ListSources()) {
        // Sources are matched on product name only, and the loop stops at the first match whether
        // or not it opens.
        if (std::strcmp(identity.ProductName, VIRTUAL_SCANNER_PRODUCT_NAME) != 0) continue;
        SourceHandle* handle = nullptr;
        // If the open fails, handle_ keeps its previous value, so the result is null unless a
        // source was already open.
        if (ScnOpenSource(&identity, &handle) == TWRC_SUCCESS) handle_ = handle;
        break;
    }
    return handle_;
}

void Host::CloseScanner() {
    // Calling this twice does nothing the second time, because handle_ is nulled.
    if (handle_) ScnCloseSource(handle_);
    handle_ = nullptr;
}

namespace {

// Posts WM_QUIT to a thread when it has not said "done" in time.
class Watchdog {
public:
    // The event is manual-reset and starts unsignalled, so one SetEvent releases the wait and it
    // stays released for any later wait.
    Watchdog(DWORD thread, DWORD milliseconds)
        : target_(thread),
          milliseconds_(milliseconds),
          done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        // The thread receives `this`, so the object must outlive it; both Stop and the destructor
        // join it.
        thread_ = CreateThread(nullptr, 0, &Watchdog::Run, this, 0, nullptr);
    }
    ~Watchdog() {
        SetEvent(done_);
        if (thread_) {
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
        }
        CloseHandle(done_);
        // A WM_QUIT that fired for a timed-out acquisition is drained from this thread's queue, so
        // it cannot end a later message loop on the same thread.
        if (fired_) {
            MSG message;
            while (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
            }
        }
    }
    // Joins without closing the handle, which the destructor closes later; fired_ is read after
    // the join, so the worker's write is already done.
    bool Stop() {
        SetEvent(done_);
        if (thread_) WaitForSingleObject(thread_, INFINITE);
        return fired_;
    }

private:
    static DWORD WINAPI Run(void* self) {
        auto* dog = static_cast<Watchdog*>(self);
        // Waits up to the limit; only a timeout, not the done signal, fires.
        if (WaitForSingleObject(dog->done_, dog->milliseconds_) == WAIT_TIMEOUT) {
            // Set before the post, so the owner sees fired_ true whenever a quit was sent.
            dog->fired_ = true;
            PostThreadMessageW(dog->target_, WM_QUIT, 0, 0);
        }
        return 0;
    }

    DWORD target_;
    DWORD milliseconds_;
    HANDLE done_;
    HANDLE thread_ = nullptr;
    // Written by the worker thread and read by the owner after the join.
    volatile bool fired_ = false;
};

}  // namespace

int Host::Acquire(const std::string& path, const AcquireOptions& options, DWORD seconds) {
    // The limit is given in seconds and converted to milliseconds: 30 becomes 30000.
    Watchdog watchdog(GetCurrentThreadId(), seconds * 1000);
    const int result =
        ScnAcquire(handle_, path.c_str(), 3, ScnOptSaveMode, options.saveMode, ScnOptFileFormat,
                   options.fileFormat, ScnOptQuality, options.quality);
    timedOut_ = watchdog.Stop();
    return result;
}

// ---------------------------------------------------------------------------
// The scanner's custom capabilities

ScannerControl::ScannerControl(const SourceHandle* handle) {
    // The entry point is taken from the twain_32.dll module already loaded in the process; when it
    // is not found, entry_ is null and both Set and Get fail at once.
    entry_ = reinterpret_cast<DSMENTRYPROC>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"twain_32.dll"), "DSM_Entry")));
    std::strcpy(origin_.ProductName, "end-to-end test behind the host");
    // With a null handle, source_ keeps its default identity.
    if (handle) source_ = handle->identity;
}

TW_UINT16 ScannerControl::Set(TW_UINT16 capability, TW_UINT16 itemType, TW_UINT32 value) {
    if (!entry_) return TWRC_FAILURE;
    // GHND gives a zeroed movable block; UniqueGlobal frees it after the call returns.
    pagorin::UniqueGlobal block(GlobalAlloc(GHND, sizeof(TW_ONEVALUE)));
    {
        pagorin::GlobalLockGuard lock(block.get());
        // The lock ends with this scope, so the block is unlocked by the time it is handed to the
        // source.
        if (!lock) return TWRC_FAILURE;
        *lock.as<TW_ONEVALUE>() = TW_ONEVALUE{itemType, value};
    }
    TW_CAPABILITY request = {capability, TWON_ONEVALUE, block.get()};
    return entry_(&origin_, &source_, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &request);
}

bool ScannerControl::Get(TW_UINT16 capability, TW_UINT32* value) {
    if (!entry_) return false;
    // The source allocates hContainer on success; UniqueGlobal takes it so it is freed here on
    // every return path.
    TW_CAPABILITY request = {capability, TWON_DONTCARE16, nullptr};
    if (entry_(&origin_, &source_, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &request) != TWRC_SUCCESS)
        return false;
    pagorin::UniqueGlobal container(request.hContainer);
    pagorin::GlobalLockGuard lock(container.get());
    if (!lock) return false;
    const auto* bytes = lock.as<const std::uint8_t>();
    const SIZE_T size = lock.size();
    // Bounds-checks each read against the locked size and zeroes the output first, so a 2-byte
    // item fills only the low bytes of the value.
    auto read = [&](SIZE_T offset, SIZE_T width, TW_UINT32* out) {
        if (offset + width > size) return false;
        *out = 0;
        std::memcpy(out, bytes + offset, width);
        return true;
    };
    TW_UINT16 itemType = 0;
    // Only the available bytes are copied when the block is shorter than 2, so reading the item
    // type never runs past a tiny block.
    std::memcpy(&itemType, bytes, std::min<SIZE_T>(2, size));
    switch (request.ConType) {
    // The offsets follow the packed TWAIN containers: OneValue's Item follows the 2-byte ItemType.
    case TWON_ONEVALUE: return read(2, 4, value);
    // In a Range, Min, Max, Step and Default each take 4 bytes after ItemType, so CurrentValue
    // starts at 2 + 16 = 18.
    case TWON_RANGE: return read(18, 4, value);
    case TWON_ENUMERATION: {
        TW_UINT32 index = 0;
        const SIZE_T width =
            itemType == TWTY_FIX32 || itemType == TWTY_INT32 || itemType == TWTY_UINT32 ? 4 : 2;
        // In an Enumeration, CurrentIndex is at 6 and ItemList at 14; UINT16 items with current
        // index 2 give a 2-byte read at 14 + 2*2 = 18.
        return read(6, 4, &index) && read(14 + index * width, width, value);
    }
    default: return false;
    }
}

TW_UINT32 ScannerControl::Current(TW_UINT16 capability) {
    TW_UINT32 value = 0;
    // 0xFFFFFFFF signals that the read failed, so a capability whose real value is 0xFFFFFFFF
    // cannot be told apart from a failure.
    return Get(capability, &value) ? value : 0xFFFFFFFFu;
}

TW_UINT16 ScannerControl::LoadSheets(int sheets) {
    // The sheet count goes through the scanner's custom feeder capability as a UINT16, so only the
    // low 16 bits of `sheets` survive.
    return Set(VSCAP_FEEDERSHEETS, TWTY_UINT16, static_cast<TW_UINT32>(sheets));
}

// ---------------------------------------------------------------------------
// The dialog, from a second thread

namespace {

BOOL CALLBACK MatchDialog(HWND window, LPARAM found) {
    wchar_t className[32] = {};
    wchar_t title[64] = {};
    GetClassNameW(window, className, 32);
    GetWindowTextW(window, title, 64);
    // L"" placed before the macro turns the narrow title literal into a wide one by concatenation;
    // "#32770" is the system dialog class.
    if (std::wcscmp(className, L"#32770") == 0 &&
        std::wcscmp(title, L"" VIRTUAL_SCANNER_DIALOG_TITLE) == 0 && IsWindowVisible(window)) {
        *reinterpret_cast<HWND*>(found) = window;
        // Returning FALSE stops the enumeration at the first visible match.
        return FALSE;
    }
    return TRUE;
}

LRESULT SendToDialog(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    // The timeout keeps a hung dialog from blocking the script thread; on timeout the result stays
    // 0.
    SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, 5000, &result);
    return static_cast<LRESULT>(result);
}

}  // namespace

HWND FindScannerDialog(DWORD thread) {
    HWND found = nullptr;
    // Only top-level windows of that thread are searched.
    EnumThreadWindows(thread, MatchDialog, reinterpret_cast<LPARAM>(&found));
    return found;
}

DialogScript::DialogScript(std::function<void(HWND)> actions, DWORD waitMilliseconds)
    : actions_(std::move(actions)), wait_(waitMilliseconds), ownerThread_(GetCurrentThreadId()) {
    thread_ = CreateThread(nullptr, 0, &DialogScript::Run, this, 0, nullptr);
}

DialogScript::~DialogScript() {
    Finish();
}

bool DialogScript::Finish() {
    // Joins only once; later calls return acted_ without waiting, and the destructor's call
    // ensures the thread never outlives the script.
    if (thread_) {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    return acted_;
}

DWORD WINAPI DialogScript::Run(void* self) {
    auto* script = static_cast<DialogScript*>(self);
    const DWORD start = GetTickCount();
    HWND dialog = nullptr;
    // Polls every 20 ms until the wait runs out; the unsigned subtraction stays correct across a
    // GetTickCount wrap.
    while (!(dialog = FindScannerDialog(script->ownerThread_)) &&
           GetTickCount() - start < script->wait_)
        Sleep(20);
    if (!dialog) {
        // When no dialog appears, the owner's loop is ended with WM_QUIT so the test does not
        // hang.
        PostThreadMessageW(script->ownerThread_, WM_QUIT, 0, 0);
        return 0;
    }
    script->actions_(dialog);
    // Set only after the actions have returned, so a true result from Finish means they all ran.
    script->acted_ = true;
    return 0;
}

void DialogScript::SetNumber(HWND dialog, int id, int value) {
    const std::wstring text = std::to_wstring(value);
    SendToDialog(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

bool DialogScript::Select(HWND dialog, int id, const wchar_t* label) {
    // A start index of -1 searches the whole list; CB_SELECTSTRING picks the first item that
    // begins with the label, ignoring case.
    return SendToDialog(GetDlgItem(dialog, id), CB_SELECTSTRING, static_cast<WPARAM>(-1),
                        reinterpret_cast<LPARAM>(label)) != CB_ERR;
}

void DialogScript::Check(HWND dialog, int id, bool checked) {
    // Changes the box's state without a BM_CLICK, unlike Click below, which acts as a press.
    SendToDialog(GetDlgItem(dialog, id), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void DialogScript::Click(HWND dialog, int id) {
    SendToDialog(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

std::wstring DialogScript::Text(HWND dialog, int id) {
    wchar_t text[128] = {};
    // At most 127 characters are returned, plus the terminator.
    SendToDialog(GetDlgItem(dialog, id), WM_GETTEXT, 128, reinterpret_cast<LPARAM>(text));
    return text;
}

// ---------------------------------------------------------------------------
// Files

std::wstring Utf8ToWide(const std::string& text) {
    // The first call counts the units including the terminator because of the -1 length; an empty
    // or failed input gives an empty string.
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(units > 0 ? units - 1 : 0, L'\0');
    if (units > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], units);
    return wide;
}

std::string WideToUtf8(const std::wstring& text) {
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(bytes > 0 ? bytes - 1 : 0, '\0');
    if (bytes > 1)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &narrow[0], bytes, nullptr, nullptr);
    return narrow;
}

namespace {

void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    pagorin::UniqueFind search(FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (search) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(search.get(), &found));
    }
    // The search is closed before the folder itself is removed; every failure is ignored, and a
    // missing folder is a no-op.
    search.reset();
    RemoveDirectoryW(folder.c_str());
}

// files\ in the working directory, which CTest makes the test's build folder.
std::wstring FilesRoot() {
    wchar_t full[MAX_PATH] = {};
    const DWORD length = GetFullPathNameW(L"files", MAX_PATH, full, nullptr);
    // Falls back to the relative "files" when the full path does not fit in MAX_PATH.
    return length > 0 && length < MAX_PATH ? full : L"files";
}

}  // namespace

std::wstring FreshFolder(const std::wstring& name) {
    const std::wstring root = FilesRoot();
    // Creating the root fails harmlessly when it exists; the named folder is then emptied and
    // recreated.
    CreateDirectoryW(root.c_str(), nullptr);
    const std::wstring folder = root + L"\\" + name;
    RemoveTree(folder);
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

std::wstring FixtureFile(const std::wstring& name) {
    return FilesRoot() + L"\\fixtures\\" + name;
}

std::string FileBytes(const std::wstring& path) {
    pagorin::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, 0, nullptr));
    // An unopenable file and an empty one both give "", which is why the callers assert that their
    // "before" bytes are not empty.
    if (!file) return std::string();
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
        bytes.append(buffer, read);
    }
    return bytes;
}

bool FileExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // Directories count as absent.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::wstring> FilesIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    pagorin::UniqueFind search(FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (!search) return names;
    do {
        // Subfolders are left out and the names are sorted, so the tests can compare against fixed
        // vectors.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
    } while (FindNextFileW(search.get(), &found));
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------------------
// Bitmaps

namespace {

// Fills `image` from a header, a colour table and bottom-up or top-down rows
// bounded by `size` bytes from `pixels`.
bool Decode(const BITMAPINFOHEADER& info, const std::vector<RGBQUAD>& palette,
            const std::uint8_t* pixels, std::size_t size, BmpImage* image) {
    const int bits = info.biBitCount;
    // Only 1, 8 and 24 bits are accepted; a negative height marks top-down rows.
    if (info.biWidth <= 0 || info.biHeight == 0 || (bits != 1 && bits != 8 && bits != 24)) {
        image->problem = "unexpected geometry or bit depth " + std::to_string(bits);
        return false;
    }
    // The table counts as too short only when it is shorter than both 2^bits and biClrUsed.
    if (bits <= 8 && palette.size() < (1u << bits) && palette.size() < info.biClrUsed) {
        image->problem = "colour table too short";
        return false;
    }
    const int width = info.biWidth;
    const int height = info.biHeight < 0 ? -info.biHeight : info.biHeight;
    // Rows are padded to 4 bytes: a width of 10 gives (10+31)/32*4 = 4 bytes at 1 bit and
    // (240+31)/32*4 = 32 at 24 bits.
    const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
    if (stride * height > size) {
        image->problem = "pixel rows run past the end";
        return false;
    }
    image->info = info;
    image->width = width;
    image->height = height;
    image->palette = palette;
    image->rgb.assign(static_cast<std::size_t>(width) * height * 3, 0);
    for (int y = 0; y < height; ++y) {
        // For bottom-up data, output row 0 comes from the last stored row.
        const int sourceRow = info.biHeight > 0 ? height - 1 - y : y;
        const std::uint8_t* row = pixels + stride * sourceRow;
        std::uint8_t* out = &image->rgb[static_cast<std::size_t>(y) * width * 3];
        for (int x = 0; x < width; ++x, out += 3) {
            if (bits == 24) {
                // Stored BGR is turned into RGB.
                out[0] = row[3 * x + 2];
                out[1] = row[3 * x + 1];
                out[2] = row[3 * x];
                continue;
            }
            // 1-bit pixels are read most significant bit first: x = 9 takes byte 1, shifted right
            // by 6.
            const unsigned index = bits == 8 ? row[x] : (row[x / 8] >> (7 - x % 8)) & 1;
            if (index >= palette.size()) {
                image->problem = "pixel beyond the colour table";
                return false;
            }
            out[0] = palette[index].rgbRed;
            out[1] = palette[index].rgbGreen;
            out[2] = palette[index].rgbBlue;
        }
    }
    image->valid = true;
    return true;
}

}  // namespace

BmpImage ReadBmp(const std::wstring& path) {
    BmpImage image;
    pagorin::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, 0, nullptr));
    if (!file) {
        image.problem = "cannot open";
        return image;
    }
    const DWORD size = GetFileSize(file.get(), nullptr);
    std::vector<std::uint8_t> bytes(size);
    DWORD read = 0;
    // A file size that cannot be read, a failed read, or a short read all end as "cannot read".
    if (size == INVALID_FILE_SIZE || !ReadFile(file.get(), bytes.data(), size, &read, nullptr) ||
        read != size) {
        image.problem = "cannot read";
        return image;
    }
    image.fileSize = size;
    BITMAPFILEHEADER header;
    BITMAPINFOHEADER info;
    if (size < sizeof header + sizeof info) {
        image.problem = "shorter than its headers";
        return image;
    }
    std::memcpy(&header, bytes.data(), sizeof header);
    std::memcpy(&info, bytes.data() + sizeof header, sizeof info);
    if (header.bfType != 0x4D42) {
        image.problem = "no BM signature";
        return image;
    }
    // The header's recorded size must equal the actual file size exactly.
    if (header.bfSize != size) {
        image.problem =
            "bfSize " + std::to_string(header.bfSize) + " but the file has " + std::to_string(size);
        return image;
    }
    if (info.biSize < sizeof info || info.biCompression != BI_RGB || info.biPlanes != 1 ||
        header.bfOffBits < sizeof header + info.biSize || header.bfOffBits > size) {
        image.problem = "unexpected headers";
        return image;
    }
    std::size_t entries =
        info.biBitCount <= 8 ? (info.biClrUsed ? info.biClrUsed : 1u << info.biBitCount) : 0;
    const std::size_t paletteAt = sizeof header + info.biSize;
    // The table must end at or before the pixel offset.
    if (paletteAt + entries * sizeof(RGBQUAD) > header.bfOffBits) {
        image.problem = "colour table overlaps the pixels";
        return image;
    }
    std::vector<RGBQUAD> palette(entries);
    if (entries) std::memcpy(palette.data(), bytes.data() + paletteAt, entries * sizeof(RGBQUAD));
    // The result is ignored because image.valid and image.problem carry it.
    Decode(info, palette, bytes.data() + header.bfOffBits, size - header.bfOffBits, &image);
    return image;
}

BmpImage RenderExpected(const ExpectedPage& page) {
    vscanner::ScanSettings settings;
    settings.pixelType = page.pixelType == TWPT_BW     ? vscanner::PixelType::BlackWhite
                         : page.pixelType == TWPT_GRAY ? vscanner::PixelType::Gray
                                                       : vscanner::PixelType::Rgb;
    settings.xDpi = settings.yDpi = page.dpi;
    switch (page.paper) {
    case TWSS_A4: settings.paper = {8268, 11693}; break;
    case TWSS_A5: settings.paper = {5827, 8268}; break;
    case TWSS_USLETTER: settings.paper = {8500, 11000}; break;
    case TWSS_USLEGAL: settings.paper = {8500, 14000}; break;
    // Any other paper value keeps the settings' default paper.
    default: break;
    }
    vscanner::PageContent content;
    content.pageNumber = page.pageNumber;
    content.side = page.back ? vscanner::Side::Back : vscanner::Side::Front;
    content.imageNumber = page.imageNumber;

    BmpImage image;
    vscanner::DibLayout layout;
    if (!vscanner::LayoutPage(settings, &layout)) {
        image.problem = "no layout";
        return image;
    }
    std::vector<std::uint8_t> dib(layout.totalBytes);
    // Rendered bottom-up like a saved file and decoded through the same Decode, so both sides of a
    // comparison end in the same RGB form.
    vscanner::WriteDibHeader(layout, vscanner::RowOrder::BottomUp, dib.data());
    vscanner::RenderPage(layout, settings, content, vscanner::RowOrder::BottomUp,
                         dib.data() + layout.headerBytes);
    BITMAPINFOHEADER info;
    std::memcpy(&info, dib.data(), sizeof info);
    std::vector<RGBQUAD> palette(layout.paletteEntries);
    if (!palette.empty())
        std::memcpy(palette.data(), dib.data() + sizeof info, palette.size() * sizeof(RGBQUAD));
    Decode(info, palette, dib.data() + layout.headerBytes, layout.pixelBytes, &image);
    return image;
}

double Difference(const BmpImage& a, const BmpImage& b) {
    // Unequal geometry, unequal sizes or an empty image count as entirely different.
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size() || a.rgb.empty())
        return 1.0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) differing += a.rgb[i] != b.rgb[i];
    // The result is the fraction of differing RGB bytes: 300 differing bytes in a 100 by 100 image
    // (30000 bytes) give 0.01.
    return static_cast<double>(differing) / a.rgb.size();
}

// ---------------------------------------------------------------------------
// Holdings

Holdings CurrentHoldings(const SourceHandle* handle, std::size_t bigBlock) {
    Holdings holdings;
    // Wine accepts a GDI handle by its table index alone, so every live
    // bitmap of the process answers at one of these values.
    for (ULONG_PTR index = 1; index < 0x10000; ++index) {
        if (GetObjectType(reinterpret_cast<HGDIOBJ>(index)) == OBJ_BITMAP) ++holdings.bitmaps;
    }
    HANDLE processHeap = GetProcessHeap();
    // The heap is locked so the walk sees a steady list of entries.
    HeapLock(processHeap);
    PROCESS_HEAP_ENTRY entry = {};
    while (HeapWalk(processHeap, &entry)) {
        // Only allocated entries of at least bigBlock bytes are counted.
        if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) && entry.cbData >= bigBlock)
            ++holdings.bigBlocks;
    }
    HeapUnlock(processHeap);
    if (handle) {
        // The library's own heap is counted only when the test helper finds one for this handle;
        // otherwise both library fields keep their defaults.
        if (HANDLE libraryHeap = pagorin::test::HeapHolding(handle)) {
            const pagorin::test::HeapUsage usage = pagorin::test::UsageOf(libraryHeap);
            holdings.libraryBlocks = usage.blocks;
            holdings.libraryBytes = usage.bytes;
        }
    }
    return holdings;
}

}  // namespace endtoend
