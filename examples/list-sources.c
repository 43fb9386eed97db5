/* Lists the TWAIN sources installed on this machine, default first. */
#include <stdio.h>

#include "pagorin.h"

int main(void) {
    TW_IDENTITY* sources;
    int count = 0;
    int i;

    if (ScnOpenManager(NULL, 0, NULL, "Example Company", "Examples", "List Sources", 1, 0,
                       TWLG_ENGLISH, TWCY_USA) != TWRC_SUCCESS) {
        fprintf(stderr, "no TWAIN Source Manager\n");
        ScnCloseManager(); /* a refused open still holds the Source Manager */
        return 1;
    }
    sources = ScnListSources(&count);
    for (i = 0; i < count; ++i) {
        printf("%s%s\n", sources[i].ProductName, i == 0 ? " (default)" : "");
    }
    if (sources) GlobalFree(sources); /* the block is the host's */
    ScnCloseManager();
    return count > 0 ? 0 : 1;
}
