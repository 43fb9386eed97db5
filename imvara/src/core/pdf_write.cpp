#include "pdf_write.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <vector>

namespace imvara {
namespace {

// New pages of appends go into page-tree nodes of this many kids at most.
constexpr std::size_t kPagesPerNode = 32;

// Small text collected and written in one piece; an encoder's data passed
// straight on as it comes.
class PdfOutput {
public:
    PdfOutput(ByteSink& sink, std::uint64_t start) : sink_(sink), position_(start) {}

    void Text(std::string_view text) {
        pending_.insert(pending_.end(), text.begin(), text.end());
        position_ += text.size();
    }
    // Data that an encoder writes as it goes; its length.
    std::uint64_t Encoded(const std::function<bool(ByteSink&)>& encode) {
        if (!Flush()) return 0;
        CountingSink counting(sink_);
        if (!encode(counting)) ok_ = false;
        position_ += counting.count;
        return counting.count;
    }
    bool Flush() {
        if (ok_ && !pending_.empty() && !sink_.Write(pending_.data(), pending_.size())) ok_ = false;
        pending_.clear();
        return ok_;
    }
    std::uint64_t Position() const { return position_; }

private:
    struct CountingSink final : ByteSink {
        explicit CountingSink(ByteSink& to) : sink(to) {}
        bool Write(const void* data, std::size_t size) override {
            count += size;
            return sink.Write(data, size);
        }
        ByteSink& sink;
        std::uint64_t count = 0;
    };

    ByteSink& sink_;
    imvara::Bytes pending_;
    std::uint64_t position_;
    bool ok_ = true;
};

using XrefEntries = std::map<std::uint32_t, PdfEntry>;

void BeginObject(PdfOutput& out, std::uint32_t number, std::int64_t generation, XrefEntries* xref) {
    PdfEntry entry;
    entry.kind = PdfEntry::Kind::Direct;
    entry.offset = out.Position();
    entry.generation = generation;
    (*xref)[number] = entry;
    out.Text(std::to_string(number) + " " + std::to_string(generation) + " obj\n");
}

void WriteObject(PdfOutput& out, std::uint32_t number, std::int64_t generation,
                 const std::string& body, XrefEntries* xref) {
    BeginObject(out, number, generation, xref);
    out.Text(body);
    out.Text("\nendobj\n");
}

// The objects of a page: the page, its drawing, its image and the image's
// length, known once the image is written.
constexpr std::uint32_t kPageObjects = 4;

void WritePageObjects(PdfOutput& out, const PdfImage& image, std::uint32_t first,
                      const PdfValue& parent, XrefEntries* xref) {
    const std::uint32_t page = first, contents = first + 1, picture = first + 2;
    const std::string w = PdfNumber(image.widthPoints), h = PdfNumber(image.heightPoints);
    // Its own boxes, resources and rotation, so that nothing inherits from a
    // page-tree node of another program's file.
    WriteObject(out, page, 0,
                "<</Type /Page /Parent " + SerialisePdfValue(parent) + " /MediaBox [0 0 " + w +
                    " " + h + "] /CropBox [0 0 " + w + " " + h +
                    "] /Rotate 0\n/Resources <</XObject <</Im0 " + std::to_string(picture) +
                    " 0 R>> /ProcSet [/PDF /ImageB /ImageC /ImageI]>>\n/Contents " +
                    std::to_string(contents) + " 0 R>>",
                xref);
    const std::string drawing = "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q";
    WriteObject(
        out, contents, 0,
        "<</Length " + std::to_string(drawing.size()) + ">>\nstream\n" + drawing + "\nendstream",
        xref);
    std::string dictionary =
        "<</Type /XObject /Subtype /Image /Width " + std::to_string(image.width) + " /Height " +
        std::to_string(image.height) + "\n/ColorSpace " + image.colorSpace + " /BitsPerComponent " +
        std::to_string(image.bitsPerComponent) + "\n/Filter " + image.filter;
    if (!image.decodeParms.empty()) dictionary += " /DecodeParms " + image.decodeParms;
    const std::uint32_t length = first + 3;
    dictionary += "\n/Length " + std::to_string(length) + " 0 R>>\nstream\n";
    BeginObject(out, picture, 0, xref);
    out.Text(dictionary);
    const std::uint64_t written = out.Encoded(image.encode);
    out.Text("\nendstream\nendobj\n");
    WriteObject(out, length, 0, std::to_string(written), xref);
}

// A cross-reference table, one subsection per run of consecutive numbers.
std::string XrefTable(const XrefEntries& entries) {
    std::string out = "xref\n";
    for (auto it = entries.begin(); it != entries.end();) {
        auto end = it;
        std::uint32_t next = it->first;
        while (end != entries.end() && end->first == next) {
            ++end;
            ++next;
        }
        out += std::to_string(it->first) + " " + std::to_string(next - it->first) + "\n";
        for (; it != end; ++it) {
            char line[32];
            const bool used = it->second.kind == PdfEntry::Kind::Direct;
            std::snprintf(line, sizeof line, "%010llu %05lld %c\r\n",
                          static_cast<unsigned long long>(used ? it->second.offset : 0),
                          static_cast<long long>(used ? it->second.generation : 65535),
                          used ? 'n' : 'f');
            out += line;
        }
    }
    return out;
}

// A cross-reference stream of the entries (its own among them), without a
// filter: type, offset or object-stream number, generation or index.
std::string XrefStreamData(const XrefEntries& entries, std::size_t width, PdfValue* index) {
    index->type = PdfValue::Type::Array;
    std::string data;
    for (auto it = entries.begin(); it != entries.end();) {
        auto end = it;
        std::uint32_t next = it->first;
        while (end != entries.end() && end->first == next) {
            ++end;
            ++next;
        }
        index->items.push_back(PdfInteger(it->first));
        index->items.push_back(PdfInteger(next - it->first));
        for (; it != end; ++it) {
            const PdfEntry& e = it->second;
            const bool compressed = e.kind == PdfEntry::Kind::Compressed;
            const std::uint64_t second = e.kind == PdfEntry::Kind::Free ? 0 : e.offset;
            const std::uint64_t third = compressed ? e.index : std::uint64_t(e.generation);
            data.push_back(char(e.kind == PdfEntry::Kind::Direct ? 1 : compressed ? 2 : 0));
            for (std::size_t b = width; b-- > 0;) data.push_back(char((second >> (8 * b)) & 0xFF));
            data.push_back(char((third >> 8) & 0xFF));
            data.push_back(char(third & 0xFF));
        }
    }
    return data;
}

std::size_t BytesFor(std::uint64_t value) {
    std::size_t width = 1;
    while (width < 8 && (value >> (8 * width)) != 0) ++width;
    return width;
}

bool IsPagesNode(const PdfValue& node) {
    const PdfValue* type = node.Find("Type");
    if (type && type->IsName("Pages")) return true;
    const PdfValue* kids = node.Find("Kids");
    return !type && kids && kids->type == PdfValue::Type::Array;
}

// A node's count one page more: from its true count where the tree was
// walked (a /Count that disagrees with the kids is written right).
bool CountOnePageMore(const PdfDocument& document, std::uint32_t number, PdfValue* node) {
    std::int64_t count = 0;
    if (!document.NodeCount(number, *node, &count)) return false;
    SetPdfEntry(node, "Count", PdfInteger(count + 1));
    return true;
}

std::int64_t GenerationOf(PdfDocument& document, std::uint32_t number) {
    PdfEntry entry;
    if (!document.FindEntry(number, &entry) || entry.kind != PdfEntry::Kind::Direct) return 0;
    return entry.generation;
}

// The page-tree nodes an update writes, and the new page's parent.
struct TreeChange {
    std::vector<std::pair<std::uint32_t, PdfValue>> nodes;
    std::uint32_t parent = 0;
};

// At the end: into the root's last kid when that is a small node, or else
// into a new node of its own at the end of the root's kids.
bool PlanAppend(PdfDocument& document, std::uint32_t total, std::uint32_t page, std::uint32_t* next,
                TreeChange* change) {
    const std::uint32_t rootNumber = document.PagesNumber();
    PdfValue root = document.PagesRoot();
    PdfValue* kids = nullptr;
    for (auto& entry : root.entries)
        if (entry.first == "Kids") kids = &entry.second;
    if (!kids || kids->type != PdfValue::Type::Array) return false;
    SetPdfEntry(&root, "Count", PdfInteger(std::int64_t(total) + 1));
    if (!kids->items.empty() && kids->items.back().type == PdfValue::Type::Reference &&
        kids->items.back().integer != rootNumber) {
        const std::uint32_t last = std::uint32_t(kids->items.back().integer);
        PdfValue node;
        const PdfValue* lastKids = nullptr;
        if (document.LoadObject(last, &node) && node.IsDictionary() && IsPagesNode(node) &&
            (lastKids = node.Find("Kids")) && lastKids->type == PdfValue::Type::Array &&
            lastKids->items.size() < kPagesPerNode && CountOnePageMore(document, last, &node)) {
            PdfValue grown = *lastKids;
            grown.items.push_back(PdfReference(page, 0));
            SetPdfEntry(&node, "Kids", std::move(grown));
            change->nodes.emplace_back(rootNumber, std::move(root));
            change->nodes.emplace_back(last, std::move(node));
            change->parent = last;
            return true;
        }
    }
    const std::uint32_t added = (*next)++;
    PdfValue node;
    node.type = PdfValue::Type::Dictionary;
    SetPdfEntry(&node, "Type", PdfNameValue("Pages"));
    SetPdfEntry(&node, "Parent", PdfReference(rootNumber, GenerationOf(document, rootNumber)));
    PdfValue nodeKids;
    nodeKids.type = PdfValue::Type::Array;
    nodeKids.items.push_back(PdfReference(page, 0));
    SetPdfEntry(&node, "Kids", std::move(nodeKids));
    SetPdfEntry(&node, "Count", PdfInteger(1));
    kids->items.push_back(PdfReference(added, 0));
    change->nodes.emplace_back(rootNumber, std::move(root));
    change->nodes.emplace_back(added, std::move(node));
    change->parent = added;
    return true;
}

// Before page `position`: down the tree by the nodes' counts, loading only
// the kids of the nodes on the way.
bool PlanInsert(PdfDocument& document, std::uint32_t position, std::uint32_t page,
                TreeChange* change) {
    std::vector<std::pair<std::uint32_t, PdfValue>> chain = {
        {document.PagesNumber(), document.PagesRoot()}};
    std::uint32_t seen = 0;
    std::set<std::uint32_t> onTheWay = {document.PagesNumber()};
    for (;;) {
        const PdfValue* kids = chain.back().second.Find("Kids");
        if (!kids || kids->type != PdfValue::Type::Array) return false;
        bool descended = false;
        for (std::size_t i = 0; i < kids->items.size() && !descended; ++i) {
            const PdfValue& kid = kids->items[i];
            PdfValue child;
            if (kid.type != PdfValue::Type::Reference ||
                !document.LoadObject(std::uint32_t(kid.integer), &child) || !child.IsDictionary())
                return false;
            if (!IsPagesNode(child)) {
                if (seen++ != position) continue;
                // Here: every node on the way counts one page more, the
                // parent lists the new page before this one.
                PdfValue parent = chain.back().second;
                PdfValue grown = *kids;
                grown.items.insert(grown.items.begin() + std::ptrdiff_t(i), PdfReference(page, 0));
                SetPdfEntry(&parent, "Kids", std::move(grown));
                chain.back().second = std::move(parent);
                for (auto& [number, node] : chain)
                    if (!CountOnePageMore(document, number, &node)) return false;
                change->parent = chain.back().first;
                change->nodes = std::move(chain);
                return true;
            }
            std::int64_t count = 0;
            if (!document.NodeCount(std::uint32_t(kid.integer), child, &count)) return false;
            if (position < seen + std::uint64_t(count)) {
                if (!onTheWay.insert(std::uint32_t(kid.integer)).second) return false;  // a loop
                chain.emplace_back(std::uint32_t(kid.integer), std::move(child));
                descended = true;
            } else {
                seen += std::uint32_t(count);
            }
        }
        if (!descended) return false;  // the counts promised more pages than the kids hold
    }
}

}  // namespace

bool WriteNewPdfDocument(const PdfImage& image, ByteSink& sink) {
    PdfOutput out(sink, 0);
    XrefEntries xref;
    out.Text("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    WriteObject(out, 1, 0, "<</Type /Catalog /Pages 2 0 R>>", &xref);
    WriteObject(out, 2, 0, "<</Type /Pages /Kids [3 0 R] /Count 1>>", &xref);
    WritePageObjects(out, image, 3, PdfReference(2, 0), &xref);
    xref[0] = PdfEntry();  // the head of the free list
    const std::uint64_t start = out.Position();
    out.Text(XrefTable(xref));
    out.Text("trailer\n<</Size " + std::to_string(3 + kPageObjects) +
             " /Root 1 0 R>>\nstartxref\n" + std::to_string(start) + "\n%%EOF\n");
    return out.Flush();
}

Result WritePdfUpdate(PdfDocument& document, const PdfImage& image, std::uint32_t position,
                      ByteSink& sink) {
    std::uint32_t total = 0;
    if (!document.PageCount(&total)) return Result::Unreadable;
    // The objects an inspection reads (catalog, the way to the first page,
    // its image) are listed again in the new section at their old places,
    // so that it needs no older section.
    std::vector<std::uint32_t> firstPageObjects;
    PdfPageInfo firstPage;
    document.FirstPageInfo(&firstPage, &firstPageObjects);
    // The walk down the tree may read older sections that list larger
    // numbers: then it is planned again past them.
    std::uint32_t page = 0;
    std::uint32_t next = 0;
    TreeChange change;
    while (page != document.NextObjectNumber()) {
        page = document.NextObjectNumber();
        if (page > kMostPdfObjectNumber - 8) return Result::TooLarge;
        next = page + kPageObjects;
        change = TreeChange();
        const bool planned = position >= total ? PlanAppend(document, total, page, &next, &change)
                                               : PlanInsert(document, position, page, &change);
        if (!planned) return Result::Unreadable;
    }
    std::int64_t parentGeneration = 0;
    for (const auto& [number, node] : change.nodes)
        if (number == change.parent) parentGeneration = GenerationOf(document, number);

    PdfOutput out(sink, document.FileSize());
    XrefEntries xref;
    out.Text("\n");
    const bool stream = document.NewestSectionIsStream();
    PdfEntry catalog, pagesRoot;
    if (stream && document.FindEntry(document.CatalogNumber(), &catalog) &&
        catalog.kind == PdfEntry::Kind::Direct &&
        document.FindEntry(document.PagesNumber(), &pagesRoot) &&
        pagesRoot.kind == PdfEntry::Kind::Direct) {
        // A document whose sections are streams has no trailer keyword that
        // a reader rebuilding a damaged file's cross-reference could find:
        // one goes first, naming the catalog, so that an update cut short
        // (its "startxref" never written) still reads as the document
        // before it. Only where the catalog and the page-tree root lie
        // outside object streams, which such a reader does not see into
        // (and where a found trailer would keep it from reading a
        // linearized document by its first section instead).
        PdfValue hint;
        hint.type = PdfValue::Type::Dictionary;
        SetPdfEntry(&hint, "Size", PdfInteger(next + 1));  // with the section's own number
        for (const char* key : {"Root", "Info", "ID"})
            if (const PdfValue* value = document.Trailer().Find(key))
                SetPdfEntry(&hint, key, *value);
        out.Text("trailer\n" + SerialisePdfValue(hint) + "\n");
    }
    WritePageObjects(out, image, page, PdfReference(change.parent, parentGeneration), &xref);
    for (const auto& [number, node] : change.nodes)
        WriteObject(out, number, number >= page ? 0 : GenerationOf(document, number),
                    SerialisePdfValue(node), &xref);
    for (std::uint32_t number : firstPageObjects) {
        PdfEntry entry;
        if (xref.count(number) || !document.FindEntry(number, &entry)) continue;
        if (entry.kind == PdfEntry::Kind::Direct ||
            (stream && entry.kind == PdfEntry::Kind::Compressed && entry.index <= 0xFFFF))
            xref[number] = entry;
    }

    if (!stream) {
        const std::uint64_t start = out.Position();
        out.Text(XrefTable(xref));
        PdfValue trailer = document.Trailer();
        RemovePdfEntry(&trailer, "XRefStm");
        SetPdfEntry(&trailer, "Size", PdfInteger(next));
        SetPdfEntry(&trailer, "Prev", PdfInteger(std::int64_t(document.StartXref())));
        out.Text("trailer\n" + SerialisePdfValue(trailer) + "\nstartxref\n" +
                 std::to_string(start) + "\n%%EOF\n");
        return out.Flush() ? Result::Ok : Result::WriteFailed;
    }
    // After a cross-reference stream, one more: an object of its own, listed
    // in itself.
    const std::uint32_t xrefNumber = next++;
    const std::uint64_t start = out.Position();
    PdfEntry own;
    own.kind = PdfEntry::Kind::Direct;
    own.offset = start;
    xref[xrefNumber] = own;
    std::uint64_t widest = start;
    for (const auto& [number, entry] : xref) widest = std::max(widest, entry.offset);
    const std::size_t width = BytesFor(widest);
    PdfValue index;
    const std::string data = XrefStreamData(xref, width, &index);
    PdfValue dictionary;
    dictionary.type = PdfValue::Type::Dictionary;
    SetPdfEntry(&dictionary, "Type", PdfNameValue("XRef"));
    SetPdfEntry(&dictionary, "Size", PdfInteger(next));
    SetPdfEntry(&dictionary, "Index", std::move(index));
    PdfValue widths;
    widths.type = PdfValue::Type::Array;
    widths.items = {PdfInteger(1), PdfInteger(std::int64_t(width)), PdfInteger(2)};
    SetPdfEntry(&dictionary, "W", std::move(widths));
    for (const char* key : {"Root", "Info", "ID"})
        if (const PdfValue* value = document.Trailer().Find(key))
            SetPdfEntry(&dictionary, key, *value);
    SetPdfEntry(&dictionary, "Prev", PdfInteger(std::int64_t(document.StartXref())));
    SetPdfEntry(&dictionary, "Length", PdfInteger(std::int64_t(data.size())));
    out.Text(std::to_string(xrefNumber) + " 0 obj\n" + SerialisePdfValue(dictionary) +
             "\nstream\n");
    out.Text(data);
    out.Text("\nendstream\nendobj\nstartxref\n" + std::to_string(start) + "\n%%EOF\n");
    return out.Flush() ? Result::Ok : Result::WriteFailed;
}

}  // namespace imvara
