#include "pdf_syntax.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace imvara {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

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
    const std::string copy(word);
    *out = std::strtod(copy.c_str(), nullptr);
    return std::isfinite(*out);
}

char EscapedCharacter(std::string_view t, std::size_t* pos, char c) {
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
    for (int k = 0; k < 2 && *pos < t.size() && t[*pos] >= '0' && t[*pos] <= '7'; ++k) {
        value = value * 8 + (t[*pos] - '0');
        ++*pos;
    }
    return char(value & 0xFF);
}

bool ParseLiteralString(std::string_view t, std::size_t* pos, std::string* out) {
    int nesting = 1;
    ++*pos;
    while (*pos < t.size()) {
        const char c = t[(*pos)++];
        if (c == '(') {
            ++nesting;
        } else if (c == ')') {
            if (--nesting == 0) return true;
        } else if (c == '\\') {
            if (*pos >= t.size()) return false;
            const char escaped = t[(*pos)++];
            if (escaped == '\r') {
                // A line break after a backslash continues the string.
                if (*pos < t.size() && t[*pos] == '\n') ++*pos;
                continue;
            }
            if (escaped == '\n') continue;
            out->push_back(EscapedCharacter(t, pos, escaped));
            continue;
        }
        out->push_back(c);
    }
    return false;
}

bool ParseHexString(std::string_view t, std::size_t* pos, std::string* out) {
    ++*pos;
    int high = -1;
    while (*pos < t.size() && t[*pos] != '>') {
        const char h = t[(*pos)++];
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
    if (*pos >= t.size()) return false;
    ++*pos;
    if (high >= 0) out->push_back(char(high * 16));
    return true;
}

void ParseName(std::string_view t, std::size_t* pos, std::string* out) {
    ++*pos;
    while (*pos < t.size() && IsPdfRegular(t[*pos])) {
        char n = t[(*pos)++];
        if (n == '#' && *pos + 1 < t.size() && HexValue(t[*pos]) >= 0 &&
            HexValue(t[*pos + 1]) >= 0) {
            n = char(HexValue(t[*pos]) * 16 + HexValue(t[*pos + 1]));
            *pos += 2;
        }
        out->push_back(n);
    }
}

bool ParseValue(std::string_view t, std::size_t* pos, PdfValue* v, int depth);

bool ParseDictionary(std::string_view t, std::size_t* pos, PdfValue* v, int depth) {
    *pos += 2;
    v->type = PdfValue::Type::Dictionary;
    for (;;) {
        SkipPdfWhite(t, pos);
        if (*pos + 1 < t.size() && t[*pos] == '>' && t[*pos + 1] == '>') {
            *pos += 2;
            return true;
        }
        PdfValue key, value;
        if (!ParseValue(t, pos, &key, depth + 1) || key.type != PdfValue::Type::Name) return false;
        if (!ParseValue(t, pos, &value, depth + 1)) return false;
        v->entries.emplace_back(std::move(key.text), std::move(value));
    }
}

bool ParseArray(std::string_view t, std::size_t* pos, PdfValue* v, int depth) {
    ++*pos;
    v->type = PdfValue::Type::Array;
    for (;;) {
        SkipPdfWhite(t, pos);
        if (*pos < t.size() && t[*pos] == ']') {
            ++*pos;
            return true;
        }
        PdfValue item;
        if (!ParseValue(t, pos, &item, depth + 1)) return false;
        v->items.push_back(std::move(item));
    }
}

// A number, or "n g R" as a reference.
bool ParseNumberOrReference(std::string_view t, std::size_t* pos, PdfValue* v) {
    const std::string_view word = PdfWord(t, pos);
    if (word == "true" || word == "false") {
        v->type = PdfValue::Type::Bool;
        v->boolean = word == "true";
        return true;
    }
    if (word == "null") return true;
    std::int64_t integer = 0;
    if (ParsePdfInteger(word, &integer)) {
        v->type = PdfValue::Type::Integer;
        v->integer = integer;
        std::size_t look = *pos;
        SkipPdfWhite(t, &look);
        std::int64_t generation = 0;
        if (look < t.size() && IsPdfRegular(t[look]) &&
            ParsePdfInteger(PdfWord(t, &look), &generation)) {
            SkipPdfWhite(t, &look);
            if (look < t.size() && t[look] == 'R' &&
                (look + 1 == t.size() || !IsPdfRegular(t[look + 1]))) {
                if (integer < 0 || generation < 0 || integer > kMostPdfObjectNumber) return false;
                v->type = PdfValue::Type::Reference;
                v->generation = generation;
                *pos = look + 1;
            }
        }
        return true;
    }
    double real = 0;
    if (!ParseReal(word, &real)) return false;
    v->type = PdfValue::Type::Real;
    v->real = real;
    return true;
}

bool ParseValue(std::string_view t, std::size_t* pos, PdfValue* v, int depth) {
    if (depth > kMostPdfNesting) return false;
    SkipPdfWhite(t, pos);
    if (*pos >= t.size()) return false;
    const char c = t[*pos];
    *v = PdfValue();
    if (c == '/') {
        v->type = PdfValue::Type::Name;
        ParseName(t, pos, &v->text);
        return true;
    }
    if (c == '(') {
        v->type = PdfValue::Type::String;
        return ParseLiteralString(t, pos, &v->text);
    }
    if (c == '<' && *pos + 1 < t.size() && t[*pos + 1] == '<')
        return ParseDictionary(t, pos, v, depth);
    if (c == '<') {
        v->type = PdfValue::Type::String;
        return ParseHexString(t, pos, &v->text);
    }
    if (c == '[') return ParseArray(t, pos, v, depth);
    if (!IsPdfRegular(c)) return false;
    return ParseNumberOrReference(t, pos, v);
}

void AppendHexByte(unsigned char c, std::string* out) {
    out->push_back(kHexDigits[c >> 4]);
    out->push_back(kHexDigits[c & 15]);
}

void Serialise(const PdfValue& v, std::string* out) {
    switch (v.type) {
    case PdfValue::Type::Null: *out += "null"; break;
    case PdfValue::Type::Bool: *out += v.boolean ? "true" : "false"; break;
    case PdfValue::Type::Integer: *out += std::to_string(v.integer); break;
    case PdfValue::Type::Real: *out += PdfNumber(v.real); break;
    case PdfValue::Type::Reference:
        *out += std::to_string(v.integer) + " " + std::to_string(v.generation) + " R";
        break;
    case PdfValue::Type::String:
        *out += '<';
        for (unsigned char c : v.text) AppendHexByte(c, out);
        *out += '>';
        break;
    case PdfValue::Type::Name:
        *out += '/';
        for (unsigned char c : v.text) {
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
        for (std::size_t i = 0; i < v.items.size(); ++i) {
            if (i) *out += ' ';
            Serialise(v.items[i], out);
        }
        *out += ']';
        break;
    case PdfValue::Type::Dictionary:
        *out += "<<";
        for (const auto& [key, value] : v.entries) {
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

void SkipPdfWhite(std::string_view t, std::size_t* pos) {
    while (*pos < t.size()) {
        if (IsPdfWhite(t[*pos])) {
            ++*pos;
        } else if (t[*pos] == '%') {
            while (*pos < t.size() && t[*pos] != '\n' && t[*pos] != '\r') ++*pos;
        } else {
            break;
        }
    }
}

std::string_view PdfWord(std::string_view t, std::size_t* pos) {
    const std::size_t start = std::min(*pos, t.size());
    while (*pos < t.size() && IsPdfRegular(t[*pos])) ++*pos;
    return t.substr(start, *pos - start);
}

bool ParsePdfInteger(std::string_view word, std::int64_t* out) {
    if (word.empty() || word.size() > 18) return false;
    std::size_t i = 0;
    bool negative = false;
    if (word[0] == '+' || word[0] == '-') {
        negative = word[0] == '-';
        i = 1;
    }
    if (i == word.size()) return false;
    std::int64_t v = 0;
    for (; i < word.size(); ++i) {
        if (word[i] < '0' || word[i] > '9') return false;
        v = v * 10 + (word[i] - '0');
    }
    *out = negative ? -v : v;
    return true;
}

bool ParsePdfValue(std::string_view text, std::size_t* pos, PdfValue* value) {
    return ParseValue(text, pos, value, 0);
}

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

bool ParsePdfStreamStart(std::string_view text, std::size_t* pos) {
    SkipPdfWhite(text, pos);
    if (PdfWord(text, pos) != "stream") return false;
    // The keyword ends with CR LF or LF; a lone CR is taken too, as readers do.
    if (*pos < text.size() && text[*pos] == '\r') ++*pos;
    if (*pos < text.size() && text[*pos] == '\n') ++*pos;
    return *pos <= text.size();
}

const PdfValue* PdfValue::Find(const std::string& key) const {
    for (const auto& [name, value] : entries)
        if (name == key) return &value;
    return nullptr;
}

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

std::string PdfNumber(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", value);
    std::string s = text;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

PdfValue PdfReference(std::uint32_t number, std::int64_t generation) {
    PdfValue v;
    v.type = PdfValue::Type::Reference;
    v.integer = number;
    v.generation = generation;
    return v;
}

PdfValue PdfInteger(std::int64_t value) {
    PdfValue v;
    v.type = PdfValue::Type::Integer;
    v.integer = value;
    return v;
}

PdfValue PdfNameValue(const std::string& name) {
    PdfValue v;
    v.type = PdfValue::Type::Name;
    v.text = name;
    return v;
}

void SetPdfEntry(PdfValue* dictionary, const std::string& key, PdfValue value) {
    for (auto& entry : dictionary->entries)
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    dictionary->entries.emplace_back(key, std::move(value));
}

void RemovePdfEntry(PdfValue* dictionary, const std::string& key) {
    auto& e = dictionary->entries;
    for (std::size_t i = 0; i < e.size();) {
        if (e[i].first == key)
            e.erase(e.begin() + std::ptrdiff_t(i));
        else
            ++i;
    }
}

}  // namespace imvara
