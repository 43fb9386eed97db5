// pagorin-scan: scan from a TWAIN source into image files through
// PagorinA.dll, using only its public header. Run with --help.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pagorin.h"
#include "twain_facts.h"

namespace {

// Exit codes, one per kind of failure.
enum ExitCode {
    kOk = 0,
    kFailure = 1,
    kUsage = 2,
    kNoSourceManager = 3,
    kNoSource = 4,
    kValueRefused = 5,
    kUnwritableFolder = 6,
    kNoPages = 7,
};

const char kHelp[] =
    "Usage: pagorin-scan [options]\n"
    "\n"
    "Scans every page in the source's feeder into image files, printing one line\n"
    "per saved page. Without --output it only does what the other options ask\n"
    "(list, show the settings dialog, print the capabilities, set values).\n"
    "\n"
    "Choosing the source\n"
    "  --list                 list the installed sources, default first, and stop\n"
    "                           pagorin-scan --list\n"
    "  --select               let the user choose the default source first\n"
    "                           pagorin-scan --select --output page###.jpg\n"
    "  --source NAME          use the source whose product name is NAME\n"
    "                         (default: the Source Manager's default source)\n"
    "                           pagorin-scan --source \"Virtual Scanner\" --caps\n"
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
    "  --show-ui on|off       let the source show its own dialog while scanning (default off)\n"
    "                           pagorin-scan --show-ui on --output page###.jpg\n"
    "  --indicators on|off    let the source show progress indicators (default off)\n"
    "                           pagorin-scan --indicators on --output page###.jpg\n"
    "\n"
    "Dialogs and information\n"
    "  --setup                show the source's settings dialog before scanning\n"
    "                           pagorin-scan --setup --caps\n"
    "  --caps                 print the source's capabilities as the library read them\n"
    "                           pagorin-scan --caps\n"
    "\n"
    "Output\n"
    "  --output PATTERN       file names: the first run of '#' is the page number;\n"
    "                         a second pattern after ';' takes the back sides of a\n"
    "                         duplex scan. Folders must exist.\n"
    "                           pagorin-scan --output \"C:\\\\scans\\\\page###.jpg\"\n"
    "  --save-mode MODE       next (number after the files already there; default),\n"
    "                         from-one (number from 1), append (all pages appended to\n"
    "                         one file), multipage (one file, each page at its position)\n"
    "                           pagorin-scan --save-mode append --output book.pdf\n"
    "  --format FORMAT        auto (by the extension; default), bmp, png, jpeg, tiff,\n"
    "                         tiff-g4 (Group 4 for black-and-white, LZW else), tiff-lzw,\n"
    "                         tiff-deflate, tiff-jpeg, pdf (JPEG inside), pdf-lossless\n"
    "                           pagorin-scan --format tiff-g4 --output page###.tif\n"
    "  --quality N            JPEG quality 1 to 100 (default 85)\n"
    "                           pagorin-scan --quality 60 --output page###.jpg\n"
    "\n"
    "  --help                 this text\n"
    "                           pagorin-scan --help\n"
    "\n"
    "Exit codes: 0 done; 1 other failure; 2 bad command line; 3 no TWAIN Source\n"
    "Manager; 4 no such source, or none installed; 5 the source refused a value\n"
    "(its condition code is printed); 6 the output folder cannot be written;\n"
    "7 the scan brought no page.\n";

struct Options {
    bool list = false;
    bool select = false;
    bool setup = false;
    bool caps = false;
    std::string source;
    std::string pixelType, paper;
    double resolution = 0, brightness = 0, contrast = 0, threshold = 0;
    bool hasResolution = false, hasBrightness = false, hasContrast = false, hasThreshold = false;
    int duplex = -1, feeder = -1, showUi = 0, indicators = 0;
    std::string output;
    int saveMode = ScnSaveNextNumber;
    int fileFormat = 0;
    int quality = 85;
};

std::string ToUtf8(const wchar_t* text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(bytes > 0 ? bytes - 1 : 0, '\0');
    if (bytes > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, &result[0], bytes, nullptr, nullptr);
    return result;
}

std::wstring ToWide(const std::string& text) {
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring result(units > 0 ? units - 1 : 0, L'\0');
    if (units > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &result[0], units);
    return result;
}

bool ParseNumber(const std::string& text, double* value) {
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0';
}

bool ParseOnOff(const std::string& text, int* value) {
    if (text == "on")
        *value = 1;
    else if (text == "off")
        *value = 0;
    else
        return false;
    return true;
}

bool ParseFormat(const std::string& text, int* value) {
    static const char* const kFormats[] = {"auto",      "bmp",     "png",         "jpeg",
                                           "tiff",      "tiff-g4", "tiff-lzw",    "tiff-deflate",
                                           "tiff-jpeg", "pdf",     "pdf-lossless"};
    for (int i = 0; i < 11; ++i) {
        if (text == kFormats[i]) {
            *value = i;
            return true;
        }
    }
    return false;
}

bool ParseSaveMode(const std::string& text, int* value) {
    static const char* const kModes[] = {"next", "from-one", "append", "multipage"};
    for (int i = 0; i < 4; ++i) {
        if (text == kModes[i]) {
            *value = i;
            return true;
        }
    }
    return false;
}

// Returns kOk, or kUsage after saying what is wrong.
int ParseArguments(const std::vector<std::string>& arguments, Options* options, bool* help) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= arguments.size()) return false;
            *out = arguments[++i];
            return true;
        };
        std::string text;
        double number = 0;
        bool ok = true;
        if (name == "--help" || name == "-h")
            *help = true;
        else if (name == "--list")
            options->list = true;
        else if (name == "--select")
            options->select = true;
        else if (name == "--setup")
            options->setup = true;
        else if (name == "--caps")
            options->caps = true;
        else if (name == "--source")
            ok = value(&options->source);
        else if (name == "--pixel-type")
            ok = value(&options->pixelType);
        else if (name == "--paper")
            ok = value(&options->paper);
        else if (name == "--output")
            ok = value(&options->output);
        else if (name == "--resolution") {
            ok = value(&text) && ParseNumber(text, &options->resolution) && options->resolution > 0;
            options->hasResolution = true;
        } else if (name == "--brightness") {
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
        else if (name == "--save-mode")
            ok = value(&text) && ParseSaveMode(text, &options->saveMode);
        else if (name == "--format")
            ok = value(&text) && ParseFormat(text, &options->fileFormat);
        else if (name == "--quality") {
            ok = value(&text) && ParseNumber(text, &number) && number >= 1 && number <= 100;
            options->quality = static_cast<int>(number);
        } else {
            std::fprintf(stderr, "pagorin-scan: unknown option '%s' (see --help)\n", name.c_str());
            return kUsage;
        }
        if (!ok) {
            std::fprintf(stderr, "pagorin-scan: option %s needs a valid value (see --help)\n",
                         name.c_str());
            return kUsage;
        }
    }
    return kOk;
}

// Owns the Source Manager connection, the source list and the open source.
class Session {
public:
    ~Session() {
        if (handle_) ScnCloseSource(handle_);
        if (sources_) GlobalFree(sources_);
        if (connected_) ScnCloseManager();
    }

    TW_UINT16 Connect(ImageSavedCallback callback, ULONG_PTR userValue) {
        const TW_UINT16 result = ScnOpenManager(callback, userValue, nullptr, "Pagorin", "Pagorin",
                                                "pagorin-scan", 1, 0, TWLG_ENGLISH, TWCY_USA);
        connected_ = true;  // a refused open still holds the module until closed
        return result;
    }

    const TW_IDENTITY* ListSources(int* count) {
        if (sources_) GlobalFree(sources_);
        sources_ = ScnListSources(count);
        return sources_;
    }

    TW_UINT16 Open(const TW_IDENTITY& identity) { return ScnOpenSource(&identity, &handle_); }
    SourceHandle* handle() const { return handle_; }

private:
    bool connected_ = false;
    TW_IDENTITY* sources_ = nullptr;
    SourceHandle* handle_ = nullptr;
};

std::string Fix32Text(TW_UINT32 bits) {
    const double value = pagorin::twain::Fix32ToDouble(bits);
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Names of the values of three small TWAIN enumerations.
const char* SmallEnumerationName(TW_UINT16 capability, TW_UINT32 item) {
    static const char* const kDuplex[] = {"none", "one-pass", "two-pass"};
    static const char* const kAlignment[] = {"none", "left", "centre", "right"};
    static const char* const kOrder[] = {"first page first", "last page first"};
    switch (capability) {
    case CAP_DUPLEX: return item < 3 ? kDuplex[item] : nullptr;
    case CAP_FEEDERALIGNMENT: return item < 4 ? kAlignment[item] : nullptr;
    case CAP_FEEDERORDER: return item < 2 ? kOrder[item] : nullptr;
    default: return nullptr;
    }
}

std::string ItemText(TW_UINT16 capability, TW_UINT16 itemType, TW_UINT32 item) {
    const char* name = SmallEnumerationName(capability, item);
    if (capability == ICAP_PIXELTYPE) name = ScnPixelTypeName(static_cast<TW_UINT16>(item));
    if (capability == ICAP_SUPPORTEDSIZES) name = ScnPaperSizeName(static_cast<TW_UINT16>(item));
    if (name) return name;
    if (itemType == TWTY_FIX32) return Fix32Text(item);
    if (itemType == TWTY_BOOL) return item ? "true" : "false";
    if (itemType == TWTY_INT8) return std::to_string(static_cast<signed char>(item));
    if (itemType == TWTY_INT16) return std::to_string(static_cast<short>(item));
    if (itemType == TWTY_INT32) return std::to_string(static_cast<long>(item));
    return std::to_string(item);
}

// The items of a slot's array or enumeration copy, as the host reads them.
std::string ListText(TW_UINT16 capability, const unsigned char* copy, std::size_t itemsOffset,
                     TW_UINT32 current) {
    TW_UINT16 itemType;
    TW_UINT32 count;
    std::memcpy(&itemType, copy, 2);
    std::memcpy(&count, copy + pagorin::twain::kNumItemsAt, 4);
    const std::size_t width = pagorin::twain::ItemWidth(itemType);
    std::string text;
    for (TW_UINT32 i = 0; i < count && pagorin::twain::ItemFitsNumber(itemType); ++i) {
        TW_UINT32 item = 0;
        std::memcpy(&item, copy + itemsOffset + i * width, width);
        if (!text.empty()) text += ", ";
        text += ItemText(capability, itemType, item);
        if (itemsOffset == pagorin::twain::kEnumerationItemsAt && i == current) {
            text += " (current)";
        }
    }
    return text;
}

void PrintSnapshot(const SourceHandle& handle) {
    struct Row {
        const char* name;
        TW_UINT16 capability;
        const CapSlot* slot;
    };
    const Row rows[] = {
        {"autoFeed", CAP_AUTOFEED, &handle.autoFeed},
        {"clearPage", CAP_CLEARPAGE, &handle.clearPage},
        {"duplex", CAP_DUPLEX, &handle.duplex},
        {"duplexEnabled", CAP_DUPLEXENABLED, &handle.duplexEnabled},
        {"feederAlignment", CAP_FEEDERALIGNMENT, &handle.feederAlignment},
        {"feederEnabled", CAP_FEEDERENABLED, &handle.feederEnabled},
        {"feederLoaded", CAP_FEEDERLOADED, &handle.feederLoaded},
        {"feederOrder", CAP_FEEDERORDER, &handle.feederOrder},
        {"paperDetectable", CAP_PAPERDETECTABLE, &handle.paperDetectable},
        {"pixelType", ICAP_PIXELTYPE, &handle.pixelType},
        {"supportedSizes", ICAP_SUPPORTEDSIZES, &handle.supportedSizes},
        {"xResolution", ICAP_XRESOLUTION, &handle.xResolution},
        {"yResolution", ICAP_YRESOLUTION, &handle.yResolution},
        {"autoBright", ICAP_AUTOBRIGHT, &handle.autoBright},
        {"brightness", ICAP_BRIGHTNESS, &handle.brightness},
        {"contrast", ICAP_CONTRAST, &handle.contrast},
        {"threshold", ICAP_THRESHOLD, &handle.threshold},
    };
    std::printf("Source: %s (%s, %s)\n", handle.identity.ProductName, handle.identity.Manufacturer,
                handle.identity.Version.Info);
    std::printf("  settings dialog: %s; UI controllable: %s\n",
                handle.uiOnlySupported ? "yes" : "no", handle.uiControllable ? "yes" : "no");
    for (const Row& row : rows) {
        const CapSlot& slot = *row.slot;
        std::string text;
        switch (slot.conType) {
        case 0: text = "(not reported)"; break;
        case TWON_ONEVALUE:
            text = ItemText(row.capability, slot.oneValue.ItemType, slot.oneValue.Item);
            break;
        case TWON_RANGE:
            text = "range " + ItemText(row.capability, slot.range.ItemType, slot.range.MinValue) +
                   " to " + ItemText(row.capability, slot.range.ItemType, slot.range.MaxValue) +
                   " step " + ItemText(row.capability, slot.range.ItemType, slot.range.StepSize) +
                   ", current " +
                   ItemText(row.capability, slot.range.ItemType, slot.range.CurrentValue);
            break;
        case TWON_ENUMERATION:
        case TWON_ARRAY:
            if (!slot.container) {
                text = "(no copy)";
            } else {
                const auto* copy = static_cast<const unsigned char*>(slot.container);
                TW_UINT32 current = 0;
                if (slot.conType == TWON_ENUMERATION) {
                    std::memcpy(&current, copy + pagorin::twain::kCurrentIndexAt, 4);
                }
                text = (slot.conType == TWON_ENUMERATION ? "one of " : "list ") +
                       ListText(row.capability, copy, pagorin::twain::ListItemsAt(slot.conType),
                                current);
            }
            break;
        default: text = "(container type " + std::to_string(slot.conType) + ")"; break;
        }
        std::printf("  %-16s %s\n", row.name, text.c_str());
    }
}

TW_UINT32 ToFix32(double value) {
    return pagorin::twain::Fix32FromDouble(value);
}

// Sets one value; on refusal says which and answers kValueRefused.
int Set(SourceHandle* handle, const char* what, TW_UINT16 capability, TW_UINT32 value) {
    const TW_UINT16 code = ScnSetCapability(handle, capability, &value);
    if (code == TWRC_SUCCESS) return kOk;
    std::fprintf(stderr, "pagorin-scan: the source refused %s (condition code %u)\n", what,
                 static_cast<unsigned>(code));
    return kValueRefused;
}

int ApplySettings(SourceHandle* handle, const Options& options) {
    int result = kOk;
    auto apply = [&](int code) {
        if (result == kOk) result = code;
    };
    if (options.feeder >= 0)
        apply(Set(handle, "the feeder setting", CAP_FEEDERENABLED, options.feeder));
    if (options.duplex >= 0)
        apply(Set(handle, "the duplex setting", CAP_DUPLEXENABLED, options.duplex));
    if (!options.pixelType.empty()) {
        const TW_UINT16 value = ScnPixelTypeFromName(options.pixelType.c_str());
        if (value == 0 && options.pixelType != "BW") {
            std::fprintf(stderr, "pagorin-scan: unknown pixel type '%s'\n",
                         options.pixelType.c_str());
            return kUsage;
        }
        apply(Set(handle, "the pixel type", ICAP_PIXELTYPE, value));
    }
    if (!options.paper.empty()) {
        const TW_UINT16 value = ScnPaperSizeFromName(options.paper.c_str());
        if (value == 0 && options.paper != "NONE") {
            std::fprintf(stderr, "pagorin-scan: unknown paper size '%s'\n", options.paper.c_str());
            return kUsage;
        }
        apply(Set(handle, "the paper size", ICAP_SUPPORTEDSIZES, value));
    }
    if (options.hasResolution) {
        apply(Set(handle, "the horizontal resolution", ICAP_XRESOLUTION,
                  ToFix32(options.resolution)));
        apply(
            Set(handle, "the vertical resolution", ICAP_YRESOLUTION, ToFix32(options.resolution)));
    }
    if (options.hasBrightness)
        apply(Set(handle, "the brightness", ICAP_BRIGHTNESS, ToFix32(options.brightness)));
    if (options.hasContrast)
        apply(Set(handle, "the contrast", ICAP_CONTRAST, ToFix32(options.contrast)));
    if (options.hasThreshold)
        apply(Set(handle, "the threshold", ICAP_THRESHOLD, ToFix32(options.threshold)));
    return result;
}

// The folder a pattern writes into can take a new file.
bool FolderWritable(const std::string& pattern) {
    std::wstring front = ToWide(pattern.substr(0, pattern.find(';')));
    const std::size_t slash = front.find_last_of(L"\\/");
    std::wstring folder = slash == std::wstring::npos ? L"." : front.substr(0, slash + 1);
    wchar_t probe[MAX_PATH];
    if (GetTempFileNameW(folder.c_str(), L"pgs", 0, probe) == 0) return false;
    DeleteFileW(probe);
    return true;
}

struct ScanReport {
    int saved = 0;
};

void __cdecl PageSaved(ULONG_PTR userValue, TW_UINT32, TW_UINT32 imageNumber, TW_INT32 pageIndex,
                       const char* fileName) {
    auto* report = reinterpret_cast<ScanReport*>(userValue);
    ++report->saved;
    std::printf("saved image %lu as %s (page %ld of the file)\n",
                static_cast<unsigned long>(imageNumber) + 1, fileName,
                static_cast<long>(pageIndex) + 1);
    std::fflush(stdout);
}

int Run(const Options& options) {
    ScanReport report;
    Session session;
    const TW_UINT16 connected = session.Connect(PageSaved, reinterpret_cast<ULONG_PTR>(&report));
    if (connected != TWRC_SUCCESS) {
        std::fprintf(stderr, "pagorin-scan: no TWAIN Source Manager could be opened (code %u)\n",
                     static_cast<unsigned>(connected));
        return kNoSourceManager;
    }
    if (options.select) {
        const TW_UINT16 selected = ScnSelectSource();
        if (selected == TWRC_CANCEL) {
            std::fprintf(stderr, "pagorin-scan: no source chosen\n");
            return kNoSource;
        }
    }

    int count = 0;
    const TW_IDENTITY* sources = session.ListSources(&count);
    if (!sources || count == 0) {
        std::fprintf(stderr, "pagorin-scan: no TWAIN source is installed\n");
        return kNoSource;
    }
    if (options.list) {
        for (int i = 0; i < count; ++i) {
            std::printf("%s%s (%s, %s)\n", sources[i].ProductName, i == 0 ? " [default]" : "",
                        sources[i].Manufacturer, sources[i].Version.Info);
        }
        return kOk;
    }

    const TW_IDENTITY* chosen = &sources[0];
    if (!options.source.empty()) {
        chosen = nullptr;
        for (int i = 0; i < count && !chosen; ++i) {
            if (options.source == sources[i].ProductName) chosen = &sources[i];
        }
        if (!chosen) {
            std::fprintf(stderr, "pagorin-scan: no source named '%s' (see --list)\n",
                         options.source.c_str());
            return kNoSource;
        }
    }
    const TW_UINT16 opened = session.Open(*chosen);
    if (opened != TWRC_SUCCESS) {
        std::fprintf(stderr, "pagorin-scan: the source '%s' did not open (code %u)\n",
                     chosen->ProductName, static_cast<unsigned>(opened));
        return kNoSource;
    }
    SourceHandle* handle = session.handle();

    const int settings = ApplySettings(handle, options);
    if (settings != kOk) return settings;
    if (options.setup && !ScnShowSetup(handle)) {
        std::fprintf(stderr, "pagorin-scan: the source's settings dialog could not be shown\n");
        return kFailure;
    }
    if (options.caps) PrintSnapshot(*handle);
    if (options.output.empty()) return kOk;

    if (!FolderWritable(options.output)) {
        std::fprintf(stderr, "pagorin-scan: cannot write into the folder of '%s'\n",
                     options.output.c_str());
        return kUnwritableFolder;
    }
    handle->showUI = static_cast<unsigned char>(options.showUi);
    handle->showIndicators = static_cast<unsigned char>(options.indicators);
    const int transfers =
        ScnAcquire(handle, options.output.c_str(), 3, ScnOptSaveMode, options.saveMode,
                   ScnOptFileFormat, options.fileFormat, ScnOptQuality, options.quality);
    std::printf("%d image%s transferred, %d saved\n", transfers, transfers == 1 ? "" : "s",
                report.saved);
    if (report.saved == 0) {
        std::fprintf(stderr, "pagorin-scan: the scan brought no page\n");
        return kNoPages;
    }
    return kOk;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> arguments;
    for (int i = 1; argv && i < argc; ++i) arguments.push_back(ToUtf8(argv[i]));
    if (argv) LocalFree(argv);

    Options options;
    bool help = false;
    const int parsed = ParseArguments(arguments, &options, &help);
    if (parsed != kOk) return parsed;
    if (help) {
        std::fputs(kHelp, stdout);
        return kOk;
    }
    return Run(options);
}
