/*
 * Reads a PDF file lazily through a random-access reader. It finds the newest complete revision's
 * cross-reference section near the file's end and merges its entries into one map from object
 * number to entry. Older sections, reached through /Prev, are read only when an object number is
 * not yet listed. Objects are loaded either directly at a file offset, with a read window that
 * grows until the value parses, or from decoded object streams kept in a cache bounded in bytes.
 * Every costly step spends from a PdfWork budget scaled to the file's size, so a damaged file ends
 * in failure rather than unbounded work. Open must succeed first, because PageCount, FirstPageInfo
 * and LoadObject rely on the catalog, the page-tree root and the merged entries it sets up;
 * InspectPdf ties these steps together to fill a FileInfo.
 */
#include "pdf_read.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "inspect.h"

namespace imvara {
namespace {

constexpr std::size_t kTailSize = 64 * 1024;     // read once: the newest section lies in it
constexpr std::size_t kScanChunk = 1024 * 1024;  // for a revision before a long torn tail
constexpr std::size_t kObjectWindow = 4096;      // grows while an object does not fit
constexpr std::size_t kSectionWindow = 4096;     // grows to what the section says it needs
// Caps on how far an object's read window grows (LoadDirect), on a table's or a stream's length,
// and on the bytes of any one decoded stream.
constexpr std::size_t kLargestObject = 16 * 1024 * 1024;
constexpr std::size_t kLargestSection = 256 * 1024 * 1024;
constexpr std::size_t kLargestDecoded = 64 * 1024 * 1024;
// Decoded object streams kept for the objects that follow, oldest dropped
// first.
constexpr std::size_t kCachedStreamBytes = 32 * 1024 * 1024;
// The page walk fails once it has counted more pages than this.
constexpr std::uint32_t kMostPages = 10000000;
// A page tree deeper than this is taken for a loop.
constexpr std::size_t kDeepestTree = 1u << 20;
// Loads nest when a /Length is a reference or an object lives in an object stream; past this depth
// a load fails.
constexpr int kMostLoadNesting = 4;

// A fixed-width field of decimal digits, as cross-reference entries have.
bool Digits(std::string_view text, std::size_t at, int width, std::int64_t* out) {
    // The field must lie wholly inside the text before any byte is read, so an entry cut short at
    // the window's end fails. Example: "0000001234" at 0 with width 10 gives 1234.
    if (at + std::size_t(width) > text.size()) return false;
    std::int64_t v = 0;
    for (int i = 0; i < width; ++i) {
        const char c = text[at + std::size_t(i)];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
}

// The one filter (or decode-parameter dictionary) of a stream: either the
// value itself or an array of one.
const PdfValue* Single(const PdfValue* value) {
    // An array of any length other than one, including an empty array, gives null.
    if (value && value->type == PdfValue::Type::Array) {
        if (value->items.size() != 1) return nullptr;
        return &value->items[0];
    }
    return value;
}

// Inflates raw into out, never past mostSize bytes. It returns true when the zlib stream ends, or
// when the output reached mostSize while inflating was still going well.
bool Inflate(std::string_view raw, std::size_t mostSize, std::string* out) {
    z_stream z = {};
    if (inflateInit(&z) != Z_OK) return false;
    out->clear();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = uInt(raw.size());
    int status = Z_OK;
    while (status == Z_OK) {
        if (out->size() >= mostSize) break;
        const std::size_t before = out->size();
        // The buffer doubles, starting at 4096 bytes, but never grows past mostSize. Example: with
        // mostSize 10000 the sizes go 4096, 8192, 10000.
        const std::size_t grow =
            std::min<std::size_t>(std::max<std::size_t>(before, 4096), mostSize - before);
        out->resize(before + grow);
        z.next_out = reinterpret_cast<Bytef*>(&(*out)[before]);
        z.avail_out = uInt(grow);
        status = inflate(&z, Z_NO_FLUSH);
        // The unused end of the grown buffer is cut away, so out holds only what inflate wrote.
        out->resize(before + grow - z.avail_out);
        // Data that ends without the stream's end is taken as it is, as
        // readers do.
        if (status == Z_BUF_ERROR && z.avail_in == 0) status = Z_STREAM_END;
    }
    inflateEnd(&z);
    return status == Z_STREAM_END || (status == Z_OK && out->size() >= mostSize);
}

// The PNG Paeth predictor picks the neighbour nearest to left + up - upLeft, with ties going to
// left, then up. Example: left 10, up 20 and upLeft 15 give p 15 and distances 5, 5 and 0, so the
// result is 15.
std::uint8_t Paeth(int left, int up, int upLeft) {
    const int p = left + up - upLeft;
    const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upLeft);
    if (pa <= pb && pa <= pc) return std::uint8_t(left);
    return std::uint8_t(pb <= pc ? up : upLeft);
}

// Undoes the PNG predictors: each row starts with its filter type. The rows
// are undone in place in the output, each against the one before it.
bool UndoPngPredictor(const std::string& in, std::size_t columns, std::size_t colors,
                      std::size_t bits, std::string* out) {
    // The left neighbour is one whole pixel back, but never less than one byte, so sub-byte depths
    // look one byte back. Example: 3 colours of 8 bits give 3, and 1 colour of 1 bit gives 1.
    const std::size_t pixelBytes = std::max<std::size_t>(1, colors * bits / 8);
    // Example: 10 columns of 1 colour at 1 bit give 2 bytes per row.
    const std::size_t rowBytes = (columns * colors * bits + 7) / 8;
    if (rowBytes == 0) return false;
    out->clear();
    if (rowBytes >= in.size()) return true;  // not one whole row
    // Each row carries one filter byte before its data, and a partial last row is dropped.
    // Example: 5-byte rows and 20 input bytes give 3 rows.
    const std::size_t rows = in.size() / (rowBytes + 1);
    out->resize(rows * rowBytes);
    auto* row = reinterpret_cast<std::uint8_t*>(&(*out)[0]);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(in.data());
    // The row above the first is all zeros.
    const std::string zeros(rowBytes, '\0');
    const auto* up = reinterpret_cast<const std::uint8_t*>(zeros.data());
    // After each row, up points at the row just undone in out, so every row is predicted from
    // decoded bytes, not raw ones.
    for (std::size_t r = 0; r < rows; ++r, raw += rowBytes + 1, up = row, row += rowBytes) {
        const int filter = raw[0];
        const std::uint8_t* data = raw + 1;
        switch (filter) {
        case 0: std::memcpy(row, data, rowBytes); break;
        case 1:
            for (std::size_t i = 0; i < rowBytes; ++i)
                row[i] = std::uint8_t(data[i] + (i >= pixelBytes ? row[i - pixelBytes] : 0));
            break;
        case 2:
            for (std::size_t i = 0; i < rowBytes; ++i) row[i] = std::uint8_t(data[i] + up[i]);
            break;
        case 3:
            for (std::size_t i = 0; i < rowBytes; ++i)
                row[i] = std::uint8_t(data[i] +
                                      ((i >= pixelBytes ? row[i - pixelBytes] : 0) + up[i]) / 2);
            break;
        case 4:
            for (std::size_t i = 0; i < rowBytes; ++i) {
                const int left = i >= pixelBytes ? row[i - pixelBytes] : 0;
                const int upLeft = i >= pixelBytes ? up[i - pixelBytes] : 0;
                row[i] = std::uint8_t(data[i] + Paeth(left, up[i], upLeft));
            }
            break;
        // An unknown filter type fails the whole stream and leaves out empty.
        default: out->clear(); return false;
        }
    }
    return true;
}

}  // namespace

// With no filter, or a null one, the raw bytes are taken as they are, up to mostSize. Otherwise
// only FlateDecode (or its short name Fl) is decoded, followed by the PNG predictor when the
// parameters name one. inflatedSize reports the bytes inflated before any predictor, so callers
// can charge that amount.
bool DecodePdfStream(const PdfValue& dictionary, std::string_view raw, std::size_t mostSize,
                     std::string* out, std::size_t* inflatedSize) {
    const PdfValue* filter = Single(dictionary.Find("Filter"));
    if (!filter || filter->type == PdfValue::Type::Null) {
        if (raw.size() > mostSize) return false;
        out->assign(raw.data(), raw.size());
        if (inflatedSize) *inflatedSize = raw.size();
        return true;
    }
    // Any other filter name, or a filter that is not a name, fails.
    if (!filter->IsName("FlateDecode") && !filter->IsName("Fl")) return false;
    std::string inflated;
    if (!Inflate(raw, mostSize, &inflated)) return false;
    if (inflatedSize) *inflatedSize = inflated.size();
    const PdfValue* parms = dictionary.Find("DecodeParms");
    // DP is the short key for DecodeParms.
    if (!parms) parms = dictionary.Find("DP");
    parms = Single(parms);
    std::int64_t predictor = 1;
    if (parms && parms->IsDictionary()) parms->IntegerAt("Predictor", &predictor);
    // Predictor 1, or no predictor, leaves the inflated bytes as they are; swap hands them over
    // without a copy.
    if (predictor <= 1) {
        out->swap(inflated);
        return true;
    }
    if (predictor < 10 || predictor > 15) return false;  // TIFF predictors: not in these streams
    std::int64_t columns = 1, colors = 1, bits = 8;
    parms->IntegerAt("Columns", &columns);
    parms->IntegerAt("Colors", &colors);
    parms->IntegerAt("BitsPerComponent", &bits);
    // Example: Columns 5, Colors 1 and BitsPerComponent 8 give 5-byte rows, as a /W of [1 2 2]
    // needs.
    if (columns < 1 || columns > 1 << 20 || colors < 1 || colors > 32 ||
        (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16))
        return false;
    return UndoPngPredictor(inflated, std::size_t(columns), std::size_t(colors), std::size_t(bits),
                            out);
}

// Reads the fixed-width, big-endian rows of a cross-reference stream into section's entries, one
// row per listed number. Type 1 rows give direct entries at an offset with a generation. Type 2
// rows give compressed entries, naming an object stream and an index in it.
bool ParsePdfXrefStreamEntries(const PdfValue& dictionary, std::string_view data,
                               PdfSection* section) {
    const PdfValue* widths = dictionary.Find("W");
    if (!widths || widths->type != PdfValue::Type::Array || widths->items.size() != 3) return false;
    std::size_t width[3];
    for (std::size_t i = 0; i < 3; ++i) {
        const PdfValue& w = widths->items[i];
        // A field of at most 8 bytes fits the 64-bit value it is read into.
        if (w.type != PdfValue::Type::Integer || w.integer < 0 || w.integer > 8) return false;
        width[i] = std::size_t(w.integer);
    }
    const std::size_t rowBytes = width[0] + width[1] + width[2];
    // A zero-width row would list numbers without reading any bytes, so it is refused.
    if (rowBytes == 0) return false;
    std::int64_t size = 0;
    // /Size must be present and in range even when /Index gives the ranges.
    if (!dictionary.IntegerAt("Size", &size) || size < 0 || size > kMostPdfObjectNumber + 1)
        return false;
    // /Index: pairs of first number and count; the whole range by default.
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    const PdfValue* index = dictionary.Find("Index");
    if (index) {
        if (index->type != PdfValue::Type::Array || index->items.size() % 2) return false;
        for (std::size_t i = 0; i < index->items.size(); i += 2) {
            const PdfValue& first = index->items[i];
            const PdfValue& count = index->items[i + 1];
            if (first.type != PdfValue::Type::Integer || count.type != PdfValue::Type::Integer ||
                first.integer < 0 || count.integer < 0 ||
                first.integer + count.integer > std::int64_t(kMostPdfObjectNumber) + 1)
                return false;
            ranges.emplace_back(first.integer, count.integer);
        }
    } else {
        ranges.emplace_back(0, size);
    }
    std::size_t at = 0;
    for (const auto& [first, count] : ranges) {
        // This range's rows must all be left in data; ranges use up the data in order. Example:
        // 100 bytes left with 5-byte rows allow at most 20 entries.
        if (std::uint64_t(count) > (data.size() - at) / rowBytes) return false;
        for (std::int64_t i = 0; i < count; ++i) {
            std::uint64_t field[3] = {1, 0, 0};  // an absent type field means "in use"
            for (std::size_t f = 0; f < 3; ++f) {
                if (width[f] == 0) continue;
                field[f] = 0;
                for (std::size_t b = 0; b < width[f]; ++b)
                    field[f] = field[f] << 8 | std::uint8_t(data[at++]);
            }
            PdfEntry entry;
            if (field[0] == 1) {
                entry.kind = PdfEntry::Kind::Direct;
                entry.offset = field[1];
                // Only the low 16 bits become the generation.
                entry.generation = std::int64_t(field[2] & 0xFFFF);
            } else if (field[0] == 2) {
                // field[1] is the object stream's number and field[2] the object's index in that
                // stream; both are checked to fit their fields.
                if (field[1] > kMostPdfObjectNumber || field[2] > 0xFFFFFFFFu) return false;
                entry.kind = PdfEntry::Kind::Compressed;
                entry.offset = field[1];
                entry.index = std::uint32_t(field[2]);
            } else if (field[0] != 0) {
                continue;  // types this reader does not know are null objects
            }
            section->entries.emplace_back(std::uint32_t(first + i), entry);
        }
    }
    return true;
}

// An object stream begins with count pairs, each an object number and an offset counted from
// first. The index holds each number with its absolute position in data. The pairs must end at or
// before first.
bool ParsePdfObjectStreamIndex(std::string_view data, std::int64_t count, std::int64_t first,
                               std::vector<std::pair<std::uint32_t, std::size_t>>* index) {
    if (count < 0 || first < 0 || std::uint64_t(first) > data.size() ||
        std::uint64_t(count) > data.size() / 4 + 1)
        return false;
    index->clear();
    std::size_t pos = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        std::int64_t number = 0, offset = 0;
        SkipPdfWhite(data, &pos);
        if (!ParsePdfInteger(PdfWord(data, &pos), &number)) return false;
        SkipPdfWhite(data, &pos);
        if (!ParsePdfInteger(PdfWord(data, &pos), &offset)) return false;
        if (number < 0 || number > kMostPdfObjectNumber || offset < 0 ||
            std::uint64_t(offset) > data.size() - std::size_t(first))
            return false;
        index->emplace_back(std::uint32_t(number), std::size_t(first + offset));
    }
    return pos <= std::size_t(first);
}

// ---- the work a document may cost -------------------------------------------

PdfWork PdfWorkBound(std::uint64_t fileSize) {
    // Example: a 1 MiB file allows 72 MiB of decoded streams, 362144 loads, 5096 sections and
    // 1524288 entries.
    PdfWork bound;
    // The streams a read needs decode to a small multiple of the file's
    // size (object streams of text a few times, cross-reference streams
    // somewhat more); the floor lets a small file hold one stream of the
    // largest size the reader decodes.
    bound.streamBytes = std::uint64_t(kLargestDecoded) + 8 * fileSize;
    // Each object takes some bytes of the file (a dozen or so even in an
    // object stream); a read loads a few objects more than once.
    bound.loads = 100000 + fileSize / 4;
    // An update takes a few hundred bytes at least.
    bound.sections = 1000 + fileSize / 256;
    bound.entries = 1000000 + fileSize / 2;
    return bound;
}

// kind picks one counter of PdfWork through a member pointer, so this one method guards all four
// budgets. The check subtracts instead of adding, so a huge amount cannot overflow past the bound.
// On refusal overBound_ is set and nothing is spent.
bool PdfDocument::Spend(std::uint64_t PdfWork::*kind, std::uint64_t amount) {
    if (amount > bound_.*kind - work_.*kind) {
        overBound_ = true;
        return false;
    }
    work_.*kind += amount;
    return true;
}

// A stream decoded within what is left of the document's bound; no more
// than needed bytes of it are inflated.
bool PdfDocument::Decode(const PdfValue& dictionary, std::string_view raw, std::string* out,
                         std::uint64_t needed) {
    // left is what remains of the stream budget.
    const std::uint64_t left = bound_.streamBytes - work_.streamBytes;
    const std::uint64_t wanted = std::min<std::uint64_t>(kLargestDecoded, needed);
    // most is the smallest of kLargestDecoded, the bytes needed and what the budget has left.
    // Example: with 100 bytes left and 1000 wanted, an inflate that fills all 100 fails with
    // overBound_ set, while one that ends at 60 returns its result.
    const std::size_t most = std::size_t(std::min(wanted, left));
    std::size_t inflated = 0;
    const bool decoded = DecodePdfStream(dictionary, raw, most, out, &inflated);
    // The larger of the inflated and output sizes is charged, even when decoding failed, since the
    // work was done either way.
    if (!Spend(&PdfWork::streamBytes, std::max(inflated, out->size()))) return false;
    // Cut short by the bound, not by the stream's end or by what is needed.
    if (most < wanted && inflated >= most) {
        overBound_ = true;
        return false;
    }
    return decoded;
}

// ---- the file ----------------------------------------------------------------

std::string_view PdfDocument::Bytes(std::uint64_t offset, std::size_t wanted,
                                    std::string* storage) {
    // Returns up to wanted bytes from offset: fewer at the file's end, and empty past it or on a
    // failed read. Bytes inside the cached tail come from tail_ without a read, leaving storage
    // untouched. Otherwise the view points into storage, which the caller must keep alive while
    // using the view.
    if (offset >= fileSize_) return {};
    const std::uint64_t available = fileSize_ - offset;
    const std::size_t size = std::size_t(std::min<std::uint64_t>(wanted, available));
    if (!tail_.empty() && offset >= tailStart_)
        return std::string_view(tail_).substr(std::size_t(offset - tailStart_), size);
    storage->resize(size);
    if (!file_.ReadAt(offset, storage->data(), size)) return {};
    return *storage;
}

namespace {

// The last complete "startxref N %%EOF" in the text: the end of the newest
// whole revision. An update cut short leaves none after it.
bool FindNewestRevision(std::string_view text, std::int64_t* startXref) {
    // The search runs backward. Each step looks for a startxref before the last one tried, so the
    // first one followed by a number and %%EOF is the newest.
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t at = text.rfind("startxref", end - 1);
        if (at == std::string_view::npos) return false;
        // 9 is the length of "startxref".
        std::size_t pos = at + 9;
        SkipPdfWhite(text, &pos);
        // startXref may be written even when this candidate fails; a later match overwrites it.
        const bool number = ParsePdfInteger(PdfWord(text, &pos), startXref);
        while (pos < text.size() && IsPdfWhite(text[pos])) ++pos;
        if (number && text.substr(pos, 5) == "%%EOF") return true;
        end = at;
    }
    return false;
}

}  // namespace

Result PdfDocument::Open() {
    if (fileSize_ < 16) return Result::Unreadable;
    char head[1024];
    const std::size_t headSize = std::size_t(std::min<std::uint64_t>(fileSize_, sizeof head));
    if (!file_.ReadAt(0, head, headSize)) return Result::Unreadable;
    // The header is looked for anywhere in the first 1024 bytes, so bytes before it are accepted.
    if (std::string_view(head, headSize).find("%PDF-") == std::string_view::npos)
        return Result::Unreadable;

    // The tail is read once and kept, so Bytes serves later reads that fall inside it from memory.
    const std::size_t tailSize = std::size_t(std::min<std::uint64_t>(fileSize_, kTailSize));
    tailStart_ = fileSize_ - tailSize;
    tail_.resize(tailSize);
    if (!file_.ReadAt(tailStart_, tail_.data(), tailSize)) return Result::Unreadable;

    // Only the newest whole revision is extended: when it does not read, the
    // file is damaged, and an older revision would lose its later pages.
    std::int64_t startXref = 0;
    if (FindNewestRevision(tail_, &startXref)) return OpenRevision(startXref);
    // An update cut short may have left more than the tail: look further
    // back, a chunk at a time, with an overlap for a keyword across the edge.
    std::string chunk;
    // Chunks step back from the tail's start by kScanChunk. Each chunk reads 256 bytes past its
    // end, clipped at the file's end, so a startxref line cut by the edge is still seen whole.
    for (std::uint64_t chunkEnd = tailStart_; chunkEnd > 0;) {
        const std::uint64_t chunkStart = chunkEnd > kScanChunk ? chunkEnd - kScanChunk : 0;
        const std::size_t size = std::size_t(
            std::min<std::uint64_t>(chunkEnd - chunkStart + 256, fileSize_ - chunkStart));
        chunk.resize(size);
        if (!file_.ReadAt(chunkStart, chunk.data(), size)) return Result::Unreadable;
        if (FindNewestRevision(chunk, &startXref)) return OpenRevision(startXref);
        chunkEnd = chunkStart;
    }
    return Result::Unreadable;
}

Result PdfDocument::OpenRevision(std::int64_t startXref) {
    // An offset of 0 or less, or one at or past the file's end, cannot name a section.
    if (startXref <= 0 || std::uint64_t(startXref) >= fileSize_) return Result::Unreadable;
    startXref_ = std::uint64_t(startXref);
    PdfSection newest;
    // The newest section spends from the entries budget but not from the sections budget.
    if (!ReadSectionAt(startXref_, &newest) || !Spend(&PdfWork::entries, newest.entries.size()))
        return Result::Unreadable;
    // The offset is recorded so that a /Prev chain leading back here is refused by
    // ReadNextSection.
    sectionsRead_.insert(startXref_);
    newestIsStream_ = newest.isStream;
    // The newest trailer is the document's trailer; older trailers are read only for their /Size
    // and /Prev.
    trailer_ = newest.trailer;
    Merge(newest);
    // Older sections are not read now. nextSection_ holds where the chain goes on, for FindEntry
    // to follow on demand.
    const PdfValue* previous = trailer_.Find("Prev");
    if (previous) {
        // A /Prev that names this same section is refused at once.
        if (previous->type != PdfValue::Type::Integer || previous->integer <= 0 ||
            std::uint64_t(previous->integer) >= fileSize_ ||
            std::uint64_t(previous->integer) == startXref_)
            return Result::Unreadable;
        nextSection_ = std::uint64_t(previous->integer);
    }
    // Encrypted documents stop here, before any object is loaded.
    if (trailer_.Find("Encrypt")) return Result::Encrypted;
    std::int64_t size = 0;
    if (!trailer_.IntegerAt("Size", &size) || size < 1 || size > kMostPdfObjectNumber)
        return Result::Unreadable;
    const PdfValue* root = trailer_.Find("Root");
    if (!root || root->type != PdfValue::Type::Reference) return Result::Unreadable;
    catalogNumber_ = std::uint32_t(root->integer);
    PdfValue catalog;
    // Loading the catalog may read older sections when the newest one does not list it.
    if (!LoadObject(catalogNumber_, &catalog) || !catalog.IsDictionary()) return Result::Unreadable;
    const PdfValue* pages = catalog.Find("Pages");
    if (!pages || pages->type != PdfValue::Type::Reference) return Result::Unreadable;
    pagesNumber_ = std::uint32_t(pages->integer);
    if (!LoadObject(pagesNumber_, &pagesRoot_) || !pagesRoot_.IsDictionary())
        return Result::Unreadable;
    const PdfValue* kids = pagesRoot_.Find("Kids");
    std::int64_t count = 0;
    // Only the root's Kids and Count are checked here; PageCount weighs the count against the tree
    // later.
    if (!kids || kids->type != PdfValue::Type::Array || !pagesRoot_.IntegerAt("Count", &count) ||
        count < 0)
        return Result::Unreadable;
    return Result::Ok;
}

bool PdfDocument::ReadAllSections() {
    while (nextSection_ != 0)
        if (!ReadNextSection()) return false;
    return true;
}

bool PdfDocument::ReadNextSection() {
    const std::uint64_t offset = nextSection_;
    // Each section is read once. A /Prev that returns to an offset already read ends the chain
    // with failure, so a loop of sections stops.
    if (!Spend(&PdfWork::sections, 1) || !sectionsRead_.insert(offset).second) return false;
    PdfSection section;
    if (!ReadSectionAt(offset, &section) || !Spend(&PdfWork::entries, section.entries.size()))
        return false;
    // Merged after the newer sections, so its entries fill only the numbers they left unlisted.
    Merge(section);
    // The chain is cleared before /Prev is read, so a failure below leaves it ended.
    nextSection_ = 0;
    const PdfValue* previous = section.trailer.Find("Prev");
    if (!previous) return true;
    if (previous->type != PdfValue::Type::Integer || previous->integer <= 0 ||
        std::uint64_t(previous->integer) >= fileSize_)
        return false;
    nextSection_ = std::uint64_t(previous->integer);
    return true;
}

// size_ keeps the largest /Size of any section. An entry already present wins, because emplace
// leaves an existing key untouched; sections arrive newest first, so the newest entry for each
// number stays.
void PdfDocument::Merge(const PdfSection& section) {
    std::int64_t size = 0;
    if (section.trailer.IntegerAt("Size", &size) && size > 0 && size <= kMostPdfObjectNumber)
        size_ = std::max(size_, std::uint32_t(size));
    for (const auto& [number, entry] : section.entries) {
        // Sections list their numbers mostly in rising order: past the
        // largest so far, the new entry goes at the end at once.
        if (entries_.empty() || number > entries_.rbegin()->first)
            entries_.emplace_hint(entries_.end(), number, entry);
        else
            entries_.emplace(number, entry);
        // largestListed_ covers numbers listed beyond any trailer's /Size.
        largestListed_ = std::max(largestListed_, number);
    }
}

std::uint32_t PdfDocument::NextObjectNumber() const {
    // Example: a /Size of 50 with an entry listed for object 60 gives 61.
    return std::max(size_, largestListed_ + 1);
}

// A section that starts with the keyword xref is a table; anything else is tried as a
// cross-reference stream object.
bool PdfDocument::ReadSectionAt(std::uint64_t offset, PdfSection* section) {
    std::string storage;
    std::string_view text = Bytes(offset, kSectionWindow, &storage);
    std::size_t pos = 0;
    SkipPdfWhite(text, &pos);
    if (text.substr(pos, 4) != "xref") return ReadStreamSectionAt(offset, section);

    // A table: subsections of 20-byte entries, then the trailer. The whole
    // table is read once its size is known.
    std::size_t window = text.size();
    // Each pass parses the table from its start within the current window. A pass that runs out of
    // text sets needed, and the loop then reads a larger window and starts over.
    for (;;) {
        section->entries.clear();
        std::vector<std::pair<std::uint32_t, PdfEntry>> freeEntries;
        pos = 0;
        SkipPdfWhite(text, &pos);
        PdfWord(text, &pos);  // "xref"
        std::size_t needed = 0;
        bool parsed = false;
        for (;;) {
            SkipPdfWhite(text, &pos);
            const std::string_view word = PdfWord(text, &pos);
            if (word == "trailer") {
                parsed =
                    ParsePdfValue(text, &pos, &section->trailer) && section->trailer.IsDictionary();
                // A trailer cut off by the window asks for one more window's worth of bytes.
                if (!parsed) needed = text.size() + kSectionWindow;
                break;
            }
            std::int64_t first = 0, count = 0;
            SkipPdfWhite(text, &pos);
            if (!ParsePdfInteger(word, &first) || !ParsePdfInteger(PdfWord(text, &pos), &count)) {
                // A subsection header that fails to parse counts as a short read only when the
                // text has run out; otherwise needed stays 0 and the table fails below.
                if (pos >= text.size()) needed = text.size() + kSectionWindow;
                break;
            }
            if (first < 0 || count < 0 || first + count > std::int64_t(kMostPdfObjectNumber) + 1)
                return false;
            // Checked against what remains of the entries budget, less the entries already taken
            // in this pass, without spending; the caller spends once the section is read.
            if (std::uint64_t(count) > bound_.entries - work_.entries - section->entries.size()) {
                overBound_ = true;
                return false;
            }
            // The entries start after the line's end; some writers end
            // entries with one byte, not two.
            while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
            std::size_t entriesStart = pos;
            if (entriesStart < text.size() && text[entriesStart] == '\r') ++entriesStart;
            if (entriesStart < text.size() && text[entriesStart] == '\n') ++entriesStart;
            // Example: a subsection of 1000 entries needs 20000 bytes after its header; with fewer
            // left, needed asks for the header, those bytes and another 4096.
            if (std::uint64_t(count) * 20 > text.size() - entriesStart) {
                needed = entriesStart + std::size_t(count) * 20 + kSectionWindow;
                if (std::uint64_t(count) * 20 + entriesStart > kLargestSection) return false;
                break;
            }
            pos = entriesStart;
            bool broken = false;
            for (std::int64_t i = 0; i < count && !broken; ++i) {
                std::int64_t where = 0, generation = 0;
                // An entry is a ten-digit offset, a space, a five-digit generation, a space, and n
                // or f at byte 17; its end bytes are skipped below.
                if (pos + 18 > text.size() || !Digits(text, pos, 10, &where) ||
                    text[pos + 10] != ' ' || !Digits(text, pos + 11, 5, &generation) ||
                    text[pos + 16] != ' ') {
                    broken = true;
                    break;
                }
                const char kind = text[pos + 17];
                const std::uint32_t number = std::uint32_t(first + i);
                PdfEntry entry;
                entry.generation = generation;
                if (kind == 'n') {
                    entry.kind = PdfEntry::Kind::Direct;
                    entry.offset = std::uint64_t(where);
                    section->entries.emplace_back(number, entry);
                } else if (kind == 'f') {
                    // Free entries are kept apart and appended after all the others.
                    freeEntries.emplace_back(number, entry);
                } else {
                    broken = true;
                    break;
                }
                pos += 18;
                while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\r')) ++pos;
                if (pos < text.size() && text[pos] == '\n') ++pos;
            }
            if (broken) return false;
        }
        if (parsed) {
            // A table that names a stream (/XRefStm): the stream's entries
            // come before the table's free ones, which stand in for objects
            // the stream holds in object streams.
            std::int64_t streamOffset = 0;
            // The stream must be elsewhere in the file; one at the table's own offset is ignored.
            if (section->trailer.IntegerAt("XRefStm", &streamOffset) && streamOffset > 0 &&
                std::uint64_t(streamOffset) < fileSize_ && std::uint64_t(streamOffset) != offset) {
                PdfSection stream;
                if (!ReadStreamSectionAt(std::uint64_t(streamOffset), &stream)) return false;
                section->entries.insert(section->entries.end(), stream.entries.begin(),
                                        stream.entries.end());
            }
            section->entries.insert(section->entries.end(), freeEntries.begin(), freeEntries.end());
            section->isStream = false;
            return true;
        }
        // Too short: read more, unless the file has no more.
        if (needed == 0 || text.size() < window || window >= kLargestSection) return false;
        // Example: from a 4096-byte window, needed 30000 gives 30000 and needed 5000 gives 16384;
        // the window never grows past kLargestSection.
        window = std::min(kLargestSection, std::max(needed, window * 4));
        text = Bytes(offset, window, &storage);
    }
}

// Loads the object at offset as a stream whose /Type must be XRef, decodes only as many bytes as
// its rows need, and parses them. The stream's dictionary becomes the section's trailer.
bool PdfDocument::ReadStreamSectionAt(std::uint64_t offset, PdfSection* section) {
    PdfValue dictionary;
    std::string data;
    std::string storage;
    std::string_view text = Bytes(offset, kObjectWindow, &storage);
    std::size_t pos = 0;
    std::int64_t number = 0, generation = 0;
    // The header gives the object number that LoadDirect checks against.
    if (!ParsePdfObjectHeader(text, &pos, &number, &generation)) return false;
    // The stream's own number is not looked up: its data is read here.
    if (!LoadDirect(std::uint32_t(number), offset, &dictionary, &data)) return false;
    const PdfValue* type = dictionary.Find("Type");
    if (!type || !type->IsName("XRef")) return false;
    // Only the bytes of the rows it lists are decoded, however long the
    // stream: the numbers listed (the /Index counts, or /Size) times the
    // row's width, in whole rows of the predictor with their filter bytes.
    std::uint64_t listed = 0, rowWidth = 0;
    std::int64_t size = 0;
    const PdfValue* widths = dictionary.Find("W");
    const PdfValue* index = dictionary.Find("Index");
    if (widths && widths->type == PdfValue::Type::Array)
        for (const PdfValue& w : widths->items)
            if (w.type == PdfValue::Type::Integer && w.integer >= 0 && w.integer <= 8)
                rowWidth += std::uint64_t(w.integer);
    if (index && index->type == PdfValue::Type::Array) {
        for (std::size_t i = 1; i < index->items.size(); i += 2)
            if (index->items[i].type == PdfValue::Type::Integer && index->items[i].integer > 0)
                listed += std::uint64_t(std::min<std::int64_t>(index->items[i].integer, 1 << 30));
    } else if (dictionary.IntegerAt("Size", &size) && size > 0) {
        listed = std::uint64_t(std::min<std::int64_t>(size, 1 << 30));
    }
    // Checked against the entries budget without spending; the caller spends once the section is
    // parsed.
    if (listed > bound_.entries - work_.entries) {
        overBound_ = true;
        return false;
    }
    std::uint64_t needed = listed * rowWidth;
    const PdfValue* parms = Single(dictionary.Find("DecodeParms"));
    std::int64_t predictor = 1, columns = 1;
    if (parms && parms->IsDictionary() && parms->IntegerAt("Predictor", &predictor) &&
        predictor >= 10) {
        std::int64_t colors = 1, bits = 8;
        parms->IntegerAt("Columns", &columns);
        parms->IntegerAt("Colors", &colors);
        parms->IntegerAt("BitsPerComponent", &bits);
        const std::uint64_t row =
            columns > 0 && colors > 0 && bits > 0 && columns <= (1 << 20) && colors <= 32 &&
                    bits <= 16
                ? (std::uint64_t(columns) * std::uint64_t(colors) * std::uint64_t(bits) + 7) / 8
                : 0;
        // With a predictor, the needed bytes are rounded up to whole rows and each row gains its
        // filter byte. Example: 100 entries of 5 bytes with 5 columns need 500 bytes, which is 100
        // rows and 600 bytes to inflate. Out-of-range parameters make the need the largest decode.
        needed = row ? (needed + row - 1) / row * (row + 1) : kLargestDecoded;
    }
    std::string decoded;
    if (!Decode(dictionary, data, &decoded, needed)) return false;
    section->isStream = true;
    section->trailer = std::move(dictionary);
    section->entries.clear();
    // Entries are parsed from the decoded bytes against the dictionary now held in the trailer.
    return ParsePdfXrefStreamEntries(section->trailer, decoded, section);
}

// ---- objects -----------------------------------------------------------------

bool PdfDocument::FindEntry(std::uint32_t number, PdfEntry* entry) {
    // Looks the number up in the merged entries, reading one older section at a time until it
    // appears or the chain ends. A number that no section lists therefore causes every remaining
    // section to be read.
    for (;;) {
        const auto found = entries_.find(number);
        if (found != entries_.end()) {
            *entry = found->second;
            return true;
        }
        if (nextSection_ == 0 || !ReadNextSection()) return false;
    }
}

// /Length may be a reference to an integer object, which is loaded here; LoadDirect raises
// nesting_ around this call, so a chain of such lengths ends.
bool PdfDocument::StreamLength(const PdfValue& dictionary, std::uint64_t* length) {
    const PdfValue* value = dictionary.Find("Length");
    if (!value) return false;
    PdfValue resolved;
    if (value->type == PdfValue::Type::Reference) {
        if (!LoadObject(std::uint32_t(value->integer), &resolved)) return false;
        value = &resolved;
    }
    if (value->type != PdfValue::Type::Integer || value->integer < 0) return false;
    *length = std::uint64_t(value->integer);
    return true;
}

bool PdfDocument::LoadDirect(std::uint32_t number, std::uint64_t offset, PdfValue* value,
                             std::string* streamData) {
    // Each direct load costs one load from the budget, and a nesting_ past kMostLoadNesting is
    // refused.
    if (!Spend(&PdfWork::loads, 1) || nesting_ > kMostLoadNesting) return false;
    std::string storage;
    // The window grows 4096, 16384, 65536 and so on until the value parses. Parsing stops when the
    // whole rest of the file is in view or the window has reached kLargestObject.
    for (std::size_t window = kObjectWindow;; window *= 4) {
        const std::string_view text = Bytes(offset, window, &storage);
        std::size_t pos = 0;
        std::int64_t n = 0, g = 0;
        // The header must name the number asked for, so an entry that points at another object
        // fails.
        if (!ParsePdfObjectHeader(text, &pos, &n, &g) || n != number) return false;
        if (ParsePdfValue(text, &pos, value)) {
            if (!streamData) return true;
            if (!value->IsDictionary() || !ParsePdfStreamStart(text, &pos)) return false;
            std::uint64_t length = 0;
            ++nesting_;
            const bool known = StreamLength(*value, &length);
            --nesting_;
            // The length is checked against kLargestSection, against the bytes left in the file
            // after the stream keyword, and against the stream budget before any byte is copied.
            // The subtraction comes only after offset + pos is known to lie within the file.
            if (!known || length > kLargestSection || offset + pos > fileSize_ ||
                length > fileSize_ - offset - pos || !Spend(&PdfWork::streamBytes, length))
                return false;
            // Stream bytes already in the window are copied from it; otherwise they are read in
            // one piece.
            if (pos + length <= text.size()) {
                streamData->assign(text.data() + pos, std::size_t(length));
                return true;
            }
            std::string rest;
            const std::string_view data = Bytes(offset + pos, std::size_t(length), &rest);
            if (data.size() != length) return false;
            streamData->assign(data.data(), data.size());
            return true;
        }
        if (text.size() < window || window >= kLargestObject) return false;
    }
}

// For a compressed entry, entry.offset holds the object stream's number. The stream is decoded
// once and cached. entry.index is tried first; when the number there differs, the whole index is
// searched and the last match is kept.
bool PdfDocument::LoadCompressed(std::uint32_t number, const PdfEntry& entry, PdfValue* value) {
    const std::uint32_t streamNumber = std::uint32_t(entry.offset);
    auto cached = objectStreams_.find(streamNumber);
    if (cached == objectStreams_.end()) {
        PdfEntry streamEntry;
        // The object stream must itself be a direct object.
        if (!FindEntry(streamNumber, &streamEntry) || streamEntry.kind != PdfEntry::Kind::Direct)
            return false;
        PdfValue dictionary;
        std::string raw;
        ObjectStream stream;
        std::int64_t count = 0, first = 0;
        const PdfValue* type = nullptr;
        if (!LoadDirect(streamNumber, streamEntry.offset, &dictionary, &raw) ||
            !(type = dictionary.Find("Type")) || !type->IsName("ObjStm") ||
            !dictionary.IntegerAt("N", &count) || !dictionary.IntegerAt("First", &first) ||
            !Decode(dictionary, raw, &stream.data) ||
            !ParsePdfObjectStreamIndex(stream.data, count, first, &stream.index))
            return false;
        // Kept while they fit, so that objects spread over many streams do
        // not decode each stream again for every object.
        const std::size_t bytes = stream.data.size() + stream.index.size() * 16;
        // The cache counts each index pair as 16 bytes. The oldest streams leave first until the
        // new one fits; a stream larger than the whole cache is still kept once the cache is
        // empty.
        while (!cachedOrder_.empty() && cachedBytes_ + bytes > kCachedStreamBytes) {
            const auto oldest = objectStreams_.find(cachedOrder_.front());
            cachedBytes_ -= oldest->second.data.size() + oldest->second.index.size() * 16;
            objectStreams_.erase(oldest);
            cachedOrder_.erase(cachedOrder_.begin());
        }
        cachedOrder_.push_back(streamNumber);
        cachedBytes_ += bytes;
        cached = objectStreams_.emplace(streamNumber, std::move(stream)).first;
    }
    const ObjectStream& stream = cached->second;
    std::size_t at = SIZE_MAX;
    if (entry.index < stream.index.size() && stream.index[entry.index].first == number) {
        at = stream.index[entry.index].second;
    } else {
        for (const auto& [listed, where] : stream.index)
            if (listed == number) at = where;
    }
    if (at == SIZE_MAX) return false;
    std::size_t pos = at;
    // The value is parsed from its position in the decoded data.
    return ParsePdfValue(stream.data, &pos, value);
}

// Direct entries are read at their offset. Compressed ones spend a load here and raise nesting_,
// because loading their stream loads another object. Any other kind fails.
bool PdfDocument::LoadObject(std::uint32_t number, PdfValue* value) {
    PdfEntry entry;
    if (!FindEntry(number, &entry)) return false;
    switch (entry.kind) {
    case PdfEntry::Kind::Direct: return LoadDirect(number, entry.offset, value, nullptr);
    case PdfEntry::Kind::Compressed: {
        if (!Spend(&PdfWork::loads, 1) || nesting_ > kMostLoadNesting) return false;
        ++nesting_;
        const bool loaded = LoadCompressed(number, entry, value);
        --nesting_;
        return loaded;
    }
    case PdfEntry::Kind::Free: break;
    }
    return false;
}

// A value that is not a reference is copied as it is; a reference is loaded by its object number.
bool PdfDocument::Resolve(const PdfValue& value, PdfValue* out) {
    if (value.type != PdfValue::Type::Reference) {
        *out = value;
        return true;
    }
    return LoadObject(std::uint32_t(value.integer), out);
}

// ---- the page tree -----------------------------------------------------------

bool PdfDocument::PageCount(std::uint32_t* count) {
    std::int64_t listed = 0;
    // The root's Count is taken when it is plausible: no more than NextObjectNumber, zero exactly
    // when Kids is empty, and at least the number of kids. Example: a Count of 3 with 5 kids fails
    // these checks, and the tree is walked instead.
    const PdfValue* kids = pagesRoot_.Find("Kids");
    // Each page is an object, so no sane count passes the number of
    // objects; each kid holds a page at least.
    if (pagesRoot_.IntegerAt("Count", &listed) && listed >= 0 && listed <= NextObjectNumber() &&
        kids && (listed == 0) == kids->items.empty() &&
        std::uint64_t(listed) >= kids->items.size()) {
        *count = std::uint32_t(listed);
        return true;
    }
    // Walking also fills walkedCounts_, which NodeCount then prefers.
    return CountPagesByWalking(count);
}

bool PdfDocument::CountPagesByWalking(std::uint32_t* count) {
    // Depth-first through the tree, each node once, iteratively (trees of
    // thousands of levels read); a node's pages are known once its last
    // kid is done.
    struct Visit {
        std::uint32_t number;
        std::vector<std::uint32_t> kids;
        std::size_t next = 0;
        std::uint32_t pages = 0;
    };
    // visited holds every node entered, so a kid listed twice or a loop fails the walk.
    std::set<std::uint32_t> visited = {pagesNumber_};
    std::vector<Visit> stack;
    std::map<std::uint32_t, std::uint32_t> counts;
    std::uint32_t total = 0;
    // Pushes a node with its kids; a page counts at once.
    auto enter = [&](std::uint32_t number, const PdfValue& node) {
        const PdfValue* type = node.Find("Type");
        const PdfValue* kids = node.Find("Kids");
        // A page adds to the running total and to the pages of the node that lists it.
        if (type && type->IsName("Page")) {
            if (++total > kMostPages) return false;
            if (!stack.empty()) ++stack.back().pages;
            return true;
        }
        // A node that is neither a page nor has an array of kids fails the walk, and so does a
        // stack kDeepestTree deep.
        if (!kids || kids->type != PdfValue::Type::Array || stack.size() >= kDeepestTree)
            return false;
        Visit visit;
        visit.number = number;
        for (const PdfValue& kid : kids->items) {
            if (kid.type != PdfValue::Type::Reference) return false;
            visit.kids.push_back(std::uint32_t(kid.integer));
        }
        stack.push_back(std::move(visit));
        return true;
    };
    if (!enter(pagesNumber_, pagesRoot_)) return false;
    while (!stack.empty()) {
        Visit& top = stack.back();
        // Once a node's kids are all done, its page count is recorded and added to its parent's.
        if (top.next == top.kids.size()) {
            const std::uint32_t pages = top.pages;
            counts[top.number] = pages;
            stack.pop_back();
            if (!stack.empty()) stack.back().pages += pages;
            continue;
        }
        const std::uint32_t kid = top.kids[top.next++];
        PdfValue node;
        if (!visited.insert(kid).second || !LoadObject(kid, &node) || !node.IsDictionary() ||
            !enter(kid, node))
            return false;
    }
    // Counts are kept only when the whole walk succeeds.
    walkedCounts_ = std::move(counts);
    *count = total;
    return true;
}

// A count from the walk wins over the node's own /Count, which is taken only when it is not
// negative.
bool PdfDocument::NodeCount(std::uint32_t number, const PdfValue& node, std::int64_t* count) const {
    const auto walked = walkedCounts_.find(number);
    if (walked != walkedCounts_.end()) {
        *count = walked->second;
        return true;
    }
    return node.IntegerAt("Count", count) && *count >= 0;
}

namespace {

// Gives the length of one side of a four-number box, whichever corner comes first; items that are
// not numbers count as 0. Example: [0 0 612 792] gives 612 for items 0 and 2, and 792 for items 1
// and 3.
double BoxSide(const PdfValue& box, std::size_t low, std::size_t high) {
    auto number = [](const PdfValue& item) {
        return item.type == PdfValue::Type::Integer ? double(item.integer)
               : item.type == PdfValue::Type::Real  ? item.real
                                                    : 0.0;
    };
    return std::fabs(number(box.items[high]) - number(box.items[low]));
}

}  // namespace

// Follows the first kid at each level from the tree's root down to the first page, carrying the
// nearest MediaBox and Resources down with it. It then reads the first XObject in those resources
// for the image's size, bits and resolution. When objects is given, it collects the numbers of the
// objects passed on the way.
bool PdfDocument::FirstPageInfo(PdfPageInfo* info, std::vector<std::uint32_t>* objects) {
    auto note = [objects](const PdfValue& value) {
        if (objects && value.type == PdfValue::Type::Reference)
            objects->push_back(std::uint32_t(value.integer));
    };
    if (objects) {
        objects->push_back(catalogNumber_);
        objects->push_back(pagesNumber_);
    }
    PdfValue node = pagesRoot_;
    PdfValue mediaBox, resources;
    std::set<std::uint32_t> visited = {pagesNumber_};
    for (;;) {
        // visited holds one number per level, so its size bounds the depth.
        if (visited.size() > kDeepestTree || !node.IsDictionary()) return false;
        // Boxes and resources inherit down the tree.
        if (const PdfValue* box = node.Find("MediaBox")) mediaBox = *box;
        if (const PdfValue* r = node.Find("Resources")) resources = *r;
        const PdfValue* type = node.Find("Type");
        if (type && type->IsName("Page")) break;
        const PdfValue* kids = node.Find("Kids");
        if (!kids || kids->type != PdfValue::Type::Array || kids->items.empty() ||
            kids->items[0].type != PdfValue::Type::Reference)
            return false;
        // The kid is copied because LoadObject overwrites node, which holds the kids.
        const PdfValue first = kids->items[0];
        note(first);
        if (!visited.insert(std::uint32_t(first.integer)).second ||
            !LoadObject(std::uint32_t(first.integer), &node))
            return false;
    }
    PdfValue box, xobjects, picture;
    double widthPoints = 0, heightPoints = 0;
    note(mediaBox);
    if (Resolve(mediaBox, &box) && box.type == PdfValue::Type::Array && box.items.size() == 4) {
        widthPoints = BoxSide(box, 0, 2);
        heightPoints = BoxSide(box, 1, 3);
    }
    PdfValue r;
    note(resources);
    // From here on, a missing or unusual piece leaves info without image facts and still returns
    // true.
    if (!Resolve(resources, &r) || !r.IsDictionary()) return true;
    const PdfValue* x = r.Find("XObject");
    if (!x) return true;
    note(*x);
    if (!Resolve(*x, &xobjects) || !xobjects.IsDictionary() || xobjects.entries.empty())
        return true;
    // Only the first XObject entry is read.
    note(xobjects.entries[0].second);
    if (!Resolve(xobjects.entries[0].second, &picture) || !picture.IsDictionary()) return true;
    std::int64_t width = 0, height = 0, bits = 0;
    if (!picture.IntegerAt("Width", &width) || !picture.IntegerAt("Height", &height) ||
        width <= 0 || height <= 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return true;
    info->width = std::uint32_t(width);
    info->height = std::uint32_t(height);
    const PdfValue* space = picture.Find("ColorSpace");
    // Components are 1 by default, 3 for DeviceRGB and 4 for DeviceCMYK; any other space,
    // including an array, counts as 1.
    int components = 1;
    if (space && space->IsName("DeviceRGB")) components = 3;
    if (space && space->IsName("DeviceCMYK")) components = 4;
    if (picture.IntegerAt("BitsPerComponent", &bits) && bits > 0 && bits <= 16)
        info->bitsPerPixel = std::uint32_t(bits * components);
    // Example: 2480 pixels across a 595.2-point side is 2480 pixels over 8.27 inches, about 300
    // dpi, which is handed to DotsPerMeterFromInch.
    if (widthPoints > 0 && heightPoints > 0) {
        info->xDotsPerMeter = DotsPerMeterFromInch(info->width / (widthPoints / 72.0));
        info->yDotsPerMeter = DotsPerMeterFromInch(info->height / (heightPoints / 72.0));
    }
    return true;
}

// Opens the document, counts its pages and fills info from the first page's image. It fails only
// when the document cannot be opened or counted, or when the count passes the int32 range.
bool InspectPdf(RandomReader& file, FileInfo* info) {
    PdfDocument document(file);
    std::uint32_t pages = 0;
    if (document.Open() != Result::Ok || !document.PageCount(&pages)) return false;
    // A first page whose image cannot be found reads as one without an
    // image: the writers extend such a document, so it is not refused here.
    PdfPageInfo first;
    if (pages > 0 && !document.FirstPageInfo(&first, nullptr)) first = PdfPageInfo();
    // The format is reported as PdfFlate whatever filters the pages use.
    info->format = int(FormatCode::PdfFlate);
    info->width = std::int32_t(first.width);
    info->height = std::int32_t(first.height);
    info->bitsPerPixel = std::int32_t(first.bitsPerPixel);
    info->xDotsPerMeter = first.xDotsPerMeter;
    info->yDotsPerMeter = first.yDotsPerMeter;
    info->imageCount = std::int32_t(pages);
    // imageCount is signed, so a page count past its range fails.
    return pages <= 0x7FFFFFFF;
}

}  // namespace imvara
