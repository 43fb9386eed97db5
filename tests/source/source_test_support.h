// What the source tests share: the handle's bytes read by offset, expected
// slots built byte by byte, and a fixture with a connection and one source.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pagorin.h"
#include "tests/support/source_manager_double.h"
#include "tests/support/test_memory.h"

namespace pagorin::test {

constexpr std::size_t kHandleSize = 569;
constexpr std::size_t kSlotSize = 24;
// An array or enumeration slot's container address: bytes 2-5 on x86, 2-9
// on x64; the slot's size and every other offset are the same on both.
constexpr std::size_t kSlotAddressAt = 2;

// The seventeen slots as the host finds them: capability and first byte.
struct SlotPlace {
    TW_UINT16 capability;
    std::size_t offset;
};
inline constexpr SlotPlace kSlotPlaces[17] = {
    {CAP_AUTOFEED, 161},      {CAP_CLEARPAGE, 185},       {CAP_DUPLEX, 209},
    {CAP_DUPLEXENABLED, 233}, {CAP_FEEDERALIGNMENT, 257}, {CAP_FEEDERENABLED, 281},
    {CAP_FEEDERLOADED, 305},  {CAP_FEEDERORDER, 329},     {CAP_PAPERDETECTABLE, 353},
    {ICAP_PIXELTYPE, 377},    {ICAP_SUPPORTEDSIZES, 401}, {ICAP_XRESOLUTION, 425},
    {ICAP_YRESOLUTION, 449},  {ICAP_AUTOBRIGHT, 473},     {ICAP_BRIGHTNESS, 497},
    {ICAP_CONTRAST, 521},     {ICAP_THRESHOLD, 545},
};
std::size_t SlotOffset(TW_UINT16 capability);

void PutLE(Bytes& bytes, std::size_t offset, std::uint32_t value, std::size_t width);
std::uint32_t GetLE(const std::uint8_t* bytes, std::size_t width);

Bytes HandleBytes(const SourceHandle* handle);
Bytes SlotBytes(const SourceHandle* handle, TW_UINT16 capability);
// The copy an array or enumeration slot points to, or null.
const std::uint8_t* CopyOf(const SourceHandle* handle, TW_UINT16 capability);
// The size of a block of the heap that holds it; 0 when no heap does.
std::size_t HeapBlockSize(const void* block);

Bytes OneValueSlot(TW_UINT16 itemType, std::uint32_t item);
Bytes RangeSlot(TW_UINT16 itemType, std::uint32_t minValue, std::uint32_t maxValue,
                std::uint32_t stepSize, std::uint32_t defaultValue, std::uint32_t currentValue);
Bytes CopySlot(TW_UINT16 conType, const void* copy);
inline Bytes EmptySlot() {
    return Bytes(kSlotSize, 0);
}

// The names of the nineteen requests of one refresh, when every capability
// read in `failing` is refused (and so followed by a status request).
std::vector<std::string> RefreshCallNames(const std::vector<TW_UINT16>& failing);
std::vector<TW_UINT16> AllSlotCapabilities();

// A connection to the Source Manager double with one installed source.
class SourceTest : public SourceManagerTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the fake's first source into `handle`; fails the test otherwise.
    void Open();
    // One refresh through the library: a capability code that no source can
    // be set to refuses at once and re-reads the snapshot.
    void Refresh();
    // The library's heap, found through a handle it allocated.
    HANDLE FindLibraryHeap();

    std::map<TW_UINT16, CapabilityReply>& replies() { return dsm.fake.capabilities; }

    SourceHandle* handle = nullptr;
    HWND parentWindow = nullptr;  // given to ScnOpenManager in SetUp
};

}  // namespace pagorin::test
