// The clock, the figures and child processes of the Wine benchmark.
#include "bench_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace bench {

namespace {
// The counter's frequency is fixed while the system runs, so it is read once, on the first call,
// and kept in a function-local static that the language initialises only once.
LONGLONG Frequency() {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    return frequency;
}
}  // namespace

// Multiplies before dividing, in double, so fractions of a millisecond survive: at 10,000,000
// ticks a second, 25,000 ticks give 25000 * 1000 / 10000000 = 2.5 ms.
double TicksToMilliseconds(LONGLONG ticks) {
    return double(ticks) * 1000.0 / double(Frequency());
}

double Now() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return TicksToMilliseconds(t.QuadPart);
}

// Sorts a copy so that values keep their run order, which Ratio pairs by index. An odd count takes
// the middle value and an even count the mean of the two middle ones: {4, 1, 3, 2} sorts to {1, 2,
// 3, 4} and gives (2 + 3) / 2 = 2.5. An empty series gives 0.
double Figures::Median() const {
    if (values.empty()) return 0;
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Figures::Min() const {
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

double Figures::Max() const {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

std::string Figures::Text() const {
    if (values.empty()) return "       -                ";  // as wide as a figure
    char s[80];
    std::snprintf(s, sizeof s, "%8.1f (%6.1f..%6.1f)", Median(), Min(), Max());
    return s;
}

std::string Ratio(const Figures& a, const Figures& b) {
    // A reference median of zero or less would make the headline ratio meaningless, so it prints
    // n/a, as an empty series does.
    if (a.Empty() || b.Median() <= 0) return "   n/a";
    Figures r;
    // Pairs run i of a with run i of b. Runs beyond b's length get 0 and are skipped, so r holds
    // only the paired runs.
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        // A reference measured once (Debian's tools) serves every run.
        const double reference = b.values.size() == 1  ? b.values[0]
                                 : i < b.values.size() ? b.values[i]
                                                       : 0;
        if (reference > 0) r.Add(a.values[i] / reference);
    }
    char s[80];
    // The headline is the ratio of the medians, not the median of the run ratios: a {10, 12, 30}
    // against b {5} prints 2.40x (2.00..6.00).
    std::snprintf(s, sizeof s, "%5.2fx (%4.2f..%4.2f)", a.Median() / b.Median(), r.Min(), r.Max());
    return s;
}

std::string Paired::RatioText(int decimals) const {
    char text[64];
    // The * precision is taken from the argument list, so decimals goes before each value.
    std::snprintf(text, sizeof text, "%5.*fx (%.*f..%.*f)", decimals, ratio.Median(), decimals,
                  ratio.Min(), decimals, ratio.Max());
    return text;
}

double RunProcess(const std::string& commandLine) {
    // CreateProcessA may write into its command-line buffer, so it gets a modifiable copy.
    std::string line = commandLine;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // The clock starts before the process is created, so start-up under Wine is in the figure;
    // TimeTools subtracts it away.
    const double t0 = Now();
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return -1;
    // Waits with no timeout, so a child that never ends holds the benchmark. Both handles
    // CreateProcessA returns are closed afterwards.
    WaitForSingleObject(pi.hProcess, INFINITE);
    const double t = Now() - t0;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return t;
}

std::string ThisProgram() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A length of MAX_PATH means the path was cut, and 0 means the call failed; both give an empty
    // string rather than a partial path.
    return std::string(path, length < MAX_PATH ? length : 0);
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Words without '=' are skipped. atof gives 0 for a value it cannot read, and a later word with
// the same name replaces an earlier one.
Named ParseNamed(int argc, char** argv, int first) {
    Named named;
    for (int i = first; i < argc; ++i) {
        const std::string a = argv[i];
        const std::size_t eq = a.find('=');
        if (eq != std::string::npos) named[a.substr(0, eq)] = std::atof(a.c_str() + eq + 1);
    }
    return named;
}

ToolFigures TimeTools(const std::string& folder, const std::string& stem, int runs) {
    ToolFigures f;
    const std::string input = folder + "\\" + stem;
    const std::string many = input + std::to_string(kToolPages) + ".ppm";
    // Any missing tool or input returns all four series empty, which ToolsText prints as nothing.
    for (const std::string& needed :
         {folder + "\\cjpeg.exe", folder + "\\tiffcp.exe", input + ".ppm", input + ".tif", many})
        if (!Exists(needed)) return f;
    const std::string cjpeg =
        "\"" + folder + "\\cjpeg.exe\" -quality 85 -outfile \"" + folder + "\\tool.jpg\" \"";
    std::string tiffcpOne = "\"" + folder + "\\tiffcp.exe\" -c zip";
    std::string tiffcpMany = tiffcpOne;
    // Names the one-page TIFF kToolPages times, so a single process copies four pages into one
    // output.
    for (int i = 0; i < kToolPages; ++i) tiffcpMany += " \"" + input + ".tif\"";
    tiffcpOne += " \"" + input + ".tif\" \"" + folder + "\\tool.tif\"";
    tiffcpMany += " \"" + folder + "\\tool.tif\"";
    for (int r = 0; r < runs; ++r) {
        // The one-page time just added is subtracted from the four-page run's, and the difference
        // over kToolPages - 1 is one page's own work: 900 ms for four pages less 600 ms for one
        // gives 100 ms.
        f.cjpegOne.Add(RunProcess(cjpeg + input + ".ppm\""));
        f.cjpeg.Add((RunProcess(cjpeg + many + "\"") - f.cjpegOne.values.back()) /
                    (kToolPages - 1));
        f.tiffcpOne.Add(RunProcess(tiffcpOne));
        f.tiffcp.Add((RunProcess(tiffcpMany) - f.tiffcpOne.values.back()) / (kToolPages - 1));
    }
    return f;
}

std::string ToolsText(const ToolFigures& tools) {
    // Only cjpeg is tested, since TimeTools fills all four series together or none.
    if (tools.cjpeg.Empty()) return std::string();
    return "  under Wine, own work per page: cjpeg.exe " + tools.cjpeg.Text() +
           "  tiffcp.exe -c zip " + tools.tiffcp.Text() +
           "\n  (elapsed time of a run on one page: cjpeg.exe " + tools.cjpegOne.Text() +
           ", tiffcp.exe " + tools.tiffcpOne.Text() + ")\n";
}

}  // namespace bench
