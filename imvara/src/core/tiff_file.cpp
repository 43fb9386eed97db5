#include "tiff_file.h"

#include <algorithm>
#include <set>

#include "image.h"
#include "inspect.h"

namespace imvara {
namespace {

enum : std::uint16_t {
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kStripOffsets = 273,
    kSamplesPerPixel = 277,
    kStripByteCounts = 279,
    kXResolution = 282,
    kYResolution = 283,
    kFreeOffsets = 288,
    kFreeByteCounts = 289,
    kResolutionUnit = 296,
    kTileOffsets = 324,
    kTileByteCounts = 325,
    kSubIfds = 330,
    kJpegInterchangeFormat = 513,
    kJpegInterchangeFormatLength = 514,
    kExifIfd = 34665,
    kGpsIfd = 34853,
    kInteroperabilityIfd = 40965,
};

constexpr std::uint32_t kMostEntries = 4096;
constexpr std::uint32_t kMostStrips = 1u << 20;

// Bytes of one item of a field type; 0 for types this reader does not know.
std::uint32_t TypeSize(std::uint16_t type) {
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7: return 1;
    case 3:
    case 8: return 2;
    case 4:
    case 9:
    case 11:
    case 13: return 4;
    case 5:
    case 10:
    case 12: return 8;
    default: return 0;
    }
}
// The unit that byte order applies to (rationals are two longs).
std::uint32_t SwapUnit(std::uint16_t type) {
    const std::uint32_t size = TypeSize(type);
    return type == 5 || type == 10 ? 4 : size;
}

void SwapItems(Bytes& value, std::uint16_t type) {
    const std::uint32_t unit = SwapUnit(type);
    if (unit < 2) return;
    for (std::size_t i = 0; i + unit <= value.size(); i += unit)
        std::reverse(value.begin() + i, value.begin() + i + unit);
}

struct RawEntry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::uint8_t field[4];  // value or offset, in file order
};

class Decoder {
public:
    explicit Decoder(bool bigEndian) : big_(bigEndian) {}
    std::uint16_t U16(const std::uint8_t* p) const { return big_ ? Be16(p) : Le16(p); }
    std::uint32_t U32(const std::uint8_t* p) const { return big_ ? Be32(p) : Le32(p); }

private:
    bool big_;
};

bool ReadDirectory(RandomReader& file, const Decoder& d, std::uint32_t offset,
                   std::vector<RawEntry>* entries, std::uint32_t* next) {
    // One read for the usual directory: its count, entries and next pointer.
    std::uint8_t block[1024];
    const std::uint64_t available = file.Size() > offset ? file.Size() - offset : 0;
    const std::size_t first = std::size_t(std::min<std::uint64_t>(sizeof block, available));
    if (first < 2 || !file.ReadAt(offset, block, first)) return false;
    const std::uint32_t count = d.U16(block);
    if (count == 0 || count > kMostEntries) return false;
    Bytes bytes(std::size_t(count) * 12 + 4);
    if (2 + bytes.size() <= first) {
        std::memcpy(bytes.data(), block + 2, bytes.size());
    } else if (!file.ReadAt(std::uint64_t(offset) + 2, bytes.data(), bytes.size())) {
        return false;
    }
    entries->clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* p = &bytes[std::size_t(i) * 12];
        RawEntry e;
        e.tag = d.U16(p);
        e.type = d.U16(p + 2);
        e.count = d.U32(p + 4);
        std::memcpy(e.field, p + 8, 4);
        // Values kept elsewhere must lie inside the file.
        const std::uint64_t size = std::uint64_t(TypeSize(e.type)) * e.count;
        if (size > 4 && !file.Contains(d.U32(e.field), size)) return false;
        entries->push_back(e);
    }
    *next = d.U32(&bytes[std::size_t(count) * 12]);
    return true;
}

// An entry's value, items in little-endian order.
bool EntryValue(RandomReader& file, const Decoder& d, bool big, const RawEntry& e, Bytes* value) {
    const std::uint32_t itemSize = TypeSize(e.type);
    if (!itemSize) return false;
    const std::uint64_t size = std::uint64_t(itemSize) * e.count;
    if (size > file.Size()) return false;
    value->resize(std::size_t(size));
    if (size == 0) {
        return true;
    } else if (size <= 4) {
        std::memcpy(value->data(), e.field, std::size_t(size));
    } else if (!file.ReadAt(d.U32(e.field), value->data(), std::size_t(size))) {
        return false;
    }
    if (big) SwapItems(*value, e.type);
    return true;
}

// Unsigned integers of a SHORT or LONG entry.
bool Numbers(const Bytes& value, std::uint16_t type, std::vector<std::uint32_t>* out) {
    out->clear();
    if (type == 3) {
        for (std::size_t i = 0; i + 2 <= value.size(); i += 2) out->push_back(Le16(&value[i]));
    } else if (type == 4) {
        for (std::size_t i = 0; i + 4 <= value.size(); i += 4) out->push_back(Le32(&value[i]));
    } else {
        return false;
    }
    return true;
}

const RawEntry* FindEntry(const std::vector<RawEntry>& entries, std::uint16_t tag) {
    for (const RawEntry& e : entries)
        if (e.tag == tag) return &e;
    return nullptr;
}

bool FirstNumber(RandomReader& file, const Decoder& d, bool big,
                 const std::vector<RawEntry>& entries, std::uint16_t tag, std::uint32_t* out) {
    const RawEntry* e = FindEntry(entries, tag);
    Bytes value;
    std::vector<std::uint32_t> numbers;
    if (!e || !EntryValue(file, d, big, *e, &value) || !Numbers(value, e->type, &numbers) ||
        numbers.empty())
        return false;
    *out = numbers[0];
    return true;
}

double Rational(RandomReader& file, const Decoder& d, bool big,
                const std::vector<RawEntry>& entries, std::uint16_t tag) {
    const RawEntry* e = FindEntry(entries, tag);
    Bytes value;
    if (!e || e->type != 5 || e->count < 1 || !EntryValue(file, d, big, *e, &value)) return 0;
    const std::uint32_t numerator = Le32(&value[0]), denominator = Le32(&value[4]);
    return denominator ? double(numerator) / denominator : 0;
}

}  // namespace

void PutTiff32(std::uint8_t* p, std::uint32_t value, bool bigEndian) {
    for (int i = 0; i < 4; ++i) p[bigEndian ? 3 - i : i] = std::uint8_t(value >> (8 * i));
}

bool TiffFile::Read(RandomReader& file) {
    std::uint8_t header[8];
    if (!file.ReadAt(0, header, 8)) return false;
    if (header[0] == 'I' && header[1] == 'I') {
        bigEndian_ = false;
    } else if (header[0] == 'M' && header[1] == 'M') {
        bigEndian_ = true;
    } else {
        return false;
    }
    const Decoder d(bigEndian_);
    if (d.U16(header + 2) != 42) return false;  // 43 is BigTIFF
    directories_.clear();
    std::set<std::uint32_t> seen;
    std::uint32_t offset = d.U32(header + 4);
    std::uint64_t pointer = 4;
    std::vector<RawEntry> entries;
    while (offset != 0) {
        if (directories_.size() >= kMostTiffPages || !seen.insert(offset).second) return false;
        std::uint32_t next = 0;
        if (!ReadDirectory(file, d, offset, &entries, &next)) return false;
        std::uint32_t width = 0, height = 0;
        if (!FirstNumber(file, d, bigEndian_, entries, kImageWidth, &width) ||
            !FirstNumber(file, d, bigEndian_, entries, kImageLength, &height) || !width || !height)
            return false;
        const bool strips =
            FindEntry(entries, kStripOffsets) && FindEntry(entries, kStripByteCounts);
        const bool tiles = FindEntry(entries, kTileOffsets) && FindEntry(entries, kTileByteCounts);
        if (!strips && !tiles) return false;
        // The last page's strips inside the file, so that a cut file is
        // refused before anything is added to it. (Earlier pages lie before
        // later directories; insert checks every strip as it copies.)
        if (next == 0) {
            const RawEntry* offsets = FindEntry(entries, strips ? kStripOffsets : kTileOffsets);
            const RawEntry* counts =
                FindEntry(entries, strips ? kStripByteCounts : kTileByteCounts);
            Bytes offsetBytes, countBytes;
            std::vector<std::uint32_t> where, sizes;
            if (!EntryValue(file, d, bigEndian_, *offsets, &offsetBytes) ||
                !Numbers(offsetBytes, offsets->type, &where) ||
                !EntryValue(file, d, bigEndian_, *counts, &countBytes) ||
                !Numbers(countBytes, counts->type, &sizes) || where.empty() ||
                where.size() != sizes.size())
                return false;
            for (std::size_t i = 0; i < where.size(); ++i)
                if (!file.Contains(where[i], sizes[i])) return false;
        }
        if (directories_.empty()) {
            first_ = TiffPageInfo();
            first_.width = width;
            first_.height = height;
            std::uint32_t bits = 1, samples = 1, unit = 2;
            FirstNumber(file, d, bigEndian_, entries, kBitsPerSample, &bits);
            FirstNumber(file, d, bigEndian_, entries, kSamplesPerPixel, &samples);
            FirstNumber(file, d, bigEndian_, entries, kResolutionUnit, &unit);
            first_.bitsPerPixel = bits * samples;
            const double x = Rational(file, d, bigEndian_, entries, kXResolution);
            const double y = Rational(file, d, bigEndian_, entries, kYResolution);
            if (unit == 2) {
                first_.xDotsPerMeter = DotsPerMeterFromInch(x);
                first_.yDotsPerMeter = DotsPerMeterFromInch(y);
            } else if (unit == 3) {
                first_.xDotsPerMeter = DotsPerMeterFromInch(x * 2.54);
                first_.yDotsPerMeter = DotsPerMeterFromInch(y * 2.54);
            }
        }
        directories_.push_back(offset);
        pointer = std::uint64_t(offset) + 2 + 12ull * entries.size();
        offset = next;
    }
    if (directories_.empty()) return false;
    lastNextPointer_ = pointer;
    return true;
}

bool TiffFile::LoadPage(RandomReader& file, std::size_t index, TiffPage* page) const {
    if (index >= directories_.size()) return false;
    const Decoder d(bigEndian_);
    std::vector<RawEntry> entries;
    std::uint32_t next = 0;
    if (!ReadDirectory(file, d, directories_[index], &entries, &next)) return false;
    TiffPage loaded;
    std::vector<std::uint32_t> offsets, counts;
    for (const RawEntry& e : entries) {
        switch (e.tag) {
        case kJpegInterchangeFormat:
        case kJpegInterchangeFormatLength:
            return false;  // data at offsets this reader cannot bound
        case kSubIfds:
        case kExifIfd:
        case kGpsIfd:
        case kInteroperabilityIfd:
        case kFreeOffsets:
        case kFreeByteCounts: continue;  // left behind: they point into the old file
        default: break;
        }
        TiffEntry entry;
        entry.tag = e.tag;
        entry.type = e.type;
        entry.count = e.count;
        if (!TypeSize(e.type)) continue;  // a type this reader cannot size
        if (!EntryValue(file, d, bigEndian_, e, &entry.value)) return false;
        if (e.tag == kStripOffsets || e.tag == kTileOffsets) {
            if (!Numbers(entry.value, e.type, &offsets)) return false;
            loaded.tiled = e.tag == kTileOffsets;
        } else if (e.tag == kStripByteCounts || e.tag == kTileByteCounts) {
            if (!Numbers(entry.value, e.type, &counts)) return false;
        } else {
            loaded.entries.push_back(std::move(entry));
        }
    }
    if (offsets.empty() || offsets.size() != counts.size() || offsets.size() > kMostStrips)
        return false;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        if (!file.Contains(offsets[i], counts[i])) return false;
        total += counts[i];
        if (total > file.Size()) return false;
    }
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        Bytes strip(counts[i]);
        if (!file.ReadAt(offsets[i], strip.data(), strip.size())) return false;
        loaded.strips.push_back(std::move(strip));
    }
    *page = std::move(loaded);
    return true;
}

bool LayOutTiffPage(const TiffPage& page, std::uint64_t base, bool bigEndian, Bytes* out,
                    std::uint64_t* directoryOffset, std::uint64_t* nextPointerOffset) {
    Bytes bytes;
    auto pad = [&] {
        if ((base + bytes.size()) & 1) bytes.push_back(0);
    };
    std::vector<TiffEntry> entries = page.entries;
    TiffEntry offsets, counts;
    offsets.tag = page.tiled ? kTileOffsets : kStripOffsets;
    counts.tag = page.tiled ? kTileByteCounts : kStripByteCounts;
    offsets.type = counts.type = 4;
    offsets.count = counts.count = std::uint32_t(page.strips.size());
    for (const Bytes& strip : page.strips) {
        pad();
        const std::uint64_t at = base + bytes.size();
        if (at + strip.size() > 0xFFFFFFFFull) return false;
        AppendLe32(offsets.value, std::uint32_t(at));
        AppendLe32(counts.value, std::uint32_t(strip.size()));
        bytes.insert(bytes.end(), strip.begin(), strip.end());
    }
    entries.push_back(std::move(offsets));
    entries.push_back(std::move(counts));
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });

    // Values longer than 4 bytes go before the directory.
    std::vector<std::uint32_t> valueOffsets(entries.size(), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].value.size() <= 4) continue;
        pad();
        valueOffsets[i] = std::uint32_t(base + bytes.size());
        Bytes value = entries[i].value;
        if (bigEndian) SwapItems(value, entries[i].type);
        bytes.insert(bytes.end(), value.begin(), value.end());
    }
    pad();
    const std::uint64_t directory = base + bytes.size();
    const std::uint64_t end = directory + 2 + 12 * entries.size() + 4;
    if (end > 0xFFFFFFFFull || entries.size() > 0xFFFF) return false;
    auto put16 = [&](std::uint32_t v) {
        if (bigEndian) {
            bytes.push_back(std::uint8_t(v >> 8)), bytes.push_back(std::uint8_t(v));
        } else {
            AppendLe16(bytes, v);
        }
    };
    auto put32 = [&](std::uint32_t v) {
        std::uint8_t b[4];
        PutTiff32(b, v, bigEndian);
        bytes.insert(bytes.end(), b, b + 4);
    };
    put16(std::uint32_t(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TiffEntry& e = entries[i];
        put16(e.tag);
        put16(e.type);
        put32(e.count);
        if (e.value.size() <= 4) {
            Bytes value = e.value;
            if (bigEndian) SwapItems(value, e.type);
            value.resize(4, 0);
            bytes.insert(bytes.end(), value.begin(), value.end());
        } else {
            put32(valueOffsets[i]);
        }
    }
    const std::uint64_t nextPointer = base + bytes.size();
    put32(0);
    *directoryOffset = directory;
    *nextPointerOffset = nextPointer;
    *out = std::move(bytes);
    return true;
}

bool InspectTiff(RandomReader& file, FileInfo* info) {
    TiffFile tiff;
    if (!tiff.Read(file)) return false;
    const TiffPageInfo& first = tiff.FirstPage();
    info->format = int(FormatCode::Tiff);
    info->width = std::int32_t(first.width);
    info->height = std::int32_t(first.height);
    info->bitsPerPixel = std::int32_t(first.bitsPerPixel);
    info->xDotsPerMeter = first.xDotsPerMeter;
    info->yDotsPerMeter = first.yDotsPerMeter;
    info->imageCount = std::int32_t(tiff.PageCount());
    return true;
}

}  // namespace imvara
