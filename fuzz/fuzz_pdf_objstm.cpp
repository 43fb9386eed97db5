// A stream as the input gives it ("<<dictionary>> stream" and its data):
// decoded by its filter and predictor, then read as an object stream (the
// index of numbers and offsets, every object in it) or as the entries of a
// cross-reference stream.
#include <cstdint>
#include <string_view>

#include "pdf_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t pos = 0;
    imvara::PdfValue dictionary;
    if (!imvara::ParsePdfValue(text, &pos, &dictionary) || !dictionary.IsDictionary() ||
        !imvara::ParsePdfStreamStart(text, &pos))
        return 0;
    std::string decoded;
    if (!imvara::DecodePdfStream(dictionary, text.substr(pos), 1 << 22, &decoded)) return 0;
    const imvara::PdfValue* type = dictionary.Find("Type");
    if (type && type->IsName("XRef")) {
        imvara::PdfSection section;
        imvara::ParsePdfXrefStreamEntries(dictionary, decoded, &section);
        return 0;
    }
    std::int64_t count = 0, first = 0;
    std::vector<std::pair<std::uint32_t, std::size_t>> index;
    if (!dictionary.IntegerAt("N", &count) || !dictionary.IntegerAt("First", &first) ||
        !imvara::ParsePdfObjectStreamIndex(decoded, count, first, &index))
        return 0;
    for (const auto& [number, offset] : index) {
        std::size_t at = offset;
        imvara::PdfValue value;
        imvara::ParsePdfValue(decoded, &at, &value);
    }
    return 0;
}
