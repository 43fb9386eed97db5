// TWAIN codes and records that the data source needs beyond those the
// library exchanges (include/pagorin_twain.h), written from the standard.
#pragma once

#include "pagorin_twain.h"

#pragma pack(push, 2)

struct TW_FRAME_VS {
    TW_FIX32 Left;
    TW_FIX32 Top;
    TW_FIX32 Right;
    TW_FIX32 Bottom;
};

struct TW_IMAGELAYOUT_VS {
    TW_FRAME_VS Frame;
    TW_UINT32 DocumentNumber;
    TW_UINT32 PageNumber;
    TW_UINT32 FrameNumber;
};

// DAT_ENTRYPOINT's record: a Source Manager of protocol 2 hands its entry
// point (and memory functions, which this source does not need) to sources.
struct TW_ENTRYPOINT_VS {
    TW_UINT32 Size;
    DSMENTRYPROC DSM_Entry;
    void* DSM_MemAllocate;
    void* DSM_MemFree;
    void* DSM_MemLock;
    void* DSM_MemUnlock;
};

#pragma pack(pop)

static_assert(sizeof(TW_IMAGELAYOUT_VS) == 28, "TW_IMAGELAYOUT is 28 bytes");

namespace vscanner {

constexpr TW_UINT16 kDatEntryPoint = 0x0403;
constexpr TW_UINT16 kMsgQuerySupport = 0x0008;
constexpr TW_UINT16 kMsgResetAll = 0x0a01;

constexpr TW_UINT16 kConditionNoMedia = 29;  // TWCC_NOMEDIA

constexpr TW_UINT32 kDgControl = 0x0001;
constexpr TW_UINT32 kDgImage = 0x0002;

// Capability values.
constexpr TW_UINT16 kDuplexOnePass = 1;         // TWDX_1PASSDUPLEX
constexpr TW_UINT16 kFeederAlignNone = 0;       // TWFA_NONE
constexpr TW_UINT16 kFeederAlignLeft = 1;       // TWFA_LEFT
constexpr TW_UINT16 kFeederAlignCenter = 2;     // TWFA_CENTER
constexpr TW_UINT16 kFeederAlignRight = 3;      // TWFA_RIGHT
constexpr TW_UINT16 kFeederFirstPageFirst = 0;  // TWFO_FIRSTPAGEFIRST
constexpr TW_UINT16 kFeederLastPageFirst = 1;   // TWFO_LASTPAGEFIRST
constexpr TW_UINT16 kUnitsInches = 0;           // TWUN_INCHES

// MSG_QUERYSUPPORT answer bits (TWQC_*).
constexpr TW_INT32 kQueryGet = 0x0001;
constexpr TW_INT32 kQuerySet = 0x0002;
constexpr TW_INT32 kQueryGetDefault = 0x0004;
constexpr TW_INT32 kQueryGetCurrent = 0x0008;
constexpr TW_INT32 kQueryReset = 0x0010;

}  // namespace vscanner
