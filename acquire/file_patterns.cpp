#include "acquire/file_patterns.h"

#include <windows.h>

#include <cwctype>
#include <limits>

#include "support/unique_handle.h"

namespace pagorin {
namespace {

constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kSmallest = std::numeric_limits<std::int64_t>::min();

std::size_t LengthOf(const wchar_t* text) noexcept {
    std::size_t length = 0;
    while (text[length] != L'\0') ++length;
    return length;
}

// The decimal digits of the magnitude, most significant first; returns
// their count. 20 digits hold any 64-bit magnitude.
std::size_t DigitsOf(std::uint64_t magnitude, wchar_t (&digits)[20]) noexcept {
    wchar_t reversed[20];
    std::size_t count = 0;
    do {
        reversed[count++] = static_cast<wchar_t>(L'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    for (std::size_t i = 0; i < count; ++i) digits[i] = reversed[count - 1 - i];
    return count;
}

}  // namespace

NumberField FindNumberField(const wchar_t* pattern) noexcept {
    NumberField field;
    for (std::size_t i = 0; pattern[i] != L'\0'; ++i) {
        if (pattern[i] != L'#') continue;
        field.runStart = i;
        while (pattern[i] == L'#') {
            ++field.runLength;
            ++i;
        }
        break;
    }
    return field;
}

Expansion ExpandPattern(const wchar_t* pattern, PatternForm form, std::int64_t number,
                        NameBuffer& result) noexcept {
    Expansion expansion;
    result[0] = L'\0';
    expansion.field = FindNumberField(pattern);
    expansion.numbered = expansion.field.runLength != 0;
    const std::size_t patternLength = LengthOf(pattern);

    if (!expansion.numbered) {
        if (patternLength >= kNameUnits) return expansion;
        for (std::size_t i = 0; i <= patternLength; ++i) result[i] = pattern[i];
        expansion.fits = true;
        return expansion;
    }
    const NumberField field = expansion.field;
    if (field.runLength > kLongestNumberField) return expansion;

    // The replacement for the run: '?' for each '#', or the number padded
    // with zeros to the run's length, its sign in front and counted in the
    // width, every digit kept when it is wider.
    wchar_t digits[20];
    std::size_t digitCount = 0;
    bool negative = false;
    std::size_t zeros = 0;
    std::size_t replacementLength = field.runLength;
    if (form == PatternForm::Numbered) {
        negative = number < 0;
        const std::uint64_t magnitude = negative
                                            ? std::uint64_t(0) - static_cast<std::uint64_t>(number)
                                            : static_cast<std::uint64_t>(number);
        digitCount = DigitsOf(magnitude, digits);
        const std::size_t written = digitCount + (negative ? 1 : 0);
        zeros = field.runLength > written ? field.runLength - written : 0;
        replacementLength = written + zeros;
    }
    const std::size_t restStart = field.runStart + field.runLength;
    const std::size_t restLength = patternLength - restStart;
    if (field.runStart + replacementLength + restLength >= kNameUnits) return expansion;

    std::size_t out = 0;
    for (std::size_t i = 0; i < field.runStart; ++i) result[out++] = pattern[i];
    if (form == PatternForm::Wildcard) {
        for (std::size_t i = 0; i < field.runLength; ++i) result[out++] = L'?';
    } else {
        if (negative) result[out++] = L'-';
        for (std::size_t i = 0; i < zeros; ++i) result[out++] = L'0';
        for (std::size_t i = 0; i < digitCount; ++i) result[out++] = digits[i];
    }
    for (std::size_t i = 0; i <= restLength; ++i) result[out++] = pattern[restStart + i];
    expansion.fits = true;
    return expansion;
}

std::size_t DirectoryPartLength(const wchar_t* pattern) noexcept {
    std::size_t length = 0;
    for (std::size_t i = 0; pattern[i] != L'\0'; ++i) {
        if (pattern[i] == L'\\' || pattern[i] == L'/') length = i + 1;
    }
    if (length == 0 && pattern[0] != L'\0' && pattern[1] == L':') length = 2;
    return length;
}

std::int64_t ParseNumber(const wchar_t* text, std::size_t length) noexcept {
    std::size_t i = 0;
    while (i < length && text[i] != L'\0' && std::iswspace(text[i])) ++i;
    bool negative = false;
    if (i < length && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    // The magnitude grows up to one past the largest value, which is the
    // magnitude of the smallest; beyond that it stays there.
    constexpr std::uint64_t kLimit = std::uint64_t(kLargest) + 1;
    std::uint64_t magnitude = 0;
    for (; i < length && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        const std::uint64_t digit = std::uint64_t(text[i] - L'0');
        magnitude = magnitude > (kLimit - digit) / 10 ? kLimit : magnitude * 10 + digit;
    }
    if (negative) return magnitude >= kLimit ? kSmallest : -static_cast<std::int64_t>(magnitude);
    return magnitude >= kLimit ? kLargest : static_cast<std::int64_t>(magnitude);
}

std::int64_t NumberOfEntry(const wchar_t* pattern, std::size_t directoryLength,
                           const wchar_t* fileName, std::size_t fileNameCapacity,
                           NumberField field) noexcept {
    // The entry's path is never built: each character under the field comes
    // from the directory part or from the found name, so no length of either
    // can overflow a buffer, and the path ends where the found name ends.
    wchar_t underField[kLongestNumberField + 1];
    std::size_t count = 0;
    for (std::size_t i = field.runStart; count < field.runLength && count < kLongestNumberField;
         ++i) {
        wchar_t character;
        if (i < directoryLength) {
            character = pattern[i];
        } else {
            const std::size_t inName = i - directoryLength;
            character = inName < fileNameCapacity ? fileName[inName] : L'\0';
        }
        if (character == L'\0') break;
        underField[count++] = character;
    }
    underField[count] = L'\0';
    return ParseNumber(underField, count);
}

std::int64_t FindStartNumber(const wchar_t* pattern) noexcept {
    NameBuffer searchPattern;
    const Expansion expansion = ExpandPattern(pattern, PatternForm::Wildcard, 0, searchPattern);
    if (!expansion.numbered || !expansion.fits) return 1;
    const std::size_t directoryLength = DirectoryPartLength(pattern);

    WIN32_FIND_DATAW found;
    UniqueFind search(FindFirstFileW(searchPattern, &found));
    if (!search) return 1;
    // The largest value seen: the last of the values in ascending order.
    std::int64_t largest = kSmallest;
    do {
        const std::int64_t value =
            NumberOfEntry(pattern, directoryLength, found.cFileName,
                          sizeof found.cFileName / sizeof found.cFileName[0], expansion.field);
        if (value > largest) largest = value;
    } while (FindNextFileW(search.get(), &found));
    return largest == kLargest ? kLargest : largest + 1;
}

}  // namespace pagorin
