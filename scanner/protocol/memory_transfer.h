// Buffered memory transfers of the virtual scanner: how a page is cut into
// strips (and tiles) for the application's buffer, the faults a test may
// ask for, and the bytes of each strip. Pure: the data source keeps the
// page and hands each strip to the application.
#pragma once

#include "compressed_strips.h"
#include "page_renderer.h"
#include "pagorin_twain.h"

#include <cstdint>
#include <vector>

namespace vscanner {

// The faulty strips a test may ask for (PAGORIN_SCANNER_MEMORY_FAULT).
enum class MemoryFault {
    None,
    PastPage,        // the last strip claims rows below the page's end
    ImpossibleSize,  // the second strip claims more bytes than the buffer holds
    ZeroRows,        // after the first strip, strips of no rows for ever
    FailMidPage,     // the second strip fails with TWCC_OPERATIONERROR
    ShortPage,       // the strip that reaches half the page is the last
};

// How the scanner cuts its pages, from the environment at every open.
struct MemorySettings {
    TW_UINT32 preferredBuffer = 64 * 1024;  // DAT_SETUPMEMXFER's Preferred
    std::vector<int> rowPattern;            // rows of each strip, cycled; empty: what fits
    TW_UINT32 padding = 0;                  // bytes after each row's data
    int tileColumns = 0;                    // columns of a tile; 0: whole rows
    MemoryFault fault = MemoryFault::None;
    int faultImage = 1;           // the image of the batch the fault strikes
    bool refuseNative = false;    // ICAP_XFERMECH offers memory transfers only
    bool paletteForGray = false;  // gray pages go as TWPT_PALETTE with an inverted ramp
    // PAGORIN_SCANNER_PAGE: every page this size (thousandths of an inch),
    // at this resolution when dpi > 0, its rows drawn as the strips go.
    int pageWidthMils = 0;
    int pageHeightMils = 0;
    int pageDpi = 0;
};

// Reads "WIDTHxHEIGHT" in millimetres, optionally "@DPI": "841x1189@600".
bool ParsePageSize(const char* text, int* widthMils, int* heightMils, int* dpi);

// The smallest buffer that holds one row of the widest tile.
TW_UINT32 SmallestBuffer(const DibLayout& layout, const MemorySettings& settings);

// The page being transferred: its rows top-down as RenderPage draws them,
// and where the next strip starts.
struct MemoryPage {
    bool active = false;
    DibLayout layout;
    std::vector<std::uint8_t> rows;  // layout.stride * layout.height bytes, top-down
    bool vanilla = false;            // ICAP_PIXELFLAVOR: 0 is white
    bool palette = false;            // gray sent as palette indexes 255 - gray
    MemoryFault fault = MemoryFault::None;
    int bandTop = 0;   // first row of the current band
    int bandRows = 0;  // rows of the current band, fixed at its first tile
    int column = 0;    // first column of the next tile in the band
    int strips = 0;    // strips handed so far
    int bands = 0;     // bands finished so far
    // A page drawn as its strips go: rows holds only rows [drawnTop,
    // drawnTop + drawnRows), drawn again from settings and content.
    bool drawn = false;
    ScanSettings settings;
    PageContent content;
    int drawnTop = 0;
    int drawnRows = 0;

    // The page's stream, when it goes compressed.
    CompressedStream compressed;
    // Ends the page; the rows' memory stays for the next page of the same
    // size, as a device's page buffer would.
    void Clear() {
        std::vector<std::uint8_t> kept;
        kept.swap(rows);
        *this = MemoryPage{};
        rows.swap(kept);
    }
};

// One strip written into the application's buffer. The answer is the
// return code: TWRC_SUCCESS while strips remain, TWRC_XFERDONE with the last,
// TWRC_FAILURE with `condition` when the buffer cannot take a row or the
// fault says so.
struct StripResult {
    TW_UINT16 returnCode = TWRC_FAILURE;
    TW_UINT16 condition = TWCC_SUCCESS;
};
StripResult NextStrip(MemoryPage& page, const MemorySettings& settings, std::uint8_t* buffer,
                      TW_UINT32 bufferBytes, TW_IMAGEMEMXFER* strip);

// The settings the environment of the process gives (virtual_scanner.h);
// unset variables leave the defaults above.
MemorySettings MemorySettingsFromEnvironment();

// The values of PAGORIN_SCANNER_MEMORY_FAULT: past-page, impossible-size,
// zero-rows, fail-mid-page, short-page, each optionally followed by ":n" for image n.
bool ParseMemoryFault(const char* text, MemoryFault* fault, int* image);

}  // namespace vscanner
