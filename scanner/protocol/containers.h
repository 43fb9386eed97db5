// Packing and unpacking of the TWAIN capability containers in global memory.
// Items travel as 32-bit values in the item type's own encoding (a TW_FIX32
// with Whole in the low half); they are laid out at the width of their type.
#pragma once

#include "pagorin_twain.h"
#include "unique_handle.h"

#include <cstdint>
#include <vector>

namespace vscanner {

// Bytes of one item of the type; 0 for types this source never packs.
int ItemSize(TW_UINT16 itemType);

// A number of any integer, Boolean or fixed-point item type, in units of
// 1/65536, so that items of different types compare and convert exactly.
bool ItemToNumber(TW_UINT16 itemType, TW_UINT32 item, std::int64_t* number);
// The item of the type that holds the number exactly; false when none does.
bool NumberToItem(TW_UINT16 itemType, std::int64_t number, TW_UINT32* item);

TW_UINT32 Fix32Item(int whole, unsigned frac = 0);

pagorin::UniqueGlobal MakeOneValue(TW_UINT16 itemType, TW_UINT32 item);
pagorin::UniqueGlobal MakeEnumeration(TW_UINT16 itemType, const std::vector<TW_UINT32>& items,
                                      TW_UINT32 currentIndex, TW_UINT32 defaultIndex);
pagorin::UniqueGlobal MakeRange(TW_UINT16 itemType, TW_UINT32 minValue, TW_UINT32 maxValue,
                                TW_UINT32 stepSize, TW_UINT32 defaultValue, TW_UINT32 currentValue);
pagorin::UniqueGlobal MakeArray(TW_UINT16 itemType, const std::vector<TW_UINT32>& items);

// Reads the TW_ONEVALUE that an application handed in, bounded by the
// block's real size. False when the block is missing, cannot be locked or is
// too small.
bool ReadOneValue(HGLOBAL container, TW_UINT16* itemType, TW_UINT32* item);

}  // namespace vscanner
