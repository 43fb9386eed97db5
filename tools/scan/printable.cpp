// The source's text made safe to print, one character of its code page at
// a time.
#include "printable.h"

#include <cstdio>

namespace pagorin::scan {
namespace {

void AppendUtf8(unsigned long code, std::string* out) {
    if (code < 0x80) {
        *out += static_cast<char>(code);
    } else if (code < 0x800) {
        *out += static_cast<char>(0xC0 | (code >> 6));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out += static_cast<char>(0xE0 | (code >> 12));
        *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (code >> 18));
        *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// One character of the code page at the start of bytes: its code point and
// how many bytes it took, or false when no character starts there.
bool ReadCharacter(const char* bytes, std::size_t left, UINT codePage, unsigned long* code,
                   std::size_t* taken) {
    for (std::size_t length = 1; length <= 4 && length <= left; ++length) {
        wchar_t units[2];
        const int count = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes,
                                              static_cast<int>(length), units, 2);
        if (count == 1 && !(units[0] >= 0xD800 && units[0] <= 0xDFFF)) {
            *code = units[0];
        } else if (count == 2 && units[0] >= 0xD800 && units[0] <= 0xDBFF && units[1] >= 0xDC00 &&
                   units[1] <= 0xDFFF) {
            *code = 0x10000 + ((units[0] - 0xD800UL) << 10) + (units[1] - 0xDC00UL);
        } else {
            continue;
        }
        // A code page that gives its replacement character for a byte it
        // does not know has read no character there.
        if (*code == 0xFFFD) return false;
        *taken = length;
        return true;
    }
    return false;
}

}  // namespace

// Characters that change how the rest of a line looks instead of showing.
bool IsControlCharacter(unsigned long code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || (code >= 0x200B && code <= 0x200F) ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2060 && code <= 0x2069) ||
           code == 0xFEFF;
}

std::string Printable(const std::string& text, UINT codePage) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        unsigned long code = byte;
        std::size_t taken = 1;
        char escape[16];
        if (byte >= 0x80 &&
            !ReadCharacter(text.data() + at, text.size() - at, codePage, &code, &taken)) {
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
            ++at;
            continue;
        }
        if (code == '\\') {
            out += "\\\\";
        } else if (IsControlCharacter(code)) {
            std::snprintf(escape, sizeof escape, "\\u%04lX", code);
            out += escape;
        } else {
            AppendUtf8(code, &out);
        }
        at += taken;
    }
    return out;
}

}  // namespace pagorin::scan
