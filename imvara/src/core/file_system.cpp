/*
 * Builds and recognises the temporary names that a write to a document uses beside it, and splits
 * a path into folder and leaf. TemporaryNameFor writes "<target>.<16 hex digits>.imvara-tmp".
 * IsTemporaryNameFor checks a leaf against that pattern without regard to ASCII case, and
 * TemporaryNameProcess reads the process id back out of the first eight digits.
 */
#include "file_system.h"

namespace imvara {
namespace {

constexpr wchar_t kTemporarySuffix[] = L".imvara-tmp";
constexpr std::size_t kUniqueDigits = 16;

wchar_t Folded(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c;
}

bool IsHexDigit(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

}  // namespace

std::wstring TemporaryNameFor(const std::wstring& target, std::uint64_t unique) {
    std::wstring name = target + L".";
    // Emits the 16 nibbles from most to least significant, so the output has a fixed width with
    // leading zeros: unique 0x1A gives "000000000000001a".
    for (int shift = 60; shift >= 0; shift -= 4)
        name += L"0123456789abcdef"[(unique >> shift) & 15];
    return name + kTemporarySuffix;
}

bool IsTemporaryNameFor(const std::wstring& targetLeaf, const std::wstring& leaf) {
    const std::wstring suffix = kTemporarySuffix;
    // The exact length of a matching leaf; any other length is refused before any character is
    // read, so the indexed reads below stay inside leaf.
    const std::size_t length = targetLeaf.size() + 1 + kUniqueDigits + suffix.size();
    if (targetLeaf.empty() || leaf.size() != length) return false;
    for (std::size_t i = 0; i < targetLeaf.size(); ++i)
        if (Folded(leaf[i]) != Folded(targetLeaf[i])) return false;
    std::size_t at = targetLeaf.size();
    if (leaf[at++] != L'.') return false;
    for (std::size_t i = 0; i < kUniqueDigits; ++i)
        if (!IsHexDigit(leaf[at++])) return false;
    // The suffix constant is all lower case, so folding only the leaf's character is enough.
    for (wchar_t c : suffix)
        if (Folded(leaf[at++]) != c) return false;
    return true;
}

std::uint32_t TemporaryNameProcess(const std::wstring& leaf) {
    const std::size_t suffix = sizeof kTemporarySuffix / sizeof kTemporarySuffix[0] - 1;
    // Too short to hold the digits and the suffix gives 0. The digits themselves are not checked
    // to be hexadecimal here.
    if (leaf.size() < suffix + kUniqueDigits) return 0;
    std::uint32_t process = 0;
    const std::size_t start = leaf.size() - suffix - kUniqueDigits;
    // Only the first 8 of the 16 digits are read: the high 32 bits of unique, where the process id
    // sits.
    for (std::size_t i = start; i < start + 8; ++i) {
        const wchar_t c = Folded(leaf[i]);
        process = process << 4 | std::uint32_t(c <= L'9' ? c - L'0' : c - L'a' + 10);
    }
    return process;
}

void SplitName(const std::wstring& name, std::wstring* folder, std::wstring* leaf) {
    // A colon also separates, so "C:scan.tif" splits into "C:" and "scan.tif". A name with no
    // separator gives an empty folder.
    const std::size_t slash = name.find_last_of(L"\\/:");
    const std::size_t cut = slash == std::wstring::npos ? 0 : slash + 1;
    *folder = name.substr(0, cut);
    *leaf = name.substr(cut);
}

}  // namespace imvara
