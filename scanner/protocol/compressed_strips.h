// Compressed buffered memory transfers of the virtual scanner: the page
// made into one JPEG stream (gray and colour, through libjpeg-turbo) or one
// Group 4 stream (black and white, through libtiff's coder), handed to the
// application in pieces of its buffer, and the faulty streams a test may
// ask for. Pure: the data source keeps the stream.
#pragma once

#include "page_renderer.h"
#include "pagorin_twain.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vscanner {

// The faulty compressed streams a test may ask for
// (PAGORIN_SCANNER_COMPRESSED_FAULT).
enum class CompressedFault {
    None,
    Truncated,  // the stream ends half way (its last strip says TWRC_XFERDONE)
    Overlong,   // the last strip claims 4096 bytes more than the buffer holds
    Endless,    // after the stream, full strips of filler for ever
};

struct CompressedSettings {
    CompressedFault fault = CompressedFault::None;
    int faultImage = 1;  // the image of the batch the fault strikes
};

// The stream of the page under way and how much of it has gone.
struct CompressedStream {
    TW_UINT16 compression = TWCP_NONE;  // TWCP_NONE: the page goes uncompressed
    std::vector<std::uint8_t> bytes;
    std::size_t sent = 0;
    CompressedFault fault = CompressedFault::None;
};

// Whether a compression suits the pixel type: JPEG for gray and colour,
// Group 4 for black and white.
bool CompressionSuits(TW_UINT16 compression, int bitsPerPixel);

// The page's rows (top-down, as RenderPage draws them: colour as B, G, R,
// black and white with 1 for white) compressed: a JPEG at quality 75 with
// the page's resolution, or a Group 4 stream with white runs white. False
// when the codec fails.
bool CompressPage(const DibLayout& layout, const std::uint8_t* rows, TW_UINT16 compression,
                  std::vector<std::uint8_t>* out);

// The next piece of the stream into the application's buffer, with the
// strip's description: Compression, BytesPerRow (the page's uncompressed
// row), Columns (the page's width), XOffset 0, and Rows 0 except on the
// last strip, which says the page's height from YOffset 0. TWRC_SUCCESS
// while bytes remain, TWRC_XFERDONE with the last.
struct CompressedStripResult {
    TW_UINT16 returnCode = TWRC_FAILURE;
    TW_UINT16 condition = TWCC_SUCCESS;
};
CompressedStripResult NextCompressedStrip(CompressedStream& stream, const DibLayout& layout,
                                          std::uint8_t* buffer, TW_UINT32 bufferBytes,
                                          TW_IMAGEMEMXFER* strip);

// The device's own work on pages (drawing them, coding them), which a real
// scanner does without the host: milliseconds since the scanner was loaded,
// which a benchmark in the same process takes out of an acquisition
// (exported as VirtualScannerDeviceMilliseconds). DeviceWork adds the time
// from its making to its end.
double DeviceMilliseconds();
class DeviceWork {
public:
    DeviceWork();
    ~DeviceWork();
    DeviceWork(const DeviceWork&) = delete;
    DeviceWork& operator=(const DeviceWork&) = delete;

private:
    LONGLONG start_;
};

// PAGORIN_SCANNER_COMPRESSED_FAULT: truncated, overlong or endless, each
// optionally followed by ":n" for image n.
bool ParseCompressedFault(const char* text, CompressedFault* fault, int* image);
CompressedSettings CompressedSettingsFromEnvironment();

}  // namespace vscanner
