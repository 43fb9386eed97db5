// Whether a scanned page is blank, decided as a person would: paper tone,
// noise, speckle, show-through, punch holes and dark scanner edges are
// blank; text strokes, lines, a page number, a faint pencil mark, a barcode
// or a photo are not. Pure: the detector reads the rows it is fed and a
// workspace its owner gives it, and touches nothing else, so every transfer
// path (a whole bitmap, or rows as they arrive in strips) feeds the same one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pagorin {

// Sensitivity: how little contrast still counts as a mark. 1 skips the most
// (only clear marks keep a page), 100 keeps a page for the faintest marks.
constexpr int kBlankLevelLowest = 1;
constexpr int kBlankLevelDefault = 50;
constexpr int kBlankLevelHighest = 100;

// A page's pixels as rows arrive: 1, 4 or 8 bits per pixel through a colour
// table, or 24 or 32 bits blue-green-red. Rows are numbered from 0 in the
// order they are stored; which end is the top does not matter, as every
// decision is the same turned upside down.
struct PageShape {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    // For 1, 4 and 8 bits: the gray level of each colour-table entry (entries
    // past the table read as white). Ignored for 24 and 32 bits.
    std::uint8_t grayOfIndex[256] = {};
    // Dots per inch across and down; 0 when the page does not say, and then
    // a page about 8.5 inches wide is assumed.
    int xDotsPerInch = 0;
    int yDotsPerInch = 0;
};

// How the rows of a colour page are sampled: the vector kernel where the
// processor has SSE2 (every one that runs a current Windows), else the plain
// one. Both give the same verdict bit for bit.
enum class RowKernel { Plain, Vector };
RowKernel BestRowKernel() noexcept;

class BlankPageDetector {
public:
    // Bytes of workspace the detector needs for a page of this shape; 0 for
    // a shape it cannot judge (no pixels, an unknown depth, a page too large).
    static std::size_t WorkspaceBytes(const PageShape& shape) noexcept;

    // workspace: WorkspaceBytes(shape) bytes, aligned for 32-bit values, that
    // stay the caller's and must outlive the detector. level is clamped into
    // kBlankLevelLowest..kBlankLevelHighest.
    BlankPageDetector(const PageShape& shape, int level, void* workspace,
                      std::size_t workspaceBytes, RowKernel kernel = BestRowKernel()) noexcept;

    // Whether the detector could be set up; a detector that cannot never
    // calls a page blank.
    bool Usable() const noexcept { return cells_ != nullptr; }

    // Whether row y is read at all: most rows are not. A caller may skip the
    // others or hand them in; they cost nothing.
    bool WantsRow(int y) const noexcept;

    // One row of the page: (width * bitsPerPixel + 7) / 8 bytes or more.
    // Rows may come in any order, each at most once. upcoming, when the
    // caller knows it, is the row it will hand in next: for colour pages its
    // bytes are asked of memory while this row is sampled (a whole bitmap
    // fresh from a transfer is read from memory, not cache, and colour
    // pages are the most bytes). Rows that arrive in strips are in the cache
    // already and need none.
    void AddRow(int y, const std::uint8_t* row, const std::uint8_t* upcoming = nullptr) noexcept;

    // The first row read at or after y, or the page's height when none is.
    int NextWantedRow(int y) const noexcept;

    // Where the part-th of `parts` about equal parts of the rows read
    // begins, for a caller that stops at the first mark: the first row read
    // for part 0, the page's height for part `parts`.
    int PartRow(int part, int parts) const noexcept;

    // Whether the rows before y, every one of them that is read handed in,
    // already hold a mark: then the page is not blank, whatever the rest
    // holds. The rows from y on may follow, and the verdict is then the
    // same as without the question.
    bool MarkBefore(int y) noexcept;

    // The verdict once the rows are in; rows never fed read as paper.
    bool Blank() noexcept;

private:
    struct Cell;
    void AddGrayRow(int cellRow, const std::uint8_t* row) noexcept;
    void AddColourRow(int cellRow, const std::uint8_t* row, const std::uint8_t* upcoming,
                      int bytesPerPixel) noexcept;
    void MarkCellRows(int end) noexcept;
    bool FindMark() noexcept;

    PageShape shape_{};
    int threshold_ = 0;           // contrast, in gray levels times four, that marks a cell
    bool vector_ = false;         // colour rows through the SSE2 kernel
    bool vectorCells_ = false;    // cells marked through it
    int step_ = 1;                // pixels between samples across
    int stepY_ = 1;               // rows between sampled rows
    int left_ = 0, top_ = 0;      // first sampled column and row
    int columns_ = 0, rows_ = 0;  // cells across and down
    int markCells_ = 1;           // the size of the smallest mark, in cells
    int markedRows_ = 0;          // rows of cells marked so far, from the first
    std::size_t darkCells_ = 0;   // cells on dark paper among them
    std::size_t walkFrom_ = 0;    // no walk starts from a cell before it
    bool foundMark_ = false;      // a walk found a mark: the page is kept
    Cell* cells_ = nullptr;
    std::uint16_t* paperRows_ = nullptr;  // three rows of the paper's level
    std::uint32_t* stack_ = nullptr;      // the cells of a component's walk
    std::uint16_t lut_[256] = {};         // gray times four by table entry
};

// Hands in the rows the detector reads from `from` up to `to`, each with the
// next one as upcoming; rowAt(y) gives row y.
template <typename RowAt>
void FeedRows(BlankPageDetector& detector, int from, int to, RowAt& rowAt) noexcept {
    for (int y = detector.NextWantedRow(from); y < to;) {
        const int next = detector.NextWantedRow(y + 1);
        detector.AddRow(y, rowAt(y), next < to ? rowAt(next) : nullptr);
        y = next;
    }
}

// The parts in which PageIsBlank reads a page.
constexpr int kPageParts = 8;

// The whole verdict for a page whose rows are all at hand: rowAt(y) gives
// row y. Workspace as above.
template <typename RowAt>
bool PageIsBlank(const PageShape& shape, int level, void* workspace, std::size_t workspaceBytes,
                 RowAt&& rowAt) noexcept {
    BlankPageDetector detector(shape, level, workspace, workspaceBytes);
    if (!detector.Usable()) return false;
    // Most pages that are kept show a mark early: the rows are read in
    // parts, and reading ends at the first part that holds one.
    for (int part = 1; part < kPageParts; ++part) {
        const int end = detector.PartRow(part, kPageParts);
        FeedRows(detector, detector.PartRow(part - 1, kPageParts), end, rowAt);
        if (detector.MarkBefore(end)) return false;
    }
    FeedRows(detector, detector.PartRow(kPageParts - 1, kPageParts), shape.height, rowAt);
    return detector.Blank();
}

}  // namespace pagorin
