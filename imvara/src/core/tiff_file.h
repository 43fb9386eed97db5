// TIFF as a container: the directory chain of an existing file (classic or
// BigTIFF, either byte order), a page's entries and where its strips lie,
// and a page laid out anew at another offset in the file's own form. Pages
// are moved, never decoded: append chains a new directory, insert copies the
// compressed strips unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "bytes.h"
#include "file_system.h"

namespace imvara {

// How a file stores its numbers and offsets.
struct TiffForm {
    bool bigEndian = false;
    bool bigTiff = false;  // 8-byte offsets, 20-byte entries

    std::uint32_t HeaderSize() const { return bigTiff ? 16 : 8; }
    std::uint32_t OffsetSize() const { return bigTiff ? 8 : 4; }
    // Where the header keeps the first directory's offset.
    std::uint32_t FirstPointer() const { return bigTiff ? 8 : 4; }
};

// One directory entry; value holds count items in little-endian order.
struct TiffEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint64_t count = 0;
    Bytes value;
};

// Where a strip (or tile) lies in the file the page was loaded from.
struct TiffStrip {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

struct TiffPage {
    std::vector<TiffEntry> entries;  // strip offsets and counts excluded
    std::vector<TiffStrip> strips;   // strips or tiles, in order
    bool tiled = false;
};

struct TiffPageInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bitsPerPixel = 0;
    std::int32_t xDotsPerMeter = 0;
    std::int32_t yDotsPerMeter = 0;
};

constexpr std::size_t kMostTiffPages = 65535;

class TiffFile {
public:
    // Reads the header and follows the whole directory chain: every
    // directory inside the file, none visited twice, each with a size and
    // strips, the last page's strips inside the file. One read for each
    // usual directory. A file read before in this process, whose stamp has
    // not changed since (the stamp includes the change time that the file
    // system sets on every write), is not walked again: only the link to
    // its last directory and that directory are read and checked.
    bool Read(RandomReader& file);
    // After a page was appended at directory (its next pointer at
    // nextPointer): the chain as it is now, remembered under the file's
    // new stamp.
    void Appended(RandomReader& file, std::uint64_t directory, std::uint64_t nextPointer);

    std::size_t PageCount() const { return directories_.size(); }
    const TiffForm& Form() const { return form_; }
    bool BigEndian() const { return form_.bigEndian; }
    // Where the last directory's next-directory pointer lies.
    std::uint64_t LastNextPointer() const { return lastNextPointer_; }
    const TiffPageInfo& FirstPage() const { return first_; }

    // Loads a page's entries and where its strips lie, each checked to lie
    // inside the file. Fails for pages that point at data it cannot move
    // (old-style JPEG); sub-directories (EXIF, GPS, SubIFDs) and other
    // pointers to directories are left behind.
    bool LoadPage(RandomReader& file, std::size_t index, TiffPage* page) const;

private:
    bool Walk(RandomReader& file);
    bool LastDirectoryHolds(RandomReader& file) const;

    TiffForm form_;
    std::vector<std::uint64_t> directories_;
    std::uint64_t lastNextPointer_ = 0;
    std::uint64_t linkToLast_ = 0;  // where the offset of the last directory lies
    TiffPageInfo first_;
};

// A page as it will sit at file offset base: its strips, then the values
// too long for an entry and the directory (with a next pointer of 0) in tail.
struct TiffLayout {
    std::vector<std::uint64_t> stripOffsets;  // where each strip goes
    std::uint64_t tailOffset = 0;
    Bytes tail;
    std::uint64_t directoryOffset = 0;
    std::uint64_t nextPointerOffset = 0;
    std::uint64_t end = 0;  // the first byte after the page
};

// Lays a page out at base in the given form. False when it would end past
// 4 GiB in a classic TIFF (the form's size limit). With stripsInPlace the
// strips stay where page says they lie, already in the file the page is
// laid out in, and only the tail goes at base.
bool LayOutTiffPage(const TiffPage& page, std::uint64_t base, const TiffForm& form, TiffLayout* out,
                    bool stripsInPlace = false);

// Writes a laid-out page from `from` on (zeros up to the page's base): the
// strips copied from source, where page's strips lie, then the tail. Writes
// in few large pieces.
bool WriteTiffPage(RandomReader& source, const TiffPage& page, const TiffLayout& layout,
                   std::uint64_t from, UpdateFile& out);

// A header of this form pointing at no directory yet.
Bytes TiffHeader(const TiffForm& form);

// An offset as the form stores it (4 or 8 bytes, OffsetSize()).
void PutTiffOffset(std::uint8_t* p, std::uint64_t value, const TiffForm& form);

}  // namespace imvara
