/*
 * The TWAIN records and codes that PagorinA.dll exchanges with the TWAIN
 * Source Manager and with its host, written from the TWAIN standard
 * (protocol 2.1). Every record is packed to two bytes, as the standard asks
 * for Windows on both architectures.
 *
 * On x64, TW_HANDLE and TW_MEMREF are 8 bytes, so the records that hold one
 * grow: TW_CAPABILITY and TW_USERINTERFACE to 12 bytes, TW_EVENT to 10,
 * TW_MEMORY to 16 and TW_IMAGEMEMXFER to 42. The
 * 32-bit types stay 32 bits (long is 4 bytes on 64-bit Windows), so
 * TW_IDENTITY and the containers keep their x86 bytes.
 *
 * If the host has already included a complete twain.h (which defines TWAIN),
 * these definitions stand back and the host's are used; they are the same
 * records.
 */
#ifndef PAGORIN_TWAIN_H
#define PAGORIN_TWAIN_H

#ifndef TWAIN
#define TWAIN

#include <windows.h>

#pragma pack(push, 2)

typedef char TW_STR32[34];
typedef char TW_STR255[256];
typedef signed char TW_INT8;
typedef short TW_INT16;
typedef long TW_INT32;
typedef unsigned char TW_UINT8;
typedef unsigned short TW_UINT16;
typedef unsigned long TW_UINT32;
typedef unsigned short TW_BOOL;
typedef HANDLE TW_HANDLE; /* 4 bytes on x86, 8 on x64 */
typedef LPVOID TW_MEMREF; /* 4 bytes on x86, 8 on x64 */
typedef UINT_PTR TW_UINTPTR;

/* A fixed-point number: Whole + Frac / 65536. It travels as 32 bits with
   Whole in the low half and Frac in the high half. */
typedef struct TW_FIX32 {
    TW_INT16 Whole;
    TW_UINT16 Frac;
} TW_FIX32, *pTW_FIX32;

typedef struct TW_VERSION {
    TW_UINT16 MajorNum;
    TW_UINT16 MinorNum;
    TW_UINT16 Language;
    TW_UINT16 Country;
    TW_STR32 Info;
} TW_VERSION, *pTW_VERSION;

typedef struct TW_IDENTITY {
    TW_UINT32 Id;
    TW_VERSION Version;
    TW_UINT16 ProtocolMajor;
    TW_UINT16 ProtocolMinor;
    TW_UINT32 SupportedGroups;
    TW_STR32 Manufacturer;
    TW_STR32 ProductFamily;
    TW_STR32 ProductName;
} TW_IDENTITY, *pTW_IDENTITY;

typedef struct TW_CAPABILITY {
    TW_UINT16 Cap;
    TW_UINT16 ConType;
    TW_HANDLE hContainer;
} TW_CAPABILITY, *pTW_CAPABILITY;

typedef struct TW_ONEVALUE {
    TW_UINT16 ItemType;
    TW_UINT32 Item;
} TW_ONEVALUE, *pTW_ONEVALUE;

typedef struct TW_RANGE {
    TW_UINT16 ItemType;
    TW_UINT32 MinValue;
    TW_UINT32 MaxValue;
    TW_UINT32 StepSize;
    TW_UINT32 DefaultValue;
    TW_UINT32 CurrentValue;
} TW_RANGE, *pTW_RANGE;

typedef struct TW_ARRAY {
    TW_UINT16 ItemType;
    TW_UINT32 NumItems;
    TW_UINT8 ItemList[1];
} TW_ARRAY, *pTW_ARRAY;

typedef struct TW_ENUMERATION {
    TW_UINT16 ItemType;
    TW_UINT32 NumItems;
    TW_UINT32 CurrentIndex;
    TW_UINT32 DefaultIndex;
    TW_UINT8 ItemList[1];
} TW_ENUMERATION, *pTW_ENUMERATION;

typedef struct TW_USERINTERFACE {
    TW_BOOL ShowUI;
    TW_BOOL ModalUI;
    TW_HANDLE hParent;
} TW_USERINTERFACE, *pTW_USERINTERFACE;

typedef struct TW_EVENT {
    TW_MEMREF pEvent;
    TW_UINT16 TWMessage;
} TW_EVENT, *pTW_EVENT;

typedef struct TW_PENDINGXFERS {
    TW_UINT16 Count;
    union {
        TW_UINT32 EOJ;
        TW_UINT32 Reserved;
    };
} TW_PENDINGXFERS, *pTW_PENDINGXFERS;

typedef struct TW_STATUS {
    TW_UINT16 ConditionCode;
    union {
        TW_UINT16 Data;
        TW_UINT16 Reserved;
    };
} TW_STATUS, *pTW_STATUS;

/* Buffered memory transfers. DAT_SETUPMEMXFER: the buffer sizes the source
   takes, in bytes. */
typedef struct TW_SETUPMEMXFER {
    TW_UINT32 MinBufSize;
    TW_UINT32 MaxBufSize;
    TW_UINT32 Preferred;
} TW_SETUPMEMXFER, *pTW_SETUPMEMXFER;

/* A block of memory handed to the source: Flags tell who owns it
   (TWMF_APPOWNS ...) and whether TheMem is a pointer or a handle. */
typedef struct TW_MEMORY {
    TW_UINT32 Flags;
    TW_UINT32 Length;
    TW_MEMREF TheMem;
} TW_MEMORY, *pTW_MEMORY;

/* DAT_IMAGEINFO: the description of the image about to be transferred.
   ImageLength is -1 when the source does not know it in advance. For a
   compressed image the fields describe the image as it decodes, and
   Compression names the compression (TWCP_NONE for none). */
typedef struct TW_IMAGEINFO {
    TW_FIX32 XResolution;
    TW_FIX32 YResolution;
    TW_INT32 ImageWidth;
    TW_INT32 ImageLength;
    TW_INT16 SamplesPerPixel;
    TW_INT16 BitsPerSample[8];
    TW_INT16 BitsPerPixel;
    TW_BOOL Planar;
    TW_INT16 PixelType;
    TW_UINT16 Compression;
} TW_IMAGEINFO, *pTW_IMAGEINFO;

/* DAT_IMAGEMEMXFER: one strip (or tile) of the image in the application's
   buffer: Rows rows of Columns pixels placed at XOffset, YOffset of the
   image, each row BytesPerRow bytes long in the buffer, BytesWritten bytes
   in all. Uncompressed colour samples come in R, G, B order. A compressed
   page (Compression as DAT_IMAGEINFO announced it, ICAP_COMPRESSION having
   asked for it) is one stream in the compression's own format (a whole
   JPEG interchange stream, a Group 4 stream of the page's rows) cut into
   pieces: BytesWritten is the piece's byte count, the only field a
   compressed piece must get right; BytesPerRow, Columns and Rows describe
   the uncompressed rows that the piece holds in part, which a source may
   not know until the stream ends. */
typedef struct TW_IMAGEMEMXFER {
    TW_UINT16 Compression;
    TW_UINT32 BytesPerRow;
    TW_UINT32 Columns;
    TW_UINT32 Rows;
    TW_UINT32 XOffset;
    TW_UINT32 YOffset;
    TW_UINT32 BytesWritten;
    TW_MEMORY Memory;
} TW_IMAGEMEMXFER, *pTW_IMAGEMEMXFER;

/* DAT_PALETTE8: the colours of a TWPT_PALETTE image. */
typedef struct TW_ELEMENT8 {
    TW_UINT8 Index;
    TW_UINT8 Channel1;
    TW_UINT8 Channel2;
    TW_UINT8 Channel3;
} TW_ELEMENT8, *pTW_ELEMENT8;

typedef struct TW_PALETTE8 {
    TW_UINT16 NumColors;
    TW_UINT16 PaletteType;
    TW_ELEMENT8 Colors[256];
} TW_PALETTE8, *pTW_PALETTE8;

#pragma pack(pop)

/* The Source Manager's and a source's entry points. On x86 the callee removes
   the arguments (WINAPI); x64 has one calling convention, and WINAPI names it. */
typedef TW_UINT16(WINAPI* DSMENTRYPROC)(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest, TW_UINT32 DG,
                                        TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData);
typedef TW_UINT16(WINAPI* DSENTRYPROC)(pTW_IDENTITY pOrigin, TW_UINT32 DG, TW_UINT16 DAT,
                                       TW_UINT16 MSG, TW_MEMREF pData);

/* Data groups */
#define DG_CONTROL 0x0001UL
#define DG_IMAGE 0x0002UL

/* Data argument types */
#define DAT_NULL 0x0000
#define DAT_CAPABILITY 0x0001
#define DAT_EVENT 0x0002
#define DAT_IDENTITY 0x0003
#define DAT_PARENT 0x0004
#define DAT_PENDINGXFERS 0x0005
#define DAT_SETUPMEMXFER 0x0006
#define DAT_SETUPFILEXFER 0x0007
#define DAT_STATUS 0x0008
#define DAT_USERINTERFACE 0x0009
#define DAT_XFERGROUP 0x000a
#define DAT_IMAGEINFO 0x0101
#define DAT_IMAGELAYOUT 0x0102
#define DAT_IMAGEMEMXFER 0x0103
#define DAT_IMAGENATIVEXFER 0x0104
#define DAT_PALETTE8 0x0109

/* Messages */
#define MSG_NULL 0x0000
#define MSG_GET 0x0001
#define MSG_GETCURRENT 0x0002
#define MSG_GETDEFAULT 0x0003
#define MSG_GETFIRST 0x0004
#define MSG_GETNEXT 0x0005
#define MSG_SET 0x0006
#define MSG_RESET 0x0007
#define MSG_QUERYSUPPORT 0x0008
#define MSG_XFERREADY 0x0101
#define MSG_CLOSEDSREQ 0x0102
#define MSG_CLOSEDSOK 0x0103
#define MSG_DEVICEEVENT 0x0104
#define MSG_OPENDSM 0x0301
#define MSG_CLOSEDSM 0x0302
#define MSG_OPENDS 0x0401
#define MSG_CLOSEDS 0x0402
#define MSG_USERSELECT 0x0403
#define MSG_DISABLEDS 0x0501
#define MSG_ENABLEDS 0x0502
#define MSG_ENABLEDSUIONLY 0x0503
#define MSG_PROCESSEVENT 0x0601
#define MSG_ENDXFER 0x0701
#define MSG_STOPFEEDER 0x0702

/* Return codes */
#define TWRC_SUCCESS 0
#define TWRC_FAILURE 1
#define TWRC_CHECKSTATUS 2
#define TWRC_CANCEL 3
#define TWRC_DSEVENT 4
#define TWRC_NOTDSEVENT 5
#define TWRC_XFERDONE 6
#define TWRC_ENDOFLIST 7

/* Condition codes */
#define TWCC_SUCCESS 0
#define TWCC_BUMMER 1
#define TWCC_LOWMEMORY 2
#define TWCC_NODS 3
#define TWCC_MAXCONNECTIONS 4
#define TWCC_OPERATIONERROR 5
#define TWCC_BADCAP 6
#define TWCC_BADPROTOCOL 9
#define TWCC_BADVALUE 10
#define TWCC_SEQERROR 11
#define TWCC_BADDEST 12
#define TWCC_CAPUNSUPPORTED 13
#define TWCC_CAPBADOPERATION 14
#define TWCC_CAPSEQERROR 15
#define TWCC_DENIED 16
#define TWCC_FILEEXISTS 17
#define TWCC_FILENOTFOUND 18
#define TWCC_NOTEMPTY 19
#define TWCC_PAPERJAM 20
#define TWCC_PAPERDOUBLEFEED 21
#define TWCC_FILEWRITEERROR 22
#define TWCC_CHECKDEVICEONLINE 23

/* Container types */
#define TWON_ARRAY 3
#define TWON_ENUMERATION 4
#define TWON_ONEVALUE 5
#define TWON_RANGE 6
#define TWON_DONTCARE16 0xffff

/* Item types */
#define TWTY_INT8 0x0000
#define TWTY_INT16 0x0001
#define TWTY_INT32 0x0002
#define TWTY_UINT8 0x0003
#define TWTY_UINT16 0x0004
#define TWTY_UINT32 0x0005
#define TWTY_BOOL 0x0006
#define TWTY_FIX32 0x0007
#define TWTY_FRAME 0x0008
#define TWTY_STR32 0x0009
#define TWTY_STR64 0x000a
#define TWTY_STR128 0x000b
#define TWTY_STR255 0x000c
#define TWTY_STR1024 0x000d
#define TWTY_UNI512 0x000e
#define TWTY_HANDLE 0x000f

/* Capabilities */
#define CAP_XFERCOUNT 0x0001
#define ICAP_COMPRESSION 0x0100
#define ICAP_PIXELTYPE 0x0101
#define ICAP_UNITS 0x0102
#define ICAP_XFERMECH 0x0103
#define CAP_FEEDERENABLED 0x1002
#define CAP_FEEDERLOADED 0x1003
#define CAP_AUTOFEED 0x1007
#define CAP_CLEARPAGE 0x1008
#define CAP_FEEDPAGE 0x1009
#define CAP_REWINDPAGE 0x100a
#define CAP_INDICATORS 0x100b
#define CAP_SUPPORTEDCAPS 0x1005
#define CAP_PAPERDETECTABLE 0x100d
#define CAP_UICONTROLLABLE 0x100e
#define CAP_DEVICEONLINE 0x100f
#define CAP_DUPLEX 0x1012
#define CAP_DUPLEXENABLED 0x1013
#define CAP_ENABLEDSUIONLY 0x1014
#define CAP_FEEDERALIGNMENT 0x102d
#define CAP_FEEDERORDER 0x102e
#define ICAP_AUTOBRIGHT 0x1100
#define ICAP_BRIGHTNESS 0x1101
#define ICAP_CONTRAST 0x1103
#define ICAP_PHYSICALWIDTH 0x1111
#define ICAP_PHYSICALHEIGHT 0x1112
#define ICAP_XRESOLUTION 0x1118
#define ICAP_YRESOLUTION 0x1119
#define ICAP_BITDEPTH 0x112b
#define ICAP_SUPPORTEDSIZES 0x1122
#define ICAP_PIXELFLAVOR 0x111f
#define ICAP_THRESHOLD 0x1123
#define ICAP_FEEDERTYPE 0x1154

/* Custom capabilities start here */
#define CAP_CUSTOMBASE 0x8000

/* ICAP_XFERMECH values */
#define TWSX_NATIVE 0
#define TWSX_FILE 1
#define TWSX_MEMORY 2

/* ICAP_COMPRESSION values */
#define TWCP_NONE 0
#define TWCP_PACKBITS 1
#define TWCP_GROUP31D 2
#define TWCP_GROUP31DEOL 3
#define TWCP_GROUP32D 4
#define TWCP_GROUP4 5
#define TWCP_JPEG 6
#define TWCP_LZW 7
#define TWCP_JBIG 8
#define TWCP_PNG 9
#define TWCP_RLE4 10
#define TWCP_RLE8 11
#define TWCP_BITFIELDS 12
#define TWCP_ZIP 13
#define TWCP_JPEG2000 14

/* ICAP_PIXELFLAVOR values: which value of a sample is darkest */
#define TWPF_CHOCOLATE 0 /* zero is darkest (black) */
#define TWPF_VANILLA 1   /* zero is lightest (white) */

/* TW_MEMORY Flags */
#define TWMF_APPOWNS 0x0001
#define TWMF_DSMOWNS 0x0002
#define TWMF_DSOWNS 0x0004
#define TWMF_POINTER 0x0008
#define TWMF_HANDLE 0x0010

/* TW_PALETTE8 PaletteType values */
#define TWPA_RGB 0
#define TWPA_GRAY 1
#define TWPA_CMY 2

#define TWON_DONTCARE32 0xffffffffUL

/* ICAP_PIXELTYPE values */
#define TWPT_BW 0
#define TWPT_GRAY 1
#define TWPT_RGB 2
#define TWPT_PALETTE 3
#define TWPT_CMY 4
#define TWPT_CMYK 5
#define TWPT_YUV 6
#define TWPT_YUVK 7
#define TWPT_CIEXYZ 8
#define TWPT_LAB 9
#define TWPT_SRGB 10
#define TWPT_SCRGB 11
#define TWPT_INFRARED 16

/* ICAP_SUPPORTEDSIZES values (the common ones) */
#define TWSS_NONE 0
#define TWSS_A4 1
#define TWSS_JISB5 2
#define TWSS_USLETTER 3
#define TWSS_USLEGAL 4
#define TWSS_A5 5
#define TWSS_ISOB4 6
#define TWSS_ISOB6 7
#define TWSS_USLEDGER 9
#define TWSS_USEXECUTIVE 10
#define TWSS_A3 11

/* Languages and countries used by the examples */
#define TWLG_ENGLISH 2
#define TWLG_USA 13
#define TWCY_USA 1
#define TWCY_UNITEDKINGDOM 44

#define TWON_PROTOCOLMAJOR 2
#define TWON_PROTOCOLMINOR 1

#endif /* TWAIN */

/* The records' sizes are part of the interface: a Source Manager built from
   the standard lays them out the same. */
#include <stddef.h>
#ifndef PAGORIN_STATIC_ASSERT
#ifdef __cplusplus
#define PAGORIN_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define PAGORIN_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif
#endif

PAGORIN_STATIC_ASSERT(sizeof(TW_UINT32) == 4 && sizeof(TW_INT32) == 4,
                      "TW_UINT32 and TW_INT32 are 32 bits on both architectures");
PAGORIN_STATIC_ASSERT(sizeof(TW_FIX32) == 4, "TW_FIX32 is 4 bytes");
PAGORIN_STATIC_ASSERT(sizeof(TW_IDENTITY) == 156, "TW_IDENTITY is 156 bytes on both");
PAGORIN_STATIC_ASSERT(offsetof(TW_IDENTITY, SupportedGroups) == 50,
                      "SupportedGroups at byte 50 on both");
PAGORIN_STATIC_ASSERT(sizeof(TW_ONEVALUE) == 6, "TW_ONEVALUE is 6 bytes on both");
PAGORIN_STATIC_ASSERT(sizeof(TW_RANGE) == 22, "TW_RANGE is 22 bytes on both");
PAGORIN_STATIC_ASSERT(offsetof(TW_ARRAY, ItemList) == 6, "TW_ARRAY items start at byte 6");
PAGORIN_STATIC_ASSERT(offsetof(TW_ENUMERATION, ItemList) == 14,
                      "TW_ENUMERATION items start at byte 14");
PAGORIN_STATIC_ASSERT(sizeof(TW_PENDINGXFERS) == 6, "TW_PENDINGXFERS is 6 bytes on both");
PAGORIN_STATIC_ASSERT(sizeof(TW_STATUS) == 4, "TW_STATUS is 4 bytes on both");
PAGORIN_STATIC_ASSERT(sizeof(TW_SETUPMEMXFER) == 12, "TW_SETUPMEMXFER is 12 bytes on both");
PAGORIN_STATIC_ASSERT(sizeof(TW_IMAGEINFO) == 42, "TW_IMAGEINFO is 42 bytes on both");
PAGORIN_STATIC_ASSERT(offsetof(TW_IMAGEINFO, BitsPerPixel) == 34, "BitsPerPixel at byte 34");
PAGORIN_STATIC_ASSERT(offsetof(TW_IMAGEINFO, Compression) == 40, "Compression at byte 40");
PAGORIN_STATIC_ASSERT(offsetof(TW_IMAGEMEMXFER, BytesPerRow) == 2, "BytesPerRow at byte 2");
PAGORIN_STATIC_ASSERT(offsetof(TW_IMAGEMEMXFER, BytesWritten) == 22, "BytesWritten at byte 22");
PAGORIN_STATIC_ASSERT(offsetof(TW_IMAGEMEMXFER, Memory) == 26, "Memory at byte 26");
PAGORIN_STATIC_ASSERT(sizeof(TW_ELEMENT8) == 4, "TW_ELEMENT8 is 4 bytes");
PAGORIN_STATIC_ASSERT(sizeof(TW_PALETTE8) == 1028, "TW_PALETTE8 is 1028 bytes on both");
PAGORIN_STATIC_ASSERT(offsetof(TW_MEMORY, TheMem) == 8, "TheMem at byte 8");
PAGORIN_STATIC_ASSERT(offsetof(TW_CAPABILITY, hContainer) == 4, "hContainer at byte 4");
PAGORIN_STATIC_ASSERT(offsetof(TW_USERINTERFACE, hParent) == 4, "hParent at byte 4");
PAGORIN_STATIC_ASSERT(offsetof(TW_EVENT, pEvent) == 0, "pEvent at byte 0");
#ifdef _WIN64
PAGORIN_STATIC_ASSERT(sizeof(TW_HANDLE) == 8 && sizeof(TW_MEMREF) == 8,
                      "x64: TW_HANDLE and TW_MEMREF are 8 bytes");
PAGORIN_STATIC_ASSERT(sizeof(TW_CAPABILITY) == 12, "x64: TW_CAPABILITY is 12 bytes");
PAGORIN_STATIC_ASSERT(sizeof(TW_USERINTERFACE) == 12, "x64: TW_USERINTERFACE is 12 bytes");
PAGORIN_STATIC_ASSERT(sizeof(TW_EVENT) == 10, "x64: TW_EVENT is 10 bytes");
PAGORIN_STATIC_ASSERT(offsetof(TW_EVENT, TWMessage) == 8, "x64: TWMessage at byte 8");
PAGORIN_STATIC_ASSERT(sizeof(TW_MEMORY) == 16, "x64: TW_MEMORY is 16 bytes");
PAGORIN_STATIC_ASSERT(sizeof(TW_IMAGEMEMXFER) == 42, "x64: TW_IMAGEMEMXFER is 42 bytes");
#else
PAGORIN_STATIC_ASSERT(sizeof(TW_HANDLE) == 4 && sizeof(TW_MEMREF) == 4,
                      "x86: TW_HANDLE and TW_MEMREF are 4 bytes");
PAGORIN_STATIC_ASSERT(sizeof(TW_CAPABILITY) == 8, "x86: TW_CAPABILITY is 8 bytes");
PAGORIN_STATIC_ASSERT(sizeof(TW_USERINTERFACE) == 8, "x86: TW_USERINTERFACE is 8 bytes");
PAGORIN_STATIC_ASSERT(sizeof(TW_EVENT) == 6, "x86: TW_EVENT is 6 bytes");
PAGORIN_STATIC_ASSERT(offsetof(TW_EVENT, TWMessage) == 4, "x86: TWMessage at byte 4");
PAGORIN_STATIC_ASSERT(sizeof(TW_MEMORY) == 12, "x86: TW_MEMORY is 12 bytes");
PAGORIN_STATIC_ASSERT(sizeof(TW_IMAGEMEMXFER) == 38, "x86: TW_IMAGEMEMXFER is 38 bytes");
#endif

#endif /* PAGORIN_TWAIN_H */
