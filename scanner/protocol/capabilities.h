// The capabilities of the virtual scanner: what each one allows, how it is
// answered (one value, enumeration, range or array) and its current value.
// Decisions only: the data source owns the table and keeps the values that
// follow the device (sheets left, feeder loaded, bit depth) up to date.
#pragma once

#include "pagorin_twain.h"

#include <cstdint>
#include <vector>

namespace vscanner {

enum class Answer { OneValue, Enumeration, Range, Array };

struct Capability {
    TW_UINT16 code = 0;
    TW_UINT16 itemType = 0;
    Answer answer = Answer::OneValue;
    bool settable = false;
    // The values a MSG_SET may choose: these items, or the range below when
    // there are none.
    std::vector<TW_UINT32> items;
    TW_UINT32 minValue = 0, maxValue = 0, stepSize = 0;
    bool (*accepts)(std::int64_t number) = nullptr;  // when set, the rule instead (1/65536 units)
    TW_UINT32 defaultValue = 0;
    TW_UINT32 currentValue = 0;
    // False for a capability the scanner keeps to itself: it still scans at
    // its value, but answers TWCC_CAPUNSUPPORTED to every request on it.
    bool reported = true;
};

// Result of a request: the return code and the condition code behind it.
struct Outcome {
    TW_UINT16 returnCode = TWRC_SUCCESS;
    TW_UINT16 condition = TWCC_SUCCESS;
};

class CapabilityTable {
public:
    // The scanner's capabilities at their power-on defaults.
    CapabilityTable();

    const Capability* Find(TW_UINT16 code) const;
    // Whether requests on the capability are answered.
    bool Reports(TW_UINT16 code) const;
    // Keeps the capability to the scanner: CAP_SUPPORTEDCAPS leaves it out
    // and every request on it fails. False for an unknown code and for
    // CAP_SUPPORTEDCAPS itself.
    bool LeaveOut(TW_UINT16 code);
    TW_UINT32 Current(TW_UINT16 code) const;
    // Sets a value that follows the device, without the checks of MSG_SET.
    void Follow(TW_UINT16 code, TW_UINT32 value);
    // Offers one more item first in the capability's list of choices.
    void OfferFirst(TW_UINT16 code, TW_UINT32 item);

    // MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT and MSG_QUERYSUPPORT: fills
    // ConType and hContainer (a new global block the caller owns).
    Outcome Get(TW_UINT16 message, TW_CAPABILITY* capability) const;

    // MSG_SET with one value of any integer, Boolean or fixed-point type;
    // it is converted to the capability's own type when that holds it exactly.
    Outcome Set(TW_UINT16 code, TW_UINT16 itemType, TW_UINT32 item);
    // MSG_RESET: back to the default.
    Outcome Reset(TW_UINT16 code);
    void ResetAll();
    // ICAP_XFERMECH offers TWSX_MEMORY alone, as a source that refuses
    // native transfers.
    void OfferMemoryTransfersOnly();

    // Whether the value is one that MSG_SET would take.
    bool Allows(const Capability& capability, TW_UINT32 value) const;

private:
    Capability* FindMutable(TW_UINT16 code);
    std::vector<Capability> capabilities_;
};

}  // namespace vscanner
