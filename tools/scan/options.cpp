// The command line: every option, its value checked as a whole (a quality
// of 50.7 is no quality), and the help text that lists them all.
#include "options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace pagorin::scan {

// The parsers store the index of the matched name, so the order here fixes the numbers each option
// holds: "append" is save mode 2, "tiff-g4" is format 5, "memory" is transfer mode 1. Reordering
// changes what every reader of those fields sees.
const char* const kSaveModes[4] = {"next", "from-one", "append", "multipage"};
// Eleven names, spelled exactly as the help text lists them under --format.
const char* const kFormats[11] = {"auto",      "bmp",     "png",         "jpeg",
                                  "tiff",      "tiff-g4", "tiff-lzw",    "tiff-deflate",
                                  "tiff-jpeg", "pdf",     "pdf-lossless"};
// Index 0, "native", is listed in the help as the default transfer.
const char* const kTransferModes[3] = {"native", "memory", "compressed"};

namespace {

// Each option word named here must match a comparison in ParseArguments, and each value name an
// entry of the tables above, because nothing checks the text against them.
const char kHelp[] =
    "Usage: pagorin-scan [options]\n"
    "\n"
    "Scans every page in the source's feeder into image files, printing one line\n"
    "per saved page and, on standard error, one line per page not saved. A source\n"
    "whose feeder is off or that has none (a flatbed) scans one page unless\n"
    "--pages asks for more. Without --output it only does what the other options\n"
    "ask (list, show the settings dialog, print the capabilities, set values).\n"
    "\n"
    "Choosing the source\n"
    "  --list                 list the installed sources, default first, and stop\n"
    "                           pagorin-scan --list\n"
    "  --select               let the user choose the default source first\n"
    "                           pagorin-scan --select --output page###.jpg\n"
    "  --source NAME          use the source whose product name is NAME\n"
    "                         (default: the Source Manager's default source); with\n"
    "                         the x64 library, a 32-bit source is listed and named\n"
    "                         \"NAME (32-bit)\", and NAME alone takes the 64-bit one\n"
    "                           pagorin-scan --source \"Virtual Scanner\" --caps\n"
    "  --json                 with --list or --caps: print one JSON document instead\n"
    "                           pagorin-scan --caps --json\n"
    "\n"
    "Settings (each is set on the source before scanning)\n"
    "  --pixel-type NAME      BW, GRAY or RGB (any pixel-type name)\n"
    "                           pagorin-scan --pixel-type GRAY --output page###.png\n"
    "  --resolution DPI       horizontal and vertical resolution\n"
    "                           pagorin-scan --resolution 150 --output page###.jpg\n"
    "  --duplex on|off        scan both sides\n"
    "                           pagorin-scan --duplex on --output \"front###.jpg;back###.jpg\"\n"
    "  --paper NAME           paper size: A4, USLETTER, USLEGAL, A5 (any paper-size name)\n"
    "                           pagorin-scan --paper USLETTER --output page###.tif\n"
    "  --brightness N         brightness (may be negative or fractional)\n"
    "                           pagorin-scan --brightness -200 --output page###.jpg\n"
    "  --contrast N           contrast\n"
    "                           pagorin-scan --contrast 300 --output page###.jpg\n"
    "  --threshold N          black-and-white threshold\n"
    "                           pagorin-scan --pixel-type BW --threshold 100 --output t###.tif\n"
    "  --feeder on|off        scan from the document feeder\n"
    "                           pagorin-scan --feeder on --output page###.bmp\n"
    "  --pages N              ask for N pages (1 to 32767); the batch ends after\n"
    "                         the Nth even if the source would go on. Default:\n"
    "                         every page in the feeder; one page when the feeder\n"
    "                         is off or the source has none (a flatbed)\n"
    "                           pagorin-scan --pages 1 --output cover.jpg\n"
    "  --strict               a value the source accepted but does not hold\n"
    "                         afterwards ends the command with exit code 5 before\n"
    "                         anything is scanned (without it: a warning only)\n"
    "                           pagorin-scan --strict --paper A4 --output page###.pdf\n"
    "  --show-ui on|off       let the source show its own dialog while scanning\n"
    "                         (default off; some sources, cameras among them, scan\n"
    "                         only with it)\n"
    "                           pagorin-scan --show-ui on --output page###.jpg\n"
    "  --indicators on|off    let the source show progress indicators (default off)\n"
    "                           pagorin-scan --indicators on --output page###.jpg\n"
    "\n"
    "Dialogs and information\n"
    "  --setup                show the source's settings dialog before scanning;\n"
    "                         the settings chosen there are used. A source that\n"
    "                         has no such dialog, or refuses to show it, ends the\n"
    "                         command with exit code 1: nothing is scanned\n"
    "                           pagorin-scan --setup --caps\n"
    "  --caps                 print each capability's current value and the values\n"
    "                         the source allows, as the library read them\n"
    "                           pagorin-scan --caps\n"
    "\n"
    "Output\n"
    "  --output PATTERN       file names: the first run of '#' is the page number;\n"
    "                         a second pattern after ';' takes the back sides of a\n"
    "                         duplex scan (with --duplex on). Folders must exist.\n"
    "                         Characters a Windows name cannot hold (<>:\"|?*) are\n"
    "                         refused; a name may have at most 259 characters.\n"
    "                           pagorin-scan --output \"C:\\\\scans\\\\page###.jpg\"\n"
    "  --save-mode MODE       next (number after the files already there; default),\n"
    "                         from-one (number from 1), append (all pages appended to\n"
    "                         one file), multipage (one new file, each page at its\n"
    "                         position). The per-file modes need a '#' in the name\n"
    "                         (unless --pages 1); append and multipage need a format\n"
    "                         that holds many pages (TIFF or PDF).\n"
    "                           pagorin-scan --save-mode append --output book.pdf\n"
    "  --overwrite            with --save-mode multipage: replace a file that exists;\n"
    "                         the old file stays until the new one is whole\n"
    "                           pagorin-scan --save-mode multipage --overwrite --output book.pdf\n"
    "  --format FORMAT        auto (by the extension: .bmp .png .jpg .jpeg .tif .tiff\n"
    "                         .pdf; default), bmp, png, jpeg, tiff, tiff-g4 (Group 4\n"
    "                         for black-and-white, LZW else), tiff-lzw, tiff-deflate,\n"
    "                         tiff-jpeg, pdf (JPEG inside), pdf-lossless\n"
    "                           pagorin-scan --format tiff-g4 --output page###.tif\n"
    "  --quality N            JPEG quality, a whole number from 1 to 100 (default 85)\n"
    "                           pagorin-scan --quality 60 --output page###.jpg\n"
    "  --skip-blank[=LEVEL]   leave out the pages that are blank (empty backs of a\n"
    "                         duplex scan): no file, no number. LEVEL, 1 to 100\n"
    "                         (default 50), is the sensitivity to faint marks: at 1\n"
    "                         only clear marks keep a page, at 100 even a trace does\n"
    "                           pagorin-scan --duplex on --skip-blank --output page###.pdf\n"
    "  --transfer MODE        how each page travels from the source: native (one\n"
    "                         bitmap per page; default), memory (in strips through a\n"
    "                         buffer, for sources that work well only so), compressed\n"
    "                         (in strips with the source's own JPEG or Group 4\n"
    "                         compression, kept as it came in JPEG files, PDFs and\n"
    "                         Group 4 TIFFs)\n"
    "                           pagorin-scan --transfer memory --output page###.tif\n"
    "\n"
    "  --help                 this text\n"
    "                           pagorin-scan --help\n"
    "  --version              print the version\n"
    "                           pagorin-scan --version\n"
    "\n"
    "After the values are set, each one is read back from the source: a value the\n"
    "source accepted but does not hold is told on standard error, with what the\n"
    "source reports instead.\n"
    "\n"
    "The summary gives the pages scanned, saved, skipped as blank (with\n"
    "--skip-blank) and not saved, the images the source failed to transfer (when\n"
    "any: those were never scanned), the time taken and the pages per minute, and\n"
    "says when one page was asked for because the source has no feeder on.\n"
    "\n"
    "Exit codes:\n"
    "  0  done: every page scanned was saved or skipped as blank\n"
    "  1  other failure (--setup on a source that has no settings dialog or\n"
    "     refused to show it, a replaced file could not be put in place, or the\n"
    "     file --overwrite was to replace was kept as it was because the scan was\n"
    "     not whole)\n"
    "  2  bad command line, or an output that would lose or mix pages (nothing\n"
    "     was scanned)\n"
    "  3  no TWAIN Source Manager\n"
    "  4  no such source, or none installed\n"
    "  5  a value was refused: by the library because the source does not offer\n"
    "     it (the values it offers are printed), or by the source (its condition\n"
    "     code is printed); with --strict also a value the source accepted but\n"
    "     does not hold (nothing was scanned)\n"
    "  6  the output folder cannot be written\n"
    "  7  the scan brought no page\n"
    "  8  some pages were scanned but not saved (each one is named, with the\n"
    "     reason, on standard error)\n";

// strtod must consume the whole text. "150" and "1e2" pass, "150dpi" stops early and fails, and an
// empty text fails even though strtod returns 0. "inf" and "nan" parse but fail isfinite. Leading
// white space is skipped by strtod, so " 150" passes.
bool ParseNumber(const std::string& text, double* value) {
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0' && std::isfinite(*value);
}

// A whole decimal number from low to high; "50.7" or "7x" is no number.
bool ParseWhole(const std::string& text, long low, long high, int* value) {
    // Checked first because strtol on an empty text returns 0 with end at the start, which would
    // otherwise pass as the number zero.
    if (text.empty()) return false;
    char* end = nullptr;
    // Base 10 only, so "0x10" stops at the x and fails; a number beyond the range of long
    // saturates and then fails the range test.
    const long number = std::strtol(text.c_str(), &end, 10);
    // The range test is made on the long before the cast, so the int written always lies between
    // low and high, and value is untouched on failure.
    if (!end || *end != '\0' || number < low || number > high) return false;
    *value = static_cast<int>(number);
    return true;
}

// Only the exact lowercase words count; "ON", "yes" or "1" fail.
bool ParseOnOff(const std::string& text, int* value) {
    if (text == "on")
        *value = 1;
    else if (text == "off")
        *value = 0;
    else
        return false;
    return true;
}

// An exact, case-sensitive match against a table, with N deduced from the array so the loop stays
// inside it; the first match's index is stored.
template <std::size_t N>
bool ParseName(const char* const (&names)[N], const std::string& text, int* value) {
    for (std::size_t i = 0; i < N; ++i) {
        if (text == names[i]) {
            *value = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

}  // namespace

// Walks the arguments once, left to right; a repeated option overwrites the earlier value. At the
// first unknown or badly valued option it prints the reason to standard error and returns kUsage;
// --help only sets *help and parsing goes on.
int ParseArguments(const std::vector<std::string>& arguments, Options* options, bool* help) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        // Takes the next argument as this option's value and moves i past it, so the loop never
        // reads it as an option. The value is taken as it stands, so "--source --list" names a
        // source "--list"; an option that is the last argument has no value and fails.
        auto value = [&](std::string* out) {
            if (i + 1 >= arguments.size()) return false;
            *out = arguments[++i];
            return true;
        };
        std::string text;
        bool ok = true;
        // "-h" is the only short form; every other option is matched by its full name.
        if (name == "--help" || name == "-h")
            *help = true;
        else if (name == "--version")
            options->version = true;
        else if (name == "--list")
            options->list = true;
        else if (name == "--select")
            options->select = true;
        else if (name == "--setup")
            options->setup = true;
        else if (name == "--caps")
            options->caps = true;
        else if (name == "--json")
            options->json = true;
        else if (name == "--overwrite")
            options->overwrite = true;
        else if (name == "--strict")
            options->strict = true;
        else if (name == "--source")
            ok = value(&options->source);
        else if (name == "--pixel-type")
            ok = value(&options->pixelType);
        else if (name == "--paper")
            ok = value(&options->paper);
        else if (name == "--output") {
            // The has-flags are set even when the value fails, but a failed value returns kUsage
            // below, so they matter only when parsing succeeds.
            ok = value(&options->output);
            options->hasOutput = true;
        } else if (name == "--resolution") {
            // A resolution must also be positive; zero or a negative DPI fails as a bad value.
            ok = value(&text) && ParseNumber(text, &options->resolution) && options->resolution > 0;
            options->hasResolution = true;
        } else if (name == "--brightness") {
            // Brightness, contrast and threshold take any finite number, negative and fractional
            // included; the source decides what it accepts.
            ok = value(&text) && ParseNumber(text, &options->brightness);
            options->hasBrightness = true;
        } else if (name == "--contrast") {
            ok = value(&text) && ParseNumber(text, &options->contrast);
            options->hasContrast = true;
        } else if (name == "--threshold") {
            ok = value(&text) && ParseNumber(text, &options->threshold);
            options->hasThreshold = true;
        } else if (name == "--duplex")
            ok = value(&text) && ParseOnOff(text, &options->duplex);
        else if (name == "--feeder")
            ok = value(&text) && ParseOnOff(text, &options->feeder);
        else if (name == "--show-ui")
            ok = value(&text) && ParseOnOff(text, &options->showUi);
        else if (name == "--indicators")
            ok = value(&text) && ParseOnOff(text, &options->indicators);
        else if (name == "--pages")
            ok = value(&text) && ParseWhole(text, 1, 32767, &options->pages);
        else if (name == "--save-mode")
            ok = value(&text) && ParseName(kSaveModes, text, &options->saveMode);
        else if (name == "--format")
            ok = value(&text) && ParseName(kFormats, text, &options->fileFormat);
        else if (name == "--quality")
            ok = value(&text) && ParseWhole(text, 1, 100, &options->quality);
        else if (name == "--skip-blank")
            options->skipBlank = ScnBlankLevelDefault;
        else if (name.rfind("--skip-blank=", 0) == 0)
            ok = ParseWhole(name.substr(13), ScnBlankLevelLowest, ScnBlankLevelHighest,
                            &options->skipBlank);
        else if (name == "--transfer")
            ok = value(&text) && ParseName(kTransferModes, text, &options->transferMode);
        else {
            // Any argument not matched above, a stray value included, stops parsing here;
            // arguments after it are not read.
            std::fprintf(stderr, "pagorin-scan: unknown option '%s' (see --help)\n", name.c_str());
            return kUsage;
        }
        // One message covers both a missing value and one its parser refused. The --skip-blank=
        // form parses the text after its 13-character prefix, so "--skip-blank=" alone or
        // "--skip-blank=0" ends here too.
        if (!ok) {
            std::fprintf(stderr, "pagorin-scan: option %s needs a valid value (see --help)\n",
                         name.c_str());
            return kUsage;
        }
    }
    // These checks run only after every argument is read, so order on the command line does not
    // matter: "--json --caps" and "--caps --json" both pass.
    if (options->json && !options->list && !options->caps) {
        std::fprintf(stderr, "pagorin-scan: --json goes with --list or --caps (see --help)\n");
        return kUsage;
    }
    // --json promises a single document, which the lines a scan prints would break, so the two are
    // refused together.
    if (options->json && options->hasOutput) {
        std::fprintf(stderr,
                     "pagorin-scan: --json prints one document and scans nothing; run the scan "
                     "without --json\n");
        return kUsage;
    }
    // Also returned when --help or --version was seen; the caller acts on those flags.
    return kOk;
}

void PrintHelp() {
    // The text already ends with a newline, and fputs, unlike puts, adds none of its own.
    std::fputs(kHelp, stdout);
}

}  // namespace pagorin::scan
