// Opening and closing a source, and the capability snapshot the host reads
// straight out of the SourceHandle.
#include "source/source_handle.h"

#include <cstring>

#include "bridge/bridge.h"
#include "source/capability_containers.h"
#include "source/source_extras.h"
#include "manager/dsm_call.h"
#include "support/library_heap.h"
#include "support/unique_handle.h"

namespace pagorin {
namespace {

struct SnapshotSlot {
    TW_UINT16 capability;
    CapSlot SourceHandle::*slot;
};

// The refresh reads, and the close releases, the slots in this order.
constexpr SnapshotSlot kSnapshot[] = {
    {CAP_AUTOFEED, &SourceHandle::autoFeed},
    {CAP_CLEARPAGE, &SourceHandle::clearPage},
    {CAP_DUPLEX, &SourceHandle::duplex},
    {CAP_DUPLEXENABLED, &SourceHandle::duplexEnabled},
    {CAP_FEEDERALIGNMENT, &SourceHandle::feederAlignment},
    {CAP_FEEDERENABLED, &SourceHandle::feederEnabled},
    {CAP_FEEDERLOADED, &SourceHandle::feederLoaded},
    {CAP_FEEDERORDER, &SourceHandle::feederOrder},
    {CAP_PAPERDETECTABLE, &SourceHandle::paperDetectable},
    {ICAP_PIXELTYPE, &SourceHandle::pixelType},
    {ICAP_SUPPORTEDSIZES, &SourceHandle::supportedSizes},
    {ICAP_XRESOLUTION, &SourceHandle::xResolution},
    {ICAP_YRESOLUTION, &SourceHandle::yResolution},
    {ICAP_AUTOBRIGHT, &SourceHandle::autoBright},
    {ICAP_BRIGHTNESS, &SourceHandle::brightness},
    {ICAP_CONTRAST, &SourceHandle::contrast},
    {ICAP_THRESHOLD, &SourceHandle::threshold},
};
static_assert(sizeof kSnapshot / sizeof kSnapshot[0] == 17, "the snapshot has seventeen slots");

// DG_CONTROL / DAT_CAPABILITY / MSG_GET. On success the container named in
// the answer is the library's: the caller takes it into a UniqueGlobal.
TW_UINT16 AskCapability(SourceHandle* handle, TW_UINT16 capability,
                        TW_CAPABILITY* answer) noexcept {
    std::memset(answer, 0, sizeof *answer);
    answer->Cap = capability;
    answer->ConType = TWON_DONTCARE16;
    answer->hContainer = nullptr;
    return CallManager(IdentityOf(handle), DG_CONTROL, DAT_CAPABILITY, MSG_GET, answer);
}

}  // namespace

void ReleaseCapSlot(CapSlot* slot) noexcept {
    if ((slot->conType == TWON_ARRAY || slot->conType == TWON_ENUMERATION) && slot->container) {
        HeapRelease(slot->container);
    }
    std::memset(slot, 0, sizeof *slot);
}

TW_UINT16 ReadCapability(SourceHandle* handle, TW_UINT16 capability, CapSlot* slot) noexcept {
    // The old value is gone before the source is asked, whatever it answers.
    ReleaseCapSlot(slot);

    TW_CAPABILITY answer;
    if (AskCapability(handle, capability, &answer) != TWRC_SUCCESS) {
        return ReadConditionCode(IdentityOf(handle));
    }
    UniqueGlobal container(answer.hContainer);
    const GlobalLockGuard lock(container.get());
    // Success without a container that can be read tells nothing about the
    // capability: the slot stays empty rather than claim a type with no data.
    if (!lock) return TWCC_BUMMER;
    const ContainerView view{lock.as<const std::uint8_t>(), lock.size()};

    // Filled aside and stored whole, so the slot never holds half an answer
    // nor an address that the slot does not own.
    CapSlot filled;
    std::memset(&filled, 0, sizeof filled);
    filled.conType = answer.ConType;
    switch (answer.ConType) {
    case TWON_ONEVALUE:
        if (!ReadOneValue(view, &filled.oneValue.ItemType, &filled.oneValue.Item)) {
            return TWCC_BUMMER;
        }
        break;
    case TWON_RANGE:
        if (!ReadRange(view, &filled)) return TWCC_BUMMER;
        break;
    case TWON_ARRAY:
    case TWON_ENUMERATION: {
        HeapPtr<std::uint8_t> copy;
        switch (CopyListContainer(view, answer.ConType, &copy)) {
        case CopyOutcome::Copied: filled.container = copy.release(); break;
        case CopyOutcome::Malformed: return TWCC_BUMMER;
        case CopyOutcome::NoMemory: return TWCC_LOWMEMORY;
        }
        break;
    }
    default:
        // Stored as it came; nothing more is known of it.
        break;
    }
    std::memcpy(slot, &filled, sizeof filled);
    return TWRC_SUCCESS;
}

TW_UINT16 ReadUiFlag(SourceHandle* handle, TW_UINT16 capability, unsigned char* flag) noexcept {
    TW_CAPABILITY answer;
    const TW_UINT16 result = AskCapability(handle, capability, &answer);
    if (result != TWRC_SUCCESS) return result;
    UniqueGlobal container(answer.hContainer);
    const GlobalLockGuard lock(container.get());
    bool value = false;
    // An answer that cannot be read counts as a failed read: the flag keeps
    // what the last good read found.
    if (!lock || !ReadFlag({lock.as<const std::uint8_t>(), lock.size()}, answer.ConType, &value)) {
        return TWRC_FAILURE;
    }
    *flag = value ? 1 : 0;
    return TWRC_SUCCESS;
}

void RefreshCapabilities(SourceHandle* handle) noexcept {
    ReadUiFlag(handle, CAP_ENABLEDSUIONLY, &handle->uiOnlySupported);
    ReadUiFlag(handle, CAP_UICONTROLLABLE, &handle->uiControllable);
    for (const SnapshotSlot& entry : kSnapshot) {
        ReadCapability(handle, entry.capability, &(handle->*entry.slot));
    }
}

}  // namespace pagorin

using namespace pagorin;

// DG_CONTROL / DAT_IDENTITY / MSG_OPENDS, then the first refresh.
extern "C" TW_UINT16 WINAPI ScnOpenSource(const TW_IDENTITY* sourceIdentity,
                                          SourceHandle** handleOut) {
    if (!sourceIdentity || !handleOut) return TWRC_FAILURE;
    if (bridge::IsWorkerIdentity(sourceIdentity)) {
        return bridge::OpenWorkerSource(sourceIdentity, handleOut);
    }

    HeapPtr<SourceHandle> handle(AllocateSourceHandle());
    if (!handle) return TWRC_FAILURE;
    handle->setupBlocked = 0;
    std::memcpy(IdentityOf(handle.get()), sourceIdentity, sizeof(TW_IDENTITY));
    handle->showUI = 1;
    handle->showIndicators = 1;

    // The Source Manager completes the identity, Id included.
    const TW_UINT16 result =
        CallManager(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, IdentityOf(handle.get()));
    if (result != TWRC_SUCCESS) return result;

    RefreshCapabilities(handle.get());
    *handleOut = handle.release();
    return TWRC_SUCCESS;
}

// DG_CONTROL / DAT_IDENTITY / MSG_CLOSEDS; the handle is freed whatever the
// answer.
extern "C" void WINAPI ScnCloseSource(SourceHandle* handle) {
    if (!handle) return;
    if (bridge::IsWorkerSource(handle)) {
        bridge::CloseWorkerSource(handle);
        return;
    }
    HeapPtr<SourceHandle> owned(handle);
    // Without a connection the request fails at once: closing the Source
    // Manager has closed its sources already.
    CallManager(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, IdentityOf(handle));
    for (const SnapshotSlot& entry : kSnapshot) ReleaseCapSlot(&(handle->*entry.slot));
}
