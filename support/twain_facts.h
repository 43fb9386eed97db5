// The TWAIN arithmetic that the library, the virtual scanner, the tools and the
// tests share: how wide an item of each type lies in a container, where a
// container's fields and items start, how big each container and record is on
// this architecture, and the FIX32 number format. Each fact lives here once.
//
// Two facts follow the pointer size: a TWTY_HANDLE item and every record that
// holds a TW_HANDLE or TW_MEMREF (TW_CAPABILITY, TW_USERINTERFACE, TW_EVENT)
// are wider on x64. Everything else is the same on both architectures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pagorin_twain.h"

namespace pagorin::twain {

// ---------------------------------------------------------------------------
// Items

// The width of one item of a TWAIN item type in a container; 0 for types
// without a fixed width (TWTY_STR1024, TWTY_UNI512) and for unknown types.
constexpr std::size_t ItemWidth(TW_UINT16 itemType) noexcept {
    switch (itemType) {
    case TWTY_INT8:
    case TWTY_UINT8: return 1;
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL: return 2;
    case TWTY_INT32:
    case TWTY_UINT32:
    case TWTY_FIX32: return 4;
    case TWTY_FRAME: return 16;
    case TWTY_STR32: return 34;
    case TWTY_STR64: return 66;
    case TWTY_STR128: return 130;
    case TWTY_STR255: return 256;
    case TWTY_HANDLE: return sizeof(TW_HANDLE);  // 4 on x86, 8 on x64
    default: return 0;
    }
}

// Items that a 32-bit number holds whole: 1, 2 or 4 bytes wide. Wider items
// (frames, strings, an x64 handle) are never read as one number.
constexpr bool ItemFitsNumber(TW_UINT16 itemType) noexcept {
    const std::size_t width = ItemWidth(itemType);
    return width >= 1 && width <= 4;
}

// ---------------------------------------------------------------------------
// Containers: the same bytes on both architectures

constexpr std::size_t kOneValueItemAt = 2;
constexpr std::size_t kOneValueBytes = 6;        // ItemType, and Item as 32 bits
constexpr std::size_t kRangeBytes = 22;          // ItemType and five 32-bit fields
constexpr std::size_t kArrayItemsAt = 6;         // ItemType, NumItems
constexpr std::size_t kEnumerationItemsAt = 14;  // ItemType, NumItems, CurrentIndex, DefaultIndex

// Offsets of the 32-bit fields of a list header.
constexpr std::size_t kNumItemsAt = 2;
constexpr std::size_t kCurrentIndexAt = 6;  // enumerations only
constexpr std::size_t kDefaultIndexAt = 10;

// Offset of range field `index` (0 MinValue, 1 MaxValue, 2 StepSize,
// 3 DefaultValue, 4 CurrentValue).
constexpr std::size_t RangeFieldAt(std::size_t index) noexcept {
    return 2 + 4 * index;
}

// Where the items of a list container start: 6 for an array, 14 for an
// enumeration, 0 for any other container type.
constexpr std::size_t ListItemsAt(TW_UINT16 conType) noexcept {
    return conType == TWON_ARRAY         ? kArrayItemsAt
           : conType == TWON_ENUMERATION ? kEnumerationItemsAt
                                         : 0;
}

// The bytes of an array or enumeration of `count` items of `itemType`.
constexpr std::size_t ListBytes(TW_UINT16 conType, TW_UINT16 itemType, std::size_t count) noexcept {
    return ListItemsAt(conType) + ItemWidth(itemType) * count;
}

// ---------------------------------------------------------------------------
// Records that hold a handle or an address: their size follows the pointer

constexpr std::size_t kPointerBytes = sizeof(void*);
constexpr std::size_t kCapabilityBytes = 4 + kPointerBytes;     // 8 on x86, 12 on x64
constexpr std::size_t kCapabilityContainerAt = 4;               // hContainer
constexpr std::size_t kUserInterfaceBytes = 4 + kPointerBytes;  // 8 on x86, 12 on x64
constexpr std::size_t kUserInterfaceParentAt = 4;               // hParent
constexpr std::size_t kEventBytes = kPointerBytes + 2;          // 6 on x86, 10 on x64
constexpr std::size_t kEventMessageAt = kPointerBytes;          // TWMessage
constexpr std::size_t kIdentityBytes = 156;                     // the same on both
constexpr std::size_t kNativeHandleBytes = sizeof(TW_HANDLE);   // DAT_IMAGENATIVEXFER's record

// ---------------------------------------------------------------------------
// FIX32: Whole + Frac / 65536, travelling as 32 bits with Whole in the low
// half and Frac in the high half (the TW_FIX32 record's two fields in memory
// order, read as one little-endian number).

constexpr TW_UINT32 Fix32Bits(TW_INT16 whole, TW_UINT16 frac) noexcept {
    return TW_UINT32(TW_UINT16(whole)) | (TW_UINT32(frac) << 16);
}

constexpr TW_INT16 Fix32Whole(TW_UINT32 bits) noexcept {
    return static_cast<TW_INT16>(static_cast<std::int16_t>(bits & 0xFFFF));
}

constexpr TW_UINT16 Fix32Frac(TW_UINT32 bits) noexcept {
    return static_cast<TW_UINT16>(bits >> 16);
}

// The value in 65536ths: Whole * 65536 + Frac, exact for every FIX32.
constexpr std::int64_t Fix32ToScaled(TW_UINT32 bits) noexcept {
    return std::int64_t(Fix32Whole(bits)) * 65536 + Fix32Frac(bits);
}

// The FIX32 of a value in 65536ths, which must lie in -32768 .. 32767 +
// 65535/65536 (false outside). Frac is never negative: -0.5 is Whole -1,
// Frac 0x8000.
constexpr bool Fix32FromScaled(std::int64_t scaled, TW_UINT32* bits) noexcept {
    if (scaled < -32768LL * 65536 || scaled > 32767LL * 65536 + 65535) return false;
    const std::int64_t whole = scaled >= 0 ? scaled / 65536 : -((-scaled + 65535) / 65536);
    *bits = Fix32Bits(static_cast<TW_INT16>(whole), static_cast<TW_UINT16>(scaled - whole * 65536));
    return true;
}

constexpr double Fix32ToDouble(TW_UINT32 bits) noexcept {
    return static_cast<double>(Fix32ToScaled(bits)) / 65536.0;
}

// The FIX32 nearest to value (halves away from zero); values outside the
// FIX32 range give its nearest end.
constexpr TW_UINT32 Fix32FromDouble(double value) noexcept {
    const double scaled = value * 65536.0 + (value < 0 ? -0.5 : 0.5);
    constexpr double kLowest = -32768.0 * 65536;
    constexpr double kHighest = 32767.0 * 65536 + 65535;
    const std::int64_t clamped = scaled <= kLowest    ? std::int64_t(kLowest)
                                 : scaled >= kHighest ? std::int64_t(kHighest)
                                                      : static_cast<std::int64_t>(scaled);
    TW_UINT32 bits = 0;
    Fix32FromScaled(clamped, &bits);
    return bits;
}

// ---------------------------------------------------------------------------
// The records as this header defines them agree with the facts above.

static_assert(sizeof(TW_IDENTITY) == kIdentityBytes, "TW_IDENTITY is 156 bytes on both");
static_assert(sizeof(TW_ONEVALUE) == kOneValueBytes, "TW_ONEVALUE is 6 bytes");
static_assert(sizeof(TW_RANGE) == kRangeBytes, "TW_RANGE is 22 bytes");
static_assert(offsetof(TW_ARRAY, ItemList) == kArrayItemsAt, "TW_ARRAY items at byte 6");
static_assert(offsetof(TW_ENUMERATION, ItemList) == kEnumerationItemsAt,
              "TW_ENUMERATION items at byte 14");
static_assert(sizeof(TW_CAPABILITY) == kCapabilityBytes, "TW_CAPABILITY: 4 bytes and a handle");
static_assert(offsetof(TW_CAPABILITY, hContainer) == kCapabilityContainerAt,
              "hContainer at byte 4");
static_assert(sizeof(TW_USERINTERFACE) == kUserInterfaceBytes,
              "TW_USERINTERFACE: 4 bytes and a handle");
static_assert(offsetof(TW_USERINTERFACE, hParent) == kUserInterfaceParentAt, "hParent at byte 4");
static_assert(sizeof(TW_EVENT) == kEventBytes, "TW_EVENT: an address and 2 bytes");
static_assert(offsetof(TW_EVENT, TWMessage) == kEventMessageAt, "TWMessage after the address");
static_assert(Fix32Bits(-1, 0x8000) == 0x8000FFFFu, "-0.5 is Whole -1, Frac 0x8000");
static_assert(Fix32ToScaled(0x8000FFFFu) == -32768, "-0.5 in 65536ths");
static_assert(Fix32FromDouble(-0.5) == 0x8000FFFFu, "-0.5 from a double");
static_assert(Fix32FromDouble(300.0) == 300u, "whole numbers keep Frac 0");

// ---------------------------------------------------------------------------
// Pixels

// The colour samples of a memory transfer come R, G, B; a bitmap's rows hold
// B, G, R. Copies `pixels` pixels from one order into the other (the same
// swap both ways); the two rows do not overlap. Four pixels at a time as
// three 32-bit words, the bytes numbered as they lie in memory.
inline void SwapRedAndBlue(const std::uint8_t* from, std::uint8_t* to,
                           std::size_t pixels) noexcept {
    std::size_t done = 0;
    for (; done + 4 <= pixels; done += 4, from += 12, to += 12) {
        std::uint8_t in[12], out[12];
        std::memcpy(in, from, 12);
        out[0] = in[2], out[1] = in[1], out[2] = in[0];
        out[3] = in[5], out[4] = in[4], out[5] = in[3];
        out[6] = in[8], out[7] = in[7], out[8] = in[6];
        out[9] = in[11], out[10] = in[10], out[11] = in[9];
        std::memcpy(to, out, 12);
    }
    for (; done < pixels; ++done, from += 3, to += 3) {
        const std::uint8_t red = from[0], green = from[1], blue = from[2];
        to[0] = blue, to[1] = green, to[2] = red;
    }
}

}  // namespace pagorin::twain
