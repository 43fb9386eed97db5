// File-name patterns: a path whose first run of '#' stands for a zero-padded
// decimal number. Expansion is a pure function of its inputs; only
// FindStartNumber looks at the disk.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pagorin {

// Names and search patterns are built in buffers of this many UTF-16 units,
// terminator included.
constexpr std::size_t kNameUnits = 260;
using NameBuffer = wchar_t[kNameUnits];

// The longest run of '#' that can form a number field: its characters are
// read back through a 256-unit buffer during the continuation scan.
constexpr std::size_t kLongestNumberField = 255;

// The first run of '#' in the whole pattern, directory part included.
struct NumberField {
    std::size_t runStart = 0;
    std::size_t runLength = 0;  // 0: the pattern has no number field
};

NumberField FindNumberField(const wchar_t* pattern) noexcept;

enum class PatternForm {
    Numbered,  // the run replaced by the number, zero-padded to the run's length
    Wildcard   // the run replaced by as many '?'
};

struct Expansion {
    // False when the result would not fit a NameBuffer or the run is longer
    // than kLongestNumberField: the buffer then holds an empty string, so a
    // name is never cut short into another file's name.
    bool fits = false;
    bool numbered = false;  // the pattern has a number field
    NumberField field;
};

// Numbers are 64-bit here, so the numbering can go on past the largest
// 32-bit value instead of wrapping to a negative one.
Expansion ExpandPattern(const wchar_t* pattern, PatternForm form, std::int64_t number,
                        NameBuffer& result) noexcept;

// Units of the pattern's directory part: up to and including its last '\' or
// '/', else a leading drive designator such as "D:", else 0.
std::size_t DirectoryPartLength(const wchar_t* pattern) noexcept;

// At most `length` units of text read as a signed decimal number: leading
// white space skipped, an optional sign, digits up to the first other
// character; no digits give 0, values beyond 64 bits give the nearest limit.
std::int64_t ParseNumber(const wchar_t* text, std::size_t length) noexcept;

// The value under the number field of an entry that a search for the
// pattern found: the characters at the field's place in the entry's path
// (the pattern's directory part followed by fileName), read in place.
// fileName is read up to its terminator or fileNameCapacity units.
std::int64_t NumberOfEntry(const wchar_t* pattern, std::size_t directoryLength,
                           const wchar_t* fileName, std::size_t fileNameCapacity,
                           NumberField field) noexcept;

// The number after the largest one that files or folders matching the
// pattern already carry; 1 when the pattern has no number field, when its
// search pattern does not fit, or when the search finds nothing. Saturates
// at the largest 64-bit value.
std::int64_t FindStartNumber(const wchar_t* pattern) noexcept;

}  // namespace pagorin
