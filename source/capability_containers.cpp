/*
 * Reads TWAIN capability containers from raw little-endian bytes, checking every offset against
 * the view's size, and copies list containers into the library heap. ReadListHeader, ReadOneValue
 * and ReadRange parse the fixed fields. ReadItem and ListItemsFit then bound the list items
 * against the same view before anything reads or copies them. SlotCopy turns a stored slot's heap
 * block back into a view sized by HeapSize, which lets CurrentValueOfSlot and ReadFlag find a
 * current item.
 */
#include "capability_containers.h"

#include <cstring>

#include "library_heap.h"
#include "twain_facts.h"

namespace pagorin {

std::size_t ItemSizeOf(TW_UINT16 itemType) noexcept {
    return twain::ItemWidth(itemType);
}

bool ReadU16(ContainerView view, std::size_t offset, TW_UINT16* value) noexcept {
    // offset > size is tested first so that size - offset cannot wrap. For example, size 3 with
    // offset 2 leaves 1 byte and fails.
    if (!view.bytes || offset > view.size || view.size - offset < 2) return false;
    *value = static_cast<TW_UINT16>(view.bytes[offset] | (view.bytes[offset + 1] << 8));
    return true;
}

bool ReadU32(ContainerView view, std::size_t offset, TW_UINT32* value) noexcept {
    if (!view.bytes || offset > view.size || view.size - offset < 4) return false;
    *value = TW_UINT32(view.bytes[offset]) | (TW_UINT32(view.bytes[offset + 1]) << 8) |
             (TW_UINT32(view.bytes[offset + 2]) << 16) | (TW_UINT32(view.bytes[offset + 3]) << 24);
    return true;
}

bool ReadListHeader(ContainerView view, TW_UINT16 conType, ListHeader* header) noexcept {
    ListHeader read;
    // The item type at 0 and the count at kNumItemsAt are read for every list form. Only
    // enumerations also carry the current and default indexes.
    if (!ReadU16(view, 0, &read.itemType) || !ReadU32(view, twain::kNumItemsAt, &read.numItems)) {
        return false;
    }
    read.itemsOffset = twain::ListItemsAt(conType);
    // A zero items offset is refused, so only container types for which ListItemsAt gives a place
    // get through.
    if (read.itemsOffset == 0) return false;
    if (conType == TWON_ENUMERATION &&
        (!ReadU32(view, twain::kCurrentIndexAt, &read.currentIndex) ||
         !ReadU32(view, twain::kDefaultIndexAt, &read.defaultIndex))) {
        return false;
    }
    *header = read;
    return true;
}

bool ReadItem(ContainerView view, const ListHeader& header, TW_UINT32 index,
              TW_UINT32* value) noexcept {
    const std::size_t width = ItemSizeOf(header.itemType);
    // Items wider than 4 bytes cannot come back in a TW_UINT32 and are refused, as is a width of
    // 0. The index is checked against the header's count here and against the bytes below.
    if (width == 0 || width > 4 || index >= header.numItems || !view.bytes) return false;
    // index < numItems <= 2^32 and width <= 4: the offset fits in 64 bits.
    const std::uint64_t offset = header.itemsOffset + std::uint64_t(index) * width;
    // For example, itemsOffset 14, index 2 and width 2 need bytes 18 and 19, so a 19-byte view
    // fails.
    if (offset > view.size || view.size - offset < width) return false;
    TW_UINT32 result = 0;
    for (std::size_t i = 0; i < width; ++i) {
        result |= TW_UINT32(view.bytes[offset + i]) << (8 * i);
    }
    *value = result;
    return true;
}

bool ReadOneValue(ContainerView view, TW_UINT16* itemType, TW_UINT32* item) noexcept {
    TW_UINT16 type = 0;
    TW_UINT32 value = 0;
    // The item is taken as the full 32-bit field, whatever ItemType says.
    if (!ReadU16(view, 0, &type) || !ReadU32(view, twain::kOneValueItemAt, &value)) return false;
    *itemType = type;
    *item = value;
    return true;
}

bool ReadRange(ContainerView view, CapSlot* slot) noexcept {
    TW_UINT16 itemType = 0;
    TW_UINT32 fields[5] = {};
    if (!ReadU16(view, 0, &itemType)) return false;
    // The five 32-bit fields, placed by RangeFieldAt, in the order Min, Max, Step, Default,
    // Current.
    for (std::size_t i = 0; i < 5; ++i) {
        if (!ReadU32(view, twain::RangeFieldAt(i), &fields[i])) return false;
    }
    slot->range.ItemType = itemType;
    slot->range.MinValue = fields[0];
    slot->range.MaxValue = fields[1];
    slot->range.StepSize = fields[2];
    slot->range.DefaultValue = fields[3];
    slot->range.CurrentValue = fields[4];
    return true;
}

bool ListItemsFit(ContainerView view, const ListHeader& header, std::size_t* itemBytes) noexcept {
    // At most 256 x (2^32 - 1): exact in 64 bits, however large the count.
    const std::uint64_t bytes = std::uint64_t(ItemSizeOf(header.itemType)) * header.numItems;
    // For example, 10 UINT16 items from offset 14 need 20 bytes, so the view must hold at least
    // 34.
    if (header.itemsOffset > view.size || bytes > view.size - header.itemsOffset) return false;
    *itemBytes = static_cast<std::size_t>(bytes);
    return true;
}

CopyOutcome CopyListContainer(ContainerView view, TW_UINT16 conType,
                              HeapPtr<std::uint8_t>* copy) noexcept {
    ListHeader header;
    std::size_t itemBytes = 0;
    if (!ReadListHeader(view, conType, &header) || !ListItemsFit(view, header, &itemBytes)) {
        return CopyOutcome::Malformed;
    }
    // The items fit in the block, so the copy's size cannot overflow.
    HeapPtr<std::uint8_t> block(
        static_cast<std::uint8_t*>(HeapAllocateZeroed(header.itemsOffset + itemBytes + 2)));
    if (!block) return CopyOutcome::NoMemory;
    std::memcpy(block.get(), view.bytes, header.itemsOffset + itemBytes);
    *copy = std::move(block);
    return CopyOutcome::Copied;
}

bool ReadFlag(ContainerView view, TW_UINT16 conType, bool* flag) noexcept {
    if (conType == TWON_ONEVALUE) {
        TW_UINT16 itemType = 0;
        TW_UINT32 item = 0;
        if (!ReadOneValue(view, &itemType, &item)) return false;
        *flag = item != 0;
        return true;
    }
    // An enumeration gives its current item, and an unreadable current index reads as off rather
    // than as a failure. Any other container type besides one-value counts as off.
    if (conType == TWON_ENUMERATION) {
        ListHeader header;
        std::size_t itemBytes = 0;
        if (!ReadListHeader(view, conType, &header) || !ListItemsFit(view, header, &itemBytes)) {
            return false;
        }
        TW_UINT32 current = 0;
        *flag = ReadItem(view, header, header.currentIndex, &current) && current != 0;
        return true;
    }
    *flag = false;
    return true;
}

ContainerView SlotCopy(const CapSlot& slot) noexcept {
    ContainerView view;
    // Only arrays and enumerations keep their container as a heap block. Any other type, or a
    // missing block, gives an empty view.
    if ((slot.conType != TWON_ARRAY && slot.conType != TWON_ENUMERATION) || !slot.container) {
        return view;
    }
    // The block must come from the library heap. HeapSize's failure value, (SIZE_T)-1, gives an
    // empty view, which later reads then refuse.
    const SIZE_T size = HeapSize(LibraryHeap(), 0, slot.container);
    if (size == static_cast<SIZE_T>(-1)) return view;
    view.bytes = static_cast<const std::uint8_t*>(slot.container);
    view.size = size;
    return view;
}

bool CurrentValueOfSlot(const CapSlot& slot, TW_UINT32* value) noexcept {
    // A one-value slot holds its item inline, and an enumeration is read from its heap copy.
    // Ranges and arrays answer false.
    if (slot.conType == TWON_ONEVALUE) {
        *value = slot.oneValue.Item;
        return true;
    }
    if (slot.conType != TWON_ENUMERATION) return false;
    const ContainerView copy = SlotCopy(slot);
    ListHeader header;
    return ReadListHeader(copy, TWON_ENUMERATION, &header) &&
           ReadItem(copy, header, header.currentIndex, value);
}

}  // namespace pagorin
