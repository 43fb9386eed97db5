// What the parts of the Wine benchmark share: the clock, the figures of a
// series (median, min, max) and their ratios, child processes, and the
// references for a colour page (the codecs encoding it from memory in this
// process, the inputs of the command-line tools).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

// Milliseconds of QueryPerformanceCounter.
double Now();
double TicksToMilliseconds(LONGLONG ticks);

// A series of figures: median, min and max.
struct Figures {
    std::vector<double> values;
    void Add(double v) { values.push_back(v); }
    bool Empty() const { return values.empty(); }
    double Median() const;
    double Min() const;
    double Max() const;
    std::string Text() const;  // "median (min..max)"
};

// Ratio of medians, with the min and max of the run-by-run ratios.
std::string Ratio(const Figures& a, const Figures& b);

// Two pieces of work timed in turn, and each pair's ratio, the second's time
// over the first's: both of a pair meet the same state of a shared machine.
struct Paired {
    Figures first, second, ratio;
    void Add(double a, double b) {
        first.Add(a);
        second.Add(b);
        ratio.Add(b / a);
    }
    // The pairs' median ratio, "1.02x (0.96..1.21)", to `decimals` places.
    std::string RatioText(int decimals = 2) const;
};

// Elapsed time of a process run to its end; -1 when it does not start.
double RunProcess(const std::string& commandLine);
std::string ThisProgram();
bool Exists(const std::string& path);

// Native figures passed in as name=value words; appends=0 and the like too.
using Named = std::map<std::string, double>;
Named ParseNamed(int argc, char** argv, int first);

// A colour page as a scanner hands it over: 24-bit BGR rows, bottom-up.
struct ColourPage {
    const std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
    const std::uint8_t* Row(int y) const { return pixels + std::size_t(height - 1 - y) * stride; }
};

// The floor: the same codec library encoding the page from memory, in this
// process, into memory, then the file written in one call. Milliseconds.
double FloorJpeg(const ColourPage& page, const std::string& path);         // quality 85
double FloorTiffDeflate(const ColourPage& page, const std::string& path);  // as tiffcp -c zip
double FloorPng(const ColourPage& page, const std::string& path);  // Up filter, zlib level 3

// The command-line tools' inputs: a binary PPM and an uncompressed TIFF.
// `copies` pages stacked one above the other in one image.
void WritePpm(const ColourPage& page, const std::string& path, int copies = 1);
void WriteTiff(const ColourPage& page, const std::string& path);

// The cross-built tools under this Wine on the inputs of <folder>: cjpeg.exe
// on <stem>.ppm and on <stem>4.ppm (the page four times over), tiffcp.exe -c
// zip on <stem>.tif given once and four times. Starting a process under Wine
// costs as much as the work itself and varies with the machine's load, so a
// tool's own work on one page is the difference of the two runs over three.
// Empty when the tools or the inputs are not in the folder.
constexpr int kToolPages = 4;
struct ToolFigures {
    Figures cjpeg, tiffcp;        // own work on one page
    Figures cjpegOne, tiffcpOne;  // the elapsed time of one page's run
};
ToolFigures TimeTools(const std::string& folder, const std::string& stem, int runs);
// The line that prints them; empty when there are none.
std::string ToolsText(const ToolFigures& tools);

// Blank-page detection against the JPEG encode of the same page
// (blank_bench.cpp), from a folder that holds ImvaraA.dll.
int RunBlankDetection(const std::string& folder, int runs);

// Whole acquisitions through PagorinA.dll (acquire_bench.cpp), and the
// tools' inputs made from the page the virtual scanner hands over
// (scan.ppm, scan.tif).
void WriteScannerInputs(const std::string& folder);
int RunAcquisitions(const std::string& folder, int runs, const Named& named);

// Appends cost a few milliseconds, so one slow page moves a median of a
// few: each append figure is the median of the 11 pages around its point
// (page 1 creates the file).
struct AppendPoint {
    int first, last;
};
constexpr AppendPoint kAppendPoints[] = {{1, 11}, {95, 105}, {492, 502}};
constexpr int kAppendPages = 502;

// Which of kAppendPoints page belongs to; -1 for none.
inline int AppendSlot(int page) {
    for (int slot = 0; slot < 3; ++slot)
        if (page >= kAppendPoints[slot].first && page <= kAppendPoints[slot].last) return slot;
    return -1;
}

}  // namespace bench
