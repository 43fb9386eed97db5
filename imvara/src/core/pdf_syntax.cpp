/*
 * Parses PDF syntax from a text view and writes PdfValue trees back out as text. ParseValue looks
 * at the first character after any whitespace or comments and hands off to the parser for names,
 * strings, dictionaries, arrays, or numbers and references. Every parser moves the shared *pos
 * past what it consumed and returns false on malformed or truncated input; any partly filled
 * output is left as it is. A depth counter, raised on each nested value, stops recursion past
 * kMostPdfNesting. Serialise writes strings as hex and escapes name bytes as #xx, so the names it
 * writes read back the same through ParseName.
 */
#include "pdf_syntax.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace imvara {
namespace {

// Uppercase digits that AppendHexByte uses for both hex strings and #xx name escapes.
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Returns -1 for any non-hex character, so callers can test for a valid digit; both letter cases
// are accepted.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Accepts only digits, dots and a sign in first place, with at least one digit and at most 40
// characters. For example, "-.5" gives -0.5, while "1e5" is refused, so exponents never reach
// strtod.
bool ParseReal(std::string_view word, double* out) {
    if (word.empty() || word.size() > 40) return false;
    bool digits = false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        if (c >= '0' && c <= '9')
            digits = true;
        else if (!(c == '.' || ((c == '-' || c == '+') && i == 0)))
            return false;
    }
    if (!digits) return false;
    // strtod needs a NUL-terminated string, which a string_view does not promise.
    const std::string copy(word);
    *out = std::strtod(copy.c_str(), nullptr);
    return std::isfinite(*out);
}

// c is the character after the backslash, and *pos already points past it. An octal digit takes up
// to two more octal digits, so "\101" gives 65. The result is masked to a byte, so "\777" (511)
// gives 0xFF. Any other character, such as '(' or '\\', stands for itself.
char EscapedCharacter(std::string_view text, std::size_t* pos, char c) {
    switch (c) {
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'b': return '\b';
    case 'f': return '\f';
    default: break;
    }
    if (c < '0' || c > '7') return c;
    int value = c - '0';
    for (int k = 0; k < 2 && *pos < text.size() && text[*pos] >= '0' && text[*pos] <= '7'; ++k) {
        value = value * 8 + (text[*pos] - '0');
        ++*pos;
    }
    return char(value & 0xFF);
}

// *pos is at the opening '('. Unescaped parentheses nest and are kept, so "(a(b)c)" yields "a(b)c"
// and leaves *pos past the last ')'. Returns false when the text ends before the nesting closes or
// right after a backslash.
bool ParseLiteralString(std::string_view text, std::size_t* pos, std::string* out) {
    int nesting = 1;
    ++*pos;
    while (*pos < text.size()) {
        const char c = text[(*pos)++];
        if (c == '(') {
            ++nesting;
        } else if (c == ')') {
            if (--nesting == 0) return true;
        } else if (c == '\\') {
            if (*pos >= text.size()) return false;
            const char escaped = text[(*pos)++];
            if (escaped == '\r') {
                // A line break after a backslash continues the string.
                if (*pos < text.size() && text[*pos] == '\n') ++*pos;
                continue;
            }
            // A lone LF after a backslash also continues the string, and adds nothing.
            if (escaped == '\n') continue;
            out->push_back(EscapedCharacter(text, pos, escaped));
            continue;
        }
        out->push_back(c);
    }
    return false;
}

// Whitespace between digits is skipped. An odd last digit is padded with zero, so "<ABC>" yields
// 0xAB 0xC0. A non-hex character or a missing '>' fails.
bool ParseHexString(std::string_view text, std::size_t* pos, std::string* out) {
    ++*pos;
    int high = -1;
    while (*pos < text.size() && text[*pos] != '>') {
        const char h = text[(*pos)++];
        if (IsPdfWhite(h)) continue;
        const int digit = HexValue(h);
        if (digit < 0) return false;
        if (high < 0) {
            high = digit;
        } else {
            out->push_back(char(high * 16 + digit));
            high = -1;
        }
    }
    if (*pos >= text.size()) return false;
    ++*pos;
    if (high >= 0) out->push_back(char(high * 16));
    return true;
}

// Both hex digits must be present and valid for "#xx" to become one byte. Otherwise the '#' is
// kept as it is. The name may be empty when a non-regular character follows the '/'.
void ParseName(std::string_view text, std::size_t* pos, std::string* out) {
    ++*pos;
    while (*pos < text.size() && IsPdfRegular(text[*pos])) {
        char n = text[(*pos)++];
        if (n == '#' && *pos + 1 < text.size() && HexValue(text[*pos]) >= 0 &&
            HexValue(text[*pos + 1]) >= 0) {
            n = char(HexValue(text[*pos]) * 16 + HexValue(text[*pos + 1]));
            *pos += 2;
        }
        out->push_back(n);
    }
}

bool ParseValue(std::string_view text, std::size_t* pos, PdfValue* parsed, int depth);

// Entered with *pos at "<<". Keys must be names. Repeated keys are all kept in order, and Find
// returns the first of them.
bool ParseDictionary(std::string_view text, std::size_t* pos, PdfValue* parsed, int depth) {
    *pos += 2;
    parsed->type = PdfValue::Type::Dictionary;
    for (;;) {
        SkipPdfWhite(text, pos);
        // The closing ">>" is tested before each key, so an empty "<< >>" gives a dictionary with
        // no entries.
        if (*pos + 1 < text.size() && text[*pos] == '>' && text[*pos + 1] == '>') {
            *pos += 2;
            return true;
        }
        PdfValue key, value;
        if (!ParseValue(text, pos, &key, depth + 1) || key.type != PdfValue::Type::Name)
            return false;
        if (!ParseValue(text, pos, &value, depth + 1)) return false;
        parsed->entries.emplace_back(std::move(key.text), std::move(value));
    }
}

bool ParseArray(std::string_view text, std::size_t* pos, PdfValue* parsed, int depth) {
    ++*pos;
    parsed->type = PdfValue::Type::Array;
    for (;;) {
        SkipPdfWhite(text, pos);
        if (*pos < text.size() && text[*pos] == ']') {
            ++*pos;
            return true;
        }
        PdfValue item;
        if (!ParseValue(text, pos, &item, depth + 1)) return false;
        parsed->items.push_back(std::move(item));
    }
}

// A number, or "n g R" as a reference.
bool ParseNumberOrReference(std::string_view text, std::size_t* pos, PdfValue* parsed) {
    // "null" leaves the Null value that ParseValue has just reset, so no type is set here.
    const std::string_view word = PdfWord(text, pos);
    if (word == "true" || word == "false") {
        parsed->type = PdfValue::Type::Bool;
        parsed->boolean = word == "true";
        return true;
    }
    if (word == "null") return true;
    std::int64_t integer = 0;
    if (ParsePdfInteger(word, &integer)) {
        parsed->type = PdfValue::Type::Integer;
        parsed->integer = integer;
        // The lookahead works on a copy of the position, so *pos stays after the first integer
        // unless "g R" follows. For example, in "1 2 3" the word after 2 is not R, so the result
        // is the integer 1.
        std::size_t look = *pos;
        SkipPdfWhite(text, &look);
        std::int64_t generation = 0;
        if (look < text.size() && IsPdfRegular(text[look]) &&
            ParsePdfInteger(PdfWord(text, &look), &generation)) {
            SkipPdfWhite(text, &look);
            // The R must stand alone: "1 0 Rx" is not a reference.
            if (look < text.size() && text[look] == 'R' &&
                (look + 1 == text.size() || !IsPdfRegular(text[look + 1]))) {
                // A reference with a negative part or a number past kMostPdfObjectNumber fails the
                // whole parse; it is not taken as two integers.
                if (integer < 0 || generation < 0 || integer > kMostPdfObjectNumber) return false;
                parsed->type = PdfValue::Type::Reference;
                parsed->generation = generation;
                *pos = look + 1;
            }
        }
        return true;
    }
    // A digit string longer than 18 characters fails ParsePdfInteger and lands here, where
    // ParseReal reads it as a real.
    double real = 0;
    if (!ParseReal(word, &real)) return false;
    parsed->type = PdfValue::Type::Real;
    parsed->real = real;
    return true;
}

bool ParseValue(std::string_view text, std::size_t* pos, PdfValue* parsed, int depth) {
    // Bounds recursion for deeply nested arrays and dictionaries.
    if (depth > kMostPdfNesting) return false;
    SkipPdfWhite(text, pos);
    if (*pos >= text.size()) return false;
    const char c = text[*pos];
    *parsed = PdfValue();
    if (c == '/') {
        parsed->type = PdfValue::Type::Name;
        ParseName(text, pos, &parsed->text);
        return true;
    }
    if (c == '(') {
        parsed->type = PdfValue::Type::String;
        return ParseLiteralString(text, pos, &parsed->text);
    }
    if (c == '<' && *pos + 1 < text.size() && text[*pos + 1] == '<')
        return ParseDictionary(text, pos, parsed, depth);
    if (c == '<') {
        parsed->type = PdfValue::Type::String;
        return ParseHexString(text, pos, &parsed->text);
    }
    if (c == '[') return ParseArray(text, pos, parsed, depth);
    // A stray delimiter such as ')', ']' or '{' does not start a value.
    if (!IsPdfRegular(c)) return false;
    return ParseNumberOrReference(text, pos, parsed);
}

void AppendHexByte(unsigned char c, std::string* out) {
    out->push_back(kHexDigits[c >> 4]);
    out->push_back(kHexDigits[c & 15]);
}

// Each dictionary entry ends with a newline. Strings are always written as hex, so their bytes
// need no escaping.
void Serialise(const PdfValue& object, std::string* out) {
    switch (object.type) {
    case PdfValue::Type::Null: *out += "null"; break;
    case PdfValue::Type::Bool: *out += object.boolean ? "true" : "false"; break;
    case PdfValue::Type::Integer: *out += std::to_string(object.integer); break;
    case PdfValue::Type::Real: *out += PdfNumber(object.real); break;
    case PdfValue::Type::Reference:
        *out += std::to_string(object.integer) + " " + std::to_string(object.generation) + " R";
        break;
    case PdfValue::Type::String:
        *out += '<';
        for (unsigned char c : object.text) AppendHexByte(c, out);
        *out += '>';
        break;
    case PdfValue::Type::Name:
        *out += '/';
        for (unsigned char c : object.text) {
            // Bytes outside printable ASCII, '#' itself and delimiters become #xx; for example, a
            // space becomes "#20".
            if (c < 33 || c > 126 || c == '#' || IsPdfDelimiter(char(c))) {
                *out += '#';
                AppendHexByte(c, out);
            } else {
                *out += char(c);
            }
        }
        break;
    case PdfValue::Type::Array:
        *out += '[';
        for (std::size_t i = 0; i < object.items.size(); ++i) {
            if (i) *out += ' ';
            Serialise(object.items[i], out);
        }
        *out += ']';
        break;
    case PdfValue::Type::Dictionary:
        *out += "<<";
        for (const auto& [key, value] : object.entries) {
            Serialise(PdfNameValue(key), out);
            *out += ' ';
            Serialise(value, out);
            *out += '\n';
        }
        *out += ">>";
        break;
    }
}

}  // namespace

// NUL counts as whitespace along with the five usual characters.
bool IsPdfWhite(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}
bool IsPdfDelimiter(char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
           c == '}' || c == '/' || c == '%';
}
bool IsPdfRegular(char c) {
    return !IsPdfWhite(c) && !IsPdfDelimiter(c);
}

// A comment from '%' to the end of its line counts as whitespace. The line break itself is skipped
// on the next pass of the loop.
void SkipPdfWhite(std::string_view text, std::size_t* pos) {
    while (*pos < text.size()) {
        if (IsPdfWhite(text[*pos])) {
            ++*pos;
        } else if (text[*pos] == '%') {
            while (*pos < text.size() && text[*pos] != '\n' && text[*pos] != '\r') ++*pos;
        } else {
            break;
        }
    }
}

// Returns an empty view and leaves *pos alone when it is at a non-regular character. The min keeps
// substr in range if *pos is past the end.
std::string_view PdfWord(std::string_view text, std::size_t* pos) {
    const std::size_t start = std::min(*pos, text.size());
    while (*pos < text.size() && IsPdfRegular(text[*pos])) ++*pos;
    return text.substr(start, *pos - start);
}

// The 18-character limit, sign included, keeps the value below 10^18, which fits in int64 without
// overflow. A sign with no digits is refused.
bool ParsePdfInteger(std::string_view word, std::int64_t* out) {
    if (word.empty() || word.size() > 18) return false;
    std::size_t i = 0;
    bool negative = false;
    if (word[0] == '+' || word[0] == '-') {
        negative = word[0] == '-';
        i = 1;
    }
    if (i == word.size()) return false;
    std::int64_t parsed = 0;
    for (; i < word.size(); ++i) {
        if (word[i] < '0' || word[i] > '9') return false;
        parsed = parsed * 10 + (word[i] - '0');
    }
    *out = negative ? -parsed : parsed;
    return true;
}

bool ParsePdfValue(std::string_view text, std::size_t* pos, PdfValue* value) {
    return ParseValue(text, pos, value, 0);
}

// Reads "n g obj". The number may be at most kMostPdfObjectNumber and the generation at most
// 65535.
bool ParsePdfObjectHeader(std::string_view text, std::size_t* pos, std::int64_t* number,
                          std::int64_t* generation) {
    SkipPdfWhite(text, pos);
    if (!ParsePdfInteger(PdfWord(text, pos), number)) return false;
    SkipPdfWhite(text, pos);
    if (!ParsePdfInteger(PdfWord(text, pos), generation)) return false;
    SkipPdfWhite(text, pos);
    return PdfWord(text, pos) == "obj" && *number >= 0 && *number <= kMostPdfObjectNumber &&
           *generation >= 0 && *generation <= 65535;
}

// On success, *pos is at the first byte of the stream data, past the keyword's line ending.
bool ParsePdfStreamStart(std::string_view text, std::size_t* pos) {
    SkipPdfWhite(text, pos);
    if (PdfWord(text, pos) != "stream") return false;
    // The keyword ends with CR LF or LF; a lone CR is taken too, as readers do.
    if (*pos < text.size() && text[*pos] == '\r') ++*pos;
    if (*pos < text.size() && text[*pos] == '\n') ++*pos;
    return *pos <= text.size();
}

// Linear search that returns the first entry with a matching key, or nullptr.
const PdfValue* PdfValue::Find(const std::string& key) const {
    for (const auto& [name, value] : entries)
        if (name == key) return &value;
    return nullptr;
}

// Only an Integer value counts; a Real or a Reference under the key returns false.
bool PdfValue::IntegerAt(const std::string& key, std::int64_t* out) const {
    const PdfValue* value = Find(key);
    if (!value || value->type != Type::Integer) return false;
    *out = value->integer;
    return true;
}

std::string SerialisePdfValue(const PdfValue& value) {
    std::string out;
    Serialise(value, &out);
    return out;
}

// Prints four decimals, then drops trailing zeros and a bare dot. For example, 2.5 goes to
// "2.5000" and then "2.5", and 3.0 becomes "3".
std::string PdfNumber(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", value);
    std::string s = text;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

PdfValue PdfReference(std::uint32_t number, std::int64_t generation) {
    PdfValue result;
    result.type = PdfValue::Type::Reference;
    result.integer = number;
    result.generation = generation;
    return result;
}

PdfValue PdfInteger(std::int64_t value) {
    PdfValue result;
    result.type = PdfValue::Type::Integer;
    result.integer = value;
    return result;
}

PdfValue PdfNameValue(const std::string& name) {
    PdfValue result;
    result.type = PdfValue::Type::Name;
    result.text = name;
    return result;
}

// Overwrites the first entry with the key in place, keeping its position; otherwise appends it at
// the end.
void SetPdfEntry(PdfValue* dictionary, const std::string& key, PdfValue value) {
    for (auto& entry : dictionary->entries)
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    dictionary->entries.emplace_back(key, std::move(value));
}

// Removes every entry with the key. i does not advance after an erase, so adjacent duplicates are
// not skipped.
void RemovePdfEntry(PdfValue* dictionary, const std::string& key) {
    auto& entries = dictionary->entries;
    for (std::size_t i = 0; i < entries.size();) {
        if (entries[i].first == key)
            entries.erase(entries.begin() + std::ptrdiff_t(i));
        else
            ++i;
    }
}

}  // namespace imvara
