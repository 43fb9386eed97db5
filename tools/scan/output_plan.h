// The files a scan will write, judged before the source is enabled: names
// Windows can hold and the library can build, patterns that lose no page, a
// folder that takes a new file, and the safe replacement of a multi-page file.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "options.h"

namespace pagorin::scan {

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
int PlanOutput(const Options& options, OutputPlan* plan);

// Whether a new file can be made in the folder a pattern writes into: a
// real file is created there and removed. 0, or the Windows error.
DWORD ProbeFolder(const std::wstring& pattern);
const char* ProbeErrorText(DWORD error);

// A path that any length of folder can take: the full path with the prefix
// that lifts the 260-unit limit.
std::wstring LongPath(const std::wstring& name);
bool IsExistingFile(const std::wstring& name);

}  // namespace pagorin::scan
