// PDF syntax: the lexer, the parser of values and object headers, and the
// serialiser that writes values back. Everything here works on text already
// in memory; reading a file is pdf_read.h's job.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace imvara {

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
    bool IsDictionary() const { return type == Type::Dictionary; }
    // The integer a key holds directly; false when it is missing or another type.
    bool IntegerAt(const std::string& key, std::int64_t* out) const;
};

constexpr int kMostPdfNesting = 32;
constexpr std::uint32_t kMostPdfObjectNumber = 8388607;  // the format's own limit

bool IsPdfWhite(char c);
bool IsPdfDelimiter(char c);
bool IsPdfRegular(char c);

// Moves *pos past white space and comments.
void SkipPdfWhite(std::string_view text, std::size_t* pos);
// The run of regular characters at *pos (a keyword or a number).
std::string_view PdfWord(std::string_view text, std::size_t* pos);
bool ParsePdfInteger(std::string_view word, std::int64_t* out);

// Parses one value at *pos (bounded nesting); false on malformed or
// incomplete input.
bool ParsePdfValue(std::string_view text, std::size_t* pos, PdfValue* value);

// "n g obj" at *pos, moved past it.
bool ParsePdfObjectHeader(std::string_view text, std::size_t* pos, std::int64_t* number,
                          std::int64_t* generation);

// The "stream" keyword after a stream's dictionary and its end of line; *pos
// moves to the first byte of the data.
bool ParsePdfStreamStart(std::string_view text, std::size_t* pos);

std::string SerialisePdfValue(const PdfValue& value);
// A real number as PDF writes it: at most four decimals, no trailing zeros.
std::string PdfNumber(double value);

PdfValue PdfReference(std::uint32_t number, std::int64_t generation);
PdfValue PdfInteger(std::int64_t value);
PdfValue PdfNameValue(const std::string& name);
void SetPdfEntry(PdfValue* dictionary, const std::string& key, PdfValue value);
void RemovePdfEntry(PdfValue* dictionary, const std::string& key);

}  // namespace imvara
