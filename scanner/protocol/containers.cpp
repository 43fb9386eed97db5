/*
 * Packs capability values into moveable, zeroed global memory blocks laid out as TWAIN containers
 * (one value, enumeration, range, array), and reads a one-value block back. Each Make function
 * sizes its block, then MakeBlock locks it and a lambda writes the header through Put16 and Put32
 * and the items at the width ItemSize gives. ItemToNumber and NumberToItem move items to and from
 * one scale of 1/65536, so a value of one type can be checked against or stored as another;
 * NumberToItem refuses fractions and values outside the target type's range.
 */
#include "containers.h"

#include <cstring>
#include <limits>

#include "twain_facts.h"

namespace vscanner {
namespace {

// Writes the item's low bytes, least significant first: a TWTY_UINT16 item 0x1234 becomes 34 12. A
// width of 0 writes nothing, and the zeroed block keeps those bytes 0.
void WriteItem(std::uint8_t* at, TW_UINT16 itemType, TW_UINT32 item) {
    const int width = ItemSize(itemType);
    for (int byte = 0; byte < width && byte < 4; ++byte)
        at[byte] = static_cast<std::uint8_t>(item >> (8 * byte));
}

// Allocates a zeroed block and fills it through `fill` while it is locked.
template <typename Fill>
pagorin::UniqueGlobal MakeBlock(std::size_t bytes, Fill fill) {
    pagorin::UniqueGlobal block(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes));
    if (!block) return block;
    pagorin::GlobalLockGuard lock(block.get());
    // A block that cannot be locked is given up, so callers see the same empty handle as for a
    // failed allocation.
    if (!lock) return pagorin::UniqueGlobal();
    fill(lock.as<std::uint8_t>());
    return block;
}

// memcpy stores whole fields at offsets such as 2, which are not 4-byte aligned, in the machine's
// own byte order.
void Put16(std::uint8_t* at, TW_UINT16 value) {
    std::memcpy(at, &value, 2);
}
void Put32(std::uint8_t* at, TW_UINT32 value) {
    std::memcpy(at, &value, 4);
}

}  // namespace

int ItemSize(TW_UINT16 itemType) {
    namespace twain = pagorin::twain;
    return twain::ItemFitsNumber(itemType) ? static_cast<int>(twain::ItemWidth(itemType)) : 0;
}

bool ItemToNumber(TW_UINT16 itemType, TW_UINT32 item, std::int64_t* number) {
    std::int64_t whole;
    switch (itemType) {
    // Masking before the signed cast sign-extends the low byte: an item of 0xff as TWTY_INT8 gives
    // -1, so the number is -65536.
    case TWTY_INT8: whole = static_cast<std::int8_t>(item & 0xff); break;
    case TWTY_UINT8: whole = item & 0xff; break;
    case TWTY_INT16: whole = static_cast<std::int16_t>(item & 0xffff); break;
    case TWTY_UINT16: whole = item & 0xffff; break;
    case TWTY_BOOL: whole = (item & 0xffff) != 0 ? 1 : 0; break;  // any non-zero TW_BOOL is TRUE
    case TWTY_INT32: whole = static_cast<std::int32_t>(item); break;
    case TWTY_UINT32: whole = item; break;
    case TWTY_FIX32: *number = pagorin::twain::Fix32ToScaled(item); return true;
    default: return false;
    }
    *number = whole * 65536;
    return true;
}

bool NumberToItem(TW_UINT16 itemType, std::int64_t number, TW_UINT32* item) {
    if (itemType == TWTY_FIX32) return pagorin::twain::Fix32FromScaled(number, item);
    // A number with a fraction fits no integer type: 98304, which is 1.5, fails here.
    if (number % 65536 != 0) return false;
    const std::int64_t whole = number / 65536;
    std::int64_t low, high;
    switch (itemType) {
    case TWTY_INT8:
        low = -128;
        high = 127;
        break;
    case TWTY_UINT8:
        low = 0;
        high = 255;
        break;
    case TWTY_INT16:
        low = -32768;
        high = 32767;
        break;
    case TWTY_UINT16:
        low = 0;
        high = 65535;
        break;
    // Booleans take any whole number and store only 0 or 1, with no range check.
    case TWTY_BOOL: *item = whole != 0 ? 1 : 0; return true;
    case TWTY_INT32:
        low = std::numeric_limits<std::int32_t>::min();
        high = std::numeric_limits<std::int32_t>::max();
        break;
    case TWTY_UINT32:
        low = 0;
        high = std::numeric_limits<std::uint32_t>::max();
        break;
    default: return false;
    }
    if (whole < low || whole > high) return false;
    const TW_UINT32 bits = static_cast<TW_UINT32>(whole);
    const int width = ItemSize(itemType);
    *item = width == 4 ? bits : bits & ((1u << (8 * width)) - 1);
    return true;
}

// The casts cut whole to 16 bits and frac to 16 bits before packing.
TW_UINT32 Fix32Item(int whole, unsigned frac) {
    return pagorin::twain::Fix32Bits(static_cast<TW_INT16>(whole), static_cast<TW_UINT16>(frac));
}

pagorin::UniqueGlobal MakeOneValue(TW_UINT16 itemType, TW_UINT32 item) {
    return MakeBlock(sizeof(TW_ONEVALUE), [&](std::uint8_t* at) {
        Put16(at, itemType);
        Put32(at + 2, item);  // Item is a full 32-bit field whatever the type
    });
}

pagorin::UniqueGlobal MakeEnumeration(TW_UINT16 itemType, const std::vector<TW_UINT32>& items,
                                      TW_UINT32 currentIndex, TW_UINT32 defaultIndex) {
    const std::size_t width = static_cast<std::size_t>(ItemSize(itemType));
    // The 14-byte header holds the type (2 bytes), then the count, current index and default index
    // (4 bytes each).
    return MakeBlock(14 + width * items.size(), [&](std::uint8_t* at) {
        Put16(at, itemType);
        Put32(at + 2, static_cast<TW_UINT32>(items.size()));
        Put32(at + 6, currentIndex);
        Put32(at + 10, defaultIndex);
        for (std::size_t i = 0; i < items.size(); ++i)
            WriteItem(at + 14 + i * width, itemType, items[i]);
    });
}

pagorin::UniqueGlobal MakeRange(TW_UINT16 itemType, TW_UINT32 minValue, TW_UINT32 maxValue,
                                TW_UINT32 stepSize, TW_UINT32 defaultValue,
                                TW_UINT32 currentValue) {
    // Every range field is written as a full 32-bit value at a fixed offset, whatever the item
    // type.
    return MakeBlock(sizeof(TW_RANGE), [&](std::uint8_t* at) {
        Put16(at, itemType);
        Put32(at + 2, minValue);
        Put32(at + 6, maxValue);
        Put32(at + 10, stepSize);
        Put32(at + 14, defaultValue);
        Put32(at + 18, currentValue);
    });
}

pagorin::UniqueGlobal MakeArray(TW_UINT16 itemType, const std::vector<TW_UINT32>& items) {
    const std::size_t width = static_cast<std::size_t>(ItemSize(itemType));
    // The 6-byte header holds the type (2 bytes) and the count (4 bytes).
    return MakeBlock(6 + width * items.size(), [&](std::uint8_t* at) {
        Put16(at, itemType);
        Put32(at + 2, static_cast<TW_UINT32>(items.size()));
        for (std::size_t i = 0; i < items.size(); ++i)
            WriteItem(at + 6 + i * width, itemType, items[i]);
    });
}

bool ReadOneValue(HGLOBAL container, TW_UINT16* itemType, TW_UINT32* item) {
    pagorin::GlobalLockGuard lock(container);
    // Checking the locked block's real size keeps a block that is too short from being read past
    // its end.
    if (!lock || lock.size() < sizeof(TW_ONEVALUE)) return false;
    const std::uint8_t* at = lock.as<const std::uint8_t>();
    std::memcpy(itemType, at, 2);
    std::memcpy(item, at + 2, 4);
    return true;
}

}  // namespace vscanner
