// PDF as a container: a page that shows one image at its true size, a new
// document of one page, and the incremental update that adds a page to an
// existing document without touching a byte of it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bytes.h"
#include "formats.h"
#include "image.h"
#include "pdf_image.h"

namespace imvara {

Bytes NewPdfDocument(const PdfImage& page);

// A parsed PDF value.
struct PdfValue {
    enum class Type { Null, Bool, Integer, Real, String, Name, Array, Dictionary, Reference };
    Type type = Type::Null;
    bool boolean = false;
    std::int64_t integer = 0;  // also the object number of a reference
    double real = 0;
    std::int64_t generation = 0;
    std::string text;  // string bytes or name (without '/')
    std::vector<PdfValue> items;
    std::vector<std::pair<std::string, PdfValue>> entries;

    const PdfValue* Find(const std::string& key) const;
    bool IsName(const char* name) const { return type == Type::Name && text == name; }
};

// Parses one value from text at *pos (bounded nesting); false on malformed
// input.
bool ParsePdfValue(const std::string& text, std::size_t* pos, PdfValue* value);
std::string SerialisePdfValue(const PdfValue& value);

struct PdfPageInfo {
    std::uint32_t width = 0, height = 0, bitsPerPixel = 0;
    std::int32_t xDotsPerMeter = 0, yDotsPerMeter = 0;
};

class PdfDocument {
public:
    // Follows startxref and every cross-reference table back through /Prev,
    // then the trailer's /Root to the page tree's root. False when any of it
    // cannot be followed (cross-reference streams, encryption included).
    bool Read(RandomReader& file);

    // Walks the page tree and counts its pages.
    bool CountPages(RandomReader& file, std::uint32_t* count);
    bool FirstPageInfo(RandomReader& file, PdfPageInfo* info);

    // The bytes to append to the file so that the image becomes page
    // `position` (0-based; past the end: the last page).
    bool MakeUpdate(RandomReader& file, const PdfImage& page, std::uint32_t position,
                    Bytes* update);

private:
    bool LoadObject(RandomReader& file, std::uint32_t number, PdfValue* value);
    bool Resolve(RandomReader& file, const PdfValue& value, PdfValue* out);
    bool ReadSection(RandomReader& file, std::uint64_t offset, PdfValue* trailer);
    bool FindLeaf(RandomReader& file, std::uint32_t node, std::uint32_t target, int depth,
                  std::uint32_t* seen, std::vector<std::uint32_t>* chain, std::size_t* kidIndex);

    std::uint64_t fileSize_ = 0;
    std::uint64_t startXref_ = 0;
    std::map<std::uint32_t, std::uint64_t> offsets_;  // object number -> offset
    std::map<std::uint32_t, std::int64_t> generations_;
    std::uint32_t size_ = 0;
    PdfValue trailer_;
    std::uint32_t rootNumber_ = 0;
    std::uint32_t pagesNumber_ = 0;
    std::size_t steps_ = 0;  // object loads in this call, bounded
};

}  // namespace imvara
