/* Scans every sheet in the default source's feeder, both sides, in gray at
   150 dpi: fronts to OUT\front###.jpg, backs to OUT\back###.jpg, where OUT is
   the folder given as the first argument. */
#include <stdio.h>
#include <string.h>

#include "pagorin.h"

/* Called after each saved page, on the thread that called ScnAcquire. The
   name is UTF-8 and valid only during the call. */
static void __cdecl PageSaved(ULONG_PTR userValue, TW_UINT32 reserved, TW_UINT32 imageNumber,
                              TW_INT32 pageIndex, const char* fileName) {
    int* saved = (int*)userValue;
    (void)reserved;
    (void)pageIndex;
    ++*saved;
    printf("image %lu saved as %s\n", (unsigned long)imageNumber + 1, fileName);
}

/* A TW_FIX32 as the 32 bits ScnSetCapability reads: Whole low, Frac high. */
static TW_UINT32 Fix32(int whole) {
    return (TW_UINT32)(TW_UINT16)whole;
}

int main(int argc, char** argv) {
    TW_IDENTITY* sources;
    SourceHandle* source = NULL;
    char path[400];
    int count = 0;
    int saved = 0;
    int transfers;
    TW_UINT16 gray = TWPT_GRAY;
    TW_UINT16 duplexOn = 1;
    TW_UINT32 dpi = Fix32(150);

    if (argc < 2 || strlen(argv[1]) > 300) {
        fprintf(stderr, "usage: scan-host OUTPUT-FOLDER\n");
        return 2;
    }
    snprintf(path, sizeof path, "%s\\front###.jpg;%s\\back###.jpg", argv[1], argv[1]);

    if (ScnOpenManager(PageSaved, (ULONG_PTR)&saved, NULL, "Example Company", "Examples",
                       "Scan Host", 1, 0, TWLG_ENGLISH, TWCY_USA) != TWRC_SUCCESS) {
        ScnCloseManager();
        return 1;
    }
    sources = ScnListSources(&count);
    if (sources && ScnOpenSource(&sources[0], &source) == TWRC_SUCCESS) {
        /* Each call answers 0 or the source's condition code, and leaves the
           snapshot in the handle refreshed. */
        if (ScnSetCapability(source, ICAP_PIXELTYPE, &gray) != 0) printf("gray refused\n");
        if (ScnSetCapability(source, ICAP_XRESOLUTION, &dpi) != 0) printf("150 dpi refused\n");
        if (ScnSetCapability(source, ICAP_YRESOLUTION, &dpi) != 0) printf("150 dpi refused\n");
        if (ScnSetCapability(source, CAP_DUPLEXENABLED, &duplexOn) != 0) printf("duplex refused\n");

        source->showUI = 0; /* the host may write these two bytes between calls */
        source->showIndicators = 0;
        transfers = ScnAcquire(source, path, 2, ScnOptSaveMode, ScnSaveFromOne, ScnOptQuality, 80);
        printf("%d transfers, %d pages saved\n", transfers, saved);
        ScnCloseSource(source);
    }
    if (sources) GlobalFree(sources);
    ScnCloseManager();
    return saved > 0 ? 0 : 1;
}
