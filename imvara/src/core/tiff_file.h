// TIFF as a container: the directory chain of an existing file, a page's
// entries and strips as they are on disk, and a page laid out anew at another
// offset and byte order. Pages are moved, never decoded: append chains a new
// directory, insert copies the compressed strips unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "bytes.h"

namespace imvara {

// One directory entry; value holds count items in little-endian order.
struct TiffEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    Bytes value;
};

struct TiffPage {
    std::vector<TiffEntry> entries;  // strip offsets and counts excluded
    std::vector<Bytes> strips;       // strips or tiles, in order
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
    // strips. False for anything else (BigTIFF included).
    bool Read(RandomReader& file);

    std::size_t PageCount() const { return directories_.size(); }
    bool BigEndian() const { return bigEndian_; }
    // Where the last directory's next-directory pointer lies.
    std::uint64_t LastNextPointer() const { return lastNextPointer_; }
    const TiffPageInfo& FirstPage() const { return first_; }

    // Loads a page's entries and its strips, each checked to lie inside the
    // file. Fails for pages that point at data it cannot move (old-style
    // JPEG); sub-directories (EXIF, GPS, SubIFDs) are left behind.
    bool LoadPage(RandomReader& file, std::size_t index, TiffPage* page) const;

private:
    bool bigEndian_ = false;
    std::vector<std::uint32_t> directories_;
    std::uint64_t lastNextPointer_ = 0;
    TiffPageInfo first_;
};

// Lays a page out as it will sit at file offset base: strips, values too long
// for an entry, then the directory with a next pointer of 0. Fails when an
// offset would pass 4 GiB.
bool LayOutTiffPage(const TiffPage& page, std::uint64_t base, bool bigEndian, Bytes* out,
                    std::uint64_t* directoryOffset, std::uint64_t* nextPointerOffset);

// The 4-byte value as it is stored in a file of this byte order.
void PutTiff32(std::uint8_t* p, std::uint32_t value, bool bigEndian);

}  // namespace imvara
