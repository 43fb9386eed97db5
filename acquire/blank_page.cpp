#include "acquire/blank_page.h"

#include <algorithm>
#include <cmath>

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

}  // namespace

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
                                     std::size_t workspaceBytes) noexcept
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
}

bool BlankPageDetector::WantsRow(int y) const noexcept {
    if (!cells_ || y < top_) return false;
    const int offset = y - top_;
    return offset % stepY_ == 0 && offset / stepY_ < rows_ * kSamplesPerCell;
}

void BlankPageDetector::AddRow(int y, const std::uint8_t* row) noexcept {
    if (!row || !WantsRow(y)) return;
    const int cellRow = (y - top_) / stepY_ / kSamplesPerCell;
    switch (shape_.bitsPerPixel) {
    case 24: AddColourRow(cellRow, row, 3); break;
    case 32: AddColourRow(cellRow, row, 4); break;
    default: AddGrayRow(cellRow, row); break;
    }
}

// Each sample replaces white in its cell's sum: the sum is kept modulo 2^16,
// where a cell's true sum (at most 9 * 1020) is exact once its rows are in.
void BlankPageDetector::AddColourRow(int cellRow, const std::uint8_t* row,
                                     int bytesPerPixel) noexcept {
    Cell* cell = cells_ + std::size_t(cellRow) * std::size_t(columns_);
    const std::size_t advance = std::size_t(step_) * std::size_t(bytesPerPixel);
    const std::uint8_t* pixel = row + std::size_t(left_) * std::size_t(bytesPerPixel);
    for (int column = 0; column < columns_; ++column, ++cell) {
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
// other side moves the neighbourhood with it; a stroke does not.
void BlankPageDetector::MarkCells() noexcept {
    const int cellSamples = kSamplesPerCell * kSamplesPerCell;
    const int markedBelow = cellSamples * threshold_;
    auto acrossMaximum = [this](int cellRow, std::uint16_t* out) noexcept {
        const Cell* cell = cells_ + std::size_t(cellRow) * std::size_t(columns_);
        for (int column = 0; column < columns_; ++column) {
            std::uint16_t most = cell[column].sum;
            if (column > 0) most = std::max(most, cell[column - 1].sum);
            if (column + 1 < columns_) most = std::max(most, cell[column + 1].sum);
            out[column] = most;
        }
    };
    std::uint16_t* rowsAround[3] = {paperRows_, paperRows_ + columns_, paperRows_ + 2 * columns_};
    acrossMaximum(0, rowsAround[1]);
    if (rows_ > 1) acrossMaximum(1, rowsAround[2]);
    std::size_t darkCells = 0;
    for (int cellRow = 0; cellRow < rows_; ++cellRow) {
        // rowsAround[1] is this row; [0] the one before, [2] the one after.
        Cell* cell = cells_ + std::size_t(cellRow) * std::size_t(columns_);
        const bool before = cellRow > 0, after = cellRow + 1 < rows_;
        for (int column = 0; column < columns_; ++column) {
            int paper = rowsAround[1][column];
            if (before) paper = std::max(paper, int(rowsAround[0][column]));
            if (after) paper = std::max(paper, int(rowsAround[2][column]));
            if (paper < cellSamples * kDarkPaper) ++darkCells;
            if (paper - cellSamples * int(cell[column].darkest) >= markedBelow) {
                cell[column].darkest |= kMark;
            }
        }
        std::uint16_t* oldest = rowsAround[0];
        rowsAround[0] = rowsAround[1];
        rowsAround[1] = rowsAround[2];
        rowsAround[2] = oldest;
        if (cellRow + 2 < rows_) acrossMaximum(cellRow + 2, rowsAround[2]);
    }
    darkPage_ = darkCells * 2 > std::size_t(columns_) * std::size_t(rows_);
}

// Walks each group of touching marked cells (diagonals touch) and answers at
// the first that is a mark rather than a speck.
bool BlankPageDetector::HasContent() noexcept {
    const std::size_t total = std::size_t(columns_) * std::size_t(rows_);
    for (std::size_t start = 0; start < total; ++start) {
        if (!(cells_[start].darkest & kMark)) continue;
        cells_[start].darkest &= ~kMark;
        std::size_t waiting = 0;
        stack_[waiting++] = static_cast<std::uint32_t>(start);
        int count = 0;
        int minColumn = columns_, maxColumn = -1, minRow = rows_, maxRow = -1;
        while (waiting > 0) {
            const std::uint32_t index = stack_[--waiting];
            const int row = static_cast<int>(index / std::uint32_t(columns_));
            const int column = static_cast<int>(index % std::uint32_t(columns_));
            ++count;
            minColumn = std::min(minColumn, column);
            maxColumn = std::max(maxColumn, column);
            minRow = std::min(minRow, row);
            maxRow = std::max(maxRow, row);
            for (int dy = -1; dy <= 1; ++dy) {
                const int y = row + dy;
                if (y < 0 || y >= rows_) continue;
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = column + dx;
                    if (x < 0 || x >= columns_) continue;
                    Cell& neighbour = cells_[std::size_t(y) * std::size_t(columns_) + x];
                    if (!(neighbour.darkest & kMark)) continue;
                    if (waiting == kStackCells) return true;
                    neighbour.darkest &= ~kMark;
                    stack_[waiting++] = static_cast<std::uint32_t>(
                        std::size_t(y) * std::size_t(columns_) + std::size_t(x));
                }
            }
        }
        const int extent = std::max(maxColumn - minColumn, maxRow - minRow) + 1;
        if (count >= markCells_ && extent >= markCells_) return true;
    }
    return false;
}

bool BlankPageDetector::Blank() noexcept {
    if (!cells_) return false;
    MarkCells();
    if (darkPage_) return false;
    return !HasContent();
}

}  // namespace pagorin
