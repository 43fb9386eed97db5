// The snapshot read back after the values were set, against what the
// command line asked.
#include "read_back.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "capability_text.h"
#include "twain_facts.h"

namespace pagorin::scan {
namespace {

// What one option asked, paired with the SourceHandle member whose current value is read back for
// it. value keeps the form it was sent in, so Holds compares bits rather than parsing valueText
// again.
struct Asked {
    const char* what;  // "the paper size"
    TW_UINT16 capability;
    CapSlot SourceHandle::*slot;
    bool fixedPoint;
    TW_UINT32 value;        // as it was sent
    std::string valueText;  // as the person wrote it
};

// Whether the source's current value is the one asked. Fixed-point values
// count as the same within a hundredth; a source may round 150 to 149.9999.
bool Holds(TW_UINT16 itemType, TW_UINT32 current, const Asked& asked) {
    // Both sides must be fixed point. A fixed-point option whose slot reports another type falls
    // through to the masked comparison below. Example: asked 150, source 149.9999; the difference
    // of 0.0001 is under 0.01, so it holds.
    if (asked.fixedPoint && itemType == TWTY_FIX32) {
        return std::fabs(twain::Fix32ToDouble(current) - twain::Fix32ToDouble(asked.value)) < 0.01;
    }
    // Any non-zero value counts as on, so a source reporting 1 and one reporting 0xFFFF both match
    // an asked on.
    if (itemType == TWTY_BOOL) return (current != 0) == (asked.value != 0);
    const std::size_t width = twain::ItemWidth(itemType);
    // Only the item's own bytes are compared, so high bits left in the 32-bit holder do not count.
    // A 2-byte type gives mask 0xFFFF, so 0x00010005 matches an asked 5. Width 0 or 4 compares all
    // 32 bits.
    const TW_UINT32 mask = width == 0 || width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    return (current & mask) == (asked.value & mask);
}

std::string NumberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

int ReportSettingsNotTaken(const SourceHandle& handle, const Options& options) {
    std::vector<Asked> asked;
    auto onOff = [](int value) { return std::string(value ? "on" : "off"); };
    // The list follows what ApplySettings sets, except the page count, which has no snapshot slot
    // to read back.
    if (options.feeder >= 0) {
        asked.push_back({"the feeder setting", CAP_FEEDERENABLED, &SourceHandle::feederEnabled,
                         false, TW_UINT32(options.feeder), onOff(options.feeder)});
    }
    if (options.duplex >= 0) {
        asked.push_back({"the duplex setting", CAP_DUPLEXENABLED, &SourceHandle::duplexEnabled,
                         false, TW_UINT32(options.duplex), onOff(options.duplex)});
    }
    if (!options.pixelType.empty()) {
        asked.push_back({"the pixel type", ICAP_PIXELTYPE, &SourceHandle::pixelType, false,
                         ScnPixelTypeFromName(options.pixelType.c_str()), options.pixelType});
    }
    if (!options.paper.empty()) {
        asked.push_back({"the paper size", ICAP_SUPPORTEDSIZES, &SourceHandle::supportedSizes,
                         false, ScnPaperSizeFromName(options.paper.c_str()), options.paper});
    }
    // One option sets both axes, but each is checked on its own. A source that keeps only one is
    // reported once, for the other.
    if (options.hasResolution) {
        const std::string text = NumberText(options.resolution) + " dpi";
        asked.push_back({"the horizontal resolution", ICAP_XRESOLUTION, &SourceHandle::xResolution,
                         true, ToFix32(options.resolution), text});
        asked.push_back({"the vertical resolution", ICAP_YRESOLUTION, &SourceHandle::yResolution,
                         true, ToFix32(options.resolution), text});
    }
    if (options.hasBrightness) {
        asked.push_back({"the brightness", ICAP_BRIGHTNESS, &SourceHandle::brightness, true,
                         ToFix32(options.brightness), NumberText(options.brightness)});
    }
    if (options.hasContrast) {
        asked.push_back({"the contrast", ICAP_CONTRAST, &SourceHandle::contrast, true,
                         ToFix32(options.contrast), NumberText(options.contrast)});
    }
    if (options.hasThreshold) {
        asked.push_back({"the threshold", ICAP_THRESHOLD, &SourceHandle::threshold, true,
                         ToFix32(options.threshold), NumberText(options.threshold)});
    }

    int notTaken = 0;
    for (const Asked& setting : asked) {
        TW_UINT16 itemType = 0;
        TW_UINT32 current = 0;
        // A slot CurrentValue cannot read is passed over, neither printed nor counted.
        if (!CurrentValue(handle.*setting.slot, &itemType, &current)) continue;
        if (Holds(itemType, current, setting)) continue;
        // The source's value is rendered from the capability and the item type it reported, not
        // from the asked text.
        std::fprintf(stderr,
                     "pagorin-scan: %s did not take: asked for %s, the source reports %s now\n",
                     setting.what, setting.valueText.c_str(),
                     ValueText(setting.capability, itemType, current).c_str());
        ++notTaken;
    }
    return notTaken;
}

// Any non-zero current value counts as on; an unreadable slot answers false.
bool FeederOn(const SourceHandle& handle) {
    TW_UINT16 itemType = 0;
    TW_UINT32 current = 0;
    return CurrentValue(handle.feederEnabled, &itemType, &current) && current != 0;
}

}  // namespace pagorin::scan
