// The settings of the command line, applied to the open source.
#pragma once

#include "options.h"
#include "pagorin.h"

namespace pagorin::scan {

// Sets every value the options ask for, each refusal told on standard error.
// kOk, kUsage for an unknown name, or kValueRefused.
int ApplySettings(SourceHandle* handle, const Options& options);

}  // namespace pagorin::scan
