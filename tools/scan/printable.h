// Text a source hands over (its identity, names and values), made safe to
// print: it is the source's to choose, and may hold control characters that
// move the cursor or clear a terminal, or bytes that are no text at all.
#pragma once

#include <windows.h>

#include <string>

namespace pagorin::scan {

// The text in UTF-8, read in the given code page (the system's, as TWAIN's
// strings are), with every control character (C0, DEL, C1 and the Unicode
// format controls that reorder or hide text) as \uXXXX, every byte that is
// no character of the code page as \xNN, and the backslash as \\.
std::string Printable(const std::string& text, UINT codePage = CP_ACP);

// Whether a character is one of those control characters.
bool IsControlCharacter(unsigned long code);

}  // namespace pagorin::scan
