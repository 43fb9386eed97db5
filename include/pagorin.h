/*
 * PagorinA.dll: drive TWAIN scanners and cameras and receive every scanned
 * page as an image file.
 *
 * The exports are reached by ordinal only (see PagorinA.def), by the same
 * ordinals in the x86 and the x64 library. On x86 they use the standard
 * Windows calling convention (the callee removes the arguments), except
 * ScnAcquire, which takes a variable argument list, and the host's callbacks:
 * for those the caller removes the arguments. x64 has one calling convention,
 * which every function here uses; ScnAcquire's option words are passed as
 * int, as any variable argument list passes them.
 *
 * The records are the same on both architectures except where a field holds
 * a handle or an address, which is 8 bytes on x64 (see pagorin_twain.h and
 * CapSlot below).
 *
 * The header compiles as C (C11 or later) and as C++.
 */
#ifndef PAGORIN_H
#define PAGORIN_H

#include <stddef.h>
#include <windows.h>

#include "pagorin_twain.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef PAGORIN_BUILDING_DLL
#define PAGORIN_API
#else
#define PAGORIN_API __declspec(dllimport)
#endif

/* ---------------------------------------------------------------------------
 * The source handle
 *
 * ScnOpenSource hands out a SourceHandle: a 569-byte record of the library's
 * own heap. The host reads the flags and the capability snapshot straight out
 * of it, and may write the three option bytes setupBlocked, showUI and
 * showIndicators between library calls. Every other byte belongs to the
 * library and is rewritten by each refresh.
 * ------------------------------------------------------------------------- */

#pragma pack(push, 1)

/* One capability as the source last answered MSG_GET for it. 24 bytes on
   both architectures. */
typedef struct CapSlot {
    TW_UINT16 conType; /* TWON_ARRAY, TWON_ENUMERATION, TWON_ONEVALUE, TWON_RANGE;
                          0 when nothing is cached */
    union {
        struct {
            TW_UINT16 ItemType;
            TW_UINT32 Item;
        } oneValue; /* conType TWON_ONEVALUE: bytes 2-7 */
        struct {
            TW_UINT16 ItemType;
            TW_UINT32 MinValue;
            TW_UINT32 MaxValue;
            TW_UINT32 StepSize;
            TW_UINT32 DefaultValue;
            TW_UINT32 CurrentValue;
        } range; /* conType TWON_RANGE: bytes 2-23 */
        /* conType TWON_ARRAY or TWON_ENUMERATION: the slot's own copy of the
           container, laid out as TW_ARRAY or TW_ENUMERATION; may be null.
           Valid until the next refresh or the close. Bytes 2-5 on x86,
           bytes 2-9 on x64. */
        void* container;
        unsigned char bytes[22];
    };
} CapSlot;

typedef struct SourceHandle {
    unsigned char setupBlocked;    /* host writes 1 to make ScnShowSetup refuse */
    TW_IDENTITY identity;          /* the open source */
    unsigned char showUI;          /* ShowUI when the source is enabled to scan */
    unsigned char showIndicators;  /* non-zero: ask for progress indicators */
    unsigned char uiOnlySupported; /* CAP_ENABLEDSUIONLY as last read */
    unsigned char uiControllable;  /* CAP_UICONTROLLABLE as last read */
    CapSlot autoFeed;              /* CAP_AUTOFEED */
    CapSlot clearPage;             /* CAP_CLEARPAGE */
    CapSlot duplex;                /* CAP_DUPLEX */
    CapSlot duplexEnabled;         /* CAP_DUPLEXENABLED */
    CapSlot feederAlignment;       /* CAP_FEEDERALIGNMENT */
    CapSlot feederEnabled;         /* CAP_FEEDERENABLED */
    CapSlot feederLoaded;          /* CAP_FEEDERLOADED */
    CapSlot feederOrder;           /* CAP_FEEDERORDER */
    CapSlot paperDetectable;       /* CAP_PAPERDETECTABLE */
    CapSlot pixelType;             /* ICAP_PIXELTYPE */
    CapSlot supportedSizes;        /* ICAP_SUPPORTEDSIZES */
    CapSlot xResolution;           /* ICAP_XRESOLUTION */
    CapSlot yResolution;           /* ICAP_YRESOLUTION */
    CapSlot autoBright;            /* ICAP_AUTOBRIGHT */
    CapSlot brightness;            /* ICAP_BRIGHTNESS */
    CapSlot contrast;              /* ICAP_CONTRAST */
    CapSlot threshold;             /* ICAP_THRESHOLD */
} SourceHandle;

#pragma pack(pop)

/* The layout is part of the interface: hosts in any language read it by
   offset. A failure here names the field that moved. Every offset is the same
   on x86 and x64; only the container address of an array or enumeration slot
   is wider on x64 (bytes 2-9 of the slot instead of 2-5), and it still fits
   the slot's 22 bytes, so no slot and no field moves. The address lies on an
   odd byte of the handle: read it with an unaligned load (memcpy in C,
   Marshal.ReadIntPtr in .NET). */
PAGORIN_STATIC_ASSERT(sizeof(CapSlot) == 24, "CapSlot is 24 bytes");
PAGORIN_STATIC_ASSERT(offsetof(CapSlot, oneValue.ItemType) == 2, "oneValue.ItemType at byte 2");
PAGORIN_STATIC_ASSERT(offsetof(CapSlot, oneValue.Item) == 4, "oneValue.Item at byte 4");
PAGORIN_STATIC_ASSERT(offsetof(CapSlot, range.ItemType) == 2, "range.ItemType at byte 2");
PAGORIN_STATIC_ASSERT(offsetof(CapSlot, range.MinValue) == 4, "range.MinValue at byte 4");
PAGORIN_STATIC_ASSERT(offsetof(CapSlot, range.MaxValue) == 8, "range.MaxValue at byte 8");
PAGORIN_STATIC_ASSERT(offsetof(CapSlot, range.StepSize) == 12, "range.StepSize at byte 12");
PAGORIN_STATIC_ASSERT(offsetof(CapSlot, range.DefaultValue) == 16, "range.DefaultValue at byte 16");
PAGORIN_STATIC_ASSERT(offsetof(CapSlot, range.CurrentValue) == 20, "range.CurrentValue at byte 20");
PAGORIN_STATIC_ASSERT(offsetof(CapSlot, container) == 2, "container address at byte 2");
#ifdef _WIN64
PAGORIN_STATIC_ASSERT(sizeof(((CapSlot*)0)->container) == 8,
                      "x64: the container address is 8 bytes");
#else
PAGORIN_STATIC_ASSERT(sizeof(((CapSlot*)0)->container) == 4,
                      "x86: the container address is 4 bytes");
#endif

PAGORIN_STATIC_ASSERT(sizeof(SourceHandle) == 569, "SourceHandle is 569 bytes");
PAGORIN_STATIC_ASSERT(offsetof(SourceHandle, setupBlocked) == 0, "setupBlocked at byte 0");
PAGORIN_STATIC_ASSERT(offsetof(SourceHandle, identity) == 1, "identity at byte 1");
PAGORIN_STATIC_ASSERT(offsetof(SourceHandle, showUI) == 157, "showUI at byte 157");
PAGORIN_STATIC_ASSERT(offsetof(SourceHandle, showIndicators) == 158, "showIndicators at byte 158");
PAGORIN_STATIC_ASSERT(offsetof(SourceHandle, uiOnlySupported) == 159,
                      "uiOnlySupported at byte 159");
PAGORIN_STATIC_ASSERT(offsetof(SourceHandle, uiControllable) == 160, "uiControllable at byte 160");
PAGORIN_STATIC_ASSERT(offsetof(SourceHandle, autoFeed) == 161, "autoFeed at byte 161");
PAGORIN_STATIC_ASSERT(offsetof(SourceHandle, clearPage) == 185, "clearPage at byte 185");
PAGORIN_STATIC_ASSERT(offsetof(SourceHandle, duplex) == 209, "duplex at byte 209");
PAGORIN_STATIC_ASSERT(offsetof(SourceHandle, duplexEnabled) == 233, "duplexEnabled at byte 233");
PAGORIN_STATIC_ASSERT(offsetof(SourceHandle, feederAlignment) == 257,
                      "feederAlignment at byte 257");
PAGORIN_STATIC_ASSERT(offsetof(SourceHandle, feederEnabled) == 281, "feederEnabled at byte 281");
PAGORIN_STATIC_ASSERT(offsetof(SourceHandle, feederLoaded) == 305, "feederLoaded at byte 305");
PAGORIN_STATIC_ASSERT(offsetof(SourceHandle, feederOrder) == 329, "feederOrder at byte 329");
PAGORIN_STATIC_ASSERT(offsetof(SourceHandle, paperDetectable) == 353,
                      "paperDetectable at byte 353");
PAGORIN_STATIC_ASSERT(offsetof(SourceHandle, pixelType) == 377, "pixelType at byte 377");
PAGORIN_STATIC_ASSERT(offsetof(SourceHandle, supportedSizes) == 401, "supportedSizes at byte 401");
PAGORIN_STATIC_ASSERT(offsetof(SourceHandle, xResolution) == 425, "xResolution at byte 425");
PAGORIN_STATIC_ASSERT(offsetof(SourceHandle, yResolution) == 449, "yResolution at byte 449");
PAGORIN_STATIC_ASSERT(offsetof(SourceHandle, autoBright) == 473, "autoBright at byte 473");
PAGORIN_STATIC_ASSERT(offsetof(SourceHandle, brightness) == 497, "brightness at byte 497");
PAGORIN_STATIC_ASSERT(offsetof(SourceHandle, contrast) == 521, "contrast at byte 521");
PAGORIN_STATIC_ASSERT(offsetof(SourceHandle, threshold) == 545, "threshold at byte 545");

/* ---------------------------------------------------------------------------
 * The host's callback
 * ------------------------------------------------------------------------- */

/* Called inside ScnAcquire after each saved image, with the caller removing
   the arguments (cdecl). fileName is UTF-8 and valid only during the call.
   Each image that ScnAcquire counts brings exactly one call: this one, or
   the ImageFailedCallback (ScnSetFailureCallback) when it was not saved.
   imageNumber counts the transfers made before this one in the acquisition.
   pageIndex is 0 for one file per image, the number of pages the file held
   before when appending, and the image's place in the scan (imageNumber) for
   ScnSaveMultiPage. userValue is ScnOpenManager's second argument, handed
   back as it came: a ULONG_PTR, which is an unsigned long of 32 bits on x86
   (the same type as TW_UINT32 there) and 64 bits on x64, so that a host can
   pass an address through it on either. */
typedef void(__cdecl* ImageSavedCallback)(ULONG_PTR userValue, TW_UINT32 reserved,
                                          TW_UINT32 imageNumber, TW_INT32 pageIndex,
                                          const char* fileName);

/* Why an image that ScnAcquire counted was not saved: the second argument of
   the ImageFailedCallback, never 0. The numbers are stable; ScnFailureText
   gives each one's sentence. */
enum ScnFailureReason {
    ScnFailTransfer = 1,     /* the source's transfer failed */
    ScnFailCancelled = 2,    /* the transfer was cancelled */
    ScnFailBadImage = 3,     /* the bitmap (or the strips, or the compressed stream) the
                                source handed over was unusable */
    ScnFailNoName = 4,       /* no file name: an empty pattern, no pattern for the side, or
                                a name that does not fit 260 UTF-16 units */
    ScnFailCannotOpen = 5,   /* the file or its folder cannot be opened or created (missing,
                                access denied, held by another program) */
    ScnFailCannotExtend = 6, /* the existing file cannot be extended (another format,
                                damaged, encrypted, past a size limit) */
    ScnFailWriteFailed = 7,  /* writing failed (disk full, device error); the old file stands */
    ScnFailNoMemory = 8,     /* out of memory */
    ScnSkippedBlank = 9      /* no failure: the page was blank and skipped by request
                                (ScnSetBlankPageSkip) */
};

/* Called inside ScnAcquire, at the moment ImageSavedCallback would come, for
   each counted image that was not saved (cdecl). The arguments are those of
   ImageSavedCallback except the second, the ScnFailureReason; pageIndex is
   the one the image would have had, and fileName the UTF-8 name it was meant
   for (a failed transfer too), empty when no name could be made. A host may
   register one function for both and tell them apart by the second
   argument. */
typedef void(__cdecl* ImageFailedCallback)(ULONG_PTR userValue, TW_UINT32 reason,
                                           TW_UINT32 imageNumber, TW_INT32 pageIndex,
                                           const char* fileName);

/* Blank-page skipping, per open source (ScnSetBlankPageSkip). A level from
   ScnBlankLevelLowest to ScnBlankLevelHighest is the sensitivity to faint
   marks: at the lowest only clear marks keep a page, at the highest even a
   trace does. */
enum ScnBlankSkip {
    ScnBlankSkipOff = 0,
    ScnBlankLevelLowest = 1,
    ScnBlankLevelDefault = 50,
    ScnBlankLevelHighest = 100
};

/* ---------------------------------------------------------------------------
 * ScnAcquire options: after the count come key words, each recognised key
 * followed by one value word.
 * ------------------------------------------------------------------------- */
enum ScnOption {
    ScnOptSaveMode = 0,   /* a ScnSaveMode; default ScnSaveNextNumber */
    ScnOptFileFormat = 1, /* file-format code 0 to 10; default 0 (by extension) */
    ScnOptQuality = 2     /* encoder quality 1 to 100; default 85 */
};

enum ScnSaveMode {
    ScnSaveNextNumber = 0, /* one file per image, numbered after those on disk */
    ScnSaveFromOne = 1,    /* one file per image, numbered from 1 */
    ScnSaveAppend = 2,     /* every image appended to one file (one per side) */
    ScnSaveMultiPage = 3   /* every image inserted at its position in one file */
};

/* ---------------------------------------------------------------------------
 * Exports (ordinals in brackets)
 * ------------------------------------------------------------------------- */

/* [1] Load TWAIN_32.DLL from the Windows directory and open it as this
   application. Arguments 7 to 10 use their low 16 bits. Returns a TWAIN
   return code. */
PAGORIN_API TW_UINT16 WINAPI ScnOpenManager(ImageSavedCallback imageSavedCallback,
                                            ULONG_PTR userValue, HWND parentWindow,
                                            const char* manufacturer, const char* productFamily,
                                            const char* productName, TW_UINT32 versionMajor,
                                            TW_UINT32 versionMinor, TW_UINT32 language,
                                            TW_UINT32 country);
/* [2] Close the Source Manager and unload it; 0 when there was no connection. */
PAGORIN_API TW_UINT16 WINAPI ScnCloseManager(void);

/* [11]-[14] Names of pixel types and paper sizes. A name that no row holds
   gives 0; a value that no row holds gives null. */
PAGORIN_API TW_UINT16 WINAPI ScnPixelTypeFromName(const char* name);
PAGORIN_API const char* WINAPI ScnPixelTypeName(TW_UINT16 value);
PAGORIN_API TW_UINT16 WINAPI ScnPaperSizeFromName(const char* name);
PAGORIN_API const char* WINAPI ScnPaperSizeName(TW_UINT16 value);

/* [20] Show the Source Manager's selection dialog; the choice becomes the
   default source. */
PAGORIN_API TW_UINT16 WINAPI ScnSelectSource(void);
/* [21] The installed sources, default first, as a GMEM_FIXED block of
 *count TW_IDENTITY records that the host frees with GlobalFree; null and
 *count 0 on failure. */
PAGORIN_API TW_IDENTITY* WINAPI ScnListSources(int* count);

/* [22] Open a source; the new handle is stored in *handleOut. */
PAGORIN_API TW_UINT16 WINAPI ScnOpenSource(const TW_IDENTITY* sourceIdentity,
                                           SourceHandle** handleOut);
/* [23] Close a source and free its handle; null does nothing. */
PAGORIN_API void WINAPI ScnCloseSource(SourceHandle* handle);
/* [24] Show the source's own settings dialog without scanning. Returns a
   one-byte boolean. */
PAGORIN_API unsigned char WINAPI ScnShowSetup(SourceHandle* handle);
/* [25] Scan every page in the feeder into files named by path (UTF-8, a
   front and an optional back pattern joined by ';'). optionCount counts the
   options that follow. When the host has set CAP_XFERCOUNT to N (1 to
   32767) on the handle, the batch ends after the Nth image even if the
   source reports more pending. Returns the number of transfers attempted. */
PAGORIN_API int __cdecl ScnAcquire(SourceHandle* handle, const char* path, int optionCount, ...);
/* [30] Set one capability to the value at newValue (16 or 32 bits). Returns
   0 or the source's condition code. */
PAGORIN_API TW_UINT16 WINAPI ScnSetCapability(SourceHandle* handle, TW_UINT32 capability,
                                              const void* newValue);
/* [31] Set the function told of every counted image that was not saved;
   null turns it off. It is process-wide and holds until it is set again:
   ScnOpenManager and ScnCloseManager leave it as it is. */
PAGORIN_API void WINAPI ScnSetFailureCallback(ImageFailedCallback callback);
/* [32] One short English sentence for a ScnFailureReason; null for an
   unknown reason. */
PAGORIN_API const char* WINAPI ScnFailureText(TW_UINT32 reason);
/* [34] Blank-page skipping for the acquisitions of one open source: level
   ScnBlankSkipOff (the default of every open) scans as ever; a level from
   ScnBlankLevelLowest to ScnBlankLevelHighest leaves out every page that
   reads as blank at that level (paper tone, noise, speckle, show-through,
   punch holes and dark scanner edges count as blank; a 16 mm margin on each
   side is not looked at). A skipped page is transferred, and ScnAcquire
   counts it; it is not written, takes no number of the pattern and no place
   in a multipage file, and the host hears of it through the
   ImageFailedCallback with reason ScnSkippedBlank and an empty name. The
   page is judged before it is encoded. Returns 0; 1 for a null handle or a
   level outside 0..100, which leaves the setting as it was. */
PAGORIN_API TW_UINT16 WINAPI ScnSetBlankPageSkip(SourceHandle* handle, TW_INT32 level);

/* [35] The x64 library's watch over its worker for 32-bit sources: a call
   into such a source that makes no progress for this many milliseconds (no
   message taken by the worker's thread, no image reported) while none of
   the worker's windows shows is taken for a hung driver. The call then
   fails (ScnAcquire counts the image in progress and reports it through the
   ImageFailedCallback with ScnFailTransfer), the worker is ended and the
   next call that needs it starts a fresh one. 0 restores the default of
   60000; INFINITE turns the watch off; values below 1000 count as 1000.
   Process-wide, like ScnSetFailureCallback; returns the time in force
   before. The x86 library keeps the value and has no worker to watch. */
PAGORIN_API TW_UINT32 WINAPI ScnSetWorkerTimeout(TW_UINT32 milliseconds);

/* How the pages of the next acquisitions of one open source travel. */
enum ScnTransferMode {
    ScnTransferNative = 0,    /* one native bitmap per page, the default */
    ScnTransferMemory = 1,    /* buffered memory: the page in strips (DAT_IMAGEMEMXFER) */
    ScnTransferCompressed = 2 /* buffered memory with the source's own compression: JPEG for
                                 gray and colour, Group 4 for black and white, when the source
                                 offers it (else as mode 1); the stream is written as it came
                                 where the file takes it (a JPEG file, a PDF page, a Group 4
                                 TIFF), decoded once for any other file */
};
/* [33] Set the transfer mode of the source's next acquisitions; it holds
   until it is set again or the source is closed. Returns 0, or 1 for a null
   handle, an unknown mode, or (x64) a 32-bit source whose worker cannot be
   reached; the mode then stays as it was. A source that refuses the chosen
   mechanism is not enabled, as one that refuses native transfers:
   ScnAcquire returns 0. In the memory modes every page that the source
   sends with strips outside the announced page, sizes that cannot be, rows
   that never come, or that it fails part way, is reported through the
   ImageFailedCallback and the batch goes on. */
PAGORIN_API TW_UINT16 WINAPI ScnSetTransferMode(SourceHandle* handle, TW_UINT32 mode);

#ifdef __cplusplus
}
#endif

#endif /* PAGORIN_H */
