// The checks a memory transfer makes of what the source says: the page's
// description, the buffer size, and every strip's place and size, with
// values a faulty or hostile source may send. A strip refused writes
// nothing; one taken lands exactly where it says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "acquire/memory_transfer.h"

namespace pagorin {
namespace {

TW_IMAGEINFO Info(TW_INT16 pixelType, TW_INT32 width, TW_INT32 length) {
    TW_IMAGEINFO info{};
    info.XResolution.Whole = info.YResolution.Whole = 300;
    info.ImageWidth = width;
    info.ImageLength = length;
    info.PixelType = pixelType;
    info.SamplesPerPixel = pixelType == TWPT_RGB ? 3 : 1;
    const TW_INT16 bits = pixelType == TWPT_BW ? 1 : 8;
    for (int sample = 0; sample < info.SamplesPerPixel; ++sample) info.BitsPerSample[sample] = bits;
    info.BitsPerPixel = static_cast<TW_INT16>(bits * info.SamplesPerPixel);
    info.Compression = TWCP_NONE;
    return info;
}

struct ShapeRow {
    const char* name;
    TW_IMAGEINFO info;
    bool taken;
    std::uint32_t stride;
};

TEST(MemoryPageShape, TakesWhatABitmapCanHoldAndNothingElse) {
    TW_IMAGEINFO unknownLength = Info(TWPT_GRAY, 100, -1);
    TW_IMAGEINFO jpeg = Info(TWPT_RGB, 100, 10);
    jpeg.Compression = TWCP_JPEG;
    TW_IMAGEINFO planar = Info(TWPT_RGB, 100, 10);
    planar.Planar = TRUE;
    TW_IMAGEINFO sixteenBit = Info(TWPT_GRAY, 100, 10);
    sixteenBit.BitsPerSample[0] = 16;
    sixteenBit.BitsPerPixel = 16;
    TW_IMAGEINFO wrongTotal = Info(TWPT_RGB, 100, 10);
    wrongTotal.BitsPerPixel = 32;
    const ShapeRow rows[] = {
        {"colour", Info(TWPT_RGB, 101, 7), true, 304},
        {"gray", Info(TWPT_GRAY, 101, 7), true, 104},
        {"palette", Info(TWPT_PALETTE, 5, 7), true, 8},
        {"blackAndWhite", Info(TWPT_BW, 33, 7), true, 8},
        {"noWidth", Info(TWPT_RGB, 0, 7), false, 0},
        {"unknownLength", unknownLength, false, 0},
        {"compressed", jpeg, false, 0},
        {"planar", planar, false, 0},
        {"sixteenBitGray", sixteenBit, false, 0},
        {"bitsPerPixelNotTheSamples", wrongTotal, false, 0},
        {"rowsWiderThanAnyBitmap", Info(TWPT_RGB, 0x7FFFFFFF, 1), false, 0},
        {"cmykIsNotTaken", Info(TWPT_CMYK, 10, 10), false, 0},
    };
    for (const ShapeRow& row : rows) {
        ImageLayout shape;
        EXPECT_EQ(ShapeOfImage(row.info, &shape), row.taken) << row.name;
        if (row.taken) {
            EXPECT_EQ(shape.stride, row.stride) << row.name;
            EXPECT_EQ(shape.xPelsPerMeter, 11811) << row.name;  // 300 dpi
        }
    }
}

TEST(MemoryBuffer, IsThePreferredSizeWithinWhatTheSourceTakes) {
    struct {
        TW_SETUPMEMXFER setup;
        std::uint32_t bytes;
    } const rows[] = {
        {{0, 0, 0}, 64 * 1024},
        {{100, 100000, 5000}, 5000},
        {{100, 4000, 5000}, 4000},
        {{6000, 100000, 5000}, 6000},
        {{0, TWON_DONTCARE32, 200u << 20}, 64u << 20},
        {{100u << 20, TWON_DONTCARE32, 100u << 20}, 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(BufferBytesFor(row.setup), row.bytes)
            << row.setup.MinBufSize << " " << row.setup.MaxBufSize << " " << row.setup.Preferred;
    }
}

TW_IMAGEMEMXFER Strip(TW_UINT32 x, TW_UINT32 y, TW_UINT32 columns, TW_UINT32 rows,
                      TW_UINT32 bytesPerRow) {
    TW_IMAGEMEMXFER strip{};
    strip.Compression = TWCP_NONE;
    strip.XOffset = x;
    strip.YOffset = y;
    strip.Columns = columns;
    strip.Rows = rows;
    strip.BytesPerRow = bytesPerRow;
    strip.BytesWritten = bytesPerRow * rows;
    return strip;
}

struct StripRow {
    const char* name;
    TW_IMAGEMEMXFER strip;
};

// A colour page of 10 x 4 pixels (rows of 32 bytes) and a buffer of 64
// bytes: every refused strip leaves the bitmap as it was.
TEST(MemoryStrips, OutsideThePageOrTheBufferAreRefusedAndWriteNothing) {
    ImageLayout shape;
    ASSERT_TRUE(ShapeOfImage(Info(TWPT_RGB, 10, 4), &shape));
    std::vector<std::uint8_t> buffer(64, 0x11);
    TW_IMAGEMEMXFER compressed = Strip(0, 0, 10, 2, 30);
    compressed.Compression = TWCP_JPEG;
    TW_IMAGEMEMXFER moreThanTheBuffer = Strip(0, 0, 10, 2, 30);
    moreThanTheBuffer.BytesWritten = 65;
    TW_IMAGEMEMXFER lessThanItsRows = Strip(0, 0, 10, 2, 30);
    lessThanItsRows.BytesWritten = 59;
    TW_IMAGEMEMXFER overflowingRows = Strip(0, 0, 1, 3, 0x80000000u);
    overflowingRows.BytesWritten = 64;
    const StripRow refused[] = {
        {"compressed", compressed},
        {"pastTheRightEdge", Strip(5, 0, 6, 1, 18)},
        {"pastTheLowerEdge", Strip(0, 3, 10, 2, 30)},
        {"offsetThatWrapsAround", Strip(0xFFFFFFF8u, 0, 16, 1, 48)},
        {"rowsThatWrapAround", Strip(0, 2, 1, 0xFFFFFFFFu, 3)},
        {"rowsShorterThanTheirPixels", Strip(0, 0, 10, 1, 29)},
        {"moreThanTheBuffer", moreThanTheBuffer},
        {"lessThanItsRowsNeed", lessThanItsRows},
        {"rowLengthsThatOverflow", overflowingRows},
    };
    for (const StripRow& row : refused) {
        std::vector<std::uint8_t> rows(shape.stride * shape.height, 0xAA);
        EXPECT_FALSE(PlaceStrip(shape, row.strip, buffer.data(), 64, false, rows.data()))
            << row.name;
        EXPECT_EQ(rows, std::vector<std::uint8_t>(rows.size(), 0xAA)) << row.name;
    }
}

TEST(MemoryStrips, ColourTurnsToTheBitmapsOrderAtItsPlaceBottomUp) {
    ImageLayout shape;
    ASSERT_TRUE(ShapeOfImage(Info(TWPT_RGB, 10, 4), &shape));
    // Two pixels of two rows at column 8, row 1, rows 7 bytes apart.
    const std::uint8_t buffer[14] = {1, 2, 3, 4, 5, 6, 0xEE, 7, 8, 9, 10, 11, 12, 0xEE};
    std::vector<std::uint8_t> rows(shape.stride * 4, 0);
    ASSERT_TRUE(PlaceStrip(shape, Strip(8, 1, 2, 2, 7), buffer, sizeof buffer, false, rows.data()));
    // Row 1 from the top is row 2 of a bottom-up bitmap; row 2 is row 1.
    const std::uint8_t* second = rows.data() + 2 * shape.stride + 24;
    const std::uint8_t* third = rows.data() + 1 * shape.stride + 24;
    EXPECT_EQ(std::vector<std::uint8_t>(second, second + 6),
              (std::vector<std::uint8_t>{3, 2, 1, 6, 5, 4}));
    EXPECT_EQ(std::vector<std::uint8_t>(third, third + 6),
              (std::vector<std::uint8_t>{9, 8, 7, 12, 11, 10}));
    EXPECT_EQ(std::count(rows.begin(), rows.end(), 0), static_cast<long>(rows.size() - 12));
    // A strip of no rows is no fault and writes nothing.
    EXPECT_TRUE(
        PlaceStrip(shape, Strip(0, 0, 10, 0, 30), buffer, sizeof buffer, false, rows.data()));
}

TEST(MemoryStrips, BlackAndWhiteAtAnyBitOffsetInBothFlavours) {
    ImageLayout shape;
    ASSERT_TRUE(ShapeOfImage(Info(TWPT_BW, 20, 1), &shape));
    const std::uint8_t buffer[2] = {0xB3, 0xFF};  // 1011 0011 1: nine pixels, then rubbish
    for (bool vanilla : {false, true}) {
        std::vector<std::uint8_t> rows(shape.stride, 0x00);
        ASSERT_TRUE(PlaceStrip(shape, Strip(3, 0, 9, 1, 2), buffer, 2, vanilla, rows.data()));
        // Pixels 3..11 hold the bits (turned over for vanilla); the rest stays 0.
        const std::uint32_t placed = (std::uint32_t(rows[0]) << 16) | (rows[1] << 8) | rows[2];
        const std::uint32_t bits = vanilla ? 0x098u : 0x167u;  // 9 bits
        EXPECT_EQ(placed, bits << (24 - 3 - 9)) << "vanilla " << vanilla;
    }
}

}  // namespace
}  // namespace pagorin
