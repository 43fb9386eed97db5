// ScnSetCapability: one value for one capability, sent only when the cached
// snapshot allows it, and the snapshot read anew afterwards.
#include "source/capability_set.h"

#include <cstring>

#include "bridge/bridge.h"
#include "source/capability_containers.h"
#include "manager/dsm_call.h"
#include "manager/manager_state.h"
#include "support/twain_facts.h"
#include "source/host_transfer_count.h"
#include "source/source_handle.h"
#include "support/unique_handle.h"

namespace pagorin {
namespace {

// The x87 unit keeps intermediate results wider than float; storing through
// a volatile rounds each to single precision, as the walk requires.
float Single(float value) noexcept {
    volatile float stored = value;
    return stored;
}

enum class ValueGroup { Unsigned16, Signed16, Boolean, FixedPoint };

struct SettableCapability {
    TW_UINT16 capability;
    ValueGroup group;
    CapSlot SourceHandle::*testedAgainst;  // fixed-point group only
};

constexpr SettableCapability kSettable[] = {
    {ICAP_PIXELTYPE, ValueGroup::Unsigned16, nullptr},
    {CAP_DUPLEX, ValueGroup::Unsigned16, nullptr},
    {CAP_FEEDERALIGNMENT, ValueGroup::Unsigned16, nullptr},
    {CAP_FEEDERORDER, ValueGroup::Unsigned16, nullptr},
    {ICAP_SUPPORTEDSIZES, ValueGroup::Unsigned16, nullptr},
    {ICAP_FEEDERTYPE, ValueGroup::Unsigned16, nullptr},
    // How many images the host wants from the next acquisition (-1: all).
    {CAP_XFERCOUNT, ValueGroup::Signed16, nullptr},
    {CAP_FEEDERENABLED, ValueGroup::Boolean, nullptr},
    {CAP_AUTOFEED, ValueGroup::Boolean, nullptr},
    {CAP_CLEARPAGE, ValueGroup::Boolean, nullptr},
    {CAP_FEEDPAGE, ValueGroup::Boolean, nullptr},
    {CAP_REWINDPAGE, ValueGroup::Boolean, nullptr},
    {CAP_DUPLEXENABLED, ValueGroup::Boolean, nullptr},
    {ICAP_AUTOBRIGHT, ValueGroup::Boolean, nullptr},
    {ICAP_BRIGHTNESS, ValueGroup::FixedPoint, &SourceHandle::brightness},
    {ICAP_CONTRAST, ValueGroup::FixedPoint, &SourceHandle::contrast},
    {ICAP_XRESOLUTION, ValueGroup::FixedPoint, &SourceHandle::xResolution},
    {ICAP_YRESOLUTION, ValueGroup::FixedPoint, &SourceHandle::yResolution},
    {ICAP_THRESHOLD, ValueGroup::FixedPoint, &SourceHandle::threshold},
};

const SettableCapability* FindSettable(TW_UINT16 capability) noexcept {
    for (const SettableCapability& entry : kSettable) {
        if (entry.capability == capability) return &entry;
    }
    return nullptr;
}

// The one-value that MSG_SET carries, or false when the value is not sent:
// an unknown code, a fixed-point value the snapshot does not allow, or no
// value at all (a null newValue is never read).
bool ValueToSend(SourceHandle* handle, TW_UINT16 capability, const void* newValue,
                 TW_UINT16* itemType, TW_UINT32* item) noexcept {
    const SettableCapability* entry = FindSettable(capability);
    if (!entry || !newValue) return false;
    switch (entry->group) {
    case ValueGroup::Unsigned16:
    case ValueGroup::Signed16:
    case ValueGroup::Boolean: {
        TW_UINT16 value;
        std::memcpy(&value, newValue, sizeof value);
        *itemType = entry->group == ValueGroup::Boolean    ? TWTY_BOOL
                    : entry->group == ValueGroup::Signed16 ? TWTY_INT16
                                                           : TWTY_UINT16;
        *item = value;
        return true;
    }
    case ValueGroup::FixedPoint: {
        TW_UINT32 fix;
        std::memcpy(&fix, newValue, sizeof fix);
        if (!IsValueAllowed(&(handle->*entry->testedAgainst), fix)) return false;
        *itemType = TWTY_FIX32;
        *item = fix;
        return true;
    }
    }
    return false;
}

// DG_CONTROL / DAT_CAPABILITY / MSG_SET with a one-value container of global
// memory, locked from its allocation until the request has returned, then
// unlocked and freed. False when the block cannot be had or locked: nothing
// is sent then.
bool SendOneValue(SourceHandle* handle, TW_UINT16 capability, TW_UINT16 itemType, TW_UINT32 item,
                  TW_UINT16* result) noexcept {
    UniqueGlobal block(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(TW_ONEVALUE)));
    if (!block) return false;
    GlobalLockGuard lock(block.get());
    if (!lock) return false;
    auto* bytes = lock.as<std::uint8_t>();
    std::memcpy(bytes + offsetof(TW_ONEVALUE, ItemType), &itemType, sizeof itemType);
    std::memcpy(bytes + offsetof(TW_ONEVALUE, Item), &item, sizeof item);

    TW_CAPABILITY request;
    std::memset(&request, 0, sizeof request);
    request.Cap = capability;
    request.ConType = TWON_ONEVALUE;
    request.hContainer = block.get();
    *result = CallManager(IdentityOf(handle), DG_CONTROL, DAT_CAPABILITY, MSG_SET, &request);
    return true;
}

}  // namespace

std::size_t SettableValueBytes(TW_UINT16 capability) noexcept {
    const SettableCapability* entry = FindSettable(capability);
    if (!entry) return 0;
    return entry->group == ValueGroup::FixedPoint ? sizeof(TW_UINT32) : sizeof(TW_UINT16);
}

float Fix32ToFloat(TW_UINT32 fix) noexcept {
    const TW_INT16 whole = twain::Fix32Whole(fix);
    const TW_UINT16 frac = twain::Fix32Frac(fix);
    return Single(Single(static_cast<float>(frac) / 65536.0f) + static_cast<float>(whole));
}

bool RangeWalkReaches(float target, float min, float max, float step) noexcept {
    if (max < min) return false;
    float value = min;
    for (;;) {
        if (value == target) return true;
        // value only ever moves one way: once past target it never comes back.
        if ((step > 0 && value > target) || (step < 0 && value < target)) return false;
        const float next = Single(value + step);
        if (!(next <= max)) return false;
        // A step that no longer changes value would repeat this value for ever.
        if (next == value) return false;
        value = next;
    }
}

bool IsValueAllowed(const CapSlot* slot, TW_UINT32 fix) noexcept {
    switch (slot->conType) {
    case TWON_ONEVALUE: return slot->oneValue.Item == fix;
    case TWON_RANGE:
        return RangeWalkReaches(Fix32ToFloat(fix), Fix32ToFloat(slot->range.MinValue),
                                Fix32ToFloat(slot->range.MaxValue),
                                Fix32ToFloat(slot->range.StepSize));
    case TWON_ENUMERATION: {
        const ContainerView copy = SlotCopy(*slot);
        ListHeader header;
        if (!ReadListHeader(copy, TWON_ENUMERATION, &header)) return false;
        // Items of width 0 are not cached and wider ones are no 32-bit
        // number: neither allows anything (ReadItem refuses both).
        for (TW_UINT32 index = 0; index < header.numItems; ++index) {
            TW_UINT32 item = 0;
            if (!ReadItem(copy, header, index, &item)) return false;
            if (item == fix) return true;
        }
        return false;
    }
    default: return false;
    }
}

}  // namespace pagorin

using namespace pagorin;

extern "C" TW_UINT16 WINAPI ScnSetCapability(SourceHandle* handle, TW_UINT32 capability,
                                             const void* newValue) {
    if (bridge::IsWorkerSource(handle)) {
        return bridge::SetWorkerCapability(handle, capability, newValue);
    }
    if (!handle || !ManagerConnected()) return TWRC_FAILURE;
    const auto code = static_cast<TW_UINT16>(capability & 0xFFFF);
    if (code == CAP_XFERCOUNT && newValue) {
        // The acquisition keeps the host's count even where the source
        // ignores it or refuses it: the host asked for no more images.
        TW_INT16 count;
        std::memcpy(&count, newValue, sizeof count);
        NoteHostTransferCount(handle, count);
    }

    TW_UINT16 result = TWRC_FAILURE;
    bool askSource = true;
    TW_UINT16 itemType = 0;
    TW_UINT32 item = 0;
    if (ValueToSend(handle, code, newValue, &itemType, &item)) {
        if (SendOneValue(handle, code, itemType, item, &result)) {
            askSource = result != TWRC_SUCCESS;
        } else {
            // No memory for the container: the library's own failure, about
            // which the source has nothing to say.
            askSource = false;
        }
    }
    if (askSource) {
        // A refused code or value, or a failed MSG_SET. A source whose last
        // operation went well reports TWCC_SUCCESS here, which must not
        // reach the host as if the value had been set.
        const TW_UINT16 condition = ReadConditionCode(IdentityOf(handle));
        result = condition != TWCC_SUCCESS ? condition : TWCC_BUMMER;
    }
    RefreshCapabilities(handle);
    return result;
}
