// pagorin-scan: scan from a TWAIN source into image files through
// PagorinA.dll, using only its public header. Run with --help.
//
// The library saves what it is given; this command is where a person is
// protected: every combination that would lose or mix pages is refused before
// the source is enabled, and every refusal says who refused and what works.
// The parts: scan/options (the command line), scan/output_plan (the files),
// scan/settings (the values set), scan/read_back (whether they took),
// scan/capability_text (the snapshot in words), scan/printable (the source's
// text made safe to print).
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "pagorin.h"
#include "scan/capability_text.h"
#include "scan/options.h"
#include "scan/output_plan.h"
#include "scan/printable.h"
#include "scan/read_back.h"
#include "scan/settings.h"
#include "scan/text.h"
#include "unique_handle.h"

namespace pagorin::scan {
namespace {

// Owns the Source Manager connection, the source list and the open source.
class Session {
public:
    ~Session() {
        if (handle_) ScnCloseSource(handle_);
        if (connected_) ScnCloseManager();
    }

    TW_UINT16 Connect(ImageSavedCallback callback) {
        const TW_UINT16 result = ScnOpenManager(callback, 0, nullptr, "Pagorin", "Pagorin",
                                                "pagorin-scan", 1, 0, TWLG_ENGLISH, TWCY_USA);
        connected_ = true;  // a refused open still holds the module until closed
        return result;
    }

    const TW_IDENTITY* ListSources(int* count) {
        // The list is a GMEM_FIXED block: its address is its handle.
        sources_.reset(ScnListSources(count));
        return static_cast<const TW_IDENTITY*>(sources_.get());
    }

    TW_UINT16 Open(const TW_IDENTITY& identity) { return ScnOpenSource(&identity, &handle_); }
    SourceHandle* handle() const { return handle_; }

private:
    bool connected_ = false;
    UniqueGlobal sources_;
    SourceHandle* handle_ = nullptr;
};

struct ScanReport {
    int saved = 0;
    int notSaved = 0;         // scanned, then lost: each one told on standard error
    int failedTransfers = 0;  // the source's transfer failed: nothing was scanned
    int cancelled = 0;
    int blankSkipped = 0;          // scanned, and left out as blank by request
    long lastFailedTransfer = -1;  // image number, from 1
    bool failureCallback = false;
    const std::vector<Replacement>* replacements = nullptr;
    // In the multi-page mode the library reports each image's place in the
    // batch, counting failed and cancelled transfers and the other side's
    // images, as its place in the file. Every file there is new, so the
    // pages saved into it so far give the page.
    bool countPagesInFile = false;
    std::map<std::string, long> pagesInFile;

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

void __cdecl PageSaved(ULONG_PTR, TW_UINT32, TW_UINT32 imageNumber, TW_INT32 pageIndex,
                       const char* fileName) {
    if (!activeReport) return;
    ++activeReport->saved;
    const long page = activeReport->countPagesInFile
                          ? ++activeReport->pagesInFile[fileName ? fileName : ""]
                          : static_cast<long>(pageIndex) + 1;
    std::printf("saved image %lu as %s (page %ld of the file)\n",
                static_cast<unsigned long>(imageNumber) + 1, activeReport->Shown(fileName), page);
    std::fflush(stdout);
}

void __cdecl PageFailed(ULONG_PTR, TW_UINT32 reason, TW_UINT32 imageNumber, TW_INT32,
                        const char* fileName) {
    if (!activeReport) return;
    const unsigned long number = static_cast<unsigned long>(imageNumber) + 1;
    if (reason == ScnSkippedBlank) {
        // Asked for, and no failure: told beside the saved pages.
        ++activeReport->blankSkipped;
        std::printf("skipped image %lu as blank\n", number);
        std::fflush(stdout);
        return;
    }
    const bool transferred = reason != ScnFailTransfer && reason != ScnFailCancelled;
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
    // An image the source did not hand over was never scanned: it was not
    // transferred, and no file was meant to miss it.
    if (!transferred)
        std::fprintf(stderr, "image %lu not transferred: %s\n", number, text);
    else if (*name)
        std::fprintf(stderr, "image %lu not saved (%s): %s\n", number, name, text);
    else
        std::fprintf(stderr, "image %lu not saved: %s\n", number, text);
    std::fflush(stderr);
}

// Puts each new multi-page file in place of the old one when every page was
// saved; else removes it and keeps the old one. kOk, or kFailure when a file
// could not be replaced or was kept: the pages saved into it are gone.
int FinishReplacements(const ScanReport& report, const std::vector<Replacement>& replacements) {
    int result = kOk;
    const bool whole = report.saved > 0 && report.notSaved == 0 && report.failedTransfers == 0;
    for (const Replacement& r : replacements) {
        if (!IsExistingFile(r.temporaryName)) continue;
        if (!whole) {
            DeleteFileW(LongPath(r.temporaryName).c_str());
            std::fprintf(stderr, "pagorin-scan: the scan was not whole; '%s' is kept as it was\n",
                         r.finalUtf8.c_str());
            result = kFailure;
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

int Scan(SourceHandle* handle, const Options& options, const OutputPlan& plan, bool onePageAsked) {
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
    report.countPagesInFile = options.saveMode == ScnSaveMultiPage;
    activeReport = &report;
    ScnSetFailureCallback(PageFailed);

    if (options.skipBlank != ScnBlankSkipOff &&
        ScnSetBlankPageSkip(handle, options.skipBlank) != TWRC_SUCCESS) {
        std::fprintf(stderr, "pagorin-scan: this PagorinA.dll cannot skip blank pages here\n");
        activeReport = nullptr;
        ScnSetFailureCallback(nullptr);
        return kFailure;
    }
    handle->showUI = static_cast<unsigned char>(options.showUi);
    handle->showIndicators = static_cast<unsigned char>(options.indicators);
    ScnSetTransferMode(handle, static_cast<TW_UINT32>(options.transferMode));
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
    const int unexplained = transfers - report.saved - report.notSaved - report.failedTransfers -
                            report.cancelled - report.blankSkipped;
    if (unexplained > 0) report.notSaved += unexplained;
    const int scanned = report.saved + report.notSaved + report.blankSkipped;
    const int notTransferred = report.failedTransfers + report.cancelled;
    const double seconds = static_cast<double>(end.QuadPart - start.QuadPart) /
                           static_cast<double>(frequency.QuadPart);
    const std::string blank = options.skipBlank != ScnBlankSkipOff
                                  ? ", " + std::to_string(report.blankSkipped) + " blank skipped"
                                  : std::string();
    const std::string missing =
        notTransferred > 0 ? ", " + std::to_string(notTransferred) + " not transferred" : "";
    std::printf("%d page%s scanned, %d saved%s, %d not saved%s in %.1f s (%.1f pages per minute)\n",
                scanned, scanned == 1 ? "" : "s", report.saved, blank.c_str(), report.notSaved,
                missing.c_str(), seconds, seconds > 0 ? report.saved * 60.0 / seconds : 0.0);
    if (onePageAsked) {
        std::printf(
            "one page was asked for: the source's feeder is off or it has none "
            "(--pages N asks for more)\n");
    }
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
    if (report.saved == 0 && report.blankSkipped > 0) {
        std::printf("every page scanned was blank\n");
        return replaced;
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
        // The name as the list shows it ("... (32-bit)" for a source of the
        // x64 library's worker), else the first source of that product name:
        // the 64-bit one where both are installed, since the list has the
        // direct sources first.
        chosen = nullptr;
        for (int i = 0; i < count && !chosen; ++i) {
            if (options.source == ListedName(sources[i])) chosen = &sources[i];
        }
        for (int i = 0; i < count && !chosen; ++i) {
            if (options.source == FieldText(sources[i].ProductName)) chosen = &sources[i];
        }
        if (!chosen) {
            std::fprintf(stderr, "pagorin-scan: no source named '%s' (see --list)\n",
                         Printable(options.source, CP_UTF8).c_str());
            return kNoSource;
        }
    }
    const TW_UINT16 opened = session.Open(*chosen);
    if (opened != TWRC_SUCCESS) {
        std::fprintf(stderr, "pagorin-scan: the source '%s' did not open (code %u)\n",
                     Printable(FieldText(chosen->ProductName)).c_str(),
                     static_cast<unsigned>(opened));
        return kNoSource;
    }
    SourceHandle* handle = session.handle();

    const int settings = ApplySettings(handle, options);
    if (settings != kOk) return settings;
    // A source may accept a value and keep its own: only the snapshot read
    // back afterwards shows it.
    if (ReportSettingsNotTaken(*handle, options) > 0 && options.strict) {
        std::fprintf(stderr, "pagorin-scan: --strict: a value did not take; nothing was done\n");
        return kValueRefused;
    }
    if (options.setup) {
        const std::string name = Printable(FieldText(handle->identity.ProductName));
        const char* after = options.hasOutput ? "; nothing was scanned" : "";
        // The library shows nothing, and calls that success, for a source
        // without a settings-only dialog; a person asked to see one.
        if (!handle->uiOnlySupported) {
            std::fprintf(stderr,
                         "pagorin-scan: the source '%s' has no settings dialog to show without "
                         "scanning (CAP_ENABLEDSUIONLY)%s; leave --setup out, or use --show-ui "
                         "on to set values in its dialog while scanning\n",
                         name.c_str(), after);
            return kFailure;
        }
        if (!ScnShowSetup(handle)) {
            std::fprintf(stderr,
                         "pagorin-scan: the source '%s' refused to show its settings dialog%s\n",
                         name.c_str(), after);
            return kFailure;
        }
    }
    if (options.caps) {
        if (options.json)
            PrintSnapshotJson(*handle);
        else
            PrintSnapshot(*handle);
    }
    if (!options.hasOutput) return kOk;
    // As on a flatbed scanner: one page unless --pages asks for more. The
    // library ends the batch after it even where the source refuses or
    // ignores the count.
    bool onePageAsked = false;
    if (options.pages == 0 && !FeederOn(*handle)) {
        TW_INT16 one = 1;
        ScnSetCapability(handle, CAP_XFERCOUNT, &one);
        onePageAsked = true;
    }
    return Scan(handle, options, plan, onePageAsked);
}

}  // namespace
}  // namespace pagorin::scan

int main() {
    using namespace pagorin::scan;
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
        PrintHelp();
        return kOk;
    }
    if (options.version) {
        std::printf("pagorin-scan %s\n", PAGORIN_VERSION);
        return kOk;
    }
    return Run(options);
}
