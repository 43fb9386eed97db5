// The output's names judged before the source is enabled, the folder
// probe, and the temporary name a replaced multi-page file is written under.
#include "output_plan.h"

#include <cstdio>
#include <cwchar>

#include "text.h"
#include "unique_handle.h"

namespace pagorin::scan {
namespace {

const char kKnownExtensions[] = ".bmp, .png, .jpg, .jpeg, .tif, .tiff, .pdf";

// The library builds every file name in a buffer of 260 UTF-16 units,
// terminator included; Windows opens no longer name without a prefix.
constexpr std::size_t kLongestName = 259;

// Units of a name's folder part: up to and including its last '\' or '/',
// else a leading drive such as "D:", else 0.
std::size_t FolderPartLength(const std::wstring& name) {
    // Both separators count, so "D:\scans/page###.jpg" finds the '/' at index 8 and the folder
    // part is the first 9 units.
    const std::size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) return slash + 1;
    // A drive-relative name such as "D:page.jpg" has no separator, so only its "D:" is the folder
    // part.
    if (name.size() >= 2 && name[1] == L':') return 2;
    return 0;
}

// The extension of the file part, lower case, with its dot; empty if none.
std::wstring ExtensionOf(const std::wstring& name) {
    // The extension is looked for only in the file part, so a dot in a folder name such as
    // "scans.old\page" is not taken as one, and that name gives an empty extension.
    const std::wstring file = name.substr(FolderPartLength(name));
    const std::size_t dot = file.rfind(L'.');
    if (dot == std::wstring::npos) return std::wstring();
    std::wstring extension = file.substr(dot);
    for (wchar_t& c : extension) {
        // Only ASCII letters are folded, which is enough for ".JPG" or ".Tif" to match the
        // lower-case lists below.
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return extension;
}

// Unknown is refused by PlanOutput with the list of known extensions, so these lists and
// kKnownExtensions have to name the same extensions.
enum class Capacity { Unknown, OneImage, ManyImages };

// How many images the file a pattern names can hold, as the library will
// choose its format.
Capacity CapacityOf(int fileFormat, const std::wstring& pattern) {
    // A nonzero fileFormat decides alone, and the extension is then not read: codes 1 to 3 hold
    // one image and 4 and up hold many. Only 0 falls through to judge the format by extension.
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
    // Only the first run of '#' is replaced, and a later run stays literal. The number is never
    // cut: "p##.jpg" with 7 gives "p07.jpg", and with 123 gives "p123.jpg".
    const std::size_t start = pattern.find(L'#');
    if (start == std::wstring::npos) return pattern;
    std::size_t end = start;
    while (end < pattern.size() && pattern[end] == L'#') ++end;
    std::wstring digits = std::to_wstring(number);
    if (digits.size() < end - start) digits.insert(0, end - start - digits.size(), L'0');
    return pattern.substr(0, start) + digits + pattern.substr(end);
}

std::wstring FullPath(const std::wstring& name) {
    // A call with no buffer returns the size needed, terminator included. The second call returns
    // the length without it, so written >= units means the buffer fell short. On any failure the
    // name is used as given.
    const DWORD units = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (units == 0) return name;
    std::wstring result(units, L'\0');
    const DWORD written = GetFullPathNameW(name.c_str(), units, &result[0], nullptr);
    if (written == 0 || written >= units) return name;
    result.resize(written);
    return result;
}

// Refuses (kUsage, with a message) a name whose characters a Windows file
// name cannot hold, or that is longer than the library and Windows take.
int CheckName(const std::wstring& pattern, const std::wstring& expanded) {
    const std::string shown = ToUtf8(pattern);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const wchar_t c = pattern[i];
        // A ':' is allowed only at index 1 after an ASCII letter, that is, as a drive. OR-ing 0x20
        // folds an upper-case letter to lower case for the range test.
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
    // A relative name grows by the current folder, so both the name as given and its full path
    // must fit within kLongestName.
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

}  // namespace

std::wstring LongPath(const std::wstring& name) {
    std::wstring full = FullPath(name);
    // A path that already has the prefix is returned unchanged, so the prefix is never doubled.
    if (full.compare(0, 4, L"\\\\?\\") == 0) return full;
    // A UNC path "\\server\share\f" becomes "\\?\UNC\server\share\f", since the plain prefix does
    // not work on a UNC path.
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

bool IsExistingFile(const std::wstring& name) {
    // The name goes through LongPath, so a file in a folder deeper than 260 units is still found.
    const DWORD attributes = GetFileAttributesW(LongPath(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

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
    // Only the first ';' splits the output. Anything after a second ';' stays in the back pattern.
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
    // A back pattern is refused unless duplex is exactly 1. The default of -1, which leaves the
    // source's setting, counts as not both sides.
    if (plan->patterns.size() == 2 && options.duplex != 1) {
        std::fprintf(stderr,
                     "pagorin-scan: the back pattern '%s' is used only when both sides are "
                     "scanned: add --duplex on, or give one pattern\n",
                     ToUtf8(plan->patterns[1]).c_str());
        return kUsage;
    }

    const int mode = options.saveMode;
    // These two modes write a file per page, and the other modes gather every page into one file.
    const bool perFile = mode == ScnSaveNextNumber || mode == ScnSaveFromOne;
    for (const std::wstring& pattern : plan->patterns) {
        const std::string shown = ToUtf8(pattern);
        // The longest name the numbering can make before the number outgrows
        // the run: the run's width for next numbers, 1 elsewhere.
        if (CheckName(pattern, Expand(pattern, 1)) != kOk) return kUsage;
        // Without '#', every page of a per-file mode gets the same name, so this is allowed only
        // when exactly one page is asked for.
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
        // A one-image format can only work with a file per page, since append or multipage would
        // write page after page into the same file.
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
        // Only multipage is checked for an existing file, and the check uses the name the library
        // gives the first file, with the run expanded to 1.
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
                // The temporary name sits in the same folder as the final name, with the process
                // id ahead of the file part. For example, "D:\out\book.pdf" in process 4120
                // becomes "D:\out\pagorin-scan-4120-book.pdf".
                replacement.temporaryName = finalName.substr(0, folder) + L"pagorin-scan-" +
                                            std::to_wstring(GetCurrentProcessId()) + L"-" +
                                            finalName.substr(folder);
                // finalName has its first run expanded already. The library would expand a
                // remaining run in the temporary name, so the file it writes would not be
                // temporaryName and could not be renamed.
                if (replacement.temporaryName.find(L'#') != std::wstring::npos) {
                    std::fprintf(stderr,
                                 "pagorin-scan: '%s' has a second run of '#'; it cannot be "
                                 "replaced safely. Remove the old file first\n",
                                 ToUtf8(finalName).c_str());
                    return kUsage;
                }
                // The prefix makes the name longer, so it is checked again. CheckName prints its
                // own reason, and the next message says which name it was about.
                if (CheckName(replacement.temporaryName, replacement.temporaryName) != kOk) {
                    std::fprintf(stderr,
                                 "pagorin-scan: (the new file is written under that name "
                                 "before it replaces '%s')\n",
                                 ToUtf8(finalName).c_str());
                    return kUsage;
                }
                replacement.finalUtf8 = ToUtf8(replacement.finalName);
                replacement.temporaryUtf8 = ToUtf8(replacement.temporaryName);
                // The library is given the temporary name in place of the pattern, and
                // replacements records which final name it must be renamed over.
                pattern = replacement.temporaryName;
                plan->replacements.push_back(replacement);
            }
        }
        // The patterns are joined again with ';' as given, with any replaced pattern swapped for
        // its temporary name.
        if (side > 0) acquirePath += L';';
        acquirePath += pattern;
    }
    plan->acquirePath = ToUtf8(acquirePath);
    return kOk;
}

// Whether a new file can be made in the folder a pattern writes into: a
// real file is created there and removed. 0, or the Windows error.
DWORD ProbeFolder(const std::wstring& pattern) {
    // An empty folder part means the current folder.
    std::wstring folder = pattern.substr(0, FolderPartLength(pattern));
    if (folder.empty()) folder = L".";
    std::wstring full = LongPath(folder);
    while (!full.empty() && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    // CREATE_NEW fails on a name that exists, so each taken name is retried with the next attempt
    // number. After 100 taken names, ERROR_FILE_EXISTS is reported.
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
        // The handle was opened with no sharing, so it is closed first, or the delete would be
        // refused.
        file.reset();
        DeleteFileW(probe.c_str());
        return 0;
    }
    return ERROR_FILE_EXISTS;
}

// The several codes for a missing or invalid folder share one text, and any other code gets the
// general one.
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

}  // namespace pagorin::scan
