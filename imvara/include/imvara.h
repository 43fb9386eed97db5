/*
 * ImvaraA.dll: the image library that converts device-independent bitmaps
 * into library images and writes them as image files. Exports by ordinal
 * only (ImvaraA.def); PagorinA.dll imports them through the import library.
 *
 * A library image is a Windows global-memory handle; whoever receives one
 * from ImvImportDib frees it with GlobalFree.
 */
#ifndef IMVARA_H
#define IMVARA_H

#include <stddef.h>
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef IMVARA_BUILDING_DLL
#define IMVARA_API
#else
#define IMVARA_API __declspec(dllimport)
#endif

/* The interface version this header describes, the second argument of
   ImvStartup. */
#define IMVARA_INTERFACE_VERSION 43

/* Results. 0 is success everywhere. */
enum ImvResult {
    ImvOk = 0,
    ImvErrorBadArgument = 1,      /* null pointer, unknown tag or value */
    ImvErrorUnknownInterface = 2, /* ImvStartup: an interface version it does not speak */
    ImvErrorBadBitmap = 3,        /* ImvImportDib: the bitmap is malformed or unsupported */
    ImvErrorNoMemory = 4,
    ImvErrorCannotOpen = 5,       /* the file cannot be opened or created */
    ImvErrorUnreadable = 6,       /* the file is not one the library can read or extend */
    ImvErrorWriteFailed = 7,
    ImvErrorNotStarted = 8
};

/* Tags of ImvWriteFile's settings. */
#define IMV_TAG_WRITE_MODE 0x3001UL /* value: ImvWriteMode; ImvInsert adds the position */
#define IMV_TAG_FORMAT 0x3000UL     /* value: ImvFormat */
#define IMV_TAG_QUALITY 0x80000005UL /* value: 1 to 100 */

enum ImvWriteMode {
    ImvReplace = 0, /* create or replace the file with this image */
    ImvAppend = 1,  /* add the image as the last page (creates a missing file) */
    ImvInsert = 3   /* insert at the 0-based position that follows; past the end appends */
};

enum ImvFormat {
    ImvFormatBmp = -2,
    ImvFormatPng = -1,
    ImvFormatByExtension = 0, /* .bmp .png .jpg/.jpeg .tif/.tiff .pdf; others BMP */
    ImvFormatJpeg = 1,
    ImvFormatTiff = 2,        /* uncompressed */
    ImvFormatTiffG4Lzw = 3,   /* Group 4 for 1-bit pages, LZW for the others */
    ImvFormatTiffLzw = 4,
    ImvFormatTiffDeflate = 5,
    ImvFormatTiffJpeg = 6,    /* JPEG for gray and colour, Group 4 for 1-bit */
    ImvFormatPdfJpeg = 7,     /* JPEG for gray and colour, Group 4 for 1-bit */
    ImvFormatPdfFlate = 8     /* Flate for gray and colour, Group 4 for 1-bit */
};

#pragma pack(push, 4)
/* What ImvInspectFile tells of a file: 32 bytes. */
typedef struct ImvFileInfo {
    LONG format;        /* 0: the kind of file, as the ImvFormat that writes it plainest
                           (ImvFormatBmp, ImvFormatPng, ImvFormatJpeg, ImvFormatTiff,
                           ImvFormatPdfFlate) */
    LONG width;         /* 4: first image, pixels */
    LONG height;        /* 8 */
    LONG bitsPerPixel;  /* 12: 1, 4, 8, 24 or 32 */
    LONG xDotsPerMeter; /* 16: 0 when the file does not say */
    LONG yDotsPerMeter; /* 20 */
    DWORD fileSize;     /* 24: bytes, saturated at 0xFFFFFFFF */
    LONG imageCount;    /* 28: number of images in the file */
} ImvFileInfo;
#pragma pack(pop)

#ifdef __cplusplus
#define IMVARA_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define IMVARA_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
IMVARA_STATIC_ASSERT(sizeof(ImvFileInfo) == 32, "ImvFileInfo is 32 bytes");
IMVARA_STATIC_ASSERT(offsetof(ImvFileInfo, imageCount) == 28, "imageCount at byte 28");

/* [1] Start the library. reserved must be 0; interfaceVersion
   IMVARA_INTERFACE_VERSION. 0 means ready. */
IMVARA_API int WINAPI ImvStartup(int reserved, int interfaceVersion);
/* [2] Stop it. */
IMVARA_API int WINAPI ImvShutdown(void);
/* [51] Fill *info for a file the library can read; non-zero for one it cannot. */
IMVARA_API int WINAPI ImvInspectFile(const wchar_t *fileName, ImvFileInfo *info);
/* [63] Write image to fileName. settingCount tagged settings follow:
   IMV_TAG_WRITE_MODE mode [position], IMV_TAG_FORMAT format,
   IMV_TAG_QUALITY quality, in any order. */
IMVARA_API int __cdecl ImvWriteFile(const wchar_t *fileName, HGLOBAL image, int settingCount, ...);
/* [143] Check a device-independent bitmap (a global-memory BITMAPINFOHEADER,
   palette and pixels) and make a library image of it in *imageOut. Non-zero
   and nothing allocated for a bitmap it refuses. */
IMVARA_API int WINAPI ImvImportDib(HGLOBAL dib, HGLOBAL *imageOut);

#ifdef __cplusplus
}
#endif

#endif /* IMVARA_H */
