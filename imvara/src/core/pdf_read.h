// Reading an existing PDF: the newest whole revision (found again when the
// file ends in an update that was cut short), its cross-reference sections
// back through /Prev (tables, streams with their /W widths, /Index and PNG
// predictors, tables that name a stream in /XRefStm), objects stored directly
// or in object streams, and the page tree.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "pdf_syntax.h"
#include "result.h"

namespace imvara {

// Where a cross-reference section says an object lives.
struct PdfEntry {
    enum class Kind : std::uint8_t { Free, Direct, Compressed };
    Kind kind = Kind::Free;
    std::uint64_t offset = 0;  // Direct: the object's offset; Compressed: its stream's number
    std::uint32_t index = 0;   // Compressed: its place in the stream
    std::int64_t generation = 0;
};

// One cross-reference section as it was read.
struct PdfSection {
    bool isStream = false;  // a cross-reference stream, not a table
    PdfValue trailer;       // the trailer dictionary, or the stream's dictionary
    // In order of precedence: the first entry for a number counts.
    std::vector<std::pair<std::uint32_t, PdfEntry>> entries;
};

// Decodes a stream's data by its /Filter (none or Flate) and /DecodeParms
// (PNG predictors), producing at most mostSize bytes; false for anything else.
// inflated (optional) receives the bytes the filter produced, before the
// predictor.
bool DecodePdfStream(const PdfValue& dictionary, std::string_view raw, std::size_t mostSize,
                     std::string* out, std::size_t* inflated = nullptr);

// The entries of a cross-reference stream from its dictionary and decoded
// data.
bool ParsePdfXrefStreamEntries(const PdfValue& dictionary, std::string_view data,
                               PdfSection* section);

// The object numbers and offsets (from /First) at the start of an object
// stream's decoded data.
bool ParsePdfObjectStreamIndex(std::string_view data, std::int64_t count, std::int64_t first,
                               std::vector<std::pair<std::uint32_t, std::size_t>>* index);

struct PdfPageInfo {
    std::uint32_t width = 0, height = 0, bitsPerPixel = 0;
    std::int32_t xDotsPerMeter = 0, yDotsPerMeter = 0;
};

// The work of reading a document: bytes of streams read and decoded,
// objects loaded, cross-reference sections read and their entries taken in.
struct PdfWork {
    std::uint64_t streamBytes = 0;
    std::uint64_t loads = 0;
    std::uint64_t sections = 0;
    std::uint64_t entries = 0;
};

// The most work a document of this size may cost, each kind in proportion
// to the file's size (above a floor that any sound small document stays
// under). A document that needs more is refused as damaged: a small file
// made to inflate gigabytes or to decode the same streams over and over
// holds no call for long.
PdfWork PdfWorkBound(std::uint64_t fileSize);

class PdfDocument {
public:
    explicit PdfDocument(RandomReader& file)
        : file_(file), fileSize_(file.Size()), bound_(PdfWorkBound(fileSize_)) {}

    // Finds the newest whole revision: the last complete "startxref N %%EOF"
    // (an update cut short leaves a torn tail after it), and reads its
    // section, catalog and page-tree root. Older sections are read when an
    // object needs them. Encrypted when the revision is encrypted.
    Result Open();
    // Reads every older section. Neither inspection nor an update needs
    // them all: each reads the sections that hold the objects it loads, so
    // that the cost of an update does not grow with the number of updates
    // before it.
    bool ReadAllSections();
    // One section at an offset: a table with its trailer (and the stream its
    // /XRefStm names), or a cross-reference stream.
    bool ReadSection(std::uint64_t offset, PdfSection* section) {
        return ReadSectionAt(offset, section);
    }

    bool LoadObject(std::uint32_t number, PdfValue* value);
    bool Resolve(const PdfValue& value, PdfValue* out);
    bool FindEntry(std::uint32_t number, PdfEntry* entry);

    // The root's /Count when it is sane (no more than the objects, at least
    // one page for each kid, 0 only without kids), otherwise the pages
    // counted by walking the tree, which then also knows each node's true
    // count (NodeCount).
    bool PageCount(std::uint32_t* count);
    bool CountPagesByWalking(std::uint32_t* count);
    // A page-tree node's count: the one the walk found when the tree was
    // walked, or else the node's /Count.
    bool NodeCount(std::uint32_t number, const PdfValue& node, std::int64_t* count) const;
    // The first page's image; objects (optional) receives the numbers of the
    // objects read on the way, from the catalog down.
    bool FirstPageInfo(PdfPageInfo* info, std::vector<std::uint32_t>* objects);

    std::uint64_t FileSize() const { return fileSize_; }
    const PdfWork& Work() const { return work_; }
    // Whether a read failed because the document needed more work than
    // its bound.
    bool OverBound() const { return overBound_; }
    std::uint64_t StartXref() const { return startXref_; }
    bool NewestSectionIsStream() const { return newestIsStream_; }
    const PdfValue& Trailer() const { return trailer_; }
    std::uint32_t CatalogNumber() const { return catalogNumber_; }
    std::uint32_t PagesNumber() const { return pagesNumber_; }
    const PdfValue& PagesRoot() const { return pagesRoot_; }
    // The first number free for new objects: past the largest /Size and
    // past every number that the sections read so far list (a trailer /Size
    // one too small is not trusted over its own section).
    std::uint32_t NextObjectNumber() const;

    // Bytes of the file: a view into the tail read once, or read into
    // storage. Shorter than wanted only at the end of the file.
    std::string_view Bytes(std::uint64_t offset, std::size_t wanted, std::string* storage);

private:
    struct ObjectStream {
        std::string data;
        std::vector<std::pair<std::uint32_t, std::size_t>> index;
    };

    Result OpenRevision(std::int64_t startXref);
    bool ReadSectionAt(std::uint64_t offset, PdfSection* section);
    bool ReadStreamSectionAt(std::uint64_t offset, PdfSection* section);
    bool ReadNextSection();
    void Merge(const PdfSection& section);
    bool LoadDirect(std::uint32_t number, std::uint64_t offset, PdfValue* value,
                    std::string* streamData);
    bool LoadCompressed(std::uint32_t number, const PdfEntry& entry, PdfValue* value);
    bool StreamLength(const PdfValue& dictionary, std::uint64_t* length);
    bool Decode(const PdfValue& dictionary, std::string_view raw, std::string* out,
                std::uint64_t needed = UINT64_MAX);
    // Counts work of a kind; false (and OverBound) once it passes the bound.
    bool Spend(std::uint64_t PdfWork::*kind, std::uint64_t amount);

    RandomReader& file_;
    std::uint64_t fileSize_ = 0;
    std::uint64_t tailStart_ = 0;
    std::string tail_;
    std::uint64_t startXref_ = 0;
    bool newestIsStream_ = false;
    PdfValue trailer_;
    std::uint32_t size_ = 0;
    std::uint32_t largestListed_ = 0;
    std::map<std::uint32_t, PdfEntry> entries_;
    std::set<std::uint64_t> sectionsRead_;
    std::uint64_t nextSection_ = 0;  // 0: none left
    std::uint32_t catalogNumber_ = 0;
    std::uint32_t pagesNumber_ = 0;
    PdfValue pagesRoot_;
    std::map<std::uint32_t, ObjectStream> objectStreams_;
    std::vector<std::uint32_t> cachedOrder_;  // object streams kept, oldest first
    std::size_t cachedBytes_ = 0;
    std::map<std::uint32_t, std::uint32_t> walkedCounts_;
    PdfWork bound_;
    PdfWork work_;
    bool overBound_ = false;
    int nesting_ = 0;
};

}  // namespace imvara
