// After the values are set: what the source reports now, against what was
// asked. Some sources take a value and go on with their own.
#pragma once

#include "options.h"
#include "pagorin.h"

namespace pagorin::scan {

// One line on standard error for every value the options set that the
// refreshed snapshot does not hold now: what was asked, and what the source
// reports. Answers how many did not take. A value the snapshot cannot show
// (nothing reported, or a list without a current item) is not judged.
int ReportSettingsNotTaken(const SourceHandle& handle, const Options& options);

// Whether the source's document feeder is on now. Off, and a source without
// one (nothing reported), count as no feeder: a flatbed.
bool FeederOn(const SourceHandle& handle);

}  // namespace pagorin::scan
