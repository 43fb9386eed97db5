/* pagorin-list: connects to the TWAIN Source Manager through PagorinA.dll,
   lists the data sources it finds and prints the name tables. */
#include <stdio.h>

#include "pagorin.h"

static void PrintNameTables(void) {
    unsigned value;
    printf("Pixel types:\n");
    /* Every value from 0 to 16, and below from 0 to 54, is asked for; only those with a name from
       the library are printed. */
    for (value = 0; value <= 16; ++value) {
        const char* name = ScnPixelTypeName((TW_UINT16)value);
        if (name) printf("  %2u %s\n", value, name);
    }
    printf("Paper sizes:\n");
    for (value = 0; value <= 54; ++value) {
        const char* name = ScnPaperSizeName((TW_UINT16)value);
        if (name) printf("  %2u %s\n", value, name);
    }
}

int main(void) {
    TW_UINT16 result = ScnOpenManager(NULL, 0, NULL, "Pagorin", "Tools", "pagorin-list", 1, 0,
                                      TWLG_ENGLISH, TWCY_USA);
    int count = 0;
    TW_IDENTITY* sources;
    int i;

    if (result != TWRC_SUCCESS) {
        fprintf(stderr, "pagorin-list: the TWAIN Source Manager did not open (code %u)\n",
                (unsigned)result);
        /* The manager is closed even after a refused open before exiting with 1. */
        ScnCloseManager();
        return 1;
    }
    /* With no sources count stays 0 and the list may be null, hence the check before freeing it. */
    sources = ScnListSources(&count);
    printf("Sources: %d\n", count);
    for (i = 0; i < count; ++i) {
        printf("  %s | %s | %s (version %u.%u, %s)\n", sources[i].Manufacturer,
               sources[i].ProductFamily, sources[i].ProductName, sources[i].Version.MajorNum,
               sources[i].Version.MinorNum, sources[i].Version.Info);
    }
    /* The list is a global memory block, so it is released with GlobalFree, not free. */
    if (sources) GlobalFree(sources);
    ScnCloseManager();

    PrintNameTables();
    return 0;
}
