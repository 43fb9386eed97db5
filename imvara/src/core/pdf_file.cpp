/*
 * Writes a new one-page PDF that holds a single image. It also reads an existing PDF's classic
 * cross-reference tables, trailer and page tree so that a page can be added as an incremental
 * update. A small tokenizer and a recursive parser turn object text into PdfValue trees, and
 * Serialise writes such trees back, so a page-tree node is loaded, changed and rewritten whole.
 * PdfDocument::Read must run first: it fills the offsets, generations, trailer and catalog numbers
 * that LoadObject, CountPages, FirstPageInfo, FindLeaf and MakeUpdate then use. Objects are read
 * through windows of the file that grow while a value runs past them, and counters and depth
 * limits bound the work any file can cause.
 */
#include "pdf_file.h"

#include <cmath>
#include <cstdio>
#include <set>

#include "inspect.h"

namespace imvara {
namespace {

// Bounds the nesting of parsed values and the depth of the page-tree walks, so recursion and
// stacks stay small.
constexpr int kMostDepth = 32;
// Caps how many cross-reference sections Read follows through Prev links.
constexpr std::size_t kMostSections = 100000;
// Caps object loads between one Read and the next, since steps_ is reset only in Read.
constexpr std::size_t kMostObjectLoads = 2000000;
constexpr std::size_t kWindow = 2048;  // grows fourfold while a value does not fit
constexpr std::size_t kLargestWindow = 4 * 1024 * 1024;
constexpr std::uint32_t kMostObjectNumber = 8388607;  // the format's own limit

// PDF white-space characters, NUL included.
bool IsWhite(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}
bool IsDelimiter(char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
           c == '}' || c == '/' || c == '%';
}
bool IsRegular(char c) {
    return !IsWhite(c) && !IsDelimiter(c);
}

// A '%' starts a comment that runs to the end of its line, so comments are skipped like white
// space.
void SkipWhite(const std::string& t, std::size_t* pos) {
    while (*pos < t.size()) {
        if (IsWhite(t[*pos])) {
            ++*pos;
        } else if (t[*pos] == '%') {
            while (*pos < t.size() && t[*pos] != '\n' && t[*pos] != '\r') ++*pos;
        } else {
            break;
        }
    }
}

// Returns the run of regular characters at pos, which is empty when pos is at a delimiter, white
// space or the end.
std::string Word(const std::string& t, std::size_t* pos) {
    const std::size_t start = *pos;
    while (*pos < t.size() && IsRegular(t[*pos])) ++*pos;
    return t.substr(start, *pos - start);
}

bool ParseInteger(const std::string& word, std::int64_t* out) {
    // At most 18 characters, so the value always fits in int64: 10^18 is below 2^63.
    if (word.empty() || word.size() > 18) return false;
    std::size_t i = 0;
    bool negative = false;
    // A sign is taken only as the first character, and a lone sign is rejected just below.
    if (word[0] == '+' || word[0] == '-') negative = word[0] == '-', i = 1;
    if (i == word.size()) return false;
    std::int64_t v = 0;
    for (; i < word.size(); ++i) {
        if (word[i] < '0' || word[i] > '9') return false;
        v = v * 10 + (word[i] - '0');
    }
    *out = negative ? -v : v;
    return true;
}

// A fixed-width field of decimal digits, as cross-reference entries have.
bool Digits(const char* p, int width, std::int64_t* out) {
    // Reads exactly width characters with no bounds check, so the caller must know that width
    // bytes are there.
    std::int64_t v = 0;
    for (int i = 0; i < width; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (p[i] - '0');
    }
    *out = v;
    return true;
}

bool ParseReal(const std::string& word, double* out) {
    // Only digits, dots and a leading sign pass, so words such as "1e5" or "nan" are not reals.
    // strtod then reads the number, and a non-finite result is refused.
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
    *out = std::strtod(word.c_str(), nullptr);
    return std::isfinite(*out);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ParseValue(const std::string& t, std::size_t* pos, PdfValue* v, int depth);

// Called with pos on the opening parenthesis. Balanced inner parentheses belong to the string, so
// "(a(b)c)" yields "a(b)c". Returns false if the text ends before the closing one.
bool ParseLiteralString(const std::string& t, std::size_t* pos, std::string* out) {
    int nesting = 1;
    ++*pos;
    while (*pos < t.size()) {
        char c = t[(*pos)++];
        if (c == '(') {
            ++nesting;
        } else if (c == ')') {
            if (--nesting == 0) return true;
        } else if (c == '\\') {
            if (*pos >= t.size()) return false;
            c = t[(*pos)++];
            switch (c) {
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'b': c = '\b'; break;
            case 'f': c = '\f'; break;
            // A backslash before an end of line, CR, LF or CR LF, joins the lines and adds no
            // character.
            case '\r':
                if (*pos < t.size() && t[*pos] == '\n') ++*pos;
                continue;
            case '\n': continue;
            default:
                // Up to three octal digits make one byte; more than 255 keeps the low 8 bits. Any
                // other escaped character stands for itself, so "\(" gives "(".
                if (c >= '0' && c <= '7') {
                    int value = c - '0';
                    for (int k = 0; k < 2 && *pos < t.size() && t[*pos] >= '0' && t[*pos] <= '7';
                         ++k)
                        value = value * 8 + (t[(*pos)++] - '0');
                    c = char(value & 0xFF);
                }
            }
        }
        out->push_back(c);
    }
    return false;
}

// Parses one value at pos and leaves pos just after it. Containers recurse with depth + 1, so
// kMostDepth bounds nesting.
bool ParseValue(const std::string& t, std::size_t* pos, PdfValue* v, int depth) {
    if (depth > kMostDepth) return false;
    SkipWhite(t, pos);
    if (*pos >= t.size()) return false;
    const char c = t[*pos];
    *v = PdfValue();
    if (c == '/') {
        ++*pos;
        v->type = PdfValue::Type::Name;
        while (*pos < t.size() && IsRegular(t[*pos])) {
            char n = t[(*pos)++];
            // "#xx" with two hex digits gives one byte of the name; a '#' without them is kept as
            // it stands.
            if (n == '#' && *pos + 1 < t.size() && HexValue(t[*pos]) >= 0 &&
                HexValue(t[*pos + 1]) >= 0) {
                n = char(HexValue(t[*pos]) * 16 + HexValue(t[*pos + 1]));
                *pos += 2;
            }
            v->text.push_back(n);
        }
        return true;
    }
    if (c == '(') {
        v->type = PdfValue::Type::String;
        return ParseLiteralString(t, pos, &v->text);
    }
    if (c == '<' && *pos + 1 < t.size() && t[*pos + 1] == '<') {
        *pos += 2;
        v->type = PdfValue::Type::Dictionary;
        for (;;) {
            SkipWhite(t, pos);
            if (*pos + 1 < t.size() && t[*pos] == '>' && t[*pos + 1] == '>') {
                *pos += 2;
                return true;
            }
            PdfValue key, value;
            // Keys must be names. Entries are kept in file order, and duplicate keys are all kept;
            // Find returns the first.
            if (!ParseValue(t, pos, &key, depth + 1) || key.type != PdfValue::Type::Name)
                return false;
            if (!ParseValue(t, pos, &value, depth + 1)) return false;
            v->entries.emplace_back(key.text, std::move(value));
        }
    }
    // Hex string: white space between digits is skipped. An odd final digit is padded with 0, so
    // "<ABC>" gives the bytes AB and C0.
    if (c == '<') {
        ++*pos;
        v->type = PdfValue::Type::String;
        int high = -1;
        while (*pos < t.size() && t[*pos] != '>') {
            const char h = t[(*pos)++];
            if (IsWhite(h)) continue;
            const int d = HexValue(h);
            if (d < 0) return false;
            if (high < 0) {
                high = d;
            } else {
                v->text.push_back(char(high * 16 + d));
                high = -1;
            }
        }
        if (*pos >= t.size()) return false;
        ++*pos;
        if (high >= 0) v->text.push_back(char(high * 16));
        return true;
    }
    if (c == '[') {
        ++*pos;
        v->type = PdfValue::Type::Array;
        for (;;) {
            SkipWhite(t, pos);
            if (*pos < t.size() && t[*pos] == ']') {
                ++*pos;
                return true;
            }
            PdfValue item;
            if (!ParseValue(t, pos, &item, depth + 1)) return false;
            v->items.push_back(std::move(item));
        }
    }
    if (!IsRegular(c)) return false;
    const std::string word = Word(t, pos);
    if (word == "true" || word == "false") {
        v->type = PdfValue::Type::Bool;
        v->boolean = word == "true";
        return true;
    }
    // "null" leaves the default value from the reset above.
    if (word == "null") return true;
    std::int64_t integer = 0;
    if (ParseInteger(word, &integer)) {
        v->type = PdfValue::Type::Integer;
        v->integer = integer;
        // "n g R" is a reference.
        std::size_t look = *pos;
        SkipWhite(t, &look);
        std::int64_t generation = 0;
        if (look < t.size() && IsRegular(t[look]) && ParseInteger(Word(t, &look), &generation)) {
            SkipWhite(t, &look);
            // The R must stand alone; "12 0 Rx" is not a reference.
            if (look < t.size() && t[look] == 'R' &&
                (look + 1 == t.size() || !IsRegular(t[look + 1]))) {
                if (integer < 0 || generation < 0) return false;
                v->type = PdfValue::Type::Reference;
                v->generation = generation;
                *pos = look + 1;
            }
        }
        return true;
    }
    double real = 0;
    if (ParseReal(word, &real)) {
        v->type = PdfValue::Type::Real;
        v->real = real;
        return true;
    }
    return false;
}

// Four decimals with trailing zeros and a bare point removed: 612.0 gives "612", 0.5 gives "0.5",
// and 595.27559 gives "595.2756".
std::string Number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", value);
    std::string s = text;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// Writes text the parser above reads back. Strings are always hex, which needs no escaping.
void Serialise(const PdfValue& v, std::string* out) {
    switch (v.type) {
    case PdfValue::Type::Null: *out += "null"; break;
    case PdfValue::Type::Bool: *out += v.boolean ? "true" : "false"; break;
    case PdfValue::Type::Integer: *out += std::to_string(v.integer); break;
    case PdfValue::Type::Real: *out += Number(v.real); break;
    case PdfValue::Type::Reference:
        *out += std::to_string(v.integer) + " " + std::to_string(v.generation) + " R";
        break;
    case PdfValue::Type::String: {
        static const char kHex[] = "0123456789ABCDEF";
        *out += '<';
        for (unsigned char c : v.text) *out += kHex[c >> 4], *out += kHex[c & 15];
        *out += '>';
        break;
    }
    case PdfValue::Type::Name: {
        *out += '/';
        static const char kHex[] = "0123456789ABCDEF";
        for (unsigned char c : v.text) {
            // Bytes outside 33..126, '#' and delimiters are written as #xx, the form ParseValue
            // decodes.
            if (c < 33 || c > 126 || c == '#' || IsDelimiter(char(c))) {
                *out += '#', *out += kHex[c >> 4], *out += kHex[c & 15];
            } else {
                *out += char(c);
            }
        }
        break;
    }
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
            PdfValue name;
            name.type = PdfValue::Type::Name;
            name.text = key;
            Serialise(name, out);
            *out += ' ';
            Serialise(value, out);
            *out += '\n';
        }
        *out += ">>";
        break;
    }
}

PdfValue Reference(std::uint32_t number, std::int64_t generation = 0) {
    PdfValue v;
    v.type = PdfValue::Type::Reference;
    v.integer = number;
    v.generation = generation;
    return v;
}
PdfValue Integer(std::int64_t value) {
    PdfValue v;
    v.type = PdfValue::Type::Integer;
    v.integer = value;
    return v;
}
// Replaces the first entry with the key, keeping its place, or appends a new one.
void Set(PdfValue* dictionary, const std::string& key, PdfValue value) {
    for (auto& entry : dictionary->entries)
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    dictionary->entries.emplace_back(key, std::move(value));
}
// Removes every entry with the key, not only the first.
void Remove(PdfValue* dictionary, const std::string& key) {
    auto& e = dictionary->entries;
    for (std::size_t i = 0; i < e.size();)
        if (e[i].first == key)
            e.erase(e.begin() + std::ptrdiff_t(i));
        else
            ++i;
}

// One numbered object as it is written: "n g obj ... endobj".
struct Written {
    std::uint32_t number;
    std::int64_t generation;
    // The whole "n g obj ... endobj" text, ready to append at its offset.
    Bytes bytes;
};

// The caller must give the stream's byte count as /Length in body. PageObjects does this for both
// its streams.
Bytes ObjectBytes(std::uint32_t number, std::int64_t generation, const std::string& body,
                  const Bytes* stream) {
    Bytes out;
    AppendText(out, std::to_string(number) + " " + std::to_string(generation) + " obj\n" + body);
    if (stream) {
        AppendText(out, "\nstream\n");
        out.insert(out.end(), stream->begin(), stream->end());
        AppendText(out, "\nendstream");
    }
    AppendText(out, "\nendobj\n");
    return out;
}

// The three objects of a page: the page, its drawing, its image.
std::vector<Written> PageObjects(const PdfImage& image, std::uint32_t first,
                                 const PdfValue& parent) {
    // Three consecutive numbers from first: the page, then its content stream, then the image
    // XObject.
    const std::uint32_t page = first, contents = first + 1, picture = first + 2;
    std::string parentText;
    Serialise(parent, &parentText);
    const std::string w = Number(image.widthPoints), h = Number(image.heightPoints);
    std::vector<Written> objects;
    objects.push_back(
        {page, 0,
         ObjectBytes(page, 0,
                     // Its own boxes and rotation, so that nothing inherits
                     // from a page-tree node of another program's file.
                     "<</Type /Page /Parent " + parentText + " /MediaBox [0 0 " + w + " " + h +
                         "] /CropBox [0 0 " + w + " " + h +
                         "] /Rotate 0\n/Resources <</XObject <</Im0 " + std::to_string(picture) +
                         " 0 R>> /ProcSet [/PDF /ImageB /ImageC /ImageI]>>\n/Contents " +
                         std::to_string(contents) + " 0 R>>",
                     nullptr)});
    Bytes drawing;
    // Scales the image's unit square to the page. For a 612 by 792 point page the stream is "q 612
    // 0 0 792 0 0 cm /Im0 Do Q".
    AppendText(drawing, "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q");
    objects.push_back(
        {contents, 0,
         ObjectBytes(contents, 0, "<</Length " + std::to_string(drawing.size()) + ">>", &drawing)});
    std::string dictionary =
        "<</Type /XObject /Subtype /Image /Width " + std::to_string(image.width) + " /Height " +
        std::to_string(image.height) + "\n/ColorSpace " + image.colorSpace + " /BitsPerComponent " +
        std::to_string(image.bitsPerComponent) + "\n/Filter " + image.filter;
    // Empty decodeParms leaves the entry out of the dictionary.
    if (!image.decodeParms.empty()) dictionary += " /DecodeParms " + image.decodeParms;
    dictionary += "\n/Length " + std::to_string(image.data.size()) + ">>";
    objects.push_back({picture, 0, ObjectBytes(picture, 0, dictionary, &image.data)});
    return objects;
}

// A cross-reference table for the written objects at their offsets, with
// one subsection per run of consecutive numbers.
std::string XrefTable(std::map<std::uint32_t, std::pair<std::uint64_t, std::int64_t>> entries,
                      bool withZero) {
    std::string out = "xref\n";
    // Object 0 is the head of the free list, with generation 65535; the negative generation
    // selects the 'f' line below.
    if (withZero) entries[0] = {0, -1};
    for (auto it = entries.begin(); it != entries.end();) {
        auto end = it;
        std::uint32_t next = it->first;
        while (end != entries.end() && end->first == next) ++end, ++next;
        out += std::to_string(it->first) + " " + std::to_string(next - it->first) + "\n";
        for (; it != end; ++it) {
            char line[32];
            if (it->second.second < 0) {
                // Each entry is exactly 20 bytes: 10 digits, a space, 5 digits, a space, a letter
                // and CR LF. ReadSection steps by this width.
                std::snprintf(line, sizeof line, "%010u %05d f\r\n", 0u, 65535);
            } else {
                std::snprintf(line, sizeof line, "%010llu %05lld n\r\n",
                              static_cast<unsigned long long>(it->second.first),
                              static_cast<long long>(it->second.second));
            }
            out += line;
        }
    }
    return out;
}

}  // namespace

const PdfValue* PdfValue::Find(const std::string& key) const {
    for (const auto& [name, value] : entries)
        if (name == key) return &value;
    return nullptr;
}

bool ParsePdfValue(const std::string& text, std::size_t* pos, PdfValue* value) {
    return ParseValue(text, pos, value, 0);
}

std::string SerialisePdfValue(const PdfValue& value) {
    std::string out;
    Serialise(value, &out);
    return out;
}

Bytes NewPdfDocument(const PdfImage& image) {
    Bytes out;
    AppendText(out, "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    std::map<std::uint32_t, std::pair<std::uint64_t, std::int64_t>> offsets;
    std::vector<Written> objects;
    // Fixed numbering: catalog 1, page tree 2, then the page's three objects 3, 4 and 5. That is
    // why the trailer's Size is 6.
    objects.push_back({1, 0, ObjectBytes(1, 0, "<</Type /Catalog /Pages 2 0 R>>", nullptr)});
    objects.push_back(
        {2, 0, ObjectBytes(2, 0, "<</Type /Pages /Kids [3 0 R] /Count 1>>", nullptr)});
    for (Written& w : PageObjects(image, 3, Reference(2))) objects.push_back(std::move(w));
    for (const Written& w : objects) {
        // Each object's offset is the output length just before its bytes are appended.
        offsets[w.number] = {out.size(), w.generation};
        out.insert(out.end(), w.bytes.begin(), w.bytes.end());
    }
    // startxref must give the byte offset of the "xref" keyword.
    const std::size_t xref = out.size();
    AppendText(out, XrefTable(offsets, true));
    AppendText(
        out, "trailer\n<</Size 6 /Root 1 0 R>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    return out;
}

// ---- reading ----------------------------------------------------------------

bool PdfDocument::ReadSection(RandomReader& file, std::uint64_t offset, PdfValue* trailer) {
    // The whole section in one read when it fits the window, which grows
    // while the section runs past it.
    for (std::size_t windowSize = 1024;; windowSize *= 4) {
        // Clamped so that an offset at or past the end gives an empty read rather than an unsigned
        // wrap.
        const std::uint64_t available = file.Size() - std::min<std::uint64_t>(offset, file.Size());
        std::string text(std::size_t(std::min<std::uint64_t>(windowSize, available)), '\0');
        if (!file.ReadAt(offset, text.data(), text.size())) return false;
        const bool whole = text.size() == available;
        bool tooShort = false;
        std::map<std::uint32_t, std::uint64_t> offsets;
        std::map<std::uint32_t, std::int64_t> generations;
        std::size_t pos = 0;
        SkipWhite(text, &pos);
        // Only a classic "xref" table is read. A section that starts with anything else makes the
        // whole read fail.
        if (Word(text, &pos) != "xref") return false;  // a cross-reference stream
        for (;;) {
            SkipWhite(text, &pos);
            const std::string first = Word(text, &pos);
            if (first == "trailer") {
                if (ParseValue(text, &pos, trailer, 0)) {
                    if (trailer->type != PdfValue::Type::Dictionary) return false;
                    // Read visits the newest section first and older ones through Prev. So a
                    // number already seen, in use or free, keeps its newer entry, and a free entry
                    // hides any older offset.
                    for (const auto& [number, where] : offsets)
                        if (!offsets_.count(number) && !generations_.count(number))
                            offsets_[number] = where;
                    for (const auto& [number, generation] : generations)
                        if (!generations_.count(number)) generations_[number] = generation;
                    return true;
                }
                // The trailer dictionary ran past the window, so the section is tried again with a
                // larger window.
                tooShort = true;
                break;
            }
            std::int64_t start = 0, count = 0;
            SkipWhite(text, &pos);
            // The subsection header was cut at the window's end.
            if (pos >= text.size()) {
                tooShort = true;
                break;
            }
            if (!ParseInteger(first, &start) || !ParseInteger(Word(text, &pos), &count)) {
                // A header word that is not an integer is an error, unless it failed because the
                // window ended.
                if (pos >= text.size()) tooShort = true;
                if (!tooShort) return false;
                break;
            }
            // Rejects subsections that reach past the largest object number the format allows.
            if (start < 0 || count < 0 || start + count > std::int64_t(kMostObjectNumber) + 1)
                return false;
            // The entries start after the line's end.
            while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
            if (pos < text.size() && text[pos] == '\r') ++pos;
            if (pos < text.size() && text[pos] == '\n') ++pos;
            const std::uint64_t bytes = std::uint64_t(count) * 20;
            // Entries that run past the window but lie inside the file ask for a larger window.
            // Entries past the end of the file fail at once.
            if (bytes > text.size() - pos) {
                if (!file.Contains(offset + pos, bytes)) return false;
                tooShort = true;
                break;
            }
            for (std::int64_t i = 0; i < count; ++i) {
                const char* e = &text[pos + std::size_t(i) * 20];
                std::int64_t where = 0, generation = 0;
                if (!Digits(e, 10, &where) || e[10] != ' ' || !Digits(e + 11, 5, &generation) ||
                    e[16] != ' ')
                    return false;
                const std::uint32_t number = std::uint32_t(start + i);
                // A number listed twice in one section keeps its first entry.
                if (generations.count(number)) continue;  // the first entry in a section counts
                if (e[17] == 'n') {
                    if (std::uint64_t(where) >= file.Size()) return false;
                    offsets[number] = std::uint64_t(where);
                } else if (e[17] != 'f') {
                    return false;
                }
                // Generations are kept for free entries too. This is what lets a newer free entry
                // hide an older in-use one in the merge above.
                generations[number] = generation;
            }
            pos += std::size_t(bytes);
        }
        // Grows the window only when the section was cut: 1 KB, 4 KB and so on, with the last try
        // at 256 MB. Stops when the whole rest of the file was already read.
        if (!tooShort || whole || windowSize >= (std::size_t(1) << 28)) return false;
    }
}

// Must run before the other PdfDocument methods. It resets the offsets, generations and load
// counter, then fills them, the trailer and the root and page-tree numbers.
bool PdfDocument::Read(RandomReader& file) {
    fileSize_ = file.Size();
    offsets_.clear();
    generations_.clear();
    steps_ = 0;
    std::uint8_t head[5];
    if (!file.ReadAt(0, head, 5) || std::memcmp(head, "%PDF-", 5) != 0) return false;
    // Looks for the last "startxref" within the final 1024 bytes. Bytes after it, up to that
    // limit, are tolerated.
    const std::size_t tailSize = std::size_t(std::min<std::uint64_t>(fileSize_, 1024));
    std::string tail(tailSize, '\0');
    if (!file.ReadAt(fileSize_ - tailSize, tail.data(), tailSize)) return false;
    const std::size_t found = tail.rfind("startxref");
    if (found == std::string::npos) return false;
    std::size_t pos = found + 9;
    SkipWhite(tail, &pos);
    std::int64_t start = 0;
    if (!ParseInteger(Word(tail, &pos), &start) || start <= 0 || std::uint64_t(start) >= fileSize_)
        return false;
    startXref_ = std::uint64_t(start);

    std::set<std::uint64_t> visited;
    std::uint64_t section = startXref_;
    for (;;) {
        // A repeated section offset means a Prev cycle; it fails rather than looping.
        if (visited.size() >= kMostSections || !visited.insert(section).second) return false;
        PdfValue trailer;
        if (!ReadSection(file, section, &trailer)) return false;
        // The first section read is the newest, and its trailer is the one the update builds on.
        if (visited.size() == 1) trailer_ = trailer;
        const PdfValue* previous = trailer.Find("Prev");
        if (!previous) break;
        if (previous->type != PdfValue::Type::Integer || previous->integer <= 0 ||
            std::uint64_t(previous->integer) >= fileSize_)
            return false;
        section = std::uint64_t(previous->integer);
    }
    if (trailer_.Find("Encrypt")) return false;
    const PdfValue* size = trailer_.Find("Size");
    const PdfValue* root = trailer_.Find("Root");
    // The upper bound leaves room below the format's largest object number. MakeUpdate numbers its
    // three new objects from Size.
    if (!size || size->type != PdfValue::Type::Integer || size->integer < 1 ||
        size->integer > std::int64_t(kMostObjectNumber) - 16)
        return false;
    size_ = std::uint32_t(size->integer);
    if (!root || root->type != PdfValue::Type::Reference) return false;
    rootNumber_ = std::uint32_t(root->integer);
    PdfValue catalog, pages;
    if (!LoadObject(file, rootNumber_, &catalog) || catalog.type != PdfValue::Type::Dictionary)
        return false;
    const PdfValue* pagesRef = catalog.Find("Pages");
    if (!pagesRef || pagesRef->type != PdfValue::Type::Reference) return false;
    pagesNumber_ = std::uint32_t(pagesRef->integer);
    if (!LoadObject(file, pagesNumber_, &pages) || pages.type != PdfValue::Type::Dictionary)
        return false;
    const PdfValue* kids = pages.Find("Kids");
    const PdfValue* count = pages.Find("Count");
    return kids && kids->type == PdfValue::Type::Array && count &&
           count->type == PdfValue::Type::Integer && count->integer >= 0;
}

// Only objects listed as in use, and numbered below Size, can be loaded. Only the value after
// "obj" is parsed, so a stream's data is never read.
bool PdfDocument::LoadObject(RandomReader& file, std::uint32_t number, PdfValue* value) {
    if (++steps_ > kMostObjectLoads) return false;
    const auto found = offsets_.find(number);
    if (found == offsets_.end() || number >= size_ + 0u) return false;
    for (std::size_t windowSize = kWindow;; windowSize *= 4) {
        const std::uint64_t available = fileSize_ - found->second;
        std::string text(std::size_t(std::min<std::uint64_t>(windowSize, available)), '\0');
        if (!file.ReadAt(found->second, text.data(), text.size())) return false;
        std::size_t pos = 0;
        SkipWhite(text, &pos);
        std::int64_t n = 0, g = 0;
        // The object found at the recorded offset must carry the requested number. The generation
        // is read and passed over.
        if (!ParseInteger(Word(text, &pos), &n) || n != number) return false;
        SkipWhite(text, &pos);
        if (!ParseInteger(Word(text, &pos), &g)) return false;
        SkipWhite(text, &pos);
        if (Word(text, &pos) != "obj") return false;
        if (ParseValue(text, &pos, value, 0)) return true;
        // A window shorter than asked for already holds the rest of the file, so growing cannot
        // help. Growth stops once a window of at least kLargestWindow has been tried.
        if (text.size() < windowSize || windowSize >= kLargestWindow) return false;
    }
}

// Follows one level of reference; any other value is copied unchanged.
bool PdfDocument::Resolve(RandomReader& file, const PdfValue& value, PdfValue* out) {
    if (value.type != PdfValue::Type::Reference) {
        *out = value;
        return true;
    }
    return LoadObject(file, std::uint32_t(value.integer), out);
}

// Counts leaves whose Type is Page. Any other node must have a Kids array of references. Visiting
// a node twice fails, which stops cycles and also rejects trees that share a node.
bool PdfDocument::CountPages(RandomReader& file, std::uint32_t* count) {
    std::uint32_t pages = 0;
    std::set<std::uint32_t> visited;
    // Depth-first through the tree, each node once.
    std::vector<std::pair<std::uint32_t, int>> stack = {{pagesNumber_, 0}};
    while (!stack.empty()) {
        const auto [number, depth] = stack.back();
        stack.pop_back();
        if (depth > kMostDepth || !visited.insert(number).second) return false;
        PdfValue node;
        if (!LoadObject(file, number, &node) || node.type != PdfValue::Type::Dictionary)
            return false;
        const PdfValue* type = node.Find("Type");
        const PdfValue* kids = node.Find("Kids");
        if (type && type->IsName("Page")) {
            if (++pages > 10000000) return false;
            continue;
        }
        if (!kids || kids->type != PdfValue::Type::Array) return false;
        // Kids are pushed in reverse, so the leftmost is popped and walked first.
        for (auto it = kids->items.rbegin(); it != kids->items.rend(); ++it) {
            if (it->type != PdfValue::Type::Reference) return false;
            stack.push_back({std::uint32_t(it->integer), depth + 1});
        }
    }
    *count = pages;
    return true;
}

// Walks the first kid at each level down to the first page. MediaBox and Resources are taken from
// the deepest node that has them, as PDF inheritance works. If the resources, XObject or image
// data are missing, it still returns true with only what was found filled in.
bool PdfDocument::FirstPageInfo(RandomReader& file, PdfPageInfo* info) {
    PdfValue node;
    std::uint32_t number = pagesNumber_;
    PdfValue mediaBox, resources;
    for (int depth = 0;; ++depth) {
        if (depth > kMostDepth || !LoadObject(file, number, &node) ||
            node.type != PdfValue::Type::Dictionary)
            return false;
        if (const PdfValue* box = node.Find("MediaBox")) mediaBox = *box;
        if (const PdfValue* r = node.Find("Resources")) resources = *r;
        const PdfValue* type = node.Find("Type");
        if (type && type->IsName("Page")) break;
        const PdfValue* kids = node.Find("Kids");
        if (!kids || kids->type != PdfValue::Type::Array || kids->items.empty() ||
            kids->items[0].type != PdfValue::Type::Reference)
            return false;
        number = std::uint32_t(kids->items[0].integer);
    }
    PdfValue box, xobjects, picture;
    double widthPoints = 0, heightPoints = 0;
    if (Resolve(file, mediaBox, &box) && box.type == PdfValue::Type::Array &&
        box.items.size() == 4) {
        double v[4];
        for (int i = 0; i < 4; ++i) {
            const PdfValue& item = box.items[std::size_t(i)];
            v[i] = item.type == PdfValue::Type::Integer ? double(item.integer)
                   : item.type == PdfValue::Type::Real  ? item.real
                                                        : 0;
        }
        // Absolute differences, so a box given with its corners in either order still has a
        // positive size.
        widthPoints = std::fabs(v[2] - v[0]);
        heightPoints = std::fabs(v[3] - v[1]);
    }
    PdfValue r;
    if (!Resolve(file, resources, &r) || r.type != PdfValue::Type::Dictionary) return true;
    const PdfValue* x = r.Find("XObject");
    if (!x || !Resolve(file, *x, &xobjects) || xobjects.type != PdfValue::Type::Dictionary ||
        xobjects.entries.empty())
        return true;
    // Takes the first XObject entry as the page's image.
    if (!Resolve(file, xobjects.entries[0].second, &picture) ||
        picture.type != PdfValue::Type::Dictionary)
        return true;
    const PdfValue* w = picture.Find("Width");
    const PdfValue* h = picture.Find("Height");
    const PdfValue* bpc = picture.Find("BitsPerComponent");
    const PdfValue* space = picture.Find("ColorSpace");
    if (!w || !h || w->type != PdfValue::Type::Integer || h->type != PdfValue::Type::Integer ||
        w->integer <= 0 || h->integer <= 0 || w->integer > 0x7FFFFFFF || h->integer > 0x7FFFFFFF)
        return true;
    info->width = std::uint32_t(w->integer);
    info->height = std::uint32_t(h->integer);
    int components = 1;
    // Any colour space other than these two counts as one component.
    if (space && space->IsName("DeviceRGB")) components = 3;
    if (space && space->IsName("DeviceCMYK")) components = 4;
    if (bpc && bpc->type == PdfValue::Type::Integer && bpc->integer > 0 && bpc->integer <= 16)
        info->bitsPerPixel = std::uint32_t(bpc->integer * components);
    if (widthPoints > 0 && heightPoints > 0) {
        // Points are 1/72 inch. For example, 2550 pixels across 612 points is 8.5 inches, which is
        // 300 dpi, or 11811 dots per metre.
        info->xDotsPerMeter = DotsPerMeterFromInch(info->width / (widthPoints / 72.0));
        info->yDotsPerMeter = DotsPerMeterFromInch(info->height / (heightPoints / 72.0));
    }
    return true;
}

// Finds the page with index target, counting pages in tree order. Sets kidIndex to its place in
// its parent's Kids and leaves chain holding the nodes from node down to that parent. seen counts
// the pages passed so far across the recursion.
bool PdfDocument::FindLeaf(RandomReader& file, std::uint32_t node, std::uint32_t target, int depth,
                           std::uint32_t* seen, std::vector<std::uint32_t>* chain,
                           std::size_t* kidIndex) {
    if (depth > kMostDepth) return false;
    PdfValue value;
    if (!LoadObject(file, node, &value)) return false;
    const PdfValue* kids = value.Find("Kids");
    if (!kids || kids->type != PdfValue::Type::Array) return false;
    chain->push_back(node);
    for (std::size_t i = 0; i < kids->items.size(); ++i) {
        const PdfValue& kid = kids->items[i];
        if (kid.type != PdfValue::Type::Reference) return false;
        PdfValue child;
        if (!LoadObject(file, std::uint32_t(kid.integer), &child)) return false;
        const PdfValue* type = child.Find("Type");
        if (type && type->IsName("Page")) {
            if (*seen == target) {
                *kidIndex = i;
                return true;
            }
            ++*seen;
        } else if (FindLeaf(file, std::uint32_t(kid.integer), target, depth + 1, seen, chain,
                            kidIndex)) {
            return true;
        } else if (chain->back() != node) {
            return false;  // a broken branch, not merely a short one
        }
    }
    chain->pop_back();
    return false;
}

// Builds the bytes to append to the file: the three new page objects, rewritten page-tree nodes, a
// cross-reference section and a trailer. The existing bytes are never changed.
bool PdfDocument::MakeUpdate(RandomReader& file, const PdfImage& image, std::uint32_t position,
                             Bytes* update) {
    // Where the page goes: before page `position`, found by walking the
    // tree, or at the end of the root's kids.
    std::vector<std::uint32_t> chain;
    std::size_t kidIndex = SIZE_MAX;
    std::uint32_t seen = 0;
    if (position != UINT32_MAX) {
        std::uint32_t total = 0;
        if (!CountPages(file, &total)) return false;
        // A position at or past the page count leaves chain empty, so the page is appended to the
        // root's Kids.
        if (position < total &&
            !FindLeaf(file, pagesNumber_, position, 0, &seen, &chain, &kidIndex))
            return false;
    }
    if (chain.empty()) chain = {pagesNumber_};
    const std::uint32_t parent = chain.back();
    // New objects take numbers from the old Size, so they never collide with existing ones.
    const std::uint32_t first = size_;
    std::map<std::uint32_t, std::pair<std::uint64_t, std::int64_t>> offsets;
    Bytes out;
    // The leading newline keeps the first new object off the end of the file's last line. Offsets
    // below count it, since add measures from fileSize_ plus the bytes so far.
    AppendText(out, "\n");
    auto add = [&](std::uint32_t number, std::int64_t generation, const Bytes& bytes) {
        offsets[number] = {fileSize_ + out.size(), generation};
        out.insert(out.end(), bytes.begin(), bytes.end());
    };
    const auto parentGeneration = generations_.find(parent);
    for (const Written& w : PageObjects(image, first, Reference(parent, parentGeneration->second)))
        add(w.number, w.generation, w.bytes);
    // Every node on the way down counts one page more; the parent also
    // lists it.
    for (const std::uint32_t number : chain) {
        PdfValue node;
        if (!LoadObject(file, number, &node) || node.type != PdfValue::Type::Dictionary)
            return false;
        const PdfValue* count = node.Find("Count");
        if (!count || count->type != PdfValue::Type::Integer || count->integer < 0) return false;
        Set(&node, "Count", Integer(count->integer + 1));
        if (number == parent) {
            const PdfValue* kids = node.Find("Kids");
            if (!kids || kids->type != PdfValue::Type::Array) return false;
            PdfValue newKids = *kids;
            const std::size_t at = kidIndex == SIZE_MAX ? newKids.items.size() : kidIndex;
            newKids.items.insert(newKids.items.begin() + std::ptrdiff_t(at), Reference(first));
            Set(&node, "Kids", std::move(newKids));
        }
        const std::int64_t generation = generations_[number];
        // Rewritten under its own number and generation, so the new cross-reference entry
        // supersedes the old copy.
        add(number, generation, ObjectBytes(number, generation, SerialisePdfValue(node), nullptr));
    }
    const std::uint64_t xref = fileSize_ + out.size();
    AppendText(out, XrefTable(offsets, false));
    PdfValue trailer = trailer_;
    Remove(&trailer, "XRefStm");
    // Size grows by the three new objects. Prev links this section to the file's previous one, so
    // a reader still finds every older object.
    Set(&trailer, "Size", Integer(first + 3));
    Set(&trailer, "Prev", Integer(std::int64_t(startXref_)));
    AppendText(out, "trailer\n" + SerialisePdfValue(trailer) + "\nstartxref\n" +
                        std::to_string(xref) + "\n%%EOF\n");
    *update = std::move(out);
    return true;
}

// A file with no pages is still reported, with zero size, depth and resolution. The final test
// keeps the page count within imageCount's int32.
bool InspectPdf(RandomReader& file, FileInfo* info) {
    PdfDocument document;
    std::uint32_t pages = 0;
    if (!document.Read(file) || !document.CountPages(file, &pages)) return false;
    PdfPageInfo first;
    if (pages > 0 && !document.FirstPageInfo(file, &first)) return false;
    info->format = int(FormatCode::PdfFlate);
    info->width = std::int32_t(first.width);
    info->height = std::int32_t(first.height);
    info->bitsPerPixel = std::int32_t(first.bitsPerPixel);
    info->xDotsPerMeter = first.xDotsPerMeter;
    info->yDotsPerMeter = first.yDotsPerMeter;
    info->imageCount = std::int32_t(pages);
    return pages <= 0x7FFFFFFF;
}

}  // namespace imvara
