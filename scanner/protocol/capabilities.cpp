/*
 * Builds and serves the virtual scanner's capability table. The constructor fills capabilities_
 * with each capability's allowed values, default and current value, then lists every code in
 * CAP_SUPPORTEDCAPS. Requests go through Find, which returns a pointer into capabilities_. Get
 * packs a capability into a new TWAIN container, Set converts the caller's item to the
 * capability's own type and checks it with Allows, and Reset and ResetAll copy defaults back.
 * Follow, OfferFirst, LeaveOut and OfferMemoryTransfersOnly let the data source adjust entries
 * without the MSG_SET checks, and Allows compares values as numbers from ItemToNumber.
 */
#include "capabilities.h"

#include "containers.h"
#include "twain_extras.h"
#include "virtual_scanner.h"

#include <algorithm>

namespace vscanner {
namespace {

// Builds a read-only capability whose only allowed item, default and current value are the one
// value. Wrapped in Settable, MSG_SET may change it, but only to that same item, as with
// CAP_CLEARPAGE taking FALSE alone.
Capability OneValue(TW_UINT16 code, TW_UINT16 itemType, TW_UINT32 value) {
    Capability capability;
    capability.code = code;
    capability.itemType = itemType;
    capability.answer = Answer::OneValue;
    capability.items = {value};
    capability.defaultValue = capability.currentValue = value;
    return capability;
}

Capability Settable(Capability capability) {
    capability.settable = true;
    return capability;
}

// Settable capability whose MSG_SET choices are the listed items; answer only picks how MSG_GET
// packs them, so a Boolean Choice with Answer::OneValue still checks the list but reports just the
// current value. The default is not checked against the items.
Capability Choice(TW_UINT16 code, TW_UINT16 itemType, Answer answer, std::vector<TW_UINT32> items,
                  TW_UINT32 defaultValue) {
    Capability capability;
    capability.code = code;
    capability.itemType = itemType;
    capability.answer = answer;
    capability.settable = true;
    capability.items = std::move(items);
    capability.defaultValue = capability.currentValue = defaultValue;
    return capability;
}

// Settable capability checked as a range instead of a list: items stays empty, so Allows falls
// through to minValue, maxValue and stepSize. All four values are in the item type's own encoding,
// such as Fix32Item for TWTY_FIX32.
Capability Span(TW_UINT16 code, TW_UINT16 itemType, TW_UINT32 minValue, TW_UINT32 maxValue,
                TW_UINT32 stepSize, TW_UINT32 defaultValue) {
    Capability capability;
    capability.code = code;
    capability.itemType = itemType;
    capability.answer = Answer::Range;
    capability.settable = true;
    capability.minValue = minValue;
    capability.maxValue = maxValue;
    capability.stepSize = stepSize;
    capability.defaultValue = capability.currentValue = defaultValue;
    return capability;
}

// The same eight dots-per-inch choices serve both axes, each encoded with Fix32Item to match the
// TWTY_FIX32 type of ICAP_XRESOLUTION and ICAP_YRESOLUTION.
std::vector<TW_UINT32> Resolutions() {
    std::vector<TW_UINT32> items;
    for (int dpi : {75, 100, 150, 200, 240, 300, 400, 600}) items.push_back(Fix32Item(dpi));
    return items;
}

// CAP_XFERCOUNT: -1 for every image, else a positive number of images.
bool ValidTransferCount(std::int64_t number) {
    // The number arrives in 1/65536 units, so -65536 is -1 (every image) and 65536 or more is one
    // image or more; 0, other negatives and a half such as 32768 are refused.
    return number == -65536 || number >= 65536;
}

// The success flag of ItemToNumber is not checked here; number starts at 0 before the call.
std::int64_t NumberOf(TW_UINT16 itemType, TW_UINT32 item) {
    std::int64_t number = 0;
    ItemToNumber(itemType, item, &number);
    return number;
}

}  // namespace

CapabilityTable::CapabilityTable() {
    constexpr TW_UINT32 kTrue = 1, kFalse = 0;
    // 0xffff read as TWTY_INT16 is -1, meaning every image. The accepts rule replaces the
    // single-item check, so MSG_SET may choose any count ValidTransferCount takes, not only -1.
    Capability transferCount = Settable(OneValue(CAP_XFERCOUNT, TWTY_INT16, 0xffff));  // -1
    transferCount.accepts = ValidTransferCount;

    // Built as a one-value entry only to get code and type; it is switched to an array answer here
    // and its items are rebuilt once capabilities_ is filled.
    Capability supported = OneValue(CAP_SUPPORTEDCAPS, TWTY_UINT16, 0);
    supported.answer = Answer::Array;

    capabilities_ = {
        transferCount,
        Choice(ICAP_COMPRESSION, TWTY_UINT16, Answer::Enumeration,
               {TWCP_NONE, TWCP_GROUP4, TWCP_JPEG}, TWCP_NONE),
        Choice(ICAP_PIXELTYPE, TWTY_UINT16, Answer::Enumeration, {TWPT_BW, TWPT_GRAY, TWPT_RGB},
               TWPT_RGB),
        Choice(ICAP_UNITS, TWTY_UINT16, Answer::Enumeration, {kUnitsInches}, kUnitsInches),
        Choice(ICAP_XFERMECH, TWTY_UINT16, Answer::Enumeration, {TWSX_NATIVE, TWSX_MEMORY},
               TWSX_NATIVE),
        Choice(ICAP_PIXELFLAVOR, TWTY_UINT16, Answer::Enumeration, {TWPF_CHOCOLATE, TWPF_VANILLA},
               TWPF_CHOCOLATE),
        // A sheet-fed scanner without a flatbed: the feeder cannot be turned off.
        Settable(OneValue(CAP_FEEDERENABLED, TWTY_BOOL, kTrue)),
        OneValue(CAP_FEEDERLOADED, TWTY_BOOL, kTrue),
        supported,
        Choice(CAP_AUTOFEED, TWTY_BOOL, Answer::OneValue, {kFalse, kTrue}, kTrue),
        // Nothing to clear outside a transfer: only FALSE is taken.
        Settable(OneValue(CAP_CLEARPAGE, TWTY_BOOL, kFalse)),
        Choice(CAP_INDICATORS, TWTY_BOOL, Answer::OneValue, {kFalse, kTrue}, kTrue),
        OneValue(CAP_PAPERDETECTABLE, TWTY_BOOL, kTrue),
        OneValue(CAP_UICONTROLLABLE, TWTY_BOOL, kTrue),
        OneValue(CAP_DEVICEONLINE, TWTY_BOOL, kTrue),
        OneValue(CAP_DUPLEX, TWTY_UINT16, kDuplexOnePass),
        Choice(CAP_DUPLEXENABLED, TWTY_BOOL, Answer::Enumeration, {kFalse, kTrue}, kFalse),
        OneValue(CAP_ENABLEDSUIONLY, TWTY_BOOL, kTrue),
        Choice(CAP_FEEDERALIGNMENT, TWTY_UINT16, Answer::Enumeration,
               {kFeederAlignLeft, kFeederAlignCenter, kFeederAlignRight}, kFeederAlignCenter),
        Choice(CAP_FEEDERORDER, TWTY_UINT16, Answer::Enumeration,
               {kFeederFirstPageFirst, kFeederLastPageFirst}, kFeederFirstPageFirst),
        Choice(ICAP_AUTOBRIGHT, TWTY_BOOL, Answer::OneValue, {kFalse, kTrue}, kFalse),
        Span(ICAP_BRIGHTNESS, TWTY_FIX32, Fix32Item(-1000), Fix32Item(1000), Fix32Item(10),
             Fix32Item(0)),
        Span(ICAP_CONTRAST, TWTY_FIX32, Fix32Item(-1000), Fix32Item(1000), Fix32Item(10),
             Fix32Item(0)),
        OneValue(ICAP_PHYSICALWIDTH, TWTY_FIX32, Fix32Item(8, 0x8000)),  // 8.5 inches
        OneValue(ICAP_PHYSICALHEIGHT, TWTY_FIX32, Fix32Item(14)),
        Choice(ICAP_XRESOLUTION, TWTY_FIX32, Answer::Enumeration, Resolutions(), Fix32Item(150)),
        Choice(ICAP_YRESOLUTION, TWTY_FIX32, Answer::Enumeration, Resolutions(), Fix32Item(150)),
        Choice(ICAP_SUPPORTEDSIZES, TWTY_UINT16, Answer::Enumeration,
               {TWSS_A4, TWSS_USLETTER, TWSS_USLEGAL, TWSS_A5, TWSS_JISB5, TWSS_USEXECUTIVE},
               TWSS_A4),
        Span(ICAP_THRESHOLD, TWTY_FIX32, Fix32Item(0), Fix32Item(255), Fix32Item(1),
             Fix32Item(128)),
        OneValue(ICAP_BITDEPTH, TWTY_UINT16, 24),
        Span(VSCAP_FEEDERSHEETS, TWTY_UINT16, 0, 500, 1, 3),
        Span(VSCAP_JAMATIMAGE, TWTY_UINT16, 0, 1000, 1, 0),
        Span(VSCAP_CANCELATIMAGE, TWTY_UINT16, 0, 1000, 1, 0),
        Span(VSCAP_FAILATIMAGE, TWTY_UINT16, 0, 1000, 1, 0),
        Choice(VSCAP_ENDXFERNEVERZERO, TWTY_BOOL, Answer::OneValue, {kFalse, kTrue}, kFalse),
        Choice(VSCAP_NATIVEASBITMAP, TWTY_BOOL, Answer::OneValue, {kFalse, kTrue}, kFalse),
    };
    // The list is filled only after the vector is built, so it holds every code in table order,
    // CAP_SUPPORTEDCAPS itself included. The pointer stays valid because nothing in this class
    // resizes capabilities_ after construction.
    Capability* list = FindMutable(CAP_SUPPORTEDCAPS);
    list->items.clear();
    for (const Capability& capability : capabilities_) list->items.push_back(capability.code);
}

// Replaces the choices rather than removing native from them, and moves both default and current
// to memory so a later Reset or ResetAll cannot bring native back.
void CapabilityTable::OfferMemoryTransfersOnly() {
    Capability* mechanism = FindMutable(ICAP_XFERMECH);
    mechanism->items = {TWSX_MEMORY};
    mechanism->defaultValue = mechanism->currentValue = TWSX_MEMORY;
}

// Linear search in table order; returns a pointer into capabilities_, or nullptr for an unknown
// code.
const Capability* CapabilityTable::Find(TW_UINT16 code) const {
    for (const Capability& capability : capabilities_)
        if (capability.code == code) return &capability;
    return nullptr;
}

// False both for unknown codes and for ones passed to LeaveOut.
bool CapabilityTable::Reports(TW_UINT16 code) const {
    const Capability* capability = Find(code);
    return capability && capability->reported;
}

// The entry stays in the table with its value, so scanning still uses it; only its reported flag
// and its place in CAP_SUPPORTEDCAPS go. A second call for the same code still returns true, the
// erase then finding nothing.
bool CapabilityTable::LeaveOut(TW_UINT16 code) {
    Capability* capability = FindMutable(code);
    if (!capability || code == CAP_SUPPORTEDCAPS) return false;
    capability->reported = false;
    std::vector<TW_UINT32>& list = FindMutable(CAP_SUPPORTEDCAPS)->items;
    list.erase(std::remove(list.begin(), list.end(), TW_UINT32{code}), list.end());
    return true;
}

// Reuses the const Find; the cast only removes the const that the cast on this added, so the entry
// may be written.
Capability* CapabilityTable::FindMutable(TW_UINT16 code) {
    return const_cast<Capability*>(static_cast<const CapabilityTable*>(this)->Find(code));
}

// An unknown code reads as 0, which cannot be told apart from a real 0 value.
TW_UINT32 CapabilityTable::Current(TW_UINT16 code) const {
    const Capability* capability = Find(code);
    return capability ? capability->currentValue : 0;
}

// No check against items, range or settable: a device value such as the sheet count is stored even
// where MSG_SET would refuse it. Unknown codes are ignored.
void CapabilityTable::Follow(TW_UINT16 code, TW_UINT32 value) {
    if (Capability* capability = FindMutable(code)) capability->currentValue = value;
}

// Only the item list grows; default and current stay as they are, and an item already present is
// not removed, so it may then appear twice.
void CapabilityTable::OfferFirst(TW_UINT16 code, TW_UINT32 item) {
    if (Capability* capability = FindMutable(code))
        capability->items.insert(capability->items.begin(), item);
}

// The rules apply in order: accepts if set, else membership in items, else the range. For
// ICAP_BRIGHTNESS (-1000 to 1000, step 10) a value of 25 gives (1025 × 65536) mod (10 × 65536) = 5
// × 65536, so it is refused, while 30 is taken. A zero step refuses every value.
bool CapabilityTable::Allows(const Capability& capability, TW_UINT32 value) const {
    const std::int64_t number = NumberOf(capability.itemType, value);
    if (capability.accepts) return capability.accepts(number);
    if (!capability.items.empty()) {
        return std::any_of(capability.items.begin(), capability.items.end(), [&](TW_UINT32 item) {
            return NumberOf(capability.itemType, item) == number;
        });
    }
    const std::int64_t low = NumberOf(capability.itemType, capability.minValue);
    const std::int64_t high = NumberOf(capability.itemType, capability.maxValue);
    const std::int64_t step = NumberOf(capability.itemType, capability.stepSize);
    return number >= low && number <= high && step > 0 && (number - low) % step == 0;
}

// Unknown and left-out capabilities fail with TWCC_CAPUNSUPPORTED before the message is looked at.
// The container stays in a UniqueGlobal until the end, so on any failure ConType and hContainer
// are left untouched.
Outcome CapabilityTable::Get(TW_UINT16 message, TW_CAPABILITY* request) const {
    const Capability* capability = Find(request->Cap);
    if (!capability || !capability->reported) return {TWRC_FAILURE, TWCC_CAPUNSUPPORTED};

    pagorin::UniqueGlobal container;
    TW_UINT16 conType = TWON_ONEVALUE;
    switch (message) {
    case MSG_GET:
        switch (capability->answer) {
        case Answer::OneValue:
            container = MakeOneValue(capability->itemType, capability->currentValue);
            break;
        case Answer::Enumeration: {
            const auto& items = capability->items;
            // Gives the position of value in items, or items.size() when it is not among them.
            auto indexOf = [&](TW_UINT32 value) {
                return static_cast<TW_UINT32>(std::find(items.begin(), items.end(), value) -
                                              items.begin());
            };
            conType = TWON_ENUMERATION;
            container =
                MakeEnumeration(capability->itemType, items, indexOf(capability->currentValue),
                                indexOf(capability->defaultValue));
            break;
        }
        case Answer::Range:
            conType = TWON_RANGE;
            container =
                MakeRange(capability->itemType, capability->minValue, capability->maxValue,
                          capability->stepSize, capability->defaultValue, capability->currentValue);
            break;
        case Answer::Array:
            conType = TWON_ARRAY;
            container = MakeArray(capability->itemType, capability->items);
            break;
        }
        break;
    // An array has no single current or default value, so both messages return the whole list.
    case MSG_GETCURRENT:
    case MSG_GETDEFAULT:
        if (capability->answer == Answer::Array) {
            conType = TWON_ARRAY;
            container = MakeArray(capability->itemType, capability->items);
        } else {
            container = MakeOneValue(capability->itemType, message == MSG_GETCURRENT
                                                               ? capability->currentValue
                                                               : capability->defaultValue);
        }
        break;
    // Every reported capability can be read; set and reset are added only for settable ones.
    case kMsgQuerySupport: {
        TW_INT32 operations = kQueryGet | kQueryGetCurrent | kQueryGetDefault;
        if (capability->settable) operations |= kQuerySet | kQueryReset;
        container = MakeOneValue(TWTY_INT32, static_cast<TW_UINT32>(operations));
        break;
    }
    default: return {TWRC_FAILURE, TWCC_CAPBADOPERATION};
    }
    // A null container is taken to mean the global allocation failed.
    if (!container) return {TWRC_FAILURE, TWCC_LOWMEMORY};
    request->ConType = conType;
    request->hContainer = container.release();
    return {};
}

// The item is first turned into a number from the caller's own type, then into the capability's
// type. If either step fails, or Allows refuses the result, the current value stays unchanged and
// TWCC_BADVALUE is returned.
Outcome CapabilityTable::Set(TW_UINT16 code, TW_UINT16 itemType, TW_UINT32 item) {
    Capability* capability = FindMutable(code);
    if (!capability || !capability->reported) return {TWRC_FAILURE, TWCC_CAPUNSUPPORTED};
    if (!capability->settable) return {TWRC_FAILURE, TWCC_CAPBADOPERATION};
    std::int64_t number = 0;
    TW_UINT32 value = 0;
    if (!ItemToNumber(itemType, item, &number) ||
        !NumberToItem(capability->itemType, number, &value) || !Allows(*capability, value))
        return {TWRC_FAILURE, TWCC_BADVALUE};
    capability->currentValue = value;
    return {};
}

// Fails for read-only capabilities, so a value kept up to date through Follow cannot be reset by a
// request.
Outcome CapabilityTable::Reset(TW_UINT16 code) {
    Capability* capability = FindMutable(code);
    if (!capability || !capability->reported) return {TWRC_FAILURE, TWCC_CAPUNSUPPORTED};
    if (!capability->settable) return {TWRC_FAILURE, TWCC_CAPBADOPERATION};
    capability->currentValue = capability->defaultValue;
    return {};
}

// Read-only capabilities keep their values, so those written through Follow stay as the device
// left them; settable ones that are not reported are reset as well.
void CapabilityTable::ResetAll() {
    for (Capability& capability : capabilities_)
        if (capability.settable) capability.currentValue = capability.defaultValue;
}

}  // namespace vscanner
