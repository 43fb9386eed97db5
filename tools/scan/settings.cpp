// The values the command line asks for, set on the source one by one; a
// refusal names who refused (the library against the snapshot, or the source
// with its condition code) and what the source offers.
#include "settings.h"

#include <cstdio>
#include <string>

#include "capability_text.h"

namespace pagorin::scan {
namespace {

// One setting the command line asks for.
struct Setting {
    // Both names go into the messages: what follows the verb, and capabilityName appears in
    // parentheses only in the unsupported or unreported message.
    const char* what;            // "the horizontal resolution"
    const char* capabilityName;  // "ICAP_XRESOLUTION"
    TW_UINT16 capability;
    // With a null slot, Set skips the unreported and offered checks. It can only print the
    // unsupported message or the generic refusal.
    CapSlot SourceHandle::*slot;  // null where the snapshot has none
    // Only fixed-point settings are checked against what the slot offers; the others go straight
    // to the code the source gave.
    bool fixedPoint;
};

// Sets one value; on refusal says who refused and what would work, and
// answers kValueRefused.
int Set(SourceHandle* handle, const Setting& setting, TW_UINT32 value,
        const std::string& valueText) {
    // Any code other than TWRC_SUCCESS is a refusal. The same code is compared with
    // TWCC_CAPUNSUPPORTED and named as a condition code below.
    const TW_UINT16 code = ScnSetCapability(handle, setting.capability, &value);
    if (code == TWRC_SUCCESS) return kOk;
    // The snapshot as refreshed after the attempt.
    const CapSlot* slot = setting.slot ? &(handle->*setting.slot) : nullptr;
    // The library's snapshot holds nothing for it, or the source says it has
    // no such capability.
    const bool unreported = slot && slot->conType == 0;
    // The unreported test wins: a slot with conType 0 prints "does not report" even when the code
    // is TWCC_CAPUNSUPPORTED.
    if (unreported || code == TWCC_CAPUNSUPPORTED) {
        std::fprintf(stderr,
                     "pagorin-scan: the source does not %s %s (%s), so it cannot be set; "
                     "leave the option out\n",
                     unreported ? "report" : "support", setting.what, setting.capabilityName);
        return kValueRefused;
    }
    // Computed once for both messages below. It is empty with no slot, so the page count never
    // lists allowed values.
    const std::string allowed = slot ? AllowedText(setting.capability, *slot) : std::string();
    // When Offers finds the value outside the slot, the offer is printed instead of the condition
    // code. A fixed-point value the slot does contain falls through to the generic refusal.
    if (setting.fixedPoint && slot && !Offers(*slot, value)) {
        std::fprintf(stderr, "pagorin-scan: the source does not offer %s %s; it offers %s\n",
                     setting.what, valueText.c_str(),
                     allowed.empty() ? "no value the library can read" : allowed.c_str());
        return kValueRefused;
    }
    // No newline yet: any reported values are appended to the same line first.
    std::fprintf(stderr, "pagorin-scan: the source refused %s %s: %s (condition code %u)",
                 setting.what, valueText.c_str(), ConditionCodeName(code),
                 static_cast<unsigned>(code));
    if (!allowed.empty()) std::fprintf(stderr, "; it reports %s", allowed.c_str());
    std::fputc('\n', stderr);
    return kValueRefused;
}

// This is the same %g rendering as the read-back report, so a refused value and a value that did
// not take read alike.
std::string NumberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

// The descriptors are built once. Settings go in a fixed order: feeder, duplex, pixel type, paper,
// resolution, brightness, contrast, threshold, and the page count last.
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
    // Keeps the first failure but lets later settings still be tried, so every refusal is printed.
    // Example: if duplex and then brightness are refused, both lines appear and result stays
    // duplex's kValueRefused.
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
        // Zero is both what an unknown name gets and the value BW maps to, so the name itself
        // decides. A kUsage return here leaves feeder and duplex already sent.
        if (value == 0 && options.pixelType != "BW") {
            std::fprintf(stderr, "pagorin-scan: unknown pixel type '%s'\n",
                         options.pixelType.c_str());
            return kUsage;
        }
        apply(Set(handle, kPixelType, value, options.pixelType));
    }
    if (!options.paper.empty()) {
        const TW_UINT16 value = ScnPaperSizeFromName(options.paper.c_str());
        // This is the same ambiguity as the pixel type, with NONE as the name that maps to zero.
        if (value == 0 && options.paper != "NONE") {
            std::fprintf(stderr, "pagorin-scan: unknown paper size '%s'\n", options.paper.c_str());
            return kUsage;
        }
        apply(Set(handle, kPaper, value, options.paper));
    }
    if (options.hasResolution) {
        const std::string text = NumberText(options.resolution) + " dpi";
        // X and Y are sent separately with the same value and text, so a source refusing both
        // prints two lines.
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
    // Zero or a negative count leaves the page count unset.
    if (options.pages > 0)
        apply(Set(handle, kPages, static_cast<TW_UINT32>(options.pages),
                  std::to_string(options.pages)));
    return result;
}

}  // namespace pagorin::scan
