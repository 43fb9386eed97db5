// Reading TWAIN containers: the one place that knows where the fields and
// items of a one-value, range, array or enumeration lie. Every read is
// bounded by the bytes that really exist, whatever counts the container
// claims, so a source can never make the library read past a block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/library_heap.h"
#include "pagorin.h"

namespace pagorin {

// The width of one item of a TWAIN item type; 0 for types without a fixed
// width (TWTY_STR1024, TWTY_UNI512) and for unknown types.
std::size_t ItemSizeOf(TW_UINT16 itemType) noexcept;

// Bytes that may be read: a locked global block with its GlobalSize, or a
// copy on the library's heap with its HeapSize.
struct ContainerView {
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
};

// The header of an array (TWON_ARRAY) or enumeration (TWON_ENUMERATION).
struct ListHeader {
    TW_UINT16 itemType = 0;
    TW_UINT32 numItems = 0;
    TW_UINT32 currentIndex = 0;   // enumerations only
    TW_UINT32 defaultIndex = 0;   // enumerations only
    std::size_t itemsOffset = 0;  // 6 for arrays, 14 for enumerations
};

// False when the view is too small for the header or conType is no list.
bool ReadListHeader(ContainerView view, TW_UINT16 conType, ListHeader* header) noexcept;

// Item `index` as an unsigned little-endian number. False when the item
// width is 0 or over 4 bytes, the index is not below numItems, or the item
// does not lie wholly inside the view.
bool ReadItem(ContainerView view, const ListHeader& header, TW_UINT32 index,
              TW_UINT32* value) noexcept;

// Little-endian fields at a byte offset, bounded by the view; false when
// they do not lie inside it.
bool ReadU16(ContainerView view, std::size_t offset, TW_UINT16* value) noexcept;
bool ReadU32(ContainerView view, std::size_t offset, TW_UINT32* value) noexcept;

// The Item of a one-value (its first 4 bytes, whatever the item type). False
// when the block is too small for a TW_ONEVALUE.
bool ReadOneValue(ContainerView view, TW_UINT16* itemType, TW_UINT32* item) noexcept;

// The six fields of a TW_RANGE, in the slot's byte layout. False when the
// block is too small for a TW_RANGE.
bool ReadRange(ContainerView view, CapSlot* slot) noexcept;

// The bytes of all NumItems items (width x NumItems), counted without
// overflow. False when they do not lie wholly inside the view: the container
// claims more than its block holds.
bool ListItemsFit(ContainerView view, const ListHeader& header, std::size_t* itemBytes) noexcept;

// A heap copy of an array or enumeration with the layout the host reads:
// the header, then the item bytes, then two bytes that stay zero. Items of
// width 0 leave the header alone, NumItems as the source gave it.
enum class CopyOutcome { Copied, Malformed, NoMemory };
CopyOutcome CopyListContainer(ContainerView view, TW_UINT16 conType,
                              HeapPtr<std::uint8_t>* copy) noexcept;

// A Boolean capability as a flag: a one-value's Item, or an enumeration's
// current item, non-zero. An enumeration without a readable current item
// (CurrentIndex not below NumItems, items not 1 to 4 bytes wide) and any
// other container read as false. False as the result when the container is
// malformed: too small for its header, or items beyond its block.
bool ReadFlag(ContainerView view, TW_UINT16 conType, bool* flag) noexcept;

// The array or enumeration copy a slot owns, with its real size on the
// library's heap; an empty view when the slot holds no copy.
ContainerView SlotCopy(const CapSlot& slot) noexcept;

// The current value a slot holds: the Item of a one-value, the current item
// of an enumeration copy. False for other containers, for an enumeration
// whose CurrentIndex is not below NumItems or whose items are not 1 to 4
// bytes wide, and for an empty slot.
bool CurrentValueOfSlot(const CapSlot& slot, TW_UINT32* value) noexcept;

}  // namespace pagorin
