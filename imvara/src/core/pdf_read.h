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
bool DecodePdfStream(const PdfValue& dictionary, std::string_view raw, std::size_t mostSize,
                     std::string* out);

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

class PdfDocument {
public:
    explicit PdfDocument(RandomReader& file) : file_(file), fileSize_(file.Size()) {}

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

    // The root's /Count when it is sane, otherwise the pages counted by
    // walking the tree.
    bool PageCount(std::uint32_t* count);
    bool CountPagesByWalking(std::uint32_t* count);
    // The first page's image; objects (optional) receives the numbers of the
    // objects read on the way, from the catalog down.
    bool FirstPageInfo(PdfPageInfo* info, std::vector<std::uint32_t>* objects);

    std::uint64_t FileSize() const { return fileSize_; }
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
    std::size_t loads_ = 0;
    int nesting_ = 0;
};

}  // namespace imvara
