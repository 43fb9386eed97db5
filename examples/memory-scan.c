/* Scans every sheet in the default source's feeder into numbered TIFF
   files (LZW, Group 4 for black and white) named after the first
   argument, the pages carried in strips through a buffer (buffered memory
   transfers) instead of one bitmap each. For a source that refuses native
   transfers, or works well only in this mode. */
#include <stdio.h>

#include "pagorin.h"

static void __cdecl ImageDone(ULONG_PTR userValue, TW_UINT32 reason, TW_UINT32 imageNumber,
                              TW_INT32 pageIndex, const char* fileName) {
    (void)userValue;
    (void)pageIndex;
    if (reason == 0) {
        printf("image %lu saved as %s\n", (unsigned long)imageNumber + 1, fileName);
    } else {
        const char* text = ScnFailureText(reason);
        printf("image %lu not saved: %s\n", (unsigned long)imageNumber + 1,
               text ? text : "unknown reason");
    }
}

int main(int argc, char** argv) {
    TW_IDENTITY* sources;
    SourceHandle* source = NULL;
    int count = 0;
    int transfers = -1;

    if (argc < 2) {
        fprintf(stderr, "usage: memory-scan PATTERN (such as page###.tif)\n");
        return 2;
    }
    ScnSetFailureCallback(ImageDone);
    if (ScnOpenManager(ImageDone, 0, NULL, "Example Company", "Examples", "Memory Scan", 1, 0,
                       TWLG_ENGLISH, TWCY_USA) != TWRC_SUCCESS) {
        ScnCloseManager();
        return 1;
    }
    sources = ScnListSources(&count);
    if (sources && ScnOpenSource(&sources[0], &source) == TWRC_SUCCESS) {
        source->showUI = 0;
        source->showIndicators = 0;
        /* The mode belongs to this open source and holds for every
           acquisition until it is set again or the source is closed. */
        if (ScnSetTransferMode(source, ScnTransferMemory) == TWRC_SUCCESS) {
            transfers =
                ScnAcquire(source, argv[1], 2, ScnOptSaveMode, ScnSaveFromOne, ScnOptFileFormat, 5);
        }
        ScnCloseSource(source);
    }
    if (sources) GlobalFree(sources);
    ScnCloseManager();
    ScnSetFailureCallback(NULL);
    /* 0 transfers: the source refused memory transfers or had no paper. */
    printf("%d images scanned\n", transfers);
    return transfers > 0 ? 0 : 1;
}
