/*
 * Reads the directory chain of a TIFF or BigTIFF file in either byte order and checks each
 * directory's size, dimensions and strip bounds. It remembers each directory's offset, the link
 * pointing at the last one, and the last directory's next-pointer slot, so that a page can be
 * linked on at the end. LoadPage copies one page's entries and strips into memory with values in
 * little-endian order. LayOutTiffPage places such a page at a new base in any form, and
 * WriteTiffPage writes its strips and tail there. Walks are cached by file stamp in a small shared
 * memo, which Appended refreshes after a page is added.
 */
#include "tiff_file.h"

#include <algorithm>
#include <atomic>
#include <set>

#include "image.h"
#include "inspect.h"

namespace imvara {
namespace {

// Tag numbers of the TIFF standard that this reader looks up or treats specially when copying a
// page.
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

// Field type codes that the reader handles by name; 16 and 18 exist only in BigTIFF.
enum : std::uint16_t { kShort = 3, kLong = 4, kRational = 5, kIfd = 13, kLong8 = 16, kIfd8 = 18 };

// kMostEntries bounds a directory's allocation before it is read. kMostStrips bounds the strip
// tables. kClassicLimit is the largest offset a classic TIFF's 32-bit fields hold.
constexpr std::uint32_t kMostEntries = 4096;
constexpr std::uint32_t kMostStrips = 1u << 20;
constexpr std::uint64_t kClassicLimit = 0xFFFFFFFFull;

// Bytes of one item of a field type; 0 for types this reader does not know.
std::uint32_t TypeSize(std::uint16_t type) {
    // Sizes follow the standard TIFF types: 1-byte kinds, 16-bit kinds, 32-bit kinds (IFD
    // included) and 8-byte kinds (rationals, doubles and the BigTIFF 64-bit types).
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
    case 12:
    case 16:
    case 17:
    case 18: return 8;
    default: return 0;
    }
}
// The unit that byte order applies to (rationals are two longs).
std::uint32_t SwapUnit(std::uint16_t type) {
    const std::uint32_t size = TypeSize(type);
    // An 8-byte rational is swapped as two 4-byte halves, so the numerator and the denominator
    // each stay in their own place.
    return type == 5 || type == 10 ? 4 : size;
}

void SwapItems(Bytes& value, std::uint16_t type) {
    const std::uint32_t unit = SwapUnit(type);
    // Byte-wide and unknown types have no byte order to change.
    if (unit < 2) return;
    for (std::size_t i = 0; i + unit <= value.size(); i += unit)
        std::reverse(value.begin() + i, value.begin() + i + unit);
}

struct RawEntry {
    std::uint16_t tag, type;
    std::uint64_t count;
    // In a classic file only the first 4 bytes come from the file; the rest stay zero.
    std::uint8_t field[8];  // value or offset, in file order
};

// Reads integers in the file's byte order and its width of offsets and counts, as the form says.
class Decoder {
public:
    explicit Decoder(const TiffForm& form) : form_(form) {}
    std::uint16_t U16(const std::uint8_t* p) const { return form_.bigEndian ? Be16(p) : Le16(p); }
    std::uint32_t U32(const std::uint8_t* p) const { return form_.bigEndian ? Be32(p) : Le32(p); }
    std::uint64_t U64(const std::uint8_t* p) const {
        // The two 32-bit halves are combined by order: in big-endian files the first half is the
        // high one.
        const std::uint64_t a = U32(p), b = U32(p + 4);
        return form_.bigEndian ? a << 32 | b : b << 32 | a;
    }
    std::uint64_t Offset(const std::uint8_t* p) const { return form_.bigTiff ? U64(p) : U32(p); }
    std::uint64_t Count(const std::uint8_t* p) const { return form_.bigTiff ? U64(p) : U32(p); }
    // Bytes of a directory's item count, of an entry, and the most an entry
    // holds in place.
    std::uint32_t CountSize() const { return form_.bigTiff ? 8 : 2; }
    std::uint32_t EntrySize() const { return form_.bigTiff ? 20 : 12; }
    std::uint32_t FieldSize() const { return form_.bigTiff ? 8 : 4; }
    const TiffForm& Form() const { return form_; }

private:
    TiffForm form_;
};

// Reads the directory at offset into entries and next. It fails on an empty or oversized directory
// and on any out-of-line value that does not lie inside the file.
bool ReadDirectory(RandomReader& file, const Decoder& decoder, std::uint64_t offset,
                   std::vector<RawEntry>* entries, std::uint64_t* next) {
    // One read for the usual directory: its count, entries and next pointer.
    std::uint8_t block[1024];
    // A directory near the end of the file gets a shorter first read.
    const std::uint64_t available = file.Size() > offset ? file.Size() - offset : 0;
    const std::size_t first = std::size_t(std::min<std::uint64_t>(sizeof block, available));
    if (first < decoder.CountSize() || !file.ReadAt(offset, block, first)) return false;
    const std::uint64_t count = decoder.Form().bigTiff ? decoder.U64(block) : decoder.U16(block);
    // Capping the count bounds the allocation below to at most 4096 BigTIFF entries plus a
    // pointer.
    if (count == 0 || count > kMostEntries) return false;
    Bytes bytes(std::size_t(count) * decoder.EntrySize() + decoder.FieldSize());
    // A classic directory of 12 entries needs 2 + 12 * 12 + 4 = 150 bytes, so it is copied from
    // the block; only larger directories take a second read.
    if (decoder.CountSize() + bytes.size() <= first) {
        std::memcpy(bytes.data(), block + decoder.CountSize(), bytes.size());
    } else if (!file.ReadAt(offset + decoder.CountSize(), bytes.data(), bytes.size())) {
        return false;
    }
    entries->clear();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = &bytes[i * decoder.EntrySize()];
        RawEntry entry;
        entry.tag = decoder.U16(p);
        entry.type = decoder.U16(p + 2);
        entry.count = decoder.Count(p + 4);
        std::memset(entry.field, 0, sizeof entry.field);
        // The field follows tag, type and count: at byte 8 of a classic entry and at byte 12 of a
        // BigTIFF one.
        std::memcpy(entry.field, p + 4 + decoder.FieldSize(), decoder.FieldSize());
        // Values kept elsewhere must lie inside the file (values of types
        // this reader does not know are skipped, never read).
        if (!TypeSize(entry.type)) {
            entries->push_back(entry);
            continue;
        }
        // Every known item is at least one byte, so a count above the file size can never fit;
        // rejecting it also keeps the product below from overflowing.
        if (entry.count > file.Size()) return false;
        const std::uint64_t size = std::uint64_t(TypeSize(entry.type)) * entry.count;
        // Values no larger than the field sit in the entry itself and need no bound.
        if (size > decoder.FieldSize() && !file.Contains(decoder.Offset(entry.field), size))
            return false;
        entries->push_back(entry);
    }
    *next = decoder.Offset(&bytes[std::size_t(count) * decoder.EntrySize()]);
    return true;
}

// An entry's value, items in little-endian order.
bool EntryValue(RandomReader& file, const Decoder& decoder, const RawEntry& entry, Bytes* value) {
    // Repeats the size checks before allocating, since the entry may not come from ReadDirectory.
    const std::uint32_t itemSize = TypeSize(entry.type);
    if (!itemSize || entry.count > file.Size()) return false;
    const std::uint64_t size = std::uint64_t(itemSize) * entry.count;
    if (size > file.Size()) return false;
    value->resize(std::size_t(size));
    if (size == 0) {
        return true;
    } else if (size <= decoder.FieldSize()) {
        std::memcpy(value->data(), entry.field, std::size_t(size));
    } else if (!file.ReadAt(decoder.Offset(entry.field), value->data(), std::size_t(size))) {
        return false;
    }
    // Values are held little-endian from here on, so Numbers and Rational read them one way, and
    // LayOutTiffPage swaps them back for big-endian output.
    if (decoder.Form().bigEndian) SwapItems(*value, entry.type);
    return true;
}

// Unsigned integers of a SHORT, LONG or LONG8 entry.
bool Numbers(const Bytes& value, std::uint16_t type, std::vector<std::uint64_t>* out) {
    // Trailing bytes short of an item are ignored; other types are refused.
    out->clear();
    if (type == kShort) {
        for (std::size_t i = 0; i + 2 <= value.size(); i += 2) out->push_back(Le16(&value[i]));
    } else if (type == kLong) {
        for (std::size_t i = 0; i + 4 <= value.size(); i += 4) out->push_back(Le32(&value[i]));
    } else if (type == kLong8) {
        for (std::size_t i = 0; i + 8 <= value.size(); i += 8)
            out->push_back(std::uint64_t(Le32(&value[i + 4])) << 32 | Le32(&value[i]));
    } else {
        return false;
    }
    return true;
}

// Only the first entry with the tag is found; later duplicates are never read through this.
const RawEntry* FindEntry(const std::vector<RawEntry>& entries, std::uint16_t tag) {
    for (const RawEntry& entry : entries)
        if (entry.tag == tag) return &entry;
    return nullptr;
}

bool NumbersOf(RandomReader& file, const Decoder& decoder, const RawEntry& entry,
               std::vector<std::uint64_t>* out) {
    Bytes value;
    return EntryValue(file, decoder, entry, &value) && Numbers(value, entry.type, out);
}

bool FirstNumber(RandomReader& file, const Decoder& decoder, const std::vector<RawEntry>& entries,
                 std::uint16_t tag, std::uint32_t* out) {
    const RawEntry* entry = FindEntry(entries, tag);
    std::vector<std::uint64_t> numbers;
    // Fails when the tag is missing, the value is empty, or the first number does not fit 32 bits.
    if (!entry || !NumbersOf(file, decoder, *entry, &numbers) || numbers.empty() ||
        numbers[0] > 0xFFFFFFFFu)
        return false;
    *out = std::uint32_t(numbers[0]);
    return true;
}

// Returns 0 for a missing tag, a wrong type, an unreadable value or a zero denominator.
double Rational(RandomReader& file, const Decoder& decoder, const std::vector<RawEntry>& entries,
                std::uint16_t tag) {
    const RawEntry* entry = FindEntry(entries, tag);
    Bytes value;
    if (!entry || entry->type != kRational || entry->count < 1 ||
        !EntryValue(file, decoder, *entry, &value))
        return 0;
    // The value holds at least 8 bytes here: count is at least 1 and each rational is 8 bytes.
    const std::uint32_t numerator = Le32(&value[0]), denominator = Le32(&value[4]);
    return denominator ? double(numerator) / denominator : 0;
}

// The strips (or tiles) of a directory, each inside the file.
bool StripsOf(RandomReader& file, const Decoder& decoder, const std::vector<RawEntry>& entries,
              std::vector<TiffStrip>* strips, bool* tiled) {
    // Strip tags win when both are present; otherwise the tile pair is used. The offsets and
    // counts must match in count, be non-empty and stay within kMostStrips.
    const bool hasStrips =
        FindEntry(entries, kStripOffsets) && FindEntry(entries, kStripByteCounts);
    const RawEntry* offsets = FindEntry(entries, hasStrips ? kStripOffsets : kTileOffsets);
    const RawEntry* counts = FindEntry(entries, hasStrips ? kStripByteCounts : kTileByteCounts);
    std::vector<std::uint64_t> where, sizes;
    if (!offsets || !counts || offsets->count != counts->count || offsets->count == 0 ||
        offsets->count > kMostStrips || !NumbersOf(file, decoder, *offsets, &where) ||
        !NumbersOf(file, decoder, *counts, &sizes) || where.size() != sizes.size())
        return false;
    strips->clear();
    for (std::size_t i = 0; i < where.size(); ++i) {
        // One strip outside the file refuses the whole directory.
        if (!file.Contains(where[i], sizes[i])) return false;
        strips->push_back(TiffStrip{where[i], sizes[i]});
    }
    *tiled = !hasStrips;
    return true;
}

// The chains of the last few files read, by stamp. A document that one
// acquisition appends to page after page is walked once, not once a page.
class ChainMemo {
public:
    // A walked chain with the stamp it was read under; used marks a slot that has been filled.
    struct Entry {
        FileStamp stamp;
        TiffFile file;
        bool used = false;
    };
    // Copies out the first filled entry whose stamp matches.
    bool Recall(const FileStamp& stamp, TiffFile* out) {
        Lock lock(busy_);
        for (const Entry& entry : entries_)
            if (entry.used && entry.stamp == stamp) {
                *out = entry.file;
                return true;
            }
        return false;
    }
    void Remember(const FileStamp& stamp, const TiffFile& file) {
        Lock lock(busy_);
        // Slots are reused in turn, so the fifth Remember overwrites the first one.
        Entry& entry = entries_[next_++ % kEntries];
        entry.stamp = stamp;
        entry.file = file;
        entry.used = true;
    }

private:
    static constexpr std::size_t kEntries = 4;
    // Calls hold it for a copy of a few kilobytes only.
    class Lock {
    public:
        // Spins until the flag is clear. The acquire here pairs with the release in the
        // destructor, so each holder sees the writes of the one before.
        explicit Lock(std::atomic_flag& flag) : flag_(flag) {
            while (flag_.test_and_set(std::memory_order_acquire)) {
            }
        }
        ~Lock() { flag_.clear(std::memory_order_release); }

    private:
        std::atomic_flag& flag_;
    };
    std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
    Entry entries_[kEntries];
    std::size_t next_ = 0;
};

// One memo serves every TiffFile::Read and Appended in the process.
ChainMemo gMemo;

ChainMemo& Memo() {
    return gMemo;
}

}  // namespace

// Writes value in the form's offset width and byte order. For example, 0x1234 in a classic file is
// 34 12 00 00 little-endian and 00 00 12 34 big-endian.
void PutTiffOffset(std::uint8_t* p, std::uint64_t value, const TiffForm& form) {
    const int size = int(form.OffsetSize());
    for (int i = 0; i < size; ++i)
        p[form.bigEndian ? size - 1 - i : i] = std::uint8_t(value >> (8 * i));
}

// Writes the byte-order mark, then the version 42 or 43 in that order. BigTIFF adds the offset
// size 8. Every other byte, the first directory pointer included, stays zero.
Bytes TiffHeader(const TiffForm& form) {
    Bytes header(form.HeaderSize(), 0);
    header[0] = header[1] = std::uint8_t(form.bigEndian ? 'M' : 'I');
    header[form.bigEndian ? 3 : 2] = form.bigTiff ? 43 : 42;
    if (form.bigTiff) header[form.bigEndian ? 5 : 4] = 8;  // the size of an offset
    return header;
}

bool TiffFile::Read(RandomReader& file) {
    // Another format is told by its first bytes, before the file's stamp
    // is asked for (a query of the system).
    std::uint8_t magic[2];
    if (!file.ReadAt(0, magic, 2) || magic[0] != magic[1] || (magic[0] != 'I' && magic[0] != 'M'))
        return false;
    FileStamp stamp;
    const bool stamped = file.Stamp(&stamp);
    // A remembered chain is used only while its last directory still reads as it did; otherwise
    // the file is walked again.
    if (stamped && Memo().Recall(stamp, this) && LastDirectoryHolds(file)) return true;
    if (!Walk(file)) return false;
    if (stamped) Memo().Remember(stamp, *this);
    return true;
}

// The previous last directory's next-pointer slot becomes the link to the new directory, and
// nextPointer becomes the slot where a later page will be linked.
void TiffFile::Appended(RandomReader& file, std::uint64_t directory, std::uint64_t nextPointer) {
    directories_.push_back(directory);
    linkToLast_ = lastNextPointer_;
    lastNextPointer_ = nextPointer;
    FileStamp stamp;
    if (file.Stamp(&stamp)) Memo().Remember(stamp, *this);
}

// Checks that the remembered chain still fits the file. The recorded link still points at the last
// directory, and that directory reads with a zero next pointer at the recorded slot. All of its
// strips must also lie in the file.
bool TiffFile::LastDirectoryHolds(RandomReader& file) const {
    if (directories_.empty()) return false;
    const Decoder decoder(form_);
    std::vector<RawEntry> entries;
    std::vector<TiffStrip> strips;
    std::uint64_t next = 0;
    bool tiled = false;
    // The link to the last directory still points at it: a page unlinked
    // in place is not brought back.
    std::uint8_t link[8];
    if (!file.ReadAt(linkToLast_, link, form_.OffsetSize()) ||
        decoder.Offset(link) != directories_.back())
        return false;
    // The slot lies just past the entries. For example, a classic directory of 10 entries at 1000
    // has its slot at 1000 + 2 + 120 = 1122.
    return ReadDirectory(file, decoder, directories_.back(), &entries, &next) && next == 0 &&
           directories_.back() + decoder.CountSize() +
                   std::uint64_t(decoder.EntrySize()) * entries.size() ==
               lastNextPointer_ &&
           StripsOf(file, decoder, entries, &strips, &tiled);
}

bool TiffFile::Walk(RandomReader& file) {
    std::uint8_t header[16];
    if (!file.ReadAt(0, header, 8)) return false;
    if (header[0] == 'I' && header[1] == 'I') {
        form_.bigEndian = false;
    } else if (header[0] == 'M' && header[1] == 'M') {
        form_.bigEndian = true;
    } else {
        return false;
    }
    form_.bigTiff = false;
    // The version is read in the byte order just found.
    const std::uint16_t version = Decoder(form_).U16(header + 2);
    if (version == 43) {
        form_.bigTiff = true;
        // Offsets of 8 bytes, then a reserved 0.
        if (!file.ReadAt(8, header + 8, 8) || Decoder(form_).U16(header + 4) != 8 ||
            Decoder(form_).U16(header + 6) != 0)
            return false;
    } else if (version != 42) {
        return false;
    }
    const Decoder decoder(form_);
    directories_.clear();
    std::set<std::uint64_t> seen;
    // pointer tracks where the link to the current directory sits, starting with the header's own
    // first pointer.
    std::uint64_t offset = decoder.Offset(header + form_.FirstPointer());
    std::uint64_t pointer = form_.FirstPointer();
    std::vector<RawEntry> entries;
    while (offset != 0) {
        // The page cap and the set of offsets already seen both end a chain that loops back on
        // itself.
        if (directories_.size() >= kMostTiffPages || !seen.insert(offset).second) return false;
        std::uint64_t next = 0;
        if (!ReadDirectory(file, decoder, offset, &entries, &next)) return false;
        std::uint32_t width = 0, height = 0;
        // Every directory needs a nonzero width and height; no page is taken without them.
        if (!FirstNumber(file, decoder, entries, kImageWidth, &width) ||
            !FirstNumber(file, decoder, entries, kImageLength, &height) || !width || !height)
            return false;
        const bool strips =
            FindEntry(entries, kStripOffsets) && FindEntry(entries, kStripByteCounts);
        const bool tiles = FindEntry(entries, kTileOffsets) && FindEntry(entries, kTileByteCounts);
        if (!strips && !tiles) return false;
        // The last page's strips inside the file, so that a cut file is
        // refused before anything is added to it. (Earlier pages lie before
        // later directories; insert checks every strip as it copies.)
        if (next == 0) {
            std::vector<TiffStrip> where;
            bool tiled = false;
            if (!StripsOf(file, decoder, entries, &where, &tiled)) return false;
        }
        // Only the first directory's sizes and resolution are kept, and InspectTiff reports them.
        if (directories_.empty()) {
            first_ = TiffPageInfo();
            first_.width = width;
            first_.height = height;
            // Absent tags default to 1 bit, 1 sample and unit 2, taken as inches.
            std::uint32_t bits = 1, samples = 1, unit = 2;
            FirstNumber(file, decoder, entries, kBitsPerSample, &bits);
            FirstNumber(file, decoder, entries, kSamplesPerPixel, &samples);
            FirstNumber(file, decoder, entries, kResolutionUnit, &unit);
            first_.bitsPerPixel = bits * samples;
            const double x = Rational(file, decoder, entries, kXResolution);
            const double y = Rational(file, decoder, entries, kYResolution);
            // Unit 3 is centimetres, and multiplying by 2.54 gives dots per inch. Any other unit
            // leaves the resolution as TiffPageInfo starts it.
            if (unit == 2) {
                first_.xDotsPerMeter = DotsPerMeterFromInch(x);
                first_.yDotsPerMeter = DotsPerMeterFromInch(y);
            } else if (unit == 3) {
                first_.xDotsPerMeter = DotsPerMeterFromInch(x * 2.54);
                first_.yDotsPerMeter = DotsPerMeterFromInch(y * 2.54);
            }
        }
        directories_.push_back(offset);
        // linkToLast_ is the pointer that leads to this directory, either the header's or the
        // previous directory's slot.
        linkToLast_ = pointer;
        pointer =
            offset + decoder.CountSize() + std::uint64_t(decoder.EntrySize()) * entries.size();
        offset = next;
    }
    if (directories_.empty()) return false;
    // This is the last directory's next-pointer slot, where an appended page gets linked.
    lastNextPointer_ = pointer;
    return true;
}

// Copies the page's strip list and every entry that can move to another file, with each value read
// out.
bool TiffFile::LoadPage(RandomReader& file, std::size_t index, TiffPage* page) const {
    if (index >= directories_.size()) return false;
    const Decoder decoder(form_);
    std::vector<RawEntry> entries;
    std::uint64_t next = 0;
    if (!ReadDirectory(file, decoder, directories_[index], &entries, &next)) return false;
    TiffPage loaded;
    if (!StripsOf(file, decoder, entries, &loaded.strips, &loaded.tiled)) return false;
    for (const RawEntry& raw : entries) {
        switch (raw.tag) {
        case kJpegInterchangeFormat:
        case kJpegInterchangeFormatLength:
            return false;  // data at offsets this reader cannot bound
        case kStripOffsets:
        case kStripByteCounts:
        case kTileOffsets:
        case kTileByteCounts:
        case kSubIfds:
        case kExifIfd:
        case kGpsIfd:
        case kInteroperabilityIfd:
        case kFreeOffsets:
        case kFreeByteCounts: continue;  // laid out anew, or left: they point into the old file
        default: break;
        }
        // Types this reader cannot size, and pointers to directories it
        // does not move.
        if (!TypeSize(raw.type) || raw.type == kIfd || raw.type == kIfd8) continue;
        TiffEntry entry;
        entry.tag = raw.tag;
        entry.type = raw.type;
        entry.count = raw.count;
        // A value that cannot be read fails the whole page rather than leaving the entry out.
        if (!EntryValue(file, decoder, raw, &entry.value)) return false;
        loaded.entries.push_back(std::move(entry));
    }
    *page = std::move(loaded);
    return true;
}

// Lays a page out from base. Copied strips come first, each at an even offset, unless
// stripsInPlace keeps their old offsets. Then come the out-of-line values, then the directory,
// whose next pointer is zero. The directory, its values and its next-pointer offset are returned
// in out.
bool LayOutTiffPage(const TiffPage& page, std::uint64_t base, const TiffForm& form, TiffLayout* out,
                    bool stripsInPlace) {
    TiffLayout layout;
    std::uint64_t at = base;
    // TIFF wants its values at even offsets, so one byte is added after an odd end.
    auto pad = [&] { at += at & 1; };
    std::vector<TiffEntry> entries;
    for (const TiffEntry& entry : page.entries)
        if (form.bigTiff || (entry.type != kLong8 && entry.type != 17))
            entries.push_back(entry);  // 8-byte integers only where the form has them
    TiffEntry offsets, counts;
    offsets.tag = page.tiled ? kTileOffsets : kStripOffsets;
    counts.tag = page.tiled ? kTileByteCounts : kStripByteCounts;
    // The new strip tables take the form's width of offsets, whatever type the source used.
    offsets.type = counts.type = form.bigTiff ? kLong8 : kLong;
    offsets.count = counts.count = page.strips.size();
    for (const TiffStrip& strip : page.strips) {
        if (!stripsInPlace) pad();
        const std::uint64_t offset = stripsInPlace ? strip.offset : at;
        layout.stripOffsets.push_back(offset);
        const std::uint64_t value[2] = {offset, strip.size};
        for (int i = 0; i < 2; ++i) {
            Bytes& b = i == 0 ? offsets.value : counts.value;
            // Tables are built little-endian like every loaded value; the high half is added only
            // in BigTIFF.
            AppendLe32(b, std::uint32_t(value[i]));
            if (form.bigTiff) AppendLe32(b, std::uint32_t(value[i] >> 32));
        }
        if (!stripsInPlace) at += strip.size;
        // A classic file needs each strip's start and end in 32 bits. For example, a strip of
        // 0x200 bytes at 0xFFFFFF00 is refused.
        if (!form.bigTiff &&
            (offset > kClassicLimit || strip.size > kClassicLimit - offset || at > kClassicLimit))
            return false;
    }
    entries.push_back(std::move(offsets));
    entries.push_back(std::move(counts));
    // Entries must rise by tag. The stable sort puts the new strip tables in their place and keeps
    // duplicate tags in the order they were loaded.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });

    // Values longer than an entry holds go before the directory.
    pad();
    layout.tailOffset = at;
    Bytes& tail = layout.tail;
    const std::size_t fieldSize = form.OffsetSize();
    std::vector<std::uint64_t> valueOffsets(entries.size(), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Values that fit in the field are written inline in the directory below.
        if (entries[i].value.size() <= fieldSize) continue;
        if ((at + tail.size()) & 1) tail.push_back(0);
        valueOffsets[i] = at + tail.size();
        Bytes value = entries[i].value;
        // The copy is swapped back so the file gets the big-endian order it declares.
        if (form.bigEndian) SwapItems(value, entries[i].type);
        tail.insert(tail.end(), value.begin(), value.end());
    }
    if ((at + tail.size()) & 1) tail.push_back(0);
    const std::uint64_t directory = at + tail.size();
    const std::uint64_t entrySize = form.bigTiff ? 20 : 12;
    // end covers the count, every entry and the next pointer, so a classic directory that would
    // reach past 32 bits is refused before any byte of it is written.
    const std::uint64_t end =
        directory + (form.bigTiff ? 8 : 2) + entrySize * entries.size() + fieldSize;
    if (!form.bigTiff && (end > kClassicLimit || entries.size() > 0xFFFF)) return false;
    // Appends v as size bytes in the form's byte order.
    auto put = [&](std::uint64_t v, int size) {
        for (int i = 0; i < size; ++i)
            tail.push_back(std::uint8_t(v >> (8 * (form.bigEndian ? size - 1 - i : i))));
    };
    put(entries.size(), form.bigTiff ? 8 : 2);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TiffEntry& entry = entries[i];
        if (!form.bigTiff && entry.count > 0xFFFFFFFFu) return false;
        put(entry.tag, 2);
        put(entry.type, 2);
        put(entry.count, int(fieldSize));
        if (entry.value.size() <= fieldSize) {
            Bytes value = entry.value;
            if (form.bigEndian) SwapItems(value, entry.type);
            // Inline values are padded with zeros to the field's width.
            value.resize(fieldSize, 0);
            tail.insert(tail.end(), value.begin(), value.end());
        } else {
            put(valueOffsets[i], int(fieldSize));
        }
    }
    // The next pointer's offset is returned so that a later page can be linked here.
    layout.nextPointerOffset = at + tail.size();
    put(0, int(fieldSize));
    layout.directoryOffset = directory;
    layout.end = at + tail.size();
    *out = std::move(layout);
    return true;
}

// Writes the page from `from` onward. Zeros fill up to each strip offset and to the tail, so the
// layout's strip offsets must rise from `from`, as LayOutTiffPage places them when strips are not
// kept in place.
bool WriteTiffPage(RandomReader& source, const TiffPage& page, const TiffLayout& layout,
                   std::uint64_t from, UpdateFile& out) {
    // The page is gathered in pieces of a few megabytes, each one write.
    constexpr std::size_t kPiece = std::size_t(4) << 20;
    Bytes buffer;
    std::uint64_t written = from;  // where buffer's first byte goes
    auto flush = [&] {
        if (!buffer.empty() && !out.WriteAt(written, buffer.data(), buffer.size())) return false;
        written += buffer.size();
        buffer.clear();
        return true;
    };
    // The buffer's end is written plus its size, so resizing to at - written ends it exactly at
    // the offset.
    auto padTo = [&](std::uint64_t at) { buffer.resize(std::size_t(at - written), 0); };
    if (layout.stripOffsets.size() != page.strips.size()) return false;
    for (std::size_t i = 0; i < page.strips.size(); ++i) {
        padTo(layout.stripOffsets[i]);
        std::uint64_t offset = page.strips[i].offset, left = page.strips[i].size;
        while (left > 0) {
            // The buffer is flushed once it reaches a piece, so it stays under two pieces whatever
            // the strip sizes.
            if (buffer.size() >= kPiece && !flush()) return false;
            const std::size_t piece = std::size_t(std::min<std::uint64_t>(left, kPiece));
            const std::size_t start = buffer.size();
            buffer.resize(start + piece);
            if (!source.ReadAt(offset, buffer.data() + start, piece)) return false;
            offset += piece, left -= piece;
        }
    }
    padTo(layout.tailOffset);
    buffer.insert(buffer.end(), layout.tail.begin(), layout.tail.end());
    return flush();
}

// Fills info from the first page's sizes and resolution and from the number of pages in the chain.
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
