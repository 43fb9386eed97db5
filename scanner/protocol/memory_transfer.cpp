/*
 * Cuts a page into strips for buffered memory transfers, and reads from the environment the
 * settings that shape those strips. NextStrip is called once per strip with the same MemoryPage,
 * whose bandTop, column, strips and bands fields carry the position from one call to the next. A
 * band's row count is fixed at its first tile, and tiles then move across until they cover the
 * band's width. Each strip's rows come from PageRow, which either indexes the whole rendered page
 * or redraws a window of rows. CopyRow converts those rows to the byte order and bit sense of
 * memory transfers, and the configured faults alter chosen strips by their index.
 */
#include "memory_transfer.h"

#include "twain_facts.h"
#include "virtual_scanner.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vscanner {
namespace {

// Whole bytes of one row, plus padding: 1001 one-bit pixels need (1001 + 7) / 8 = 126 bytes, and
// 100 colour pixels need 300. The 64-bit product keeps a wide 24-bit page from overflowing int.
TW_UINT32 RowBytes(int columns, int bitsPerPixel, TW_UINT32 padding) {
    return static_cast<TW_UINT32>((static_cast<std::uint64_t>(columns) * bitsPerPixel + 7) / 8) +
           padding;
}

// Columns of a full tile: with tileColumns 256 on a 1000-pixel page, 256; with 0, or with tiles
// wider than the page, the whole row.
int TileWidth(const DibLayout& layout, const MemorySettings& settings) {
    return settings.tileColumns > 0 ? std::min(settings.tileColumns, layout.width) : layout.width;
}

// One row's pixels from `column` on, as memory transfers carry them: colour
// in R, G, B order, gray as it is (or as the inverted palette's index),
// black and white packed from the most significant bit with 0 black
// (chocolate) or 0 white (vanilla). The bytes after the pixels stay zero.
void CopyRow(const MemoryPage& page, const std::uint8_t* source, int column, int columns,
             std::uint8_t* out) {
    // Only 24 and 8 bits have their own cases; every other depth is read as one bit per pixel.
    switch (page.layout.bitsPerPixel) {
    case 24:
        pagorin::twain::SwapRedAndBlue(source + 3 * static_cast<std::size_t>(column), out,
                                       static_cast<std::size_t>(columns));
        break;
    case 8:
        for (int x = 0; x < columns; ++x) {
            const std::uint8_t gray = source[column + x];
            // With a palette, gray 0 goes as index 255 and gray 255 as index 0.
            out[x] = page.palette ? static_cast<std::uint8_t>(255 - gray) : gray;
        }
        break;
    default:
        // NextStrip has zeroed out, so only 1 bits need setting. For example, source pixel at = 10
        // is byte 1 under 1 << 5, and output pixel x = 3 is out[0] under 0x80 >> 3.
        for (int x = 0; x < columns; ++x) {
            const int at = column + x;
            bool white = (source[at >> 3] >> (7 - (at & 7))) & 1;  // the DIB's 1 is white
            // Chocolate wants a 1 for white and vanilla a 1 for black, so the bit stays 0 when the
            // pixel already matches the flavour's zero.
            if (page.vanilla ? white : !white) continue;           // a 0 bit
            out[x >> 3] = static_cast<std::uint8_t>(out[x >> 3] | (0x80u >> (x & 7)));
        }
        break;
    }
}

// Row y of the page, top-down: from the whole page, or from the rows drawn
// last (a few megabytes at most), drawn anew when y lies elsewhere.
const std::uint8_t* PageRow(MemoryPage& page, int y) {
    const std::size_t stride = page.layout.stride;
    // When the page is not drawn as the strips go, rows hold the whole page and row y starts at y
    // * stride.
    if (!page.drawn) return page.rows.data() + static_cast<std::size_t>(y) * stride;
    // A refill starts the window at y and takes as many rows as the buffer holds, clipped to the
    // page's end. With room for 50 rows on a 120-row page, y = 100 draws 20 rows.
    if (y < page.drawnTop || y >= page.drawnTop + page.drawnRows) {
        page.drawnTop = y;
        page.drawnRows =
            std::min<int>(static_cast<int>(page.rows.size() / stride), page.layout.height - y);
        RenderRows(page.layout, page.settings, page.content, y, page.drawnRows, page.rows.data());
    }
    return page.rows.data() + static_cast<std::size_t>(y - page.drawnTop) * stride;
}

std::string EnvironmentText(const char* name) {
    char text[256];
    const DWORD length = GetEnvironmentVariableA(name, text, sizeof text);
    // Zero means unset or empty. A result at least the buffer's size is the size the value would
    // need, so a value too long to fit is treated as unset.
    if (length == 0 || length >= sizeof text) return {};
    return std::string(text, length);
}

// A whole number within [low, high], or false.
bool NumberWithin(const std::string& text, long low, long high, long* number) {
    if (text.empty()) return false;
    char* end = nullptr;
    // Base 0 also takes 0x hexadecimal and leading-0 octal. Requiring end to reach the terminator
    // refuses "12mm". Values that strtol clamps on overflow fail the range check, and *number is
    // written only on success.
    const long value = std::strtol(text.c_str(), &end, 0);
    if (*end != '\0' || value < low || value > high) return false;
    *number = value;
    return true;
}

}  // namespace

TW_UINT32 SmallestBuffer(const DibLayout& layout, const MemorySettings& settings) {
    // For example, a 1000-pixel gray page with 256-column tiles and 2 bytes of padding needs 258
    // bytes.
    return RowBytes(TileWidth(layout, settings), layout.bitsPerPixel, settings.padding);
}

StripResult NextStrip(MemoryPage& page, const MemorySettings& settings, std::uint8_t* buffer,
                      TW_UINT32 bufferBytes, TW_IMAGEMEMXFER* strip) {
    const DibLayout& layout = page.layout;
    // Strips from this path are never compressed.
    strip->Compression = TWCP_NONE;
    // Checked on the second strip (strips == 1). Nothing advances, so every later call on this
    // page fails the same way.
    if (page.fault == MemoryFault::FailMidPage && page.strips == 1)
        return {TWRC_FAILURE, TWCC_OPERATIONERROR};
    // From the second strip on, each strip reports zero rows at the current band top. bandTop
    // never moves, so the page never reaches TWRC_XFERDONE.
    if (page.fault == MemoryFault::ZeroRows && page.strips >= 1) {
        strip->BytesPerRow = RowBytes(layout.width, layout.bitsPerPixel, settings.padding);
        strip->Columns = static_cast<TW_UINT32>(layout.width);
        strip->Rows = 0;
        strip->XOffset = 0;
        strip->YOffset = static_cast<TW_UINT32>(page.bandTop);
        strip->BytesWritten = 0;
        ++page.strips;
        return {TWRC_SUCCESS, TWCC_SUCCESS};
    }

    const int tileWidth = TileWidth(layout, settings);
    // The band height is chosen at a band's first tile, and the later tiles reuse it so every tile
    // of a band covers the same rows.
    if (page.column == 0) {
        const TW_UINT32 widest = RowBytes(tileWidth, layout.bitsPerPixel, settings.padding);
        // The buffer must hold one row of the widest tile; otherwise the call fails before
        // anything is written.
        if (!buffer || bufferBytes < widest) return {TWRC_FAILURE, TWCC_BADVALUE};
        const int fit = static_cast<int>(std::min<TW_UINT32>(bufferBytes / widest, 0x7fffffff));
        const int wanted = settings.rowPattern.empty()
                               ? fit
                               : settings.rowPattern[static_cast<std::size_t>(page.bands) %
                                                     settings.rowPattern.size()];
        // For example, with fit 21 and rowPattern {5, 100}: band 0 gets 5 rows, band 1 gets 21,
        // band 2 gets 5 again. With 3 rows left, a band gets 3, and max keeps it at least 1.
        page.bandRows = std::max(1, std::min({wanted, fit, layout.height - page.bandTop}));
    }
    // The last tile may be narrower. A 1000-pixel width cut by 256 gives tiles at 0, 256, 512 and
    // 768, the last of 232 columns, packed at its own bytesPerRow.
    const int columns = std::min(tileWidth, layout.width - page.column);
    const TW_UINT32 bytesPerRow = RowBytes(columns, layout.bitsPerPixel, settings.padding);
    // Zeroing leaves the padding bytes and the unset black-and-white bits at 0.
    std::memset(buffer, 0, static_cast<std::size_t>(bytesPerRow) * page.bandRows);
    for (int row = 0; row < page.bandRows; ++row) {
        const std::uint8_t* source = PageRow(page, page.bandTop + row);
        CopyRow(page, source, page.column, columns,
                buffer + static_cast<std::size_t>(row) * bytesPerRow);
    }
    strip->BytesPerRow = bytesPerRow;
    strip->Columns = static_cast<TW_UINT32>(columns);
    strip->Rows = static_cast<TW_UINT32>(page.bandRows);
    strip->XOffset = static_cast<TW_UINT32>(page.column);
    strip->YOffset = static_cast<TW_UINT32>(page.bandTop);
    strip->BytesWritten = bytesPerRow * static_cast<TW_UINT32>(page.bandRows);
    // On the second strip this claims 4096 bytes more than the buffer holds; the bytes actually
    // written are unchanged.
    if (page.fault == MemoryFault::ImpossibleSize && page.strips == 1)
        strip->BytesWritten = bufferBytes + 4096;

    // After a band's last tile, the next band starts just below it.
    page.column += columns;
    if (page.column >= layout.width) {
        page.column = 0;
        page.bandTop += page.bandRows;
        ++page.bands;
    }
    ++page.strips;
    // ShortPage is tested only when a band has just ended (column 0), so the page ends at the
    // first band boundary at or past half the height: row 50 of a 101-row page.
    const bool last =
        page.bandTop >= layout.height || (page.fault == MemoryFault::ShortPage &&
                                          page.column == 0 && page.bandTop >= layout.height / 2);
    // Added after YOffset is set, this makes the last strip claim two rows below the page's end
    // without writing them.
    if (last && page.fault == MemoryFault::PastPage) strip->Rows += 2;
    return {static_cast<TW_UINT16>(last ? TWRC_XFERDONE : TWRC_SUCCESS), TWCC_SUCCESS};
}

// Reads "name" or "name:n" with n from 1 to 1000, default 1. "zero-rows:3" gives ZeroRows for
// image 3, while "zero-rows:" or "zero-rows:0" fail. The outputs are written only on a match.
bool ParseMemoryFault(const char* text, MemoryFault* fault, int* image) {
    static constexpr struct {
        const char* name;
        MemoryFault fault;
    } kFaults[] = {{"past-page", MemoryFault::PastPage},
                   {"impossible-size", MemoryFault::ImpossibleSize},
                   {"zero-rows", MemoryFault::ZeroRows},
                   {"fail-mid-page", MemoryFault::FailMidPage},
                   {"short-page", MemoryFault::ShortPage}};
    const std::string value = text;
    const std::size_t colon = value.find(':');
    const std::string name = value.substr(0, colon);
    long number = 1;
    if (colon != std::string::npos && !NumberWithin(value.substr(colon + 1), 1, 1000, &number))
        return false;
    for (const auto& entry : kFaults) {
        if (name != entry.name) continue;
        *fault = entry.fault;
        *image = static_cast<int>(number);
        return true;
    }
    return false;
}

// Each variable is read on its own, and a missing, unreadable or out-of-range one keeps its
// default. The buffer's upper bound, 64L << 20, is 67108864 bytes.
MemorySettings MemorySettingsFromEnvironment() {
    MemorySettings settings;
    long number = 0;
    if (NumberWithin(EnvironmentText(VIRTUAL_SCANNER_ENV_MEMORYBUFFER), 16, 64L << 20, &number))
        settings.preferredBuffer = static_cast<TW_UINT32>(number);
    if (NumberWithin(EnvironmentText(VIRTUAL_SCANNER_ENV_MEMORYPADDING), 0, 64, &number))
        settings.padding = static_cast<TW_UINT32>(number);
    if (NumberWithin(EnvironmentText(VIRTUAL_SCANNER_ENV_MEMORYTILE), 1, 100000, &number))
        settings.tileColumns = static_cast<int>(number);
    const std::string rows = EnvironmentText(VIRTUAL_SCANNER_ENV_MEMORYROWS);
    std::size_t at = 0;
    // "4,8" gives {4, 8}. "4," gives {4}, since the loop stops at the end. "4,,8" meets an empty
    // item and clears the whole list.
    while (at < rows.size()) {
        const std::size_t comma = std::min(rows.find(',', at), rows.size());
        if (!NumberWithin(rows.substr(at, comma - at), 1, 100000, &number)) {
            settings.rowPattern.clear();  // a list that does not read is ignored whole
            break;
        }
        settings.rowPattern.push_back(static_cast<int>(number));
        at = comma + 1;
    }
    const std::string fault = EnvironmentText(VIRTUAL_SCANNER_ENV_MEMORYFAULT);
    // A value that does not parse leaves fault None, because ParseMemoryFault writes only on a
    // match.
    if (!fault.empty()) ParseMemoryFault(fault.c_str(), &settings.fault, &settings.faultImage);
    // Only the exact text "1" turns these on.
    settings.refuseNative = EnvironmentText(VIRTUAL_SCANNER_ENV_REFUSENATIVE) == "1";
    settings.paletteForGray = EnvironmentText(VIRTUAL_SCANNER_ENV_MEMORYPALETTE) == "1";
    const std::string page = EnvironmentText(VIRTUAL_SCANNER_ENV_PAGE);
    if (!page.empty())
        ParsePageSize(page.c_str(), &settings.pageWidthMils, &settings.pageHeightMils,
                      &settings.pageDpi);
    return settings;
}

bool ParsePageSize(const char* text, int* widthMils, int* heightMils, int* dpi) {
    const std::string value = text;
    const std::size_t by = value.find('x'), at = value.find('@');
    // The text needs an 'x', and an '@' before the 'x' is refused.
    if (by == std::string::npos || (at != std::string::npos && at < by)) return false;
    long width = 0, height = 0, resolution = 0;
    // Without '@', the npos length takes the rest as the height and resolution stays 0, so *dpi
    // becomes 0. Nothing is written unless every part reads. The + 127 rounds: 210 x 297 mm gives
    // 8268 x 11693 mils.
    if (!NumberWithin(value.substr(0, by), 1, 2540, &width) ||
        !NumberWithin(value.substr(by + 1, at == std::string::npos ? at : at - by - 1), 1, 2540,
                      &height) ||
        (at != std::string::npos && !NumberWithin(value.substr(at + 1), 1, 600, &resolution)))
        return false;
    // Millimetres to thousandths of an inch.
    *widthMils = static_cast<int>((width * 10000 + 127) / 254);
    *heightMils = static_cast<int>((height * 10000 + 127) / 254);
    *dpi = static_cast<int>(resolution);
    return true;
}

}  // namespace vscanner
