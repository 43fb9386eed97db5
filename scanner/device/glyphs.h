// A 5 x 7 dot font for the large type printed on simulated pages: digits,
// capital letters, space, '-' and '/'. Other characters print as blanks.
#pragma once

namespace vscanner {

constexpr int kGlyphColumns = 5;
constexpr int kGlyphRows = 7;
constexpr int kGlyphAdvance = 6;  // columns from one character to the next

// Bit (4 - column) of row r is set where the glyph of c has a dot.
// Row 0 is the top row.
unsigned char GlyphRow(char c, int row);

}  // namespace vscanner
