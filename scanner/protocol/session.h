// What the data source keeps between the open and the close of one
// application's session, shared by the files of its operation groups.
#pragma once

#include "data_source.h"
#include "compressed_strips.h"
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
    int pending = 0;            // images left in this batch
    bool fed = false;           // the current image has been taken from the feeder
    bool jammed = false;        // a jam has ended the batch
    int hangAtImage = 0;        // the transfer that never returns (environment), 0 for none
    int transfersAsked = 0;     // native transfers asked for since the open
    bool endNeverZero = false;  // the misbehaving end of batch has struck
    // The sources of the environment that do not do as they are told (see
    // virtual_scanner.h): 0 or false when the scanner behaves.
    int endlessBound = 0;           // images after which an endless batch gives up
    int endlessImages = 0;          // images of the endless batch ended so far
    int batchCount = 0;             // the Count an endless batch keeps reporting
    bool keepsPaper = false;        // takes a paper size and scans its whole area
    int settingsDialog = 0;         // 1: none; 2: claims one and refuses it
    MemorySettings memorySettings;  // from the environment at the open
    MemoryPage memoryPage;          // the page of a memory transfer under way

    // The faulty compressed streams of the environment, read at the open.
    CompressedSettings compressedSettings;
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

// The paper of a TWSS_ code, in thousandths of an inch (NONE: the whole
// scanning area); A4 for any other.
PaperSize PaperFor(TW_UINT16 code);

}  // namespace vscanner
