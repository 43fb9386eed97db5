#include "acquire/blank_page.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#define PAGORIN_BLANK_VECTOR 1
#endif

namespace pagorin {
namespace {

// Gray levels are read as blue + 2 green + red (or four times the table's
// gray), 0 to 1020, so a colour page costs no multiplication.
constexpr int kWhite = 1020;
// A cell is three samples square. Samples lie about a quarter of a
// millimetre apart (100 an inch, every third pixel at 300 dpi), so a cell is
// about three quarters of a millimetre at any resolution from 100 dpi up: a
// speck of dust covers one or two, a stroke a row of them. A finer grid costs
// more than the encode's budget allows.
constexpr int kSamplesPerCell = 3;
constexpr int kSamplesPerInch = 100;
// Paper the scanner may show dark or shadowed, where punch holes lie (their
// centres 12 mm from the edge, 6 to 8 mm across): 16 mm on each side, at
// most a fifth of the page.
constexpr double kMarginMillimetres = 16.0;
// A mark is a group of marked cells that reaches 1.8 mm in one direction
// and holds as many cells as that length takes: a speck, even two touching
// ones, stays below, and the smallest digit of a page number does not.
constexpr double kMarkMillimetres = 1.8;
// A component that fills the walk's stack is content by any measure.
constexpr std::size_t kStackCells = 4096;
// A page darker than this over most of its area is no blank paper: a dark
// photo, or a sheet that is black itself.
constexpr int kDarkPaper = 4 * 96;
constexpr std::uint16_t kMark = 0x8000;
// A marked cell of a group that a walk found too small before the rows
// after it were marked: no walk starts from it again, but a walk from a
// cell marked later next to it takes it in.
constexpr std::uint16_t kHeld = 0x4000;
constexpr std::size_t kMostCells = std::size_t(1) << 24;

int DotsPerInch(int given, int fallback) noexcept {
    return given > 0 ? given : std::max(1, fallback);
}

int StepFor(int dotsPerInch) noexcept {
    return std::max(1, (dotsPerInch + kSamplesPerInch / 2) / kSamplesPerInch);
}

int MarginFor(int pixels, int dotsPerInch) noexcept {
    const int margin = static_cast<int>(std::lround(kMarginMillimetres / 25.4 * dotsPerInch));
    return std::min(margin, pixels / 5);
}

struct Grid {
    int stepX = 1, stepY = 1, left = 0, top = 0, columns = 0, rows = 0;
    int markCells = 1;  // cells across kMarkMillimetres
};

Grid GridOf(const PageShape& shape) noexcept {
    Grid grid;
    if (shape.width <= 0 || shape.height <= 0) return grid;
    const int xDpi = DotsPerInch(shape.xDotsPerInch, static_cast<int>(shape.width / 8.5));
    const int yDpi = DotsPerInch(shape.yDotsPerInch, xDpi);
    grid.stepX = StepFor(xDpi);
    grid.stepY = StepFor(yDpi);
    grid.left = MarginFor(shape.width, xDpi);
    grid.top = MarginFor(shape.height, yDpi);
    const int innerWidth = shape.width - 2 * grid.left;
    const int innerHeight = shape.height - 2 * grid.top;
    grid.columns = (innerWidth + grid.stepX - 1) / grid.stepX / kSamplesPerCell;
    grid.rows = (innerHeight + grid.stepY - 1) / grid.stepY / kSamplesPerCell;
    const double cellMillimetres = 25.4 * kSamplesPerCell * grid.stepX / xDpi;
    grid.markCells = std::max(3, static_cast<int>(std::ceil(kMarkMillimetres / cellMillimetres)));
    return grid;
}

bool DepthKnown(int bitsPerPixel) noexcept {
    return bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == 24 ||
           bitsPerPixel == 32;
}

std::size_t RoundUp4(std::size_t bytes) noexcept {
    return (bytes + 3) & ~std::size_t(3);
}

#ifdef PAGORIN_BLANK_VECTOR
// One pixel as the low lane of a vector: four bytes, of which the first three
// are blue, green and red.
__attribute__((target("sse2"))) inline __m128i PixelAt(const std::uint8_t* at) noexcept {
    std::int32_t value;
    std::memcpy(&value, at, sizeof value);
    return _mm_cvtsi32_si128(value);
}

// The gray levels (blue + 2 green + red) of four pixels `apart` bytes apart,
// in 32-bit lanes.
__attribute__((target("sse2"))) inline __m128i FourGrays(const std::uint8_t* pixel,
                                                         std::size_t apart) noexcept {
    const __m128i pixels = _mm_unpacklo_epi64(
        _mm_unpacklo_epi32(PixelAt(pixel), PixelAt(pixel + apart)),
        _mm_unpacklo_epi32(PixelAt(pixel + 2 * apart), PixelAt(pixel + 3 * apart)));
    const __m128i blueRed =
        _mm_madd_epi16(_mm_and_si128(pixels, _mm_set1_epi32(0x00FF00FF)), _mm_set1_epi16(1));
    const __m128i twoGreen = _mm_and_si128(_mm_srli_epi32(pixels, 7), _mm_set1_epi32(0x1FE));
    return _mm_add_epi32(blueRed, twoGreen);
}

// Sample j of eight cells side by side, as eight 16-bit gray levels.
__attribute__((target("sse2"))) inline __m128i EightGrays(const std::uint8_t* pixel,
                                                          std::size_t cellBytes) noexcept {
    return _mm_packs_epi32(FourGrays(pixel, cellBytes),
                           FourGrays(pixel + 4 * cellBytes, cellBytes));
}

// Four cells, which hold sum and darkest in turn, as their four sums and
// then their four darkest samples.
__attribute__((target("sse2"))) inline __m128i SumsThenDarkest(__m128i cells) noexcept {
    cells = _mm_shufflelo_epi16(cells, _MM_SHUFFLE(3, 1, 2, 0));
    cells = _mm_shufflehi_epi16(cells, _MM_SHUFFLE(3, 1, 2, 0));
    return _mm_shuffle_epi32(cells, _MM_SHUFFLE(3, 1, 2, 0));
}

// The plain kernel's work for `count` cells (a multiple of eight), eight at a
// time: the same sums modulo 2^16 and the same darkest samples. Each pixel
// is read as four bytes, so the byte after the last sample must lie in the
// row. ahead, when not null, is the same place in the next row to be
// sampled: its bytes are asked of memory as this row's are read. The
// processor's own read-ahead stops at the end of every 4 KB of memory, and
// a row sampled every third one starts on memory it has not touched.
__attribute__((target("sse2"))) void AddColourCellsVector(std::uint16_t* cells,
                                                          const std::uint8_t* pixel,
                                                          const std::uint8_t* ahead, int count,
                                                          std::size_t advance) noexcept {
    constexpr std::size_t kCacheLine = 64;
    const std::size_t cellBytes = 3 * advance;
    const __m128i threeWhites = _mm_set1_epi16(static_cast<short>(3 * kWhite));
    for (int done = 0; done < count; done += 8, cells += 16, pixel += 8 * cellBytes) {
        if (ahead) {
            for (std::size_t at = 0; at < 8 * cellBytes; at += kCacheLine) {
                _mm_prefetch(reinterpret_cast<const char*>(ahead + at), _MM_HINT_T0);
            }
            ahead += 8 * cellBytes;
        }
        const __m128i a = EightGrays(pixel, cellBytes);
        const __m128i b = EightGrays(pixel + advance, cellBytes);
        const __m128i c = EightGrays(pixel + 2 * advance, cellBytes);
        const __m128i sum = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(a, b), c), threeWhites);
        const __m128i darkest = _mm_min_epi16(_mm_min_epi16(a, b), c);
        auto* place = reinterpret_cast<__m128i*>(cells);
        const __m128i first = SumsThenDarkest(_mm_loadu_si128(place));
        const __m128i second = SumsThenDarkest(_mm_loadu_si128(place + 1));
        const __m128i sums = _mm_add_epi16(_mm_unpacklo_epi64(first, second), sum);
        const __m128i darks = _mm_min_epi16(_mm_unpackhi_epi64(first, second), darkest);
        _mm_storeu_si128(place, _mm_unpacklo_epi16(sums, darks));
        _mm_storeu_si128(place + 1, _mm_unpackhi_epi16(sums, darks));
    }
}

// Eight cells' sums.
__attribute__((target("sse2"))) inline __m128i EightSums(const std::uint16_t* cells) noexcept {
    const auto* place = reinterpret_cast<const __m128i*>(cells);
    return _mm_unpacklo_epi64(SumsThenDarkest(_mm_loadu_si128(place)),
                              SumsThenDarkest(_mm_loadu_si128(place + 1)));
}

// The brightest sum of each cell and its two neighbours across, for the
// cells from 1 on, eight at a time while a neighbour lies right of each;
// returns the first cell not done. Sums are at most 9 * 1020, so signed
// maxima do.
__attribute__((target("sse2"))) int AcrossMaximumVector(const std::uint16_t* cells, int columns,
                                                        std::uint16_t* out) noexcept {
    int column = 1;
    for (; column + 8 < columns; column += 8) {
        const std::uint16_t* at = cells + 2 * column;
        const __m128i most =
            _mm_max_epi16(_mm_max_epi16(EightSums(at - 2), EightSums(at)), EightSums(at + 2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + column), most);
    }
    return column;
}

// Marks one row of cells, eight at a time, as the plain loop of MarkCells
// does: paper is the brightest of the three rows' maxima; counts the cells
// on dark paper and gives the first marked column (or -1). Returns the
// first cell not done.
__attribute__((target("sse2"))) int MarkRowVector(std::uint16_t* cells, const std::uint16_t* above,
                                                  const std::uint16_t* here,
                                                  const std::uint16_t* below, int columns,
                                                  int darkBelow, int markedBelow,
                                                  std::size_t* darkCells,
                                                  int* firstMarked) noexcept {
    const __m128i dark = _mm_set1_epi16(static_cast<short>(darkBelow));
    const __m128i marked = _mm_set1_epi16(static_cast<short>(markedBelow - 1));
    const __m128i nine = _mm_set1_epi16(kSamplesPerCell * kSamplesPerCell);
    const __m128i markBit = _mm_set1_epi16(static_cast<short>(kMark));
    int column = 0;
    for (; column + 8 <= columns; column += 8) {
        auto row = [column](const std::uint16_t* values) {
            return reinterpret_cast<const __m128i*>(values + column);
        };
        const __m128i paper =
            _mm_max_epi16(_mm_max_epi16(_mm_loadu_si128(row(above)), _mm_loadu_si128(row(here))),
                          _mm_loadu_si128(row(below)));
        *darkCells += __builtin_popcount(_mm_movemask_epi8(_mm_cmplt_epi16(paper, dark))) / 2;
        auto* place = reinterpret_cast<__m128i*>(cells + 2 * column);
        const __m128i first = SumsThenDarkest(_mm_loadu_si128(place));
        const __m128i second = SumsThenDarkest(_mm_loadu_si128(place + 1));
        const __m128i darkest = _mm_unpackhi_epi64(first, second);
        const __m128i mark =
            _mm_cmpgt_epi16(_mm_sub_epi16(paper, _mm_mullo_epi16(darkest, nine)), marked);
        const int lanes = _mm_movemask_epi8(mark);
        if (!lanes) continue;
        if (*firstMarked < 0) *firstMarked = column + __builtin_ctz(lanes) / 2;
        const __m128i sums = _mm_unpacklo_epi64(first, second);
        const __m128i darks = _mm_or_si128(darkest, _mm_and_si128(mark, markBit));
        _mm_storeu_si128(place, _mm_unpacklo_epi16(sums, darks));
        _mm_storeu_si128(place + 1, _mm_unpackhi_epi16(sums, darks));
    }
    return column;
}
#endif

}  // namespace

RowKernel BestRowKernel() noexcept {
#if defined(__x86_64__)
    return RowKernel::Vector;
#elif defined(PAGORIN_BLANK_VECTOR)
    static const bool sse2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("sse2") != 0;
    }();
    return sse2 ? RowKernel::Vector : RowKernel::Plain;
#else
    return RowKernel::Plain;
#endif
}

// The samples of one cell: their sum (paper reads 9 * 1020) and the darkest,
// whose top bit marks a cell with contrast enough.
struct BlankPageDetector::Cell {
    std::uint16_t sum;
    std::uint16_t darkest;
};

std::size_t BlankPageDetector::WorkspaceBytes(const PageShape& shape) noexcept {
    if (!DepthKnown(shape.bitsPerPixel) || shape.width > (1 << 20) || shape.height > (1 << 20)) {
        return 0;
    }
    const Grid grid = GridOf(shape);
    if (grid.columns <= 0 || grid.rows <= 0) return 0;
    const std::size_t cells = std::size_t(grid.columns) * std::size_t(grid.rows);
    if (cells > kMostCells) return 0;
    return cells * sizeof(Cell) + RoundUp4(3 * std::size_t(grid.columns) * sizeof(std::uint16_t)) +
           kStackCells * sizeof(std::uint32_t);
}

BlankPageDetector::BlankPageDetector(const PageShape& shape, int level, void* workspace,
                                     std::size_t workspaceBytes, RowKernel kernel) noexcept
    : shape_(shape) {
    const std::size_t needed = WorkspaceBytes(shape);
    if (needed == 0 || !workspace || workspaceBytes < needed) return;
    const Grid grid = GridOf(shape);
    step_ = grid.stepX;
    stepY_ = grid.stepY;
    left_ = grid.left;
    top_ = grid.top;
    columns_ = grid.columns;
    rows_ = grid.rows;
    markCells_ = grid.markCells;
#ifdef PAGORIN_BLANK_VECTOR
    // A 24-bit pixel is read as four bytes: the left margin, mirrored on the
    // right, keeps the byte after the last sample in the row.
    vector_ = kernel == RowKernel::Vector &&
              (shape.bitsPerPixel == 32 || (shape.bitsPerPixel == 24 && left_ >= 1));
    vectorCells_ = kernel == RowKernel::Vector;
#else
    (void)kernel;
#endif

    level = std::clamp(level, kBlankLevelLowest, kBlankLevelHighest);
    // From 82 gray levels at the lowest sensitivity to 8 at the highest;
    // 45 by default, between show-through and a faint pencil line.
    threshold_ = 4 * (8 + (kBlankLevelHighest - level) * 3 / 4);

    for (int index = 0; index < 256; ++index) {
        lut_[index] = static_cast<std::uint16_t>(4 * shape.grayOfIndex[index]);
    }

    auto* bytes = static_cast<std::uint8_t*>(workspace);
    const std::size_t cells = std::size_t(columns_) * std::size_t(rows_);
    cells_ = reinterpret_cast<Cell*>(bytes);
    paperRows_ = reinterpret_cast<std::uint16_t*>(bytes + cells * sizeof(Cell));
    stack_ = reinterpret_cast<std::uint32_t*>(
        bytes + cells * sizeof(Cell) + RoundUp4(3 * std::size_t(columns_) * sizeof(std::uint16_t)));
    for (std::size_t index = 0; index < cells; ++index) {
        cells_[index].sum = kSamplesPerCell * kSamplesPerCell * kWhite;
        cells_[index].darkest = kWhite;
    }
    walkFrom_ = cells;
}

bool BlankPageDetector::WantsRow(int y) const noexcept {
    if (!cells_ || y < top_) return false;
    const int offset = y - top_;
    return offset % stepY_ == 0 && offset / stepY_ < rows_ * kSamplesPerCell;
}

int BlankPageDetector::NextWantedRow(int y) const noexcept {
    if (!cells_) return shape_.height;
    y = std::max(y, top_);
    const int offset = y - top_;
    const int sample = (offset + stepY_ - 1) / stepY_;
    if (sample >= rows_ * kSamplesPerCell) return shape_.height;
    return std::min(shape_.height, top_ + sample * stepY_);
}

int BlankPageDetector::PartRow(int part, int parts) const noexcept {
    if (!cells_ || part >= parts) return shape_.height;
    const int cellRow = static_cast<int>(std::int64_t(rows_) * std::max(part, 0) / parts);
    return std::min(shape_.height, top_ + cellRow * kSamplesPerCell * stepY_);
}

void BlankPageDetector::AddRow(int y, const std::uint8_t* row,
                               const std::uint8_t* upcoming) noexcept {
    if (!row || !WantsRow(y)) return;
    const int cellRow = (y - top_) / stepY_ / kSamplesPerCell;
    switch (shape_.bitsPerPixel) {
    case 24: AddColourRow(cellRow, row, upcoming, 3); break;
    case 32: AddColourRow(cellRow, row, upcoming, 4); break;
    default: AddGrayRow(cellRow, row); break;
    }
}

// Each sample replaces white in its cell's sum: the sum is kept modulo 2^16,
// where a cell's true sum (at most 9 * 1020) is exact once its rows are in.
void BlankPageDetector::AddColourRow(int cellRow, const std::uint8_t* row,
                                     const std::uint8_t* upcoming, int bytesPerPixel) noexcept {
    Cell* cell = cells_ + std::size_t(cellRow) * std::size_t(columns_);
    const std::size_t advance = std::size_t(step_) * std::size_t(bytesPerPixel);
    const std::size_t start = std::size_t(left_) * std::size_t(bytesPerPixel);
    const std::uint8_t* pixel = row + start;
    int column = 0;
#ifdef PAGORIN_BLANK_VECTOR
    if (vector_) {
        static_assert(sizeof(Cell) == 2 * sizeof(std::uint16_t), "a cell is two 16-bit values");
        column = columns_ & ~7;
        AddColourCellsVector(reinterpret_cast<std::uint16_t*>(cell), pixel,
                             upcoming ? upcoming + start : nullptr, column, advance);
        cell += column;
        pixel += std::size_t(column) * 3 * advance;
    }
#endif
    for (; column < columns_; ++column, ++cell) {
        const int a = pixel[0] + 2 * pixel[1] + pixel[2];
        pixel += advance;
        const int b = pixel[0] + 2 * pixel[1] + pixel[2];
        pixel += advance;
        const int c = pixel[0] + 2 * pixel[1] + pixel[2];
        pixel += advance;
        cell->sum = static_cast<std::uint16_t>(cell->sum + a + b + c - 3 * kWhite);
        const int darkest = std::min(std::min(a, b), std::min(c, int(cell->darkest)));
        cell->darkest = static_cast<std::uint16_t>(darkest);
    }
}

void BlankPageDetector::AddGrayRow(int cellRow, const std::uint8_t* row) noexcept {
    Cell* cell = cells_ + std::size_t(cellRow) * std::size_t(columns_);
    const int bits = shape_.bitsPerPixel;
    int x = left_;
    auto sample = [this, row, bits](int at) noexcept -> int {
        switch (bits) {
        case 8: return lut_[row[at]];
        case 4: return lut_[(row[at >> 1] >> ((at & 1) ? 0 : 4)) & 0x0F];
        default: return lut_[(row[at >> 3] >> (7 - (at & 7))) & 1];
        }
    };
    for (int column = 0; column < columns_; ++column, ++cell) {
        const int a = sample(x);
        const int b = sample(x + step_);
        const int c = sample(x + 2 * step_);
        x += 3 * step_;
        cell->sum = static_cast<std::uint16_t>(cell->sum + a + b + c - 3 * kWhite);
        const int darkest = std::min(std::min(a, b), std::min(c, int(cell->darkest)));
        cell->darkest = static_cast<std::uint16_t>(darkest);
    }
}

// A cell is marked when its darkest sample lies the threshold below the
// paper around it: the brightest cell mean of its 3 x 3 neighbourhood. The
// paper's own tone, a slow shadow towards an edge or a show-through of the
// other side moves the neighbourhood with it; a stroke does not. Marks the
// rows of cells from markedRows_ up to end, whose neighbours below must be
// in.
void BlankPageDetector::MarkCellRows(int end) noexcept {
    const int cellSamples = kSamplesPerCell * kSamplesPerCell;
    const int markedBelow = cellSamples * threshold_;
    auto acrossMaximum = [this](int cellRow, std::uint16_t* out) noexcept {
        const Cell* cell = cells_ + std::size_t(cellRow) * std::size_t(columns_);
        int column = 0;
#ifdef PAGORIN_BLANK_VECTOR
        if (vectorCells_) {
            out[0] = std::max(cell[0].sum, columns_ > 1 ? cell[1].sum : cell[0].sum);
            column =
                AcrossMaximumVector(reinterpret_cast<const std::uint16_t*>(cell), columns_, out);
        }
#endif
        for (; column < columns_; ++column) {
            std::uint16_t most = cell[column].sum;
            if (column > 0) most = std::max(most, cell[column - 1].sum);
            if (column + 1 < columns_) most = std::max(most, cell[column + 1].sum);
            out[column] = most;
        }
    };
    int cellRow = markedRows_;
    if (cellRow >= end) return;
    std::uint16_t* rowsAround[3] = {paperRows_, paperRows_ + columns_, paperRows_ + 2 * columns_};
    if (cellRow > 0) acrossMaximum(cellRow - 1, rowsAround[0]);
    acrossMaximum(cellRow, rowsAround[1]);
    if (cellRow + 1 < rows_) acrossMaximum(cellRow + 1, rowsAround[2]);
    for (; cellRow < end; ++cellRow) {
        // rowsAround[1] is this row; [0] the one before, [2] the one after.
        const std::size_t rowStart = std::size_t(cellRow) * std::size_t(columns_);
        Cell* cell = cells_ + rowStart;
        const bool before = cellRow > 0, after = cellRow + 1 < rows_;
        int column = 0;
#ifdef PAGORIN_BLANK_VECTOR
        if (vectorCells_) {
            int firstColumn = -1;
            column = MarkRowVector(
                reinterpret_cast<std::uint16_t*>(cell), before ? rowsAround[0] : rowsAround[1],
                rowsAround[1], after ? rowsAround[2] : rowsAround[1], columns_,
                cellSamples * kDarkPaper, markedBelow, &darkCells_, &firstColumn);
            if (firstColumn >= 0) walkFrom_ = std::min(walkFrom_, rowStart + firstColumn);
        }
#endif
        for (; column < columns_; ++column) {
            int paper = rowsAround[1][column];
            if (before) paper = std::max(paper, int(rowsAround[0][column]));
            if (after) paper = std::max(paper, int(rowsAround[2][column]));
            if (paper < cellSamples * kDarkPaper) ++darkCells_;
            if (paper - cellSamples * int(cell[column].darkest) >= markedBelow) {
                cell[column].darkest |= kMark;
                walkFrom_ = std::min(walkFrom_, rowStart + column);
            }
        }
        std::uint16_t* oldest = rowsAround[0];
        rowsAround[0] = rowsAround[1];
        rowsAround[1] = rowsAround[2];
        rowsAround[2] = oldest;
        if (cellRow + 2 < rows_) acrossMaximum(cellRow + 2, rowsAround[2]);
    }
    markedRows_ = end;
}

// Walks each group of touching marked cells (diagonals touch) among the rows
// marked so far and answers at the first that is a mark rather than a
// speck. A speck is done with. A group too small that reaches the last row
// marked, before all are, may still grow: its cells stay marked, held, and
// a later walk reaches them again from the cells marked next to them.
bool BlankPageDetector::FindMark() noexcept {
    if (foundMark_) return true;
    const bool allMarked = markedRows_ == rows_;
    const int lastRow = markedRows_ - 1;
    const std::size_t end = std::size_t(markedRows_) * std::size_t(columns_);
    for (std::size_t start = walkFrom_; start < end; ++start) {
        if ((cells_[start].darkest & (kMark | kHeld)) != kMark) continue;
        // stack_ lists the group's cells as they are found; the walk goes
        // through the list.
        cells_[start].darkest &= ~kMark;
        std::size_t found = 0;
        stack_[found++] = static_cast<std::uint32_t>(start);
        int minColumn = columns_, maxColumn = -1, minRow = rows_, maxRow = -1;
        for (std::size_t next = 0; next < found; ++next) {
            const std::uint32_t index = stack_[next];
            const int row = static_cast<int>(index / std::uint32_t(columns_));
            const int column = static_cast<int>(index % std::uint32_t(columns_));
            minColumn = std::min(minColumn, column);
            maxColumn = std::max(maxColumn, column);
            minRow = std::min(minRow, row);
            maxRow = std::max(maxRow, row);
            for (int dy = -1; dy <= 1; ++dy) {
                const int y = row + dy;
                if (y < 0 || y > lastRow) continue;
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = column + dx;
                    if (x < 0 || x >= columns_) continue;
                    Cell& neighbour = cells_[std::size_t(y) * std::size_t(columns_) + x];
                    if (!(neighbour.darkest & kMark)) continue;
                    // A group this large is content by any measure.
                    if (found == kStackCells) return foundMark_ = true;
                    neighbour.darkest &= ~kMark;
                    stack_[found++] = static_cast<std::uint32_t>(
                        std::size_t(y) * std::size_t(columns_) + std::size_t(x));
                }
            }
        }
        const int extent = std::max(maxColumn - minColumn, maxRow - minRow) + 1;
        if (int(found) >= markCells_ && extent >= markCells_) return foundMark_ = true;
        if (!allMarked && maxRow == lastRow) {
            for (std::size_t cell = 0; cell < found; ++cell) {
                cells_[stack_[cell]].darkest |= kMark | kHeld;
            }
        }
    }
    walkFrom_ = std::size_t(columns_) * std::size_t(rows_);
    return false;
}

bool BlankPageDetector::MarkBefore(int y) noexcept {
    if (!cells_ || y <= top_) return false;
    // The rows of cells whose samples are all in; the last of them can be
    // marked once the next one is in too.
    const int samples = (y - top_ + stepY_ - 1) / stepY_;
    const int complete = std::min(rows_, samples / kSamplesPerCell);
    MarkCellRows(complete < rows_ ? complete - 1 : rows_);
    return FindMark();
}

bool BlankPageDetector::Blank() noexcept {
    if (!cells_) return false;
    MarkCellRows(rows_);
    if (darkCells_ * 2 > std::size_t(columns_) * std::size_t(rows_)) return false;
    return !FindMark();
}

}  // namespace pagorin
