// pagorin-scan: scan from a TWAIN source into image files through
// PagorinA.dll, using only its public header. Run with --help.
//
// The library saves what it is given; this command is where a person is
// protected: every combination that would lose or mix pages is refused before
// the source is enabled, and every refusal says who refused and what works.
#include <windows.h>

#include <shellapi.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "pagorin.h"
#include "twain_facts.h"
#include "unique_handle.h"

namespace {

using pagorin::UniqueFile;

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
    kPagesNotSaved = 8,
};

const char kHelp[] =
    "Usage: pagorin-scan [options]\n"
    "\n"
    "Scans every page in the source's feeder into image files, printing one line\n"
    "per saved page and, on standard error, one line per page not saved. Without\n"
    "--output it only does what the other options ask (list, show the settings\n"
    "dialog, print the capabilities, set values).\n"
    "\n"
    "Choosing the source\n"
    "  --list                 list the installed sources, default first, and stop\n"
    "                           pagorin-scan --list\n"
    "  --select               let the user choose the default source first\n"
    "                           pagorin-scan --select --output page###.jpg\n"
    "  --source NAME          use the source whose product name is NAME\n"
    "                         (default: the Source Manager's default source)\n"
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
    "  --pages N              ask the source for N pages (1 to 32767; default: all)\n"
    "                           pagorin-scan --pages 1 --output cover.jpg\n"
    "  --show-ui on|off       let the source show its own dialog while scanning\n"
    "                         (default off; some sources, cameras among them, scan\n"
    "                         only with it)\n"
    "                           pagorin-scan --show-ui on --output page###.jpg\n"
    "  --indicators on|off    let the source show progress indicators (default off)\n"
    "                           pagorin-scan --indicators on --output page###.jpg\n"
    "\n"
    "Dialogs and information\n"
    "  --setup                show the source's settings dialog before scanning\n"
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
    "\n"
    "  --help                 this text\n"
    "                           pagorin-scan --help\n"
    "\n"
    "The summary gives the pages scanned, saved and not saved, the time taken and\n"
    "the pages per minute.\n"
    "\n"
    "Exit codes:\n"
    "  0  done: every page scanned was saved\n"
    "  1  other failure (the settings dialog could not be shown, a replaced file\n"
    "     could not be put in place)\n"
    "  2  bad command line, or an output that would lose or mix pages (nothing\n"
    "     was scanned)\n"
    "  3  no TWAIN Source Manager\n"
    "  4  no such source, or none installed\n"
    "  5  a value was refused: by the library because the source does not offer\n"
    "     it (the values it offers are printed), or by the source (its condition\n"
    "     code is printed)\n"
    "  6  the output folder cannot be written\n"
    "  7  the scan brought no page\n"
    "  8  some pages were scanned but not saved (each one is named, with the\n"
    "     reason, on standard error)\n";

const char* const kSaveModes[] = {"next", "from-one", "append", "multipage"};
const char* const kFormats[] = {"auto",      "bmp",     "png",         "jpeg",
                                "tiff",      "tiff-g4", "tiff-lzw",    "tiff-deflate",
                                "tiff-jpeg", "pdf",     "pdf-lossless"};
const char kKnownExtensions[] = ".bmp, .png, .jpg, .jpeg, .tif, .tiff, .pdf";

// The library builds every file name in a buffer of 260 UTF-16 units,
// terminator included; Windows opens no longer name without a prefix.
constexpr std::size_t kLongestName = 259;

struct Options {
    bool list = false;
    bool select = false;
    bool setup = false;
    bool caps = false;
    bool json = false;
    bool overwrite = false;
    std::string source;
    std::string pixelType, paper;
    double resolution = 0, brightness = 0, contrast = 0, threshold = 0;
    bool hasResolution = false, hasBrightness = false, hasContrast = false, hasThreshold = false;
    int duplex = -1, feeder = -1, showUi = 0, indicators = 0;
    int pages = 0;  // 0: as many as the source has
    bool hasOutput = false;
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

std::string ToUtf8(const std::wstring& text) {
    return ToUtf8(text.c_str());
}

std::wstring ToWide(const std::string& text, UINT codePage = CP_UTF8) {
    const int units = MultiByteToWideChar(codePage, 0, text.c_str(), -1, nullptr, 0);
    std::wstring result(units > 0 ? units - 1 : 0, L'\0');
    if (units > 1) MultiByteToWideChar(codePage, 0, text.c_str(), -1, &result[0], units);
    return result;
}

// A TWAIN string field: up to its terminator, never past its size.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
    std::size_t length = 0;
    while (length < N && field[length] != '\0') ++length;
    return std::string(field, length);
}

bool ParseNumber(const std::string& text, double* value) {
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0' && std::isfinite(*value);
}

// A whole decimal number from low to high; "50.7" or "7x" is no number.
bool ParseWhole(const std::string& text, long low, long high, int* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long number = std::strtol(text.c_str(), &end, 10);
    if (!end || *end != '\0' || number < low || number > high) return false;
    *value = static_cast<int>(number);
    return true;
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
        else if (name == "--json")
            options->json = true;
        else if (name == "--overwrite")
            options->overwrite = true;
        else if (name == "--source")
            ok = value(&options->source);
        else if (name == "--pixel-type")
            ok = value(&options->pixelType);
        else if (name == "--paper")
            ok = value(&options->paper);
        else if (name == "--output") {
            ok = value(&options->output);
            options->hasOutput = true;
        } else if (name == "--resolution") {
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
        else if (name == "--pages")
            ok = value(&text) && ParseWhole(text, 1, 32767, &options->pages);
        else if (name == "--save-mode")
            ok = value(&text) && ParseName(kSaveModes, text, &options->saveMode);
        else if (name == "--format")
            ok = value(&text) && ParseName(kFormats, text, &options->fileFormat);
        else if (name == "--quality")
            ok = value(&text) && ParseWhole(text, 1, 100, &options->quality);
        else {
            std::fprintf(stderr, "pagorin-scan: unknown option '%s' (see --help)\n", name.c_str());
            return kUsage;
        }
        if (!ok) {
            std::fprintf(stderr, "pagorin-scan: option %s needs a valid value (see --help)\n",
                         name.c_str());
            return kUsage;
        }
    }
    if (options->json && !options->list && !options->caps) {
        std::fprintf(stderr, "pagorin-scan: --json goes with --list or --caps (see --help)\n");
        return kUsage;
    }
    if (options->json && options->hasOutput) {
        std::fprintf(stderr,
                     "pagorin-scan: --json prints one document and scans nothing; run the scan "
                     "without --json\n");
        return kUsage;
    }
    return kOk;
}

// --- Output names ------------------------------------------------------------

// Units of a name's folder part: up to and including its last '\' or '/',
// else a leading drive such as "D:", else 0.
std::size_t FolderPartLength(const std::wstring& name) {
    const std::size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) return slash + 1;
    if (name.size() >= 2 && name[1] == L':') return 2;
    return 0;
}

// The extension of the file part, lower case, with its dot; empty if none.
std::wstring ExtensionOf(const std::wstring& name) {
    const std::wstring file = name.substr(FolderPartLength(name));
    const std::size_t dot = file.rfind(L'.');
    if (dot == std::wstring::npos) return std::wstring();
    std::wstring extension = file.substr(dot);
    for (wchar_t& c : extension) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return extension;
}

enum class Capacity { Unknown, OneImage, ManyImages };

// How many images the file a pattern names can hold, as the library will
// choose its format.
Capacity CapacityOf(int fileFormat, const std::wstring& pattern) {
    if (fileFormat >= 1 && fileFormat <= 3) return Capacity::OneImage;
    if (fileFormat >= 4) return Capacity::ManyImages;
    const std::wstring extension = ExtensionOf(pattern);
    if (extension == L".bmp" || extension == L".png" || extension == L".jpg" ||
        extension == L".jpeg") {
        return Capacity::OneImage;
    }
    if (extension == L".tif" || extension == L".tiff" || extension == L".pdf") {
        return Capacity::ManyImages;
    }
    return Capacity::Unknown;
}

// The pattern with its first run of '#' replaced by number, zero-padded to
// the run's length, as the library names its files.
std::wstring Expand(const std::wstring& pattern, long long number) {
    const std::size_t start = pattern.find(L'#');
    if (start == std::wstring::npos) return pattern;
    std::size_t end = start;
    while (end < pattern.size() && pattern[end] == L'#') ++end;
    std::wstring digits = std::to_wstring(number);
    if (digits.size() < end - start) digits.insert(0, end - start - digits.size(), L'0');
    return pattern.substr(0, start) + digits + pattern.substr(end);
}

std::wstring FullPath(const std::wstring& name) {
    const DWORD units = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (units == 0) return name;
    std::wstring result(units, L'\0');
    const DWORD written = GetFullPathNameW(name.c_str(), units, &result[0], nullptr);
    if (written == 0 || written >= units) return name;
    result.resize(written);
    return result;
}

// A path that any length of folder can take: the full path with the prefix
// that lifts the 260-unit limit.
std::wstring LongPath(const std::wstring& name) {
    std::wstring full = FullPath(name);
    if (full.compare(0, 4, L"\\\\?\\") == 0) return full;
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

bool IsExistingFile(const std::wstring& name) {
    const DWORD attributes = GetFileAttributesW(LongPath(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Refuses (kUsage, with a message) a name whose characters a Windows file
// name cannot hold, or that is longer than the library and Windows take.
int CheckName(const std::wstring& pattern, const std::wstring& expanded) {
    const std::string shown = ToUtf8(pattern);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const wchar_t c = pattern[i];
        const bool driveColon =
            c == L':' && i == 1 && ((pattern[0] | 0x20) >= L'a' && (pattern[0] | 0x20) <= L'z');
        if (c < 32 || (std::wcschr(L"<>:\"|?*", c) && !driveColon)) {
            if (c == L':') {
                std::fprintf(stderr,
                             "pagorin-scan: '%s' has a ':' past the drive; Windows would write "
                             "into a hidden stream of another file. Leave it out of the name\n",
                             shown.c_str());
            } else {
                std::fprintf(stderr,
                             "pagorin-scan: '%s' holds a character that Windows file names "
                             "cannot hold (any of < > : \" | ? * or a control character)\n",
                             shown.c_str());
            }
            return kUsage;
        }
    }
    const std::size_t fullLength = FullPath(expanded).size();
    if (expanded.size() > kLongestName || fullLength > kLongestName) {
        std::fprintf(stderr,
                     "pagorin-scan: the file name '%s' is too long: %u characters with its "
                     "folder, and at most %u can be written. Choose a shorter folder or name\n",
                     shown.c_str(), static_cast<unsigned>(fullLength),
                     static_cast<unsigned>(kLongestName));
        return kUsage;
    }
    return kOk;
}

// A multi-page file written under a temporary name beside the file it
// replaces, and renamed over it once the scan is whole.
struct Replacement {
    std::wstring finalName, temporaryName;
    std::string finalUtf8, temporaryUtf8;
};

struct OutputPlan {
    std::vector<std::wstring> patterns;  // front, and back when given
    std::vector<Replacement> replacements;
    std::string acquirePath;  // what ScnAcquire is given, UTF-8
};

// Everything about --output that can be judged before the source is
// enabled. Returns kOk, or kUsage after saying what to do instead.
int PlanOutput(const Options& options, OutputPlan* plan) {
    if (options.output.empty()) {
        std::fprintf(stderr,
                     "pagorin-scan: --output needs a file name pattern, such as page###.jpg "
                     "(see --help)\n");
        return kUsage;
    }
    const std::wstring output = ToWide(options.output);
    const std::size_t separator = output.find(L';');
    plan->patterns.push_back(output.substr(0, separator));
    if (separator != std::wstring::npos) plan->patterns.push_back(output.substr(separator + 1));
    for (const std::wstring& pattern : plan->patterns) {
        if (pattern.empty()) {
            std::fprintf(stderr,
                         "pagorin-scan: --output '%s' has an empty pattern; give front###.jpg, "
                         "or front###.jpg;back###.jpg for both sides\n",
                         options.output.c_str());
            return kUsage;
        }
    }
    if (plan->patterns.size() == 2 && options.duplex != 1) {
        std::fprintf(stderr,
                     "pagorin-scan: the back pattern '%s' is used only when both sides are "
                     "scanned: add --duplex on, or give one pattern\n",
                     ToUtf8(plan->patterns[1]).c_str());
        return kUsage;
    }

    const int mode = options.saveMode;
    const bool perFile = mode == ScnSaveNextNumber || mode == ScnSaveFromOne;
    for (const std::wstring& pattern : plan->patterns) {
        const std::string shown = ToUtf8(pattern);
        // The longest name the numbering can make before the number outgrows
        // the run: the run's width for next numbers, 1 elsewhere.
        if (CheckName(pattern, Expand(pattern, 1)) != kOk) return kUsage;
        if (perFile && pattern.find(L'#') == std::wstring::npos && options.pages != 1) {
            std::fprintf(stderr,
                         "pagorin-scan: save mode %s writes one file per page, but '%s' has no "
                         "'#' for the page number, so each page would replace the one before. "
                         "Put ### in the name (page###.jpg), use --save-mode append or "
                         "multipage, or scan one page with --pages 1\n",
                         kSaveModes[mode], shown.c_str());
            return kUsage;
        }
        const Capacity capacity = CapacityOf(options.fileFormat, pattern);
        if (capacity == Capacity::Unknown) {
            const std::string extension = ToUtf8(ExtensionOf(pattern));
            std::fprintf(stderr,
                         "pagorin-scan: --format auto cannot tell a format from %s%s%s; the known "
                         "extensions are %s. Rename the file or give --format\n",
                         extension.empty() ? "a name without an extension ('" : "the extension '",
                         extension.empty() ? shown.c_str() : extension.c_str(), "'",
                         kKnownExtensions);
            return kUsage;
        }
        if (capacity == Capacity::OneImage && !perFile) {
            std::fprintf(stderr,
                         "pagorin-scan: '%s' is a BMP, PNG or JPEG file, which holds one image: "
                         "with --save-mode %s each page would replace the one before. Use a .tif "
                         "or .pdf name (or --format tiff/pdf), or one file per page with ### in "
                         "the name\n",
                         shown.c_str(), kSaveModes[mode]);
            return kUsage;
        }
    }

    std::wstring acquirePath;
    for (std::size_t side = 0; side < plan->patterns.size(); ++side) {
        std::wstring pattern = plan->patterns[side];
        if (mode == ScnSaveMultiPage) {
            const std::wstring finalName = Expand(pattern, 1);
            if (IsExistingFile(finalName)) {
                if (!options.overwrite) {
                    std::fprintf(
                        stderr,
                        "pagorin-scan: '%s' exists, and --save-mode multipage would mix the new "
                        "pages with its old ones. Give --overwrite to replace it (the old file "
                        "stays until the new one is whole), or --save-mode append to add the "
                        "pages at its end\n",
                        ToUtf8(finalName).c_str());
                    return kUsage;
                }
                const std::size_t folder = FolderPartLength(finalName);
                Replacement replacement;
                replacement.finalName = finalName;
                replacement.temporaryName = finalName.substr(0, folder) + L"pagorin-scan-" +
                                            std::to_wstring(GetCurrentProcessId()) + L"-" +
                                            finalName.substr(folder);
                if (replacement.temporaryName.find(L'#') != std::wstring::npos) {
                    std::fprintf(stderr,
                                 "pagorin-scan: '%s' has a second run of '#'; it cannot be "
                                 "replaced safely. Remove the old file first\n",
                                 ToUtf8(finalName).c_str());
                    return kUsage;
                }
                if (CheckName(replacement.temporaryName, replacement.temporaryName) != kOk) {
                    std::fprintf(stderr,
                                 "pagorin-scan: (the new file is written under that name "
                                 "before it replaces '%s')\n",
                                 ToUtf8(finalName).c_str());
                    return kUsage;
                }
                replacement.finalUtf8 = ToUtf8(replacement.finalName);
                replacement.temporaryUtf8 = ToUtf8(replacement.temporaryName);
                pattern = replacement.temporaryName;
                plan->replacements.push_back(replacement);
            }
        }
        if (side > 0) acquirePath += L';';
        acquirePath += pattern;
    }
    plan->acquirePath = ToUtf8(acquirePath);
    return kOk;
}

// Whether a new file can be made in the folder a pattern writes into: a
// real file is created there and removed. 0, or the Windows error.
DWORD ProbeFolder(const std::wstring& pattern) {
    std::wstring folder = pattern.substr(0, FolderPartLength(pattern));
    if (folder.empty()) folder = L".";
    std::wstring full = LongPath(folder);
    while (!full.empty() && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::wstring probe = full + L"\\pagorin-scan-probe-" +
                                   std::to_wstring(GetCurrentProcessId()) + L"-" +
                                   std::to_wstring(attempt) + L".tmp";
        UniqueFile file(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY, nullptr));
        if (!file) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            return error;
        }
        file.reset();
        DeleteFileW(probe.c_str());
        return 0;
    }
    return ERROR_FILE_EXISTS;
}

const char* ProbeErrorText(DWORD error) {
    switch (error) {
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY: return "the folder does not exist";
    case ERROR_ACCESS_DENIED: return "access is denied";
    case ERROR_WRITE_PROTECT: return "the medium is write-protected";
    case ERROR_DISK_FULL: return "the disk is full";
    default: return "Windows refused to create a file there";
    }
}

// --- The source ----------------------------------------------------------------

// Owns the Source Manager connection, the source list and the open source.
class Session {
public:
    ~Session() {
        if (handle_) ScnCloseSource(handle_);
        if (sources_) GlobalFree(sources_);
        if (connected_) ScnCloseManager();
    }

    TW_UINT16 Connect(ImageSavedCallback callback) {
        const TW_UINT16 result = ScnOpenManager(callback, 0, nullptr, "Pagorin", "Pagorin",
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

double Fix32Value(TW_UINT32 bits) {
    return pagorin::twain::Fix32ToDouble(bits);
}

std::string Fix32Text(TW_UINT32 bits) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", Fix32Value(bits));
    return text;
}

TW_UINT32 ToFix32(double value) {
    return pagorin::twain::Fix32FromDouble(value);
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

const char* ItemName(TW_UINT16 capability, TW_UINT32 item) {
    if (capability == ICAP_PIXELTYPE) return ScnPixelTypeName(static_cast<TW_UINT16>(item));
    if (capability == ICAP_SUPPORTEDSIZES) return ScnPaperSizeName(static_cast<TW_UINT16>(item));
    return SmallEnumerationName(capability, item);
}

std::string ItemText(TW_UINT16 capability, TW_UINT16 itemType, TW_UINT32 item) {
    if (const char* name = ItemName(capability, item)) return name;
    if (itemType == TWTY_FIX32) return Fix32Text(item);
    if (itemType == TWTY_BOOL) return item ? "true" : "false";
    if (itemType == TWTY_INT8) return std::to_string(static_cast<signed char>(item));
    if (itemType == TWTY_INT16) return std::to_string(static_cast<short>(item));
    if (itemType == TWTY_INT32) return std::to_string(static_cast<long>(item));
    return std::to_string(item);
}

// An array or enumeration copy as the host reads it: items back to back at
// the width of their type, each read into 32 bits.
struct ListView {
    TW_UINT16 itemType = 0;
    std::vector<TW_UINT32> items;
    TW_UINT32 current = 0, preset = 0;  // enumeration indexes
    bool enumeration = false;
};

bool ReadList(const CapSlot& slot, ListView* view) {
    if ((slot.conType != TWON_ENUMERATION && slot.conType != TWON_ARRAY) || !slot.container) {
        return false;
    }
    namespace twain = pagorin::twain;
    const auto* copy = static_cast<const unsigned char*>(slot.container);
    view->enumeration = slot.conType == TWON_ENUMERATION;
    TW_UINT32 count;
    std::memcpy(&view->itemType, copy, 2);
    std::memcpy(&count, copy + twain::kNumItemsAt, 4);
    if (view->enumeration) {
        std::memcpy(&view->current, copy + twain::kCurrentIndexAt, 4);
        std::memcpy(&view->preset, copy + twain::kDefaultIndexAt, 4);
    }
    if (!twain::ItemFitsNumber(view->itemType)) return false;
    const std::size_t width = twain::ItemWidth(view->itemType);
    // The copy is the library's; a count past any sensible list is not read.
    constexpr TW_UINT32 kMostItems = 4096;
    const std::size_t itemsAt = twain::ListItemsAt(slot.conType);
    for (TW_UINT32 i = 0; i < count && i < kMostItems; ++i) {
        TW_UINT32 item = 0;
        std::memcpy(&item, copy + itemsAt + i * width, width);
        view->items.push_back(item);
    }
    return true;
}

// What the snapshot allows, in words: "75, 100, 150 (current)", "-1000 to
// 1000 in steps of 10 (current 0)", "true (the only value)".
std::string AllowedText(TW_UINT16 capability, const CapSlot& slot) {
    switch (slot.conType) {
    case TWON_ONEVALUE:
        return ItemText(capability, slot.oneValue.ItemType, slot.oneValue.Item) +
               " (the only value)";
    case TWON_RANGE: {
        const TW_UINT16 type = slot.range.ItemType;
        return ItemText(capability, type, slot.range.MinValue) + " to " +
               ItemText(capability, type, slot.range.MaxValue) + " in steps of " +
               ItemText(capability, type, slot.range.StepSize) + " (current " +
               ItemText(capability, type, slot.range.CurrentValue) + ")";
    }
    case TWON_ENUMERATION:
    case TWON_ARRAY: {
        ListView view;
        if (!ReadList(slot, &view)) return std::string();
        std::string text;
        for (std::size_t i = 0; i < view.items.size(); ++i) {
            if (!text.empty()) text += ", ";
            text += ItemText(capability, view.itemType, view.items[i]);
            if (view.enumeration && i == view.current) text += " (current)";
        }
        return text;
    }
    default: return std::string();
    }
}

// Whether the snapshot offers a fixed-point value, as the library tests it
// before sending: an item of the enumeration, the one value, or a point of
// the range reached from its minimum in whole steps.
bool Offers(const CapSlot& slot, TW_UINT32 fix) {
    switch (slot.conType) {
    case TWON_ONEVALUE: return slot.oneValue.Item == fix;
    case TWON_RANGE: {
        const double value = Fix32Value(fix), low = Fix32Value(slot.range.MinValue),
                     high = Fix32Value(slot.range.MaxValue), step = Fix32Value(slot.range.StepSize);
        if (value < low || value > high) return false;
        if (step <= 0) return value == low;
        const double steps = (value - low) / step;
        return std::fabs(steps - std::floor(steps + 0.5)) < 1e-4;
    }
    case TWON_ENUMERATION: {
        ListView view;
        if (!ReadList(slot, &view)) return false;
        for (TW_UINT32 item : view.items) {
            if (item == fix) return true;
        }
        return false;
    }
    default: return false;
    }
}

const char* ConditionCodeName(TW_UINT16 code) {
    static const char* const kNames[] = {
        "TWCC_SUCCESS",
        "TWCC_BUMMER",
        "TWCC_LOWMEMORY",
        "TWCC_NODS",
        "TWCC_MAXCONNECTIONS",
        "TWCC_OPERATIONERROR",
        "TWCC_BADCAP",
        nullptr,
        nullptr,
        "TWCC_BADPROTOCOL",
        "TWCC_BADVALUE",
        "TWCC_SEQERROR",
        "TWCC_BADDEST",
        "TWCC_CAPUNSUPPORTED",
        "TWCC_CAPBADOPERATION",
        "TWCC_CAPSEQERROR",
        "TWCC_DENIED",
        "TWCC_FILEEXISTS",
        "TWCC_FILENOTFOUND",
        "TWCC_NOTEMPTY",
        "TWCC_PAPERJAM",
        "TWCC_PAPERDOUBLEFEED",
        "TWCC_FILEWRITEERROR",
        "TWCC_CHECKDEVICEONLINE",
    };
    const char* name = code < sizeof kNames / sizeof kNames[0] ? kNames[code] : nullptr;
    return name ? name : "an unnamed condition";
}

// One setting the command line asks for.
struct Setting {
    const char* what;            // "the horizontal resolution"
    const char* capabilityName;  // "ICAP_XRESOLUTION"
    TW_UINT16 capability;
    CapSlot SourceHandle::*slot;  // null where the snapshot has none
    bool fixedPoint;
};

// Sets one value; on refusal says who refused and what would work, and
// answers kValueRefused.
int Set(SourceHandle* handle, const Setting& setting, TW_UINT32 value,
        const std::string& valueText) {
    const TW_UINT16 code = ScnSetCapability(handle, setting.capability, &value);
    if (code == TWRC_SUCCESS) return kOk;
    // The snapshot as refreshed after the attempt.
    const CapSlot* slot = setting.slot ? &(handle->*setting.slot) : nullptr;
    if (slot && slot->conType == 0) {
        std::fprintf(stderr,
                     "pagorin-scan: the source does not report %s (%s), so it cannot be set; "
                     "leave the option out\n",
                     setting.what, setting.capabilityName);
        return kValueRefused;
    }
    const std::string allowed = slot ? AllowedText(setting.capability, *slot) : std::string();
    if (setting.fixedPoint && slot && !Offers(*slot, value)) {
        std::fprintf(stderr, "pagorin-scan: the source does not offer %s %s; it offers %s\n",
                     setting.what, valueText.c_str(),
                     allowed.empty() ? "no value the library can read" : allowed.c_str());
        return kValueRefused;
    }
    std::fprintf(stderr, "pagorin-scan: the source refused %s %s: %s (condition code %u)",
                 setting.what, valueText.c_str(), ConditionCodeName(code),
                 static_cast<unsigned>(code));
    if (!allowed.empty()) std::fprintf(stderr, "; it reports %s", allowed.c_str());
    std::fputc('\n', stderr);
    return kValueRefused;
}

std::string NumberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

int ApplySettings(SourceHandle* handle, const Options& options) {
    static const Setting kFeeder = {"the feeder setting", "CAP_FEEDERENABLED", CAP_FEEDERENABLED,
                                    &SourceHandle::feederEnabled, false};
    static const Setting kDuplex = {"the duplex setting", "CAP_DUPLEXENABLED", CAP_DUPLEXENABLED,
                                    &SourceHandle::duplexEnabled, false};
    static const Setting kPixelType = {"the pixel type", "ICAP_PIXELTYPE", ICAP_PIXELTYPE,
                                       &SourceHandle::pixelType, false};
    static const Setting kPaper = {"the paper size", "ICAP_SUPPORTEDSIZES", ICAP_SUPPORTEDSIZES,
                                   &SourceHandle::supportedSizes, false};
    static const Setting kXResolution = {"the horizontal resolution", "ICAP_XRESOLUTION",
                                         ICAP_XRESOLUTION, &SourceHandle::xResolution, true};
    static const Setting kYResolution = {"the vertical resolution", "ICAP_YRESOLUTION",
                                         ICAP_YRESOLUTION, &SourceHandle::yResolution, true};
    static const Setting kBrightness = {"the brightness", "ICAP_BRIGHTNESS", ICAP_BRIGHTNESS,
                                        &SourceHandle::brightness, true};
    static const Setting kContrast = {"the contrast", "ICAP_CONTRAST", ICAP_CONTRAST,
                                      &SourceHandle::contrast, true};
    static const Setting kThreshold = {"the threshold", "ICAP_THRESHOLD", ICAP_THRESHOLD,
                                       &SourceHandle::threshold, true};
    static const Setting kPages = {"the page count", "CAP_XFERCOUNT", CAP_XFERCOUNT, nullptr,
                                   false};

    int result = kOk;
    auto apply = [&](int code) {
        if (result == kOk) result = code;
    };
    auto onOff = [](int value) { return std::string(value ? "on" : "off"); };
    if (options.feeder >= 0)
        apply(Set(handle, kFeeder, static_cast<TW_UINT32>(options.feeder), onOff(options.feeder)));
    if (options.duplex >= 0)
        apply(Set(handle, kDuplex, static_cast<TW_UINT32>(options.duplex), onOff(options.duplex)));
    if (!options.pixelType.empty()) {
        const TW_UINT16 value = ScnPixelTypeFromName(options.pixelType.c_str());
        if (value == 0 && options.pixelType != "BW") {
            std::fprintf(stderr, "pagorin-scan: unknown pixel type '%s'\n",
                         options.pixelType.c_str());
            return kUsage;
        }
        apply(Set(handle, kPixelType, value, options.pixelType));
    }
    if (!options.paper.empty()) {
        const TW_UINT16 value = ScnPaperSizeFromName(options.paper.c_str());
        if (value == 0 && options.paper != "NONE") {
            std::fprintf(stderr, "pagorin-scan: unknown paper size '%s'\n", options.paper.c_str());
            return kUsage;
        }
        apply(Set(handle, kPaper, value, options.paper));
    }
    if (options.hasResolution) {
        const std::string text = NumberText(options.resolution) + " dpi";
        apply(Set(handle, kXResolution, ToFix32(options.resolution), text));
        apply(Set(handle, kYResolution, ToFix32(options.resolution), text));
    }
    if (options.hasBrightness)
        apply(
            Set(handle, kBrightness, ToFix32(options.brightness), NumberText(options.brightness)));
    if (options.hasContrast)
        apply(Set(handle, kContrast, ToFix32(options.contrast), NumberText(options.contrast)));
    if (options.hasThreshold)
        apply(Set(handle, kThreshold, ToFix32(options.threshold), NumberText(options.threshold)));
    if (options.pages > 0)
        apply(Set(handle, kPages, static_cast<TW_UINT32>(options.pages),
                  std::to_string(options.pages)));
    return result;
}

// --- Printing the snapshot -------------------------------------------------------

struct Row {
    const char* name;
    const char* capabilityName;
    TW_UINT16 capability;
    CapSlot SourceHandle::*slot;
};

const Row kRows[] = {
    {"autoFeed", "CAP_AUTOFEED", CAP_AUTOFEED, &SourceHandle::autoFeed},
    {"clearPage", "CAP_CLEARPAGE", CAP_CLEARPAGE, &SourceHandle::clearPage},
    {"duplex", "CAP_DUPLEX", CAP_DUPLEX, &SourceHandle::duplex},
    {"duplexEnabled", "CAP_DUPLEXENABLED", CAP_DUPLEXENABLED, &SourceHandle::duplexEnabled},
    {"feederAlignment", "CAP_FEEDERALIGNMENT", CAP_FEEDERALIGNMENT, &SourceHandle::feederAlignment},
    {"feederEnabled", "CAP_FEEDERENABLED", CAP_FEEDERENABLED, &SourceHandle::feederEnabled},
    {"feederLoaded", "CAP_FEEDERLOADED", CAP_FEEDERLOADED, &SourceHandle::feederLoaded},
    {"feederOrder", "CAP_FEEDERORDER", CAP_FEEDERORDER, &SourceHandle::feederOrder},
    {"paperDetectable", "CAP_PAPERDETECTABLE", CAP_PAPERDETECTABLE, &SourceHandle::paperDetectable},
    {"pixelType", "ICAP_PIXELTYPE", ICAP_PIXELTYPE, &SourceHandle::pixelType},
    {"supportedSizes", "ICAP_SUPPORTEDSIZES", ICAP_SUPPORTEDSIZES, &SourceHandle::supportedSizes},
    {"xResolution", "ICAP_XRESOLUTION", ICAP_XRESOLUTION, &SourceHandle::xResolution},
    {"yResolution", "ICAP_YRESOLUTION", ICAP_YRESOLUTION, &SourceHandle::yResolution},
    {"autoBright", "ICAP_AUTOBRIGHT", ICAP_AUTOBRIGHT, &SourceHandle::autoBright},
    {"brightness", "ICAP_BRIGHTNESS", ICAP_BRIGHTNESS, &SourceHandle::brightness},
    {"contrast", "ICAP_CONTRAST", ICAP_CONTRAST, &SourceHandle::contrast},
    {"threshold", "ICAP_THRESHOLD", ICAP_THRESHOLD, &SourceHandle::threshold},
};

std::string SlotText(TW_UINT16 capability, const CapSlot& slot) {
    switch (slot.conType) {
    case 0: return "(not reported)";
    case TWON_ONEVALUE: return ItemText(capability, slot.oneValue.ItemType, slot.oneValue.Item);
    case TWON_RANGE:
        return "range " + ItemText(capability, slot.range.ItemType, slot.range.MinValue) + " to " +
               ItemText(capability, slot.range.ItemType, slot.range.MaxValue) + " step " +
               ItemText(capability, slot.range.ItemType, slot.range.StepSize) + ", current " +
               ItemText(capability, slot.range.ItemType, slot.range.CurrentValue);
    case TWON_ENUMERATION:
    case TWON_ARRAY:
        if (!slot.container) return "(no copy)";
        return (slot.conType == TWON_ENUMERATION ? "one of " : "list ") +
               AllowedText(capability, slot);
    default: return "(container type " + std::to_string(slot.conType) + ")";
    }
}

void PrintSnapshot(const SourceHandle& handle) {
    std::printf("Source: %s (%s, %s)\n", FieldText(handle.identity.ProductName).c_str(),
                FieldText(handle.identity.Manufacturer).c_str(),
                FieldText(handle.identity.Version.Info).c_str());
    std::printf("  settings dialog: %s; UI controllable: %s\n",
                handle.uiOnlySupported ? "yes" : "no", handle.uiControllable ? "yes" : "no");
    for (const Row& row : kRows) {
        std::printf("  %-16s %s\n", row.name, SlotText(row.capability, handle.*row.slot).c_str());
    }
}

// A TWAIN string (in the system's code page) as a JSON string.
std::string JsonString(const std::string& text, UINT codePage = CP_ACP) {
    const std::string utf8 = ToUtf8(ToWide(text, codePage));
    std::string json = "\"";
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            json += '\\';
            json += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            json += escape;
        } else {
            json += static_cast<char>(c);
        }
    }
    return json + "\"";
}

// One item as a JSON value: a name where the value has one, a number, or a
// Boolean.
std::string JsonItem(TW_UINT16 capability, TW_UINT16 itemType, TW_UINT32 item) {
    if (const char* name = ItemName(capability, item)) return JsonString(name);
    if (itemType == TWTY_BOOL) return item ? "true" : "false";
    return ItemText(capability, itemType, item);  // a number: FIX32 as %g, integers in full
}

std::string JsonSlot(const Row& row, const CapSlot& slot) {
    std::string json = "{\"capability\": \"" + std::string(row.capabilityName) +
                       "\", \"code\": " + std::to_string(row.capability) +
                       ", \"reported\": " + (slot.conType ? "true" : "false");
    switch (slot.conType) {
    case TWON_ONEVALUE:
        json += ", \"container\": \"one value\", \"current\": " +
                JsonItem(row.capability, slot.oneValue.ItemType, slot.oneValue.Item);
        break;
    case TWON_RANGE: {
        const TW_UINT16 type = slot.range.ItemType;
        json += ", \"container\": \"range\", \"current\": " +
                JsonItem(row.capability, type, slot.range.CurrentValue) +
                ", \"default\": " + JsonItem(row.capability, type, slot.range.DefaultValue) +
                ", \"min\": " + JsonItem(row.capability, type, slot.range.MinValue) +
                ", \"max\": " + JsonItem(row.capability, type, slot.range.MaxValue) +
                ", \"step\": " + JsonItem(row.capability, type, slot.range.StepSize);
        break;
    }
    case TWON_ENUMERATION:
    case TWON_ARRAY: {
        ListView view;
        const bool read = ReadList(slot, &view);
        json += std::string(", \"container\": \"") +
                (slot.conType == TWON_ENUMERATION ? "enumeration" : "array") + "\"";
        if (read && view.enumeration && view.current < view.items.size()) {
            json += ", \"current\": " +
                    JsonItem(row.capability, view.itemType, view.items[view.current]);
        }
        if (read && view.enumeration && view.preset < view.items.size()) {
            json += ", \"default\": " +
                    JsonItem(row.capability, view.itemType, view.items[view.preset]);
        }
        json += std::string(", \"") + (view.enumeration ? "allowed" : "items") + "\": [";
        for (std::size_t i = 0; i < view.items.size(); ++i) {
            if (i > 0) json += ", ";
            json += JsonItem(row.capability, view.itemType, view.items[i]);
        }
        json += "]";
        break;
    }
    default: break;
    }
    return json + "}";
}

std::string JsonIdentity(const TW_IDENTITY& identity) {
    return "\"productName\": " + JsonString(FieldText(identity.ProductName)) +
           ", \"manufacturer\": " + JsonString(FieldText(identity.Manufacturer)) +
           ", \"productFamily\": " + JsonString(FieldText(identity.ProductFamily)) +
           ", \"version\": " + JsonString(FieldText(identity.Version.Info));
}

void PrintSnapshotJson(const SourceHandle& handle) {
    std::string json = "{\n  \"source\": {" + JsonIdentity(handle.identity) + "},\n";
    json += std::string("  \"settingsDialog\": ") + (handle.uiOnlySupported ? "true" : "false") +
            ",\n  \"uiControllable\": " + (handle.uiControllable ? "true" : "false") +
            ",\n  \"capabilities\": {\n";
    for (std::size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        json += "    \"" + std::string(kRows[i].name) +
                "\": " + JsonSlot(kRows[i], handle.*kRows[i].slot);
        json += i + 1 < sizeof kRows / sizeof kRows[0] ? ",\n" : "\n";
    }
    json += "  }\n}\n";
    std::fputs(json.c_str(), stdout);
}

void PrintSources(const TW_IDENTITY* sources, int count, bool json) {
    if (!json) {
        for (int i = 0; i < count; ++i) {
            std::printf("%s%s (%s, %s)\n", FieldText(sources[i].ProductName).c_str(),
                        i == 0 ? " [default]" : "", FieldText(sources[i].Manufacturer).c_str(),
                        FieldText(sources[i].Version.Info).c_str());
        }
        return;
    }
    std::string text = "{\"sources\": [";
    for (int i = 0; i < count; ++i) {
        text += std::string(i ? ",\n  " : "\n  ") + "{" + JsonIdentity(sources[i]) +
                ", \"default\": " + (i == 0 ? "true" : "false") + "}";
    }
    text += count ? "\n]}\n" : "]}\n";
    std::fputs(text.c_str(), stdout);
}

// --- The scan --------------------------------------------------------------------

struct ScanReport {
    int saved = 0;
    int notSaved = 0;         // scanned, then lost: each one told on standard error
    int failedTransfers = 0;  // the source's transfer failed: nothing was scanned
    int cancelled = 0;
    long lastFailedTransfer = -1;  // image number, from 1
    bool failureCallback = false;
    const std::vector<Replacement>* replacements = nullptr;

    // The name a person asked for, in place of a temporary one.
    const char* Shown(const char* fileName) const {
        for (const Replacement& r : *replacements) {
            if (r.temporaryUtf8 == fileName) return r.finalUtf8.c_str();
        }
        return fileName;
    }
};

// The callbacks carry a 32-bit user value, too narrow for an address on
// every machine; the one scan this process runs is found here instead.
ScanReport* activeReport = nullptr;

void __cdecl PageSaved(TW_UINT32, TW_UINT32, TW_UINT32 imageNumber, TW_INT32 pageIndex,
                       const char* fileName) {
    if (!activeReport) return;
    ++activeReport->saved;
    std::printf("saved image %lu as %s (page %ld of the file)\n",
                static_cast<unsigned long>(imageNumber) + 1, activeReport->Shown(fileName),
                static_cast<long>(pageIndex) + 1);
    std::fflush(stdout);
}

void __cdecl PageFailed(TW_UINT32, TW_UINT32 reason, TW_UINT32 imageNumber, TW_INT32,
                        const char* fileName) {
    if (!activeReport) return;
    const unsigned long number = static_cast<unsigned long>(imageNumber) + 1;
    if (reason == ScnFailTransfer) {
        ++activeReport->failedTransfers;
        activeReport->lastFailedTransfer = static_cast<long>(number);
    } else if (reason == ScnFailCancelled) {
        ++activeReport->cancelled;
    } else {
        ++activeReport->notSaved;
    }
    const char* text = ScnFailureText(reason);
    if (!text) text = "the library gave no reason";
    // No name could be made, or the source failed before a name was needed.
    const char* name = activeReport->Shown(fileName ? fileName : "");
    std::fflush(stdout);
    if (*name)
        std::fprintf(stderr, "image %lu not saved (%s): %s\n", number, name, text);
    else
        std::fprintf(stderr, "image %lu not saved: %s\n", number, text);
    std::fflush(stderr);
}

// Puts each new multi-page file in place of the old one when every page was
// saved; else removes it and keeps the old one. kOk or kFailure.
int FinishReplacements(const ScanReport& report, const std::vector<Replacement>& replacements) {
    int result = kOk;
    const bool whole = report.saved > 0 && report.notSaved == 0 && report.failedTransfers == 0;
    for (const Replacement& r : replacements) {
        if (!IsExistingFile(r.temporaryName)) continue;
        if (!whole) {
            DeleteFileW(LongPath(r.temporaryName).c_str());
            std::fprintf(stderr, "pagorin-scan: the scan was not whole; '%s' is kept as it was\n",
                         r.finalUtf8.c_str());
            continue;
        }
        if (!MoveFileExW(LongPath(r.temporaryName).c_str(), LongPath(r.finalName).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            std::fprintf(stderr,
                         "pagorin-scan: '%s' could not be replaced (Windows error %lu); the new "
                         "pages are in '%s'\n",
                         r.finalUtf8.c_str(), static_cast<unsigned long>(GetLastError()),
                         r.temporaryUtf8.c_str());
            result = kFailure;
        }
    }
    return result;
}

int Scan(SourceHandle* handle, const Options& options, const OutputPlan& plan) {
    for (const std::wstring& pattern : plan.patterns) {
        const DWORD error = ProbeFolder(pattern);
        if (error != 0) {
            std::fprintf(stderr, "pagorin-scan: cannot write into the folder of '%s': %s\n",
                         ToUtf8(pattern).c_str(), ProbeErrorText(error));
            return kUnwritableFolder;
        }
    }
    ScanReport report;
    report.replacements = &plan.replacements;
    activeReport = &report;
    ScnSetFailureCallback(PageFailed);

    handle->showUI = static_cast<unsigned char>(options.showUi);
    handle->showIndicators = static_cast<unsigned char>(options.indicators);
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const int transfers =
        ScnAcquire(handle, plan.acquirePath.c_str(), 3, ScnOptSaveMode, options.saveMode,
                   ScnOptFileFormat, options.fileFormat, ScnOptQuality, options.quality);
    QueryPerformanceCounter(&end);
    ScnSetFailureCallback(nullptr);
    activeReport = nullptr;

    // Every counted image brought one callback, saved or not; anything left
    // over was not told (a library without the failure callback).
    const int unexplained =
        transfers - report.saved - report.notSaved - report.failedTransfers - report.cancelled;
    if (unexplained > 0) report.notSaved += unexplained;
    const int scanned = report.saved + report.notSaved;
    const double seconds = static_cast<double>(end.QuadPart - start.QuadPart) /
                           static_cast<double>(frequency.QuadPart);
    std::printf("%d page%s scanned, %d saved, %d not saved in %.1f s (%.1f pages per minute)\n",
                scanned, scanned == 1 ? "" : "s", report.saved, report.notSaved, seconds,
                seconds > 0 ? report.saved * 60.0 / seconds : 0.0);
    if (report.failedTransfers > 0) {
        std::printf("the source failed %d transfer%s (the last was image %ld)%s\n",
                    report.failedTransfers, report.failedTransfers == 1 ? "" : "s",
                    report.lastFailedTransfer,
                    report.lastFailedTransfer == transfers ? ", which ended the batch" : "");
    }
    if (report.cancelled > 0) {
        std::printf("%d transfer%s cancelled\n", report.cancelled,
                    report.cancelled == 1 ? " was" : "s were");
    }
    std::fflush(stdout);
    if (unexplained > 0) {
        std::fprintf(stderr,
                     "pagorin-scan: %d page%s not saved, and this PagorinA.dll does not say why\n",
                     unexplained, unexplained == 1 ? " was" : "s were");
    }

    const int replaced = FinishReplacements(report, plan.replacements);
    if (report.notSaved > 0) {
        std::fprintf(stderr, "pagorin-scan: %d scanned page%s not saved (see above)\n",
                     report.notSaved, report.notSaved == 1 ? " was" : "s were");
        return kPagesNotSaved;
    }
    if (report.saved == 0) {
        std::fprintf(stderr, "pagorin-scan: the scan brought no page\n");
        if (transfers == 0 && options.showUi == 0) {
            std::fprintf(stderr,
                         "pagorin-scan: hint: some sources, cameras among them, scan only with "
                         "their own dialog; try --show-ui on\n");
        }
        return kNoPages;
    }
    return replaced;
}

int Run(const Options& options) {
    OutputPlan plan;
    if (options.hasOutput) {
        const int planned = PlanOutput(options, &plan);
        if (planned != kOk) return planned;
    }

    Session session;
    const TW_UINT16 connected = session.Connect(PageSaved);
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
    if (!sources || count <= 0) {
        if (options.list && options.json) {
            PrintSources(nullptr, 0, true);
            return kNoSource;
        }
        std::fprintf(stderr, "pagorin-scan: no TWAIN source is installed\n");
        return kNoSource;
    }
    if (options.list) {
        PrintSources(sources, count, options.json);
        return kOk;
    }

    const TW_IDENTITY* chosen = &sources[0];
    if (!options.source.empty()) {
        chosen = nullptr;
        for (int i = 0; i < count && !chosen; ++i) {
            if (options.source == FieldText(sources[i].ProductName)) chosen = &sources[i];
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
                     FieldText(chosen->ProductName).c_str(), static_cast<unsigned>(opened));
        return kNoSource;
    }
    SourceHandle* handle = session.handle();

    const int settings = ApplySettings(handle, options);
    if (settings != kOk) return settings;
    if (options.setup && !ScnShowSetup(handle)) {
        std::fprintf(stderr, "pagorin-scan: the source's settings dialog could not be shown\n");
        return kFailure;
    }
    if (options.caps) {
        if (options.json)
            PrintSnapshotJson(*handle);
        else
            PrintSnapshot(*handle);
    }
    if (!options.hasOutput) return kOk;
    return Scan(handle, options, plan);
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
