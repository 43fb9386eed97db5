// Text conversions the scan command needs: UTF-8 (its own text) to and from
// UTF-16 (Windows' file names), and TWAIN's fixed-size string fields.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace pagorin::scan {

inline std::string ToUtf8(const wchar_t* text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(bytes > 0 ? bytes - 1 : 0, '\0');
    if (bytes > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, &result[0], bytes, nullptr, nullptr);
    return result;
}

inline std::string ToUtf8(const std::wstring& text) {
    return ToUtf8(text.c_str());
}

inline std::wstring ToWide(const std::string& text, UINT codePage = CP_UTF8) {
    const int units = MultiByteToWideChar(codePage, 0, text.c_str(), -1, nullptr, 0);
    std::wstring result(units > 0 ? units - 1 : 0, L'\0');
    if (units > 1) MultiByteToWideChar(codePage, 0, text.c_str(), -1, &result[0], units);
    return result;
}

// A TWAIN string field: up to its terminator, never past its size.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
    std::size_t length = 0;
    while (length < N && field[length] != '\0') ++length;
    return std::string(field, length);
}

}  // namespace pagorin::scan
