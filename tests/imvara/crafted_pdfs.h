// PDF documents made to cost a reader much work for their size, and small
// documents whose page tree is odd but sound. The tests of the codec core
// read and extend them (the costly ones must be refused within a bound of
// work in proportion to their size); the fuzz seeds include small forms.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace imvara_test {

// Writes objects one after another and remembers where each starts.
class PdfBuilder {
public:
    PdfBuilder() : text_("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n") {}
    std::uint64_t Object(std::uint32_t number, const std::string& body) {
        const std::uint64_t at = text_.size();
        offsets_[number] = at;
        text_ += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
        return at;
    }
    std::uint64_t Stream(std::uint32_t number, const std::string& entries,
                         const std::string& data) {
        return Object(number, "<<" + entries + " /Length " + std::to_string(data.size()) +
                                  ">>\nstream\n" + data + "\nendstream");
    }
    // A cross-reference table of every object written, and the trailer.
    void Table(const std::string& trailerEntries) {
        const std::uint64_t start = text_.size();
        const std::uint32_t size = offsets_.empty() ? 1 : offsets_.rbegin()->first + 1;
        text_ += "xref\n0 " + std::to_string(size) + "\n";
        for (std::uint32_t n = 0; n < size; ++n) {
            char line[24];
            const auto found = offsets_.find(n);
            if (found == offsets_.end())
                std::snprintf(line, sizeof line, "%010d 65535 f\r\n", 0);
            else
                std::snprintf(line, sizeof line, "%010llu 00000 n\r\n",
                              static_cast<unsigned long long>(found->second));
            text_ += line;
        }
        text_ += "trailer\n<</Size " + std::to_string(size) + " " + trailerEntries +
                 ">>\nstartxref\n" + std::to_string(start) + "\n%%EOF\n";
    }
    void End(std::uint64_t startXref) {
        text_ += "startxref\n" + std::to_string(startXref) + "\n%%EOF\n";
    }
    std::uint64_t Offset(std::uint32_t number) const { return offsets_.at(number); }
    std::uint64_t Size() const { return text_.size(); }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
    std::map<std::uint32_t, std::uint64_t> offsets_;
};

inline std::string Deflated(const std::string& data) {
    uLongf size = compressBound(uLong(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(data.data()),
              uLong(data.size()), 9);
    out.resize(size);
    return out;
}

// One cross-reference stream row: type, field 2 (4 bytes), field 3 (2 bytes).
inline void XrefRow(std::string* data, int type, std::uint64_t second, std::uint32_t third) {
    data->push_back(char(type));
    for (int b = 3; b >= 0; --b) data->push_back(char((second >> (8 * b)) & 0xFF));
    data->push_back(char((third >> 8) & 0xFF));
    data->push_back(char(third & 0xFF));
}

// A page the documents below share.
inline std::string PageBody(std::uint32_t parent) {
    return "<</Type /Page /Parent " + std::to_string(parent) + " 0 R /MediaBox [0 0 612 792]>>";
}

// A one-page document whose cross-reference streams are chained by /Prev:
// the oldest lists the catalog, each of `sections` newer ones lists
// `listed` other numbers (free) and inflates to `inflated` bytes (zeros;
// with predictor, rows of the PNG predictors). Finding the catalog reads
// them all.
inline std::string XrefStreamChain(int sections, std::size_t inflated, bool predictor,
                                   int listed = 1) {
    PdfBuilder pdf;
    pdf.Object(1, "<</Type /Catalog /Pages 2 0 R>>");
    pdf.Object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>");
    pdf.Object(3, PageBody(2));
    std::string rows;
    XrefRow(&rows, 0, 0, 65535);
    for (std::uint32_t n = 1; n <= 3; ++n) XrefRow(&rows, 1, pdf.Offset(n), 0);
    const std::uint64_t first = pdf.Size();
    XrefRow(&rows, 1, first, 0);
    std::uint64_t previous = pdf.Stream(4, "/Type /XRef /Size 5 /W [1 4 2] /Root 1 0 R", rows);
    const std::string zeros = Deflated(std::string(inflated, '\0'));
    for (int s = 0; s < sections; ++s) {
        const std::string parms = predictor ? " /DecodeParms <</Predictor 12 /Columns 3>>" : "";
        previous = pdf.Stream(std::uint32_t(5 + s),
                              "/Type /XRef /Size 200 /W [1 1 1] /Index [100 " +
                                  std::to_string(listed) + "] /Root 1 0 R /Prev " +
                                  std::to_string(previous) + " /Filter /FlateDecode" + parms,
                              zeros);
    }
    pdf.End(previous);
    return pdf.Text();
}

// `pages` pages spread over `streams` object streams in turn (page i in
// stream i % streams), each stream padded to decode to `padding` bytes. The
// root lists every page; its /Count is right or 0 (then a reader counts the
// kids). Reading the pages in order goes from stream to stream.
inline std::string ObjectStreamsSpread(int streams, int pages, std::size_t padding,
                                       bool countRight) {
    PdfBuilder pdf;
    const std::uint32_t firstPage = 10 + std::uint32_t(streams);
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(firstPage + i) + " 0 R ";
    pdf.Object(1, "<</Type /Catalog /Pages 2 0 R>>");
    pdf.Object(2, "<</Type /Pages /Kids [" + kids + "] /Count " +
                      std::to_string(countRight ? pages : 0) + ">>");
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> placed;
    for (int k = 0; k < streams; ++k) {
        std::string header, objects;
        std::uint32_t index = 0;
        for (int i = k; i < pages; i += streams) {
            header += std::to_string(firstPage + i) + " " + std::to_string(objects.size()) + " ";
            objects += PageBody(2) + "\n";
            placed[firstPage + std::uint32_t(i)] = {std::uint32_t(10 + k), index++};
        }
        std::string data = header + objects;
        if (data.size() < padding) data.resize(padding, ' ');
        pdf.Stream(std::uint32_t(10 + k),
                   "/Type /ObjStm /N " + std::to_string(index) + " /First " +
                       std::to_string(header.size()) + " /Filter /FlateDecode",
                   Deflated(data));
    }
    const std::uint32_t xref = firstPage + std::uint32_t(pages);
    std::string rows;
    XrefRow(&rows, 0, 0, 65535);
    for (std::uint32_t n = 1; n < xref; ++n) {
        if (n <= 2 || (n >= 10 && n < firstPage))
            XrefRow(&rows, 1, pdf.Offset(n), 0);
        else if (placed.count(n))
            XrefRow(&rows, 2, placed[n].first, placed[n].second);
        else
            XrefRow(&rows, 0, 0, 0);
    }
    const std::uint64_t start = pdf.Size();
    XrefRow(&rows, 1, start, 0);
    pdf.Stream(xref, "/Type /XRef /Size " + std::to_string(xref + 1) + " /W [1 4 2] /Root 1 0 R",
               rows);
    pdf.End(start);
    return pdf.Text();
}

// `sections` cross-reference tables chained by /Prev after a one-page
// document, none of them listing anything.
inline std::string TableChain(int sections) {
    PdfBuilder pdf;
    pdf.Object(1, "<</Type /Catalog /Pages 2 0 R>>");
    pdf.Object(2, "<</Type /Pages /Kids [3 0 R] /Count 1>>");
    pdf.Object(3, PageBody(2));
    pdf.Table("/Root 1 0 R");
    std::string text = pdf.Text();
    std::uint64_t previous = text.rfind("xref\n0 4");
    for (int s = 0; s < sections; ++s) {
        const std::uint64_t at = text.size();
        text +=
            "xref\n0 0\ntrailer\n<</Size 4 /Root 1 0 R /Prev " + std::to_string(previous) + ">>\n";
        previous = at;
    }
    text += "startxref\n" + std::to_string(previous) + "\n%%EOF\n";
    return text;
}

// A page tree `depth` levels deep above its one page (every node with one
// kid and a right count).
inline std::string DeepTree(int depth) {
    PdfBuilder pdf;
    pdf.Object(1, "<</Type /Catalog /Pages 2 0 R>>");
    for (int level = 0; level < depth; ++level) {
        const std::uint32_t number = 2 + std::uint32_t(level);
        pdf.Object(number,
                   "<</Type /Pages /Kids [" + std::to_string(number + 1) + " 0 R] /Count 1" +
                       (level ? " /Parent " + std::to_string(number - 1) + " 0 R" : "") + ">>");
    }
    pdf.Object(2 + std::uint32_t(depth), PageBody(1 + std::uint32_t(depth)));
    pdf.Table("/Root 1 0 R");
    return pdf.Text();
}

// Three pages under a root whose /Count says `count`.
inline std::string CountedWrong(int count) {
    PdfBuilder pdf;
    pdf.Object(1, "<</Type /Catalog /Pages 2 0 R>>");
    pdf.Object(2,
               "<</Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count " + std::to_string(count) + ">>");
    for (std::uint32_t n = 3; n <= 5; ++n) pdf.Object(n, PageBody(2));
    pdf.Table("/Root 1 0 R");
    return pdf.Text();
}

}  // namespace imvara_test
