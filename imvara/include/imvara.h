/*
 * ImvaraA.dll: the image library that converts device-independent bitmaps
 * into library images and writes them as image files. Exports by ordinal
 * only (ImvaraA.def); PagorinA.dll imports them through the import library.
 *
 * A library image is a Windows global-memory handle; whoever receives one
 * from ImvImportDib frees it with GlobalFree. Its block holds a header
 * ("IMVI", sizes, pixel kind, resolution, offsets, row layout) and a palette
 * (layout in src/core/image.h). For a bitmap whose rows the library takes as
 * they are (24-bit, black-and-white 1-bit, 8-bit palette or gray), that is
 * all: the image refers to the rows in the bitmap's own block and records
 * the bitmap's handle, so the bitmap must stay until its library image is
 * freed (free the library image first, then the bitmap), and its rows are
 * what is written. Other bitmaps are converted into a self-contained block.
 * ImvWriteFile checks the block, and the bitmap it refers to, and refuses
 * any other handle.
 *
 * The library keeps no state between calls that changes a result: start-up
 * checks the interface version, shut-down has nothing to release. It only
 * remembers the TIFF directory chains of the last few files it read, under
 * each file's identity, size, last-write time and change time (which the
 * file system sets on every write, and no program sets back), so that
 * appending page after page walks a document's chain once; a file changed
 * since is walked again, and before a remembered chain is used the link to
 * its last page is read and checked.
 *
 * Two writers, in one process or several, may add pages to one document at
 * once: they take turns. A writer that finds the document busy waits for
 * it, up to 5 seconds (as long again for a file another program holds
 * open), and then fails with ImvErrorCannotOpen; a writer that
 * creates a document never replaces one that another writer made meanwhile,
 * but adds its page to it.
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

/* Results. 0 is success everywhere. On any failure of ImvWriteFile the
   file on disk is as it was before the call and nothing is left beside it.
   ImvWriteFile tells the causes a host must tell apart by distinct results:
   the file cannot be reached (ImvErrorCannotOpen), the existing file cannot
   be extended (ImvErrorUnreadable, ImvErrorEncrypted, ImvErrorTooLarge),
   writing failed (ImvErrorWriteFailed) and memory ran out (ImvErrorNoMemory). */
enum ImvResult {
    ImvOk = 0,
    ImvErrorBadArgument = 1,      /* null or empty name, null pointer, a handle that is not a
                                     library image, an unknown or repeated tag, a value out of
                                     range (write mode, position < 0, format, quality 1..100) */
    ImvErrorUnknownInterface = 2, /* ImvStartup: not (0, IMVARA_INTERFACE_VERSION) */
    ImvErrorBadBitmap = 3,        /* ImvImportDib: the bitmap is malformed or unsupported */
    ImvErrorNoMemory = 4,         /* memory ran out; the old file stands */
    ImvErrorCannotOpen = 5,       /* the file or its folder cannot be opened or created: the
                                     folder is missing, access is denied (a read-only file or
                                     folder), another program holds the file open without
                                     sharing it, the name is a folder */
    ImvErrorUnreadable = 6,       /* the existing file cannot be extended: another format,
                                     damaged or cut short, a PDF whose cross-reference the
                                     library cannot follow. ImvInspectFile: a missing file
                                     or one the library cannot read */
    ImvErrorWriteFailed = 7,      /* encoding or writing failed (disk full, device error);
                                     the old file stands */
    ImvErrorEncrypted = 8,        /* the existing file is an encrypted PDF, which the library
                                     cannot extend (ImvInspectFile: nor read) */
    ImvErrorTooLarge = 9,         /* the write would take the file past its format's limit: a
                                     classic TIFF past 4 GiB (BigTIFF has none that matters),
                                     or 65535 pages; the file stays as it was */
    ImvErrorAbandoned = 10        /* ImvWriteStreamed: the row filler ended the page (a
                                     failure, or it chose not to keep the page); the file
                                     stays as it was and nothing is left beside it */
};

/* Tags of ImvWriteFile's settings. */
#define IMV_TAG_WRITE_MODE 0x3001UL  /* value: ImvWriteMode; ImvInsert adds the position */
#define IMV_TAG_FORMAT 0x3000UL      /* value: ImvFormat */
#define IMV_TAG_QUALITY 0x80000005UL /* value: 1 to 100 */

/* Formats that hold one image (BMP, PNG, JPEG) are replaced in every mode.
   Replace writes a new file beside the old one and renames it over it.
   Append adds to the end of a TIFF (a new directory, linked last) or a PDF
   (an incremental update); the old pages are never decoded or moved. Insert
   into a TIFF rebuilds the file beside it with the old pages' compressed
   data copied as it is; into a PDF it is an incremental update. */
enum ImvWriteMode {
    ImvReplace = 0, /* create or replace the file with this image */
    ImvAppend = 1,  /* add the image as the last page (creates a missing file) */
    ImvInsert = 3   /* insert at the 0-based position that follows; past the end appends */
};

enum ImvFormat {
    ImvFormatBmp = -2,
    ImvFormatPng = -1,
    ImvFormatByExtension = 0, /* case-insensitive: .bmp, .png, .jpg/.jpeg, .tif/.tiff (as
                                 ImvFormatTiffG4Lzw), .pdf (as ImvFormatPdfJpeg); others BMP */
    ImvFormatJpeg = 1,
    ImvFormatTiff = 2,      /* uncompressed */
    ImvFormatTiffG4Lzw = 3, /* Group 4 for 1-bit pages, LZW for the others */
    ImvFormatTiffLzw = 4,
    ImvFormatTiffDeflate = 5,
    ImvFormatTiffJpeg = 6, /* JPEG for gray and colour, Group 4 for 1-bit */
    ImvFormatPdfJpeg = 7,  /* JPEG for gray and colour, Group 4 for 1-bit */
    ImvFormatPdfFlate = 8  /* Flate for gray and colour, Group 4 for 1-bit */
};

#pragma pack(push, 4)
/* What ImvInspectFile tells of a file: 32 bytes. */
typedef struct ImvFileInfo {
    LONG format;        /* 0: the kind of file, as the ImvFormat that writes it plainest
                           (ImvFormatBmp, ImvFormatPng, ImvFormatJpeg, ImvFormatTiff,
                           ImvFormatPdfFlate) */
    LONG width;         /* 4: first image, pixels; for a PDF the first page's first image
                           (0 when the page shows none) */
    LONG height;        /* 8 */
    LONG bitsPerPixel;  /* 12: bits per sample times samples: 1, 8, 24 for what the
                           library writes (a 1-bit page written as JPEG reads 8) */
    LONG xDotsPerMeter; /* 16: first image; 0 when the file does not say. A PDF's comes
                           from the image's size on the page */
    LONG yDotsPerMeter; /* 20 */
    DWORD fileSize;     /* 24: bytes, saturated at 0xFFFFFFFF */
    LONG imageCount;    /* 28: number of images (pages) in the file; 1 for BMP, PNG, JPEG */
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
/* [51] Fill *info for a file the library can read; non-zero for one it cannot:
   ImvErrorEncrypted for an encrypted PDF, ImvErrorUnreadable otherwise. It
   reads a document as the writers do: a document that ImvWriteFile extends
   is inspected, and one it refuses is refused for the same reason. */
IMVARA_API int WINAPI ImvInspectFile(const wchar_t* fileName, ImvFileInfo* info);
/* [63] Write image to fileName. settingCount (0 to 8) tagged settings
   follow, in any order, each tag at most once: IMV_TAG_WRITE_MODE mode
   [position, for ImvInsert only], IMV_TAG_FORMAT format, IMV_TAG_QUALITY
   quality. Left out: ImvReplace, ImvFormatByExtension, quality 85. Any other
   tag or value fails with ImvErrorBadArgument before a file is touched, and
   so does an image whose bitmap was freed or no longer holds its rows. */
IMVARA_API int __cdecl ImvWriteFile(const wchar_t* fileName, HGLOBAL image, int settingCount, ...);
/* [143] Check a device-independent bitmap (a global-memory BITMAPINFOHEADER
   or a later header, masks, palette and pixels, all inside GlobalSize) and
   make a library image of it in *imageOut. Bit counts 1, 4, 8, 24 (BI_RGB)
   and 16, 32 (BI_RGB or BI_BITFIELDS); a negative height is a top-down
   bitmap. A 1-bit black-and-white palette stays 1-bit, an all-gray palette
   becomes 8-bit gray, other palettes stay palettes, 16 and 32 bits become
   RGB. Non-zero, *imageOut null and nothing allocated for a bitmap it
   refuses. The library image may refer to the bitmap's rows rather than
   copy them: the bitmap must stay until its library image is freed. */
IMVARA_API int WINAPI ImvImportDib(HGLOBAL dib, HGLOBAL* imageOut);

/* Pages written while their rows arrive (ImvWriteStreamed): the page never
   exists whole in memory; the library holds a window of rows (about 1 MB,
   at least 17 rows) besides what the encoders hold. */
#pragma pack(push, 4)
/* The page: what a bitmap's header and colour table would say. */
typedef struct ImvStreamPage {
    LONG width;         /* pixels, 1 .. 60000 */
    LONG height;        /* rows, 1 .. 60000 */
    LONG bitsPerPixel;  /* 1 (black and white), 8 (gray or palette), 24 (colour) */
    LONG flags;         /* IMV_STREAM_BLUE_FIRST */
    LONG xDotsPerMeter; /* 0 when unknown */
    LONG yDotsPerMeter;
    LONG colourCount; /* entries of colours: 2 for 1 bit (one black, one white), 1..256
                         for 8 bits (all gray: a gray page); 0 with 24 bits */
    RGBQUAD colours[256];
} ImvStreamPage;
/* The write: what ImvWriteFile's tagged settings say. */
typedef struct ImvStreamSettings {
    LONG writeMode; /* ImvWriteMode */
    LONG position;  /* ImvInsert: the 0-based position, >= 0 */
    LONG format;    /* ImvFormat */
    LONG quality;   /* 1 .. 100 */
} ImvStreamSettings;
#pragma pack(pop)

/* Colour rows as B, G, R bytes (a bitmap's order) rather than R, G, B. */
#define IMV_STREAM_BLUE_FIRST 1L

/* Fills rows [firstRow, firstRow + rowCount) of the page, top row first, at
   rows, each stride bytes after the one before: 1-bit rows packed from the
   high bit (a bit is the colour entry it indexes), 8-bit rows a byte a pixel,
   24-bit rows three bytes a pixel. The library asks for every row once, in
   order, on the thread that called ImvWriteStreamed, and then once more
   with rowCount 0 and rows NULL, when the page is encoded and before it
   joins the document: FALSE then drops the page. FALSE at any call ends the
   write with ImvErrorAbandoned and leaves the document as it was. */
typedef BOOL(CALLBACK* ImvRowFiller)(void* context, UINT firstRow, UINT rowCount, BYTE* rows,
                                     UINT stride);

/* [200] Write one page to fileName as ImvWriteFile writes a library image
   (the same bytes), in PNG, JPEG, TIFF or PDF and any write mode, its rows
   fetched from fill as the encoder needs them. A palette PNG lists all 256
   entries. ImvErrorBadArgument for a page, settings or name it refuses (BMP,
   whose rows run bottom row first, among them), before a file is touched; ImvErrorAbandoned when
   fill ended the page; otherwise ImvWriteFile's results. */
IMVARA_API int WINAPI ImvWriteStreamed(const wchar_t* fileName, const ImvStreamPage* page,
                                       const ImvStreamSettings* settings, ImvRowFiller fill,
                                       void* context);

/* A page that a scanner sent already compressed, as ordinals 215 and 216
   take it. The stream is read during the call only. */
enum ImvCoding {
    ImvCodingJpeg = 1,  /* a JPEG stream (baseline or progressive), gray or colour */
    ImvCodingGroup4 = 2 /* a CCITT Group 4 stream of a black-and-white page: white runs
                           first, white paper white, the most significant bit first */
};
#pragma pack(push, 4)
typedef struct ImvCompressedPage {
    DWORD structSize; /* sizeof(ImvCompressedPage) */
    LONG coding;      /* ImvCoding */
    LONG width;       /* pixels, as the scanner announced the page */
    LONG height;
    LONG bitsPerPixel;  /* 1 for Group 4; 8 (gray) or 24 (colour) for JPEG */
    LONG xDotsPerMeter; /* 0 when unknown */
    LONG yDotsPerMeter;
    const BYTE* data; /* the whole stream */
    DWORD dataBytes;
} ImvCompressedPage;
#pragma pack(pop)

/* [215] Write a compressed page (stdcall). The stream goes into the file as
   it came, without a decode or an encode, where the target takes it: a JPEG
   page into a JPEG file, or into a PDF page (ImvFormatPdfJpeg) as its DCT
   stream; a Group 4 page into a PDF page (either PDF format) as its CCITT
   stream, or into a TIFF whose black-and-white compression is Group 4
   (ImvFormatTiffG4Lzw, ImvFormatTiffJpeg) as its strip. Every other target
   gets the page decoded once and encoded as ImvWriteFile would. A JPEG
   stream's frame header must give the page's width, height and components
   (1 gray, 3 colour) and the stream must end with its end-of-image marker;
   a Group 4 stream is decoded whatever the target, and must decode to the
   page's rows without a fault. Such a page that is not what it claims fails
   with ImvErrorBadBitmap before a file is touched. writeMode, position (for
   ImvInsert), format and quality (1..100, used only where the page is
   encoded) are those of ImvWriteFile, with its guarantees. */
IMVARA_API int WINAPI ImvWriteCompressed(const wchar_t* fileName, const ImvCompressedPage* page,
                                         int writeMode, int position, int format, int quality);
/* [216] Decode a compressed page into a new device-independent bitmap in
   *dibOut (global memory, bottom-up: 1-bit black and white, 8-bit gray,
   24-bit colour), which the caller frees with GlobalFree. ImvErrorBadBitmap
   for a page that is not what it claims, as above. */
IMVARA_API int WINAPI ImvDecodeCompressed(const ImvCompressedPage* page, HGLOBAL* dibOut);

#ifdef __cplusplus
}
#endif

#endif /* IMVARA_H */
