/*
 * The virtual scanner: a TWAIN data source with a simulated document feeder.
 *
 * It behaves like an ordinary sheet-fed duplex scanner and is driven through
 * ordinary TWAIN requests. Everything a test or a person may want to set that
 * a real scanner would not let them set - how many sheets lie in the feeder,
 * which faults strike - is a custom capability of the source, set with
 * DG_CONTROL / DAT_CAPABILITY / MSG_SET and a TW_ONEVALUE in state 4, and read
 * back with MSG_GET like any other capability.
 *
 * Identity: Manufacturer "Pagorin", ProductFamily "Virtual Scanner",
 * ProductName VIRTUAL_SCANNER_PRODUCT_NAME.
 *
 * What a batch is: enabling the source starts a batch of every side of every
 * sheet in the feeder (front, then back when CAP_DUPLEXENABLED is TRUE),
 * limited by CAP_XFERCOUNT. Each image is transferred natively
 * (DG_IMAGE / DAT_IMAGENATIVEXFER / MSG_GET) as a device-independent bitmap in
 * global memory: BITMAPINFOHEADER, colour table (2 entries black/white for BW,
 * 256 grays for GRAY, none for RGB), bottom-up rows padded to 4 bytes, the
 * resolution in biXPelsPerMeter / biYPelsPerMeter. MSG_ENDXFER reports the
 * exact number of images still pending.
 *
 * Each page shows, at the requested pixel type, resolution and paper size:
 * "PAGE n" (the sheet's place in the stack loaded) and "FRONT" or "BACK" in
 * large type, a line with the image's number in the batch, the resolution and
 * the pixel type, rulers with ticks every tenth of an inch along the top and
 * left edges, a 16-step gray ramp, red, green, blue and black patches, and
 * paragraphs of text-like bars that differ from side to side. Brightness,
 * contrast and (for black and white) threshold act on every tone.
 *
 * Without the user interface (ShowUI 0) MSG_ENABLEDS signals MSG_XFERREADY at
 * once through the Source Manager; with an empty feeder it is refused with
 * TWCC_NOMEDIA instead. With ShowUI the settings dialog appears; its OK
 * button ("Scan") signals MSG_XFERREADY, Cancel signals MSG_CLOSEDSREQ.
 * MSG_ENABLEDSUIONLY shows the same dialog; OK applies the settings and
 * signals MSG_CLOSEDSOK (or MSG_CLOSEDSREQ where the Source Manager refuses
 * MSG_CLOSEDSOK, as Wine's does), Cancel signals MSG_CLOSEDSREQ and keeps the
 * settings as they were.
 *
 * Every open (MSG_OPENDS) starts from the power-on settings and a feeder of
 * 3 sheets; one application may have the source open at a time. The standard
 * capabilities, as MSG_GET answers them (E enumeration, R range, O one value,
 * A array; * settable):
 *   ICAP_PIXELTYPE       E* BW, GRAY, RGB (RGB)
 *   ICAP_X/YRESOLUTION   E* 75 100 150 200 240 300 400 600 dpi (150), each axis
 *   ICAP_SUPPORTEDSIZES  E* A4, USLETTER, USLEGAL, A5, JISB5, USEXECUTIVE (A4)
 *   ICAP_BRIGHTNESS      R* -1000..1000 step 10 (0); ICAP_CONTRAST the same
 *   ICAP_THRESHOLD       R* 0..255 step 1 (128)
 *   ICAP_AUTOBRIGHT      O* FALSE (TRUE scans at brightness 0)
 *   CAP_DUPLEX           O  TWDX_1PASSDUPLEX;  CAP_DUPLEXENABLED E* FALSE, TRUE (FALSE)
 *   CAP_FEEDERENABLED    O* TRUE, and only TRUE (no flatbed)
 *   CAP_FEEDERLOADED     O  TRUE while a sheet is left;  CAP_PAPERDETECTABLE O TRUE
 *   CAP_FEEDERALIGNMENT  E* LEFT, CENTER, RIGHT (CENTER)
 *   CAP_FEEDERORDER      E* FIRSTPAGEFIRST, LASTPAGEFIRST (FIRSTPAGEFIRST)
 *   CAP_AUTOFEED         O* FALSE, TRUE (TRUE);  CAP_CLEARPAGE O* FALSE, and only FALSE
 *   CAP_INDICATORS       O* TRUE (kept; no progress window is shown)
 *   CAP_ENABLEDSUIONLY, CAP_UICONTROLLABLE, CAP_DEVICEONLINE  O TRUE
 *   ICAP_XFERMECH        E* NATIVE, MEMORY (NATIVE)
 *   ICAP_COMPRESSION     E* NONE, GROUP4, JPEG (NONE): memory transfers send a gray or
 *                        colour page as one JPEG stream, a black-and-white page as one
 *                        Group 4 stream, in pieces of the buffer; a compression that
 *                        does not suit the pixel type (or native transfers) sends
 *                        the page uncompressed, and DAT_IMAGEINFO says which
 *   ICAP_UNITS           E* INCHES;  ICAP_PIXELFLAVOR E* CHOCOLATE, VANILLA (CHOCOLATE)
 *   CAP_XFERCOUNT        O* -1 (all) or 1..32767
 *   ICAP_BITDEPTH        O  1, 8 or 24 by pixel type;  ICAP_PHYSICALWIDTH/HEIGHT O 8.5 x 14 in
 *   CAP_SUPPORTEDCAPS    A  every capability above and the custom ones below
 * Anything else (CAP_FEEDPAGE, ICAP_FEEDERTYPE, ...) fails with
 * TWCC_CAPUNSUPPORTED; a value a capability does not take with TWCC_BADVALUE;
 * setting a read-only one with TWCC_CAPBADOPERATION; setting in states 5 to 7
 * with TWCC_SEQERROR. MSG_SET takes one-value containers of any integer,
 * Boolean or TW_FIX32 item type that holds the value exactly.
 *
 * A test that drives the source through a host library, which knows only the
 * standard capabilities, can still reach the custom ones: in the same
 * process, send DG_CONTROL / DAT_CAPABILITY / MSG_SET through the Source
 * Manager's DSM_Entry (GetProcAddress of the loaded twain_32.dll) with the
 * source's identity, as the host holds it after the open, as destination;
 * Wine's manager routes by the destination's Id alone, so any origin will do.
 * The settings dialog offers the same settings and faults to a person
 * (all but VSCAP_FAILATIMAGE).
 *
 * A host that cannot send custom capabilities at all (a command-line tool
 * run as a person runs it) is reached through the environment of the process
 * that loads the scanner, read at every open; unset, nothing changes:
 *   VIRTUAL_SCANNER_ENV_UNREPORTED  capability codes, decimal or 0x hex, apart
 *       by commas or spaces: the scanner keeps each to itself, as a scanner
 *       without that feature would. CAP_SUPPORTEDCAPS leaves it out and every
 *       request on it fails with TWCC_CAPUNSUPPORTED; the scanner still scans
 *       at its power-on value. CAP_SUPPORTEDCAPS itself cannot be left out.
 *   VIRTUAL_SCANNER_ENV_JAMATIMAGE, _CANCELATIMAGE, _FAILATIMAGE  one number
 *       n (1..1000): the power-on value of VSCAP_JAMATIMAGE,
 *       VSCAP_CANCELATIMAGE or VSCAP_FAILATIMAGE, so the n-th image of the
 *       first batch after the open is struck.
 *   VIRTUAL_SCANNER_ENV_ENDLESS  one number n (1..65535): a source that
 *       ignores CAP_XFERCOUNT and never runs out. MSG_SET of CAP_XFERCOUNT
 *       succeeds and MSG_GET still answers -1; after every transfer the
 *       device starts again (the feeder is loaded anew when it runs empty)
 *       and MSG_ENDXFER reports the Count the batch started with, until the
 *       n-th MSG_ENDXFER of the batch, which reports 0. n is the bound a test
 *       sets, so that a host that does not stop the batch cannot run for
 *       ever. MSG_RESET ends the batch as usual.
 *   VIRTUAL_SCANNER_ENV_KEEPSPAPER  1: a source that takes a paper size and
 *       keeps its own. ICAP_SUPPORTEDSIZES offers NONE before the others and
 *       reads NONE; MSG_SET of any size offered succeeds and it still reads
 *       NONE; every page is its whole scanning area, 8.5 x 14 inches.
 *   VIRTUAL_SCANNER_ENV_SETTINGSDIALOG  1: no settings-only dialog:
 *       CAP_ENABLEDSUIONLY reads FALSE and MSG_ENABLEDSUIONLY fails with
 *       TWCC_BADPROTOCOL. 2: the scanner claims one (CAP_ENABLEDSUIONLY TRUE)
 *       and refuses it: MSG_ENABLEDSUIONLY fails with TWCC_DENIED. Scanning
 *       with ShowUI still shows the dialog.
 *   VIRTUAL_SCANNER_ENV_ODDTEXT  1: the identity's Manufacturer and
 *       Version.Info hold control characters and bytes that are no text
 *       (VIRTUAL_SCANNER_ODD_MANUFACTURER, _VERSION below); the product name
 *       stays as it is, so the source can still be chosen by it.
 *   VIRTUAL_SCANNER_ENV_BLANKBACKS  one number (1..8): every back side comes
 *       out empty, as a single-sided sheet's back does in a duplex scan:
 *       1 white paper, 2 cream paper, 3 strong noise with JPEG blocks,
 *       4 specks, 5 the front's text showing through, 6 two punch holes,
 *       7 the scanner's dark edges and side shadows, 8 each of 1 to 7 in
 *       turn by sheet. The fronts are printed as ever.
 *   VIRTUAL_SCANNER_ENV_PIXELFLAVOR  1: ICAP_PIXELFLAVOR starts at VANILLA.
 *
 * Buffered memory transfers (ICAP_XFERMECH TWSX_MEMORY): DAT_SETUPMEMXFER
 * answers MinBufSize one row of the widest strip, MaxBufSize 64 MB and
 * Preferred 64 KB; DAT_IMAGEINFO describes the page; each
 * DG_IMAGE / DAT_IMAGEMEMXFER / MSG_GET fills the application's buffer
 * (TWMF_POINTER or TWMF_HANDLE) with one strip, top row first, colour as
 * R, G, B, black and white packed from the most significant bit with 0
 * black (chocolate) or 0 white (vanilla), and answers TWRC_SUCCESS, or
 * TWRC_XFERDONE with the last strip. The faults of the feeder strike as in
 * native transfers, at the first strip. The environment shapes the strips:
 *   VIRTUAL_SCANNER_ENV_REFUSENATIVE  1: ICAP_XFERMECH offers and starts at
 *       MEMORY only; native transfers fail with TWCC_SEQERROR.
 *   VIRTUAL_SCANNER_ENV_MEMORYBUFFER  Preferred, 16 bytes to 64 MB.
 *   VIRTUAL_SCANNER_ENV_MEMORYROWS    rows of each strip, a list cycled such
 *       as "7,1,13" (each 1..100000); a strip takes fewer where the buffer
 *       or the page ends. Unset: as many rows as the buffer takes.
 *   VIRTUAL_SCANNER_ENV_MEMORYPADDING 0..64 bytes after each row's data
 *       (BytesPerRow larger than the pixels need).
 *   VIRTUAL_SCANNER_ENV_MEMORYTILE    columns of a tile, 1..100000: each band
 *       of rows comes as tiles left to right, at their XOffset.
 *   VIRTUAL_SCANNER_ENV_MEMORYPALETTE 1: gray pages go as TWPT_PALETTE, each
 *       pixel the index 255 - gray into a palette (DAT_PALETTE8) whose entry
 *       i is the gray 255 - i, so the page shows the same.
 *   VIRTUAL_SCANNER_ENV_MEMORYFAULT   a faulty source, for image 1 of each
 *       batch or image n with ":n": "past-page" (the last strip claims two
 *       rows below the page), "impossible-size" (the second strip claims
 *       4096 bytes more than the buffer holds), "zero-rows" (after the first
 *       strip, strips of no rows for ever), "fail-mid-page" (the second strip
 *       fails with TWCC_OPERATIONERROR), "short-page" (the strip that reaches
 *       half the page's rows is the last: TWRC_XFERDONE with the rest unsent).
 *   VIRTUAL_SCANNER_ENV_COMPRESSEDFAULT  a faulty compressed stream, for
 *       image 1 of each batch or image n with ":n": "truncated" (the stream
 *       ends half way), "overlong" (its last strip claims 4096 bytes more
 *       than the buffer holds), "endless" (after the stream, full strips of
 *       filler for ever).
 * A value that does not read as described is ignored.
 */
#ifndef VIRTUAL_SCANNER_H
#define VIRTUAL_SCANNER_H

#include "pagorin_twain.h"

#define VIRTUAL_SCANNER_PRODUCT_NAME "Pagorin Virtual Scanner"

/* Sheets lying in the feeder: TWTY_UINT16, answered as a TW_RANGE 0..500
   step 1 (default 3). Scanning takes sheets out; the current value is what is
   left. Setting 0 empties the feeder: CAP_FEEDERLOADED becomes FALSE and
   MSG_ENABLEDS without the user interface is refused with TWCC_NOMEDIA. */
#define VSCAP_FEEDERSHEETS (CAP_CUSTOMBASE + 1)

/* Paper jam: TWTY_UINT16, TW_RANGE 0..1000 step 1, 0 = none. The n-th image
   (from 1) of the next batch jams: its native transfer fails with
   TWRC_FAILURE and TWCC_PAPERJAM, the jammed sheet is lost, and the next
   MSG_ENDXFER reports Count 0; the sheets behind it stay in the feeder. The
   fault strikes once and then reads 0 again. */
#define VSCAP_JAMATIMAGE (CAP_CUSTOMBASE + 2)

/* Cancelled transfer: TWTY_UINT16, TW_RANGE 0..1000 step 1, 0 = none. The
   n-th image of the next batch answers TWRC_CANCEL (no image); the batch goes
   on with the next image after MSG_ENDXFER. Strikes once. */
#define VSCAP_CANCELATIMAGE (CAP_CUSTOMBASE + 3)

/* Failed transfer: TWTY_UINT16, TW_RANGE 0..1000 step 1, 0 = none. The n-th
   image of the next batch cannot be read: its native transfer fails with
   TWRC_FAILURE and TWCC_OPERATIONERROR, that side is lost, and the batch goes
   on with the next image after MSG_ENDXFER (Count is the images still to
   come, 0 when it was the last). Strikes once. */
#define VSCAP_FAILATIMAGE (CAP_CUSTOMBASE + 6)

/* Misbehaviour: MSG_ENDXFER never lowers Count to 0. TWTY_BOOL one-value,
   default FALSE. When TRUE, the MSG_ENDXFER that should end the batch answers
   TWRC_FAILURE (TWCC_BUMMER) and reports Count 1; every further native
   transfer fails with TWCC_NOMEDIA and every further MSG_ENDXFER fails the
   same way, until DG_CONTROL / DAT_PENDINGXFERS / MSG_RESET. */
#define VSCAP_ENDXFERNEVERZERO (CAP_CUSTOMBASE + 4)

/* Misbehaviour: the native transfer hands back a bitmap handle (HBITMAP of a
   top-down DIB section, to be freed with DeleteObject) instead of a DIB in
   global memory. TWTY_BOOL one-value, default FALSE. */
#define VSCAP_NATIVEASBITMAP (CAP_CUSTOMBASE + 5)

/* The names of the variables of the environment described at the top. */
#define VIRTUAL_SCANNER_ENV_UNREPORTED "PAGORIN_SCANNER_UNREPORTED"
#define VIRTUAL_SCANNER_ENV_JAMATIMAGE "PAGORIN_SCANNER_JAM_AT_IMAGE"
#define VIRTUAL_SCANNER_ENV_CANCELATIMAGE "PAGORIN_SCANNER_CANCEL_AT_IMAGE"
#define VIRTUAL_SCANNER_ENV_FAILATIMAGE "PAGORIN_SCANNER_FAIL_AT_IMAGE"
#define VIRTUAL_SCANNER_ENV_ENDLESS "PAGORIN_SCANNER_ENDLESS"
#define VIRTUAL_SCANNER_ENV_KEEPSPAPER "PAGORIN_SCANNER_KEEPS_PAPER"
#define VIRTUAL_SCANNER_ENV_SETTINGSDIALOG "PAGORIN_SCANNER_SETTINGS_DIALOG"
#define VIRTUAL_SCANNER_ENV_ODDTEXT "PAGORIN_SCANNER_ODD_TEXT"

/* The identity strings of VIRTUAL_SCANNER_ENV_ODDTEXT: a terminal's escape
   sequence that clears the screen, a bell, a backspace, and bytes that are
   C1 control characters or no character in the usual code pages. */
#define VIRTUAL_SCANNER_ODD_MANUFACTURER "Pagorin\x1b[2J\x07"
#define VIRTUAL_SCANNER_ODD_VERSION "1.0\x08\x81\x9d\x90 tail"
#define VIRTUAL_SCANNER_ENV_BLANKBACKS "PAGORIN_SCANNER_BLANK_BACKS"
/* n, 1 to 1000: the n-th native transfer after each open never returns (a
   hung driver); the environment alone sets it. */
#define VIRTUAL_SCANNER_ENV_HANGATIMAGE "PAGORIN_SCANNER_HANG_AT_IMAGE"
#define VIRTUAL_SCANNER_ENV_REFUSENATIVE "PAGORIN_SCANNER_REFUSE_NATIVE"
#define VIRTUAL_SCANNER_ENV_MEMORYBUFFER "PAGORIN_SCANNER_MEMORY_BUFFER"
#define VIRTUAL_SCANNER_ENV_MEMORYROWS "PAGORIN_SCANNER_MEMORY_ROWS"
#define VIRTUAL_SCANNER_ENV_MEMORYPADDING "PAGORIN_SCANNER_MEMORY_PADDING"
#define VIRTUAL_SCANNER_ENV_MEMORYTILE "PAGORIN_SCANNER_MEMORY_TILE"
#define VIRTUAL_SCANNER_ENV_MEMORYFAULT "PAGORIN_SCANNER_MEMORY_FAULT"
#define VIRTUAL_SCANNER_ENV_MEMORYPALETTE "PAGORIN_SCANNER_MEMORY_PALETTE"
#define VIRTUAL_SCANNER_ENV_COMPRESSEDFAULT "PAGORIN_SCANNER_COMPRESSED_FAULT"
#define VIRTUAL_SCANNER_ENV_PIXELFLAVOR "PAGORIN_SCANNER_PIXEL_FLAVOR"
/* "WIDTHxHEIGHT" in millimetres (1..2540), optionally "@DPI" (1..600) for
   both resolutions: every page is that size, and memory transfers draw its
   rows as the strips go, so a page of any size (up to 60000 pixels a side)
   never exists whole. Native transfers still make the whole bitmap. */
#define VIRTUAL_SCANNER_ENV_PAGE "PAGORIN_SCANNER_PAGE"

/* The settings dialog: a "#32770" window titled VIRTUAL_SCANNER_DIALOG_TITLE,
   owned by the window given at enable. Its controls, by dialog item id: */
#define VIRTUAL_SCANNER_DIALOG_TITLE "Virtual Scanner"
#define VSDLG_SHEETS 1001 /* edit: sheets in the feeder, 0..500 */
#define VSDLG_DUPLEX 1002 /* check box: duplex */
#define VSDLG_PIXELTYPE                                          \
    1003 /* drop-down list: "Black and white", "Gray", "Colour"; \
            item data is the TWPT_ value */
#define VSDLG_RESOLUTION                                   \
    1004 /* drop-down list: "75" ... "600" dpi, both axes; \
            item data is the resolution */
#define VSDLG_PAPERSIZE                                                               \
    1005                      /* drop-down list: "A4", "US Letter", "US Legal", "A5", \
                                 "JIS B5", "US Executive"; item data is the TWSS_ value */
#define VSDLG_BRIGHTNESS 1006 /* edit: -1000..1000 in steps of 10 */
#define VSDLG_CONTRAST 1007   /* edit: -1000..1000 in steps of 10 */
#define VSDLG_THRESHOLD 1008  /* edit: 0..255 */
#define VSDLG_STATUS 1009     /* static: why OK was not taken, else empty */
/* The simulated faults, as the custom capabilities above: */
#define VSDLG_JAMATIMAGE 1010       /* edit: VSCAP_JAMATIMAGE, 0..1000 */
#define VSDLG_CANCELATIMAGE 1011    /* edit: VSCAP_CANCELATIMAGE, 0..1000 */
#define VSDLG_ENDXFERNEVERZERO 1012 /* check box: VSCAP_ENDXFERNEVERZERO */
#define VSDLG_NATIVEASBITMAP 1013   /* check box: VSCAP_NATIVEASBITMAP */
/* IDOK ("Scan", or "OK" in the settings-only mode) and IDCANCEL. */

#endif /* VIRTUAL_SCANNER_H */
