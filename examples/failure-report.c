/* Scans every sheet in the default source's feeder onto the end of one PDF,
   the file given as the first argument, and reports each image: saved, or
   not saved and why. One function serves both callbacks; the second
   argument tells them apart. */
#include <stdio.h>

#include "pagorin.h"

/* What the callbacks counted; userValue is not needed for it. */
static struct {
    int saved;
    int notSaved;
} tally;

/* Called once for every image ScnAcquire counts, on the thread that called
   it: reason is 0 for a saved image, else a ScnFailureReason. */
static void __cdecl ImageDone(ULONG_PTR userValue, TW_UINT32 reason, TW_UINT32 imageNumber,
                              TW_INT32 pageIndex, const char* fileName) {
    (void)userValue;
    if (reason == 0) {
        ++tally.saved;
        printf("image %lu saved as page %ld of %s\n", (unsigned long)imageNumber + 1,
               (long)pageIndex + 1, fileName);
    } else {
        const char* text = ScnFailureText(reason);
        ++tally.notSaved;
        printf("image %lu not saved (%s): %s\n", (unsigned long)imageNumber + 1,
               fileName[0] ? fileName : "no name", text ? text : "unknown reason");
    }
}

int main(int argc, char** argv) {
    TW_IDENTITY* sources;
    SourceHandle* source = NULL;
    int count = 0;
    int transfers = 0;

    if (argc < 2) {
        fprintf(stderr, "usage: failure-report DOCUMENT.pdf\n");
        return 2;
    }
    /* The failure callback belongs to the process, not to the connection:
       it holds until it is set again. */
    ScnSetFailureCallback(ImageDone);
    if (ScnOpenManager(ImageDone, 0, NULL, "Example Company", "Examples", "Failure Report", 1, 0,
                       TWLG_ENGLISH, TWCY_USA) != TWRC_SUCCESS) {
        ScnCloseManager();
        return 1;
    }
    sources = ScnListSources(&count);
    if (sources && ScnOpenSource(&sources[0], &source) == TWRC_SUCCESS) {
        source->showUI = 0;
        source->showIndicators = 0;
        transfers = ScnAcquire(source, argv[1], 1, ScnOptSaveMode, ScnSaveAppend);
        ScnCloseSource(source);
    }
    if (sources) GlobalFree(sources);
    ScnCloseManager();
    ScnSetFailureCallback(NULL);
    printf("%d images scanned, %d saved, %d not saved\n", transfers, tally.saved, tally.notSaved);
    return tally.notSaved > 0 ? 3 : tally.saved > 0 ? 0 : 1;
}
