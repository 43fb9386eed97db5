/*
 * Test helpers that read a source handle as raw bytes and build the bytes a test expects to find
 * there. Each slot is located by looking up its capability in kSlotPlaces; expected slots are
 * assembled in little-endian order, with array and enumeration slots holding the address of a
 * copy. The fixture connects to the Source Manager double, installs one source and clears the
 * records, so each test sees only its own requests. Open, Refresh and FindLibraryHeap all go
 * through the library's public calls.
 */
#include "tests/source/source_test_support.h"

#include <algorithm>
#include <cstring>

namespace pagorin::test {

// A linear search. An unknown capability adds a non-fatal failure and returns 0, so the caller
// reads from the start of the handle instead of crashing.
std::size_t SlotOffset(TW_UINT16 capability) {
    for (const SlotPlace& place : kSlotPlaces) {
        if (place.capability == capability) return place.offset;
    }
    ADD_FAILURE() << "no slot for capability " << capability;
    return 0;
}

void PutLE(Bytes& bytes, std::size_t offset, std::uint32_t value, std::size_t width) {
    // Grows the vector as needed: PutLE on an empty vector at offset 6 with width 4 leaves 10
    // bytes, with bytes 0-5 zero.
    if (bytes.size() < offset + width) bytes.resize(offset + width);
    // Lowest byte first: 0x44332211 at width 4 gives 11 22 33 44.
    for (std::size_t i = 0; i < width; ++i) bytes[offset + i] = (value >> (8 * i)) & 0xFF;
}

std::uint32_t GetLE(const std::uint8_t* bytes, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value |= std::uint32_t(bytes[i]) << (8 * i);
    return value;
}

Bytes HandleBytes(const SourceHandle* handle) {
    return BytesOf(handle, kHandleSize);
}

Bytes SlotBytes(const SourceHandle* handle, TW_UINT16 capability) {
    return BytesOf(reinterpret_cast<const std::uint8_t*>(handle) + SlotOffset(capability),
                   kSlotSize);
}

const std::uint8_t* CopyOf(const SourceHandle* handle, TW_UINT16 capability) {
    const auto* slot = reinterpret_cast<const std::uint8_t*>(handle) + SlotOffset(capability);
    // The address is pointer-sized (4 bytes on x86, 8 on x64) and unaligned.
    const std::uint8_t* copy = nullptr;
    // memcpy because the address starts at slot byte 2, which is unaligned; sizeof copy reads 4 or
    // 8 bytes to match the build.
    std::memcpy(&copy, slot + kSlotAddressAt, sizeof copy);
    return copy;
}

std::size_t HeapBlockSize(const void* block) {
    // A null block, or a block that no heap holds, gives 0 without calling HeapSize.
    HANDLE heap = block ? HeapHolding(block) : nullptr;
    return heap ? HeapSize(heap, 0, block) : 0;
}

Bytes OneValueSlot(TW_UINT16 itemType, std::uint32_t item) {
    Bytes slot(kSlotSize, 0);
    PutLE(slot, 0, TWON_ONEVALUE, 2);
    const Bytes container = OneValueBytes(itemType, item);
    std::copy(container.begin(), container.end(), slot.begin() + 2);
    return slot;
}

Bytes RangeSlot(TW_UINT16 itemType, std::uint32_t minValue, std::uint32_t maxValue,
                std::uint32_t stepSize, std::uint32_t defaultValue, std::uint32_t currentValue) {
    Bytes slot(kSlotSize, 0);
    PutLE(slot, 0, TWON_RANGE, 2);
    PutLE(slot, 2, itemType, 2);
    PutLE(slot, 4, minValue, 4);
    PutLE(slot, 8, maxValue, 4);
    PutLE(slot, 12, stepSize, 4);
    PutLE(slot, 16, defaultValue, 4);
    PutLE(slot, 20, currentValue, 4);
    return slot;
}

Bytes CopySlot(TW_UINT16 conType, const void* copy) {
    Bytes slot(kSlotSize, 0);
    PutLE(slot, 0, conType, 2);
    // Stores the pointer value itself, in the same bytes that CopyOf reads back.
    std::memcpy(slot.data() + kSlotAddressAt, &copy, sizeof copy);
    return slot;
}

std::vector<TW_UINT16> AllSlotCapabilities() {
    std::vector<TW_UINT16> all;
    for (const SlotPlace& place : kSlotPlaces) all.push_back(place.capability);
    return all;
}

std::vector<std::string> RefreshCallNames(const std::vector<TW_UINT16>& failing) {
    // The two flag reads come first, then one read per slot in kSlotPlaces order. Each capability
    // in `failing` adds a status request right after its read.
    std::vector<std::string> names(2, "CAPABILITY/GET");  // the two flags
    for (const SlotPlace& place : kSlotPlaces) {
        names.push_back("CAPABILITY/GET");
        if (std::find(failing.begin(), failing.end(), place.capability) != failing.end()) {
            names.push_back("STATUS/GET");
        }
    }
    return names;
}

void SourceTest::SetUp() {
    ASSERT_EQ(TWRC_SUCCESS, OpenManager(parentWindow));
    dsm.fake.AddSource("Flatbed One");
    dsm.fake.conditionCode = TWCC_SUCCESS;
    dsm.ClearRecords();
}

void SourceTest::TearDown() {
    // The handle is closed before the base fixture's teardown runs.
    if (handle) ScnCloseSource(handle);
    handle = nullptr;
    SourceManagerTest::TearDown();
}

void SourceTest::Open() {
    ASSERT_EQ(TWRC_SUCCESS, ScnOpenSource(&dsm.fake.sources.at(0), &handle));
    ASSERT_NE(nullptr, handle);
}

void SourceTest::Refresh() {
    // The value is never examined; per the header, the set is refused at once and a refresh
    // follows.
    const TW_UINT32 anything = 0;
    ScnSetCapability(handle, ICAP_XFERMECH, &anything);
}

HANDLE SourceTest::FindLibraryHeap() {
    SourceHandle* probe = nullptr;
    // The probe's open and close also reach the double, so callers measure the heap or clear
    // records after this call.
    if (ScnOpenSource(&dsm.fake.sources.at(0), &probe) != TWRC_SUCCESS) return nullptr;
    HANDLE heap = HeapHolding(probe);
    ScnCloseSource(probe);
    return heap;
}

}  // namespace pagorin::test
