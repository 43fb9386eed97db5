// The scan command's options, as parsed from its command line.
#pragma once

#include <string>
#include <vector>

#include "pagorin.h"

namespace pagorin::scan {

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

// The save modes and formats by name; the index is the library's code.
extern const char* const kSaveModes[4];
extern const char* const kFormats[11];
// The transfer modes by name; the index is ScnSetTransferMode's mode.
extern const char* const kTransferModes[3];

struct Options {
    bool list = false;
    bool select = false;
    bool setup = false;
    bool caps = false;
    bool json = false;
    bool overwrite = false;
    bool version = false;
    bool strict = false;  // a value the source did not take ends the command
    std::string source;
    std::string pixelType, paper;
    double resolution = 0, brightness = 0, contrast = 0, threshold = 0;
    bool hasResolution = false, hasBrightness = false, hasContrast = false, hasThreshold = false;
    int duplex = -1, feeder = -1, showUi = 0, indicators = 0;
    int pages = 0;  // 0: the whole feeder, or one page without a feeder
    bool hasOutput = false;
    std::string output;
    int saveMode = ScnSaveNextNumber;
    int fileFormat = 0;
    int quality = 85;
    int skipBlank = ScnBlankSkipOff;       // --skip-blank[=LEVEL]: the level, or off
    int transferMode = ScnTransferNative;  // --transfer MODE
};

// Returns kOk, or kUsage after saying what is wrong.
int ParseArguments(const std::vector<std::string>& arguments, Options* options, bool* help);

void PrintHelp();

}  // namespace pagorin::scan
