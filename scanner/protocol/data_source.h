// How the virtual scanner answers TWAIN: one handler per operation triplet,
// the source's states (3 loaded, 4 open, 5 enabled, 6 transfer ready,
// 7 transferring) and the batch of one enable. What it scans comes from the
// device (Feeder, RenderPage); which values it takes from CapabilityTable.
// The handlers live by group: data_source.cpp (dispatch, identity, status),
// capability_requests.cpp, user_interface.cpp and transfers.cpp.
#pragma once

#include "capabilities.h"
#include "feeder.h"
#include "pagorin_twain.h"
#include "settings_dialog.h"
#include "source_manager_link.h"
#include "twain_extras.h"

#include <memory>
#include <string>

namespace vscanner {

class DataSource {
public:
    DataSource();
    ~DataSource();
    DataSource(const DataSource&) = delete;
    DataSource& operator=(const DataSource&) = delete;

    TW_UINT16 Entry(pTW_IDENTITY origin, TW_UINT32 group, TW_UINT16 dat, TW_UINT16 message,
                    TW_MEMREF data);

    // The answer to a request that could not get the memory it needed.
    TW_UINT16 FailForLackOfMemory() { return Fail(TWCC_LOWMEMORY); }

private:
    struct Session;

    TW_UINT16 Fail(TW_UINT16 condition) {
        condition_ = condition;
        return TWRC_FAILURE;
    }

    TW_UINT16 Control(pTW_IDENTITY origin, TW_UINT16 dat, TW_UINT16 message, TW_MEMREF data);
    TW_UINT16 Image(TW_UINT16 dat, TW_UINT16 message, TW_MEMREF data);

    TW_UINT16 IdentityGet(TW_IDENTITY* identity);
    TW_UINT16 OpenSource(const TW_IDENTITY* origin, TW_IDENTITY* identity);
    TW_UINT16 CloseSource();
    TW_UINT16 EntryPointSet(const TW_ENTRYPOINT_VS* entryPoint);
    TW_UINT16 StatusGet(TW_STATUS* status);
    TW_UINT16 Capability(TW_UINT16 message, TW_CAPABILITY* capability);
    TW_UINT16 EnableSource(const TW_USERINTERFACE* userInterface);
    TW_UINT16 EnableSourceUiOnly(const TW_USERINTERFACE* userInterface);
    TW_UINT16 DisableSource();
    TW_UINT16 ProcessEvent(TW_EVENT* event);
    TW_UINT16 PendingTransfersGet(TW_PENDINGXFERS* pending);
    TW_UINT16 PendingTransfersEnd(TW_PENDINGXFERS* pending);
    TW_UINT16 PendingTransfersReset(TW_PENDINGXFERS* pending);
    TW_UINT16 TransferGroupGet(TW_UINT32* group);
    TW_UINT16 ImageInfoGet(TW_IMAGEINFO* info);
    TW_UINT16 ImageLayoutGet(TW_IMAGELAYOUT_VS* layout);
    TW_UINT16 FeedImage(FeedOutcome* feed);
    TW_UINT16 NativeTransferGet(TW_HANDLE* handle);
    TW_UINT16 SetupMemoryTransferGet(TW_SETUPMEMXFER* setup);
    TW_UINT16 MemoryTransferGet(TW_IMAGEMEMXFER* strip);
    TW_UINT16 PaletteGet(TW_PALETTE8* palette);
    bool PaletteImage() const;
    TW_UINT16 PageCompression() const;
    bool CompressPageUnderWay(int imageNumber);

    void StartBatch();
    void PowerOnFromEnvironment();
    void FollowDevice();
    void ApplyToDevice(TW_UINT16 code);
    ScanSettings CurrentSettings() const;
    DialogValues CurrentDialogValues() const;
    bool OpenDialog(HWND owner, DialogMode mode);
    std::wstring AcceptDialog(DialogMode mode, const DialogValues& values);
    void CancelDialog();

    TW_UINT16 condition_ = TWCC_SUCCESS;
    SourceManagerLink manager_;
    std::unique_ptr<Session> session_;
};

}  // namespace vscanner
