// What the data source keeps between the open and the close of one
// application's session, shared by the files of its operation groups.
#pragma once

#include "data_source.h"
#include "memory_transfer.h"

#include <cstdint>

namespace vscanner {

constexpr int kStateOpen = 4;
constexpr int kStateEnabled = 5;
constexpr int kStateTransferReady = 6;
constexpr int kStateTransferring = 7;

struct DataSource::Session {
    int state = kStateOpen;
    TW_IDENTITY self = {};         // origin of the notices, with the Id the manager gave
    TW_IDENTITY application = {};  // their destination
    CapabilityTable capabilities;
    Feeder feeder;
    SettingsDialog dialog;
    int pending = 0;                // images left in this batch
    bool fed = false;               // the current image has been taken from the feeder
    bool jammed = false;            // a jam has ended the batch
    bool endNeverZero = false;      // the misbehaving end of batch has struck
    MemorySettings memorySettings;  // from the environment at the open
    MemoryPage memoryPage;          // the page of a memory transfer under way
};

inline int WholeOf(TW_UINT32 fix) {
    return static_cast<std::int16_t>(fix & 0xffff);
}

inline TW_FIX32 Fix32(int whole, unsigned frac = 0) {
    TW_FIX32 fix;
    fix.Whole = static_cast<TW_INT16>(whole);
    fix.Frac = static_cast<TW_UINT16>(frac);
    return fix;
}

// The paper of a TWSS_ code, in thousandths of an inch; A4 for any other.
PaperSize PaperFor(TW_UINT16 code);

}  // namespace vscanner
