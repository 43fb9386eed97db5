// The snapshot in words and in JSON: each capability's current value and
// what the source allows, the names of TWAIN's condition codes, and the
// test of a fixed-point value against the snapshot.
#include "capability_text.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "printable.h"
#include "text.h"
#include "twain_facts.h"

namespace pagorin::scan {
namespace {

// Converts the 32-bit TWAIN fixed-point bits through the shared twain helper, so every reading and
// range test in this file uses the same conversion.
double Fix32Value(TW_UINT32 bits) {
    return pagorin::twain::Fix32ToDouble(bits);
}

std::string Fix32Text(TW_UINT32 bits) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", Fix32Value(bits));
    return text;
}

// Names of the values of three small TWAIN enumerations.
const char* SmallEnumerationName(TW_UINT16 capability, TW_UINT32 item) {
    // The tables are indexed by the raw item value, so their order must follow the numeric values
    // of the TWAIN constants. Each case checks the bound first, and an item past its table, such
    // as a duplex value of 3, gives null so the caller falls back to the number.
    static const char* const kDuplex[] = {"none", "one-pass", "two-pass"};
    static const char* const kAlignment[] = {"none", "left", "centre", "right"};
    static const char* const kOrder[] = {"first page first", "last page first"};
    switch (capability) {
    case CAP_DUPLEX: return item < 3 ? kDuplex[item] : nullptr;
    case CAP_FEEDERALIGNMENT: return item < 4 ? kAlignment[item] : nullptr;
    case CAP_FEEDERORDER: return item < 2 ? kOrder[item] : nullptr;
    // Other capabilities have no names here; their items print as numbers or Booleans.
    default: return nullptr;
    }
}

// Pixel types and paper sizes are named by the library's own name functions, with the item cut to
// 16 bits; any other capability goes to the small tables.
const char* ItemName(TW_UINT16 capability, TW_UINT32 item) {
    if (capability == ICAP_PIXELTYPE) return ScnPixelTypeName(static_cast<TW_UINT16>(item));
    if (capability == ICAP_SUPPORTEDSIZES) return ScnPaperSizeName(static_cast<TW_UINT16>(item));
    return SmallEnumerationName(capability, item);
}

std::string ItemText(TW_UINT16 capability, TW_UINT16 itemType, TW_UINT32 item) {
    // A name wins over the item type, so a pixel type prints as its name rather than its number; a
    // null name falls through to the numeric forms below.
    if (const char* name = ItemName(capability, item)) return Printable(name);
    if (itemType == TWTY_FIX32) return Fix32Text(item);
    if (itemType == TWTY_BOOL) return item ? "true" : "false";
    // Items sit zero-extended in 32 bits, so each signed type is cast back to its width to regain
    // the sign: an INT8 item 0xFF gives "-1", and an INT16 item 0xFFFF gives "-1". Unsigned and
    // unknown types reach the last line and print in full.
    if (itemType == TWTY_INT8) return std::to_string(static_cast<signed char>(item));
    if (itemType == TWTY_INT16) return std::to_string(static_cast<short>(item));
    if (itemType == TWTY_INT32) return std::to_string(static_cast<long>(item));
    return std::to_string(item);
}

// An array or enumeration copy as the host reads it: items back to back at
// the width of their type, each read into 32 bits.
struct ListView {
    // The TWTY code read from the first two bytes of the copy; it decides the width each item was
    // stored at and how ItemText prints it.
    TW_UINT16 itemType = 0;
    std::vector<TW_UINT32> items;
    // Positions into items, read only for an enumeration. They may point past the end, so every
    // user checks them against items.size().
    TW_UINT32 current = 0, preset = 0;  // enumeration indexes
    bool enumeration = false;
};

// Reads the container's header at the offsets the twain facts give, then the items. It returns
// false when the slot is neither an enumeration nor an array, has no copy, or holds an item type
// that does not fit 32 bits; callers treat false as nothing readable.
bool ReadList(const CapSlot& slot, ListView* view) {
    if ((slot.conType != TWON_ENUMERATION && slot.conType != TWON_ARRAY) || !slot.container) {
        return false;
    }
    namespace twain = pagorin::twain;
    const auto* copy = static_cast<const unsigned char*>(slot.container);
    view->enumeration = slot.conType == TWON_ENUMERATION;
    TW_UINT32 count;
    std::memcpy(&view->itemType, copy, 2);
    std::memcpy(&count, copy + twain::kNumItemsAt, 4);
    if (view->enumeration) {
        std::memcpy(&view->current, copy + twain::kCurrentIndexAt, 4);
        std::memcpy(&view->preset, copy + twain::kDefaultIndexAt, 4);
    }
    // The type check comes after the header reads, so current and preset may already be set on a
    // false return; callers ignore the view then.
    if (!twain::ItemFitsNumber(view->itemType)) return false;
    const std::size_t width = twain::ItemWidth(view->itemType);
    // The copy is the library's; a count past any sensible list is not read.
    constexpr TW_UINT32 kMostItems = 4096;
    const std::size_t itemsAt = twain::ListItemsAt(slot.conType);
    // A count of 10000 reads only the first 4096 items. Each item is copied at its own width into
    // a zeroed 32-bit word, so a 2-byte item 0x0096 reads as 150.
    for (TW_UINT32 i = 0; i < count && i < kMostItems; ++i) {
        TW_UINT32 item = 0;
        std::memcpy(&item, copy + itemsAt + i * width, width);
        view->items.push_back(item);
    }
    return true;
}

// One line of the snapshot: the key used in both outputs, the TWAIN constant's name for the JSON
// document, its code, and a member pointer that picks the matching CapSlot out of a SourceHandle.
struct Row {
    const char* name;
    const char* capabilityName;
    TW_UINT16 capability;
    CapSlot SourceHandle::*slot;
};

// The order here is the order of both the text and the JSON output; a capability held in
// SourceHandle shows only once it has a row.
const Row kRows[] = {
    {"autoFeed", "CAP_AUTOFEED", CAP_AUTOFEED, &SourceHandle::autoFeed},
    {"clearPage", "CAP_CLEARPAGE", CAP_CLEARPAGE, &SourceHandle::clearPage},
    {"duplex", "CAP_DUPLEX", CAP_DUPLEX, &SourceHandle::duplex},
    {"duplexEnabled", "CAP_DUPLEXENABLED", CAP_DUPLEXENABLED, &SourceHandle::duplexEnabled},
    {"feederAlignment", "CAP_FEEDERALIGNMENT", CAP_FEEDERALIGNMENT, &SourceHandle::feederAlignment},
    {"feederEnabled", "CAP_FEEDERENABLED", CAP_FEEDERENABLED, &SourceHandle::feederEnabled},
    {"feederLoaded", "CAP_FEEDERLOADED", CAP_FEEDERLOADED, &SourceHandle::feederLoaded},
    {"feederOrder", "CAP_FEEDERORDER", CAP_FEEDERORDER, &SourceHandle::feederOrder},
    {"paperDetectable", "CAP_PAPERDETECTABLE", CAP_PAPERDETECTABLE, &SourceHandle::paperDetectable},
    {"pixelType", "ICAP_PIXELTYPE", ICAP_PIXELTYPE, &SourceHandle::pixelType},
    {"supportedSizes", "ICAP_SUPPORTEDSIZES", ICAP_SUPPORTEDSIZES, &SourceHandle::supportedSizes},
    {"xResolution", "ICAP_XRESOLUTION", ICAP_XRESOLUTION, &SourceHandle::xResolution},
    {"yResolution", "ICAP_YRESOLUTION", ICAP_YRESOLUTION, &SourceHandle::yResolution},
    {"autoBright", "ICAP_AUTOBRIGHT", ICAP_AUTOBRIGHT, &SourceHandle::autoBright},
    {"brightness", "ICAP_BRIGHTNESS", ICAP_BRIGHTNESS, &SourceHandle::brightness},
    {"contrast", "ICAP_CONTRAST", ICAP_CONTRAST, &SourceHandle::contrast},
    {"threshold", "ICAP_THRESHOLD", ICAP_THRESHOLD, &SourceHandle::threshold},
};

std::string SlotText(TW_UINT16 capability, const CapSlot& slot) {
    switch (slot.conType) {
    // A conType of zero marks a slot the source never filled.
    case 0: return "(not reported)";
    case TWON_ONEVALUE: return ItemText(capability, slot.oneValue.ItemType, slot.oneValue.Item);
    case TWON_RANGE:
        return "range " + ItemText(capability, slot.range.ItemType, slot.range.MinValue) + " to " +
               ItemText(capability, slot.range.ItemType, slot.range.MaxValue) + " step " +
               ItemText(capability, slot.range.ItemType, slot.range.StepSize) + ", current " +
               ItemText(capability, slot.range.ItemType, slot.range.CurrentValue);
    // Enumerations and arrays are spelled by AllowedText; its empty result for an unreadable copy
    // leaves only the "one of " or "list " prefix.
    case TWON_ENUMERATION:
    case TWON_ARRAY:
        if (!slot.container) return "(no copy)";
        return (slot.conType == TWON_ENUMERATION ? "one of " : "list ") +
               AllowedText(capability, slot);
    // Any other container code is shown by number rather than dropped.
    default: return "(container type " + std::to_string(slot.conType) + ")";
    }
}

// A TWAIN string (in the system's code page) as a JSON string: the control
// characters the text output escapes are escaped here too, the C1 ones and
// those that reorder text included.
std::string JsonString(const std::string& text, UINT codePage = CP_ACP) {
    // The text is first widened through the given code page, so the escaping below works on UTF-16
    // units and the output is UTF-8.
    const std::wstring wide = ToWide(text, codePage);
    std::string json = "\"";
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const wchar_t unit = wide[i];
        // Quote and backslash are the two printable characters JSON requires escaped inside a
        // string.
        if (unit == L'"' || unit == L'\\') {
            json += '\\';
            json += static_cast<char>(unit);
        } else if (IsControlCharacter(unit)) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
            json += escape;
        } else {
            // A surrogate pair goes over whole.
            const bool pair = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size();
            json += ToUtf8(wide.substr(i, pair ? 2 : 1));
            if (pair) ++i;
        }
    }
    return json + "\"";
}

// One item as a JSON value: a name where the value has one, a number, or a
// Boolean.
std::string JsonItem(TW_UINT16 capability, TW_UINT16 itemType, TW_UINT32 item) {
    // Named items become JSON strings and Booleans JSON literals; everything else is ItemText's
    // number, valid as a bare JSON number.
    if (const char* name = ItemName(capability, item)) return JsonString(name);
    if (itemType == TWTY_BOOL) return item ? "true" : "false";
    return ItemText(capability, itemType, item);  // a number: FIX32 as %g, integers in full
}

std::string JsonSlot(const Row& row, const CapSlot& slot) {
    // "reported" is true for any nonzero container type, including codes this function has no case
    // for; those then carry no further fields.
    std::string json = "{\"capability\": \"" + std::string(row.capabilityName) +
                       "\", \"code\": " + std::to_string(row.capability) +
                       ", \"reported\": " + (slot.conType ? "true" : "false");
    switch (slot.conType) {
    case TWON_ONEVALUE:
        json += ", \"container\": \"one value\", \"current\": " +
                JsonItem(row.capability, slot.oneValue.ItemType, slot.oneValue.Item);
        break;
    case TWON_RANGE: {
        const TW_UINT16 type = slot.range.ItemType;
        json += ", \"container\": \"range\", \"current\": " +
                JsonItem(row.capability, type, slot.range.CurrentValue) +
                ", \"default\": " + JsonItem(row.capability, type, slot.range.DefaultValue) +
                ", \"min\": " + JsonItem(row.capability, type, slot.range.MinValue) +
                ", \"max\": " + JsonItem(row.capability, type, slot.range.MaxValue) +
                ", \"step\": " + JsonItem(row.capability, type, slot.range.StepSize);
        break;
    }
    case TWON_ENUMERATION:
    case TWON_ARRAY: {
        ListView view;
        // On a failed read the view has no items, so the list prints empty. Current and default
        // are written only when their index lands inside the items read, so an index of 5 in a
        // 3-item list is left out.
        const bool read = ReadList(slot, &view);
        json += std::string(", \"container\": \"") +
                (slot.conType == TWON_ENUMERATION ? "enumeration" : "array") + "\"";
        if (read && view.enumeration && view.current < view.items.size()) {
            json += ", \"current\": " +
                    JsonItem(row.capability, view.itemType, view.items[view.current]);
        }
        if (read && view.enumeration && view.preset < view.items.size()) {
            json += ", \"default\": " +
                    JsonItem(row.capability, view.itemType, view.items[view.preset]);
        }
        // Enumerations list what may be chosen and arrays simply hold items, hence the two keys.
        json += std::string(", \"") + (view.enumeration ? "allowed" : "items") + "\": [";
        for (std::size_t i = 0; i < view.items.size(); ++i) {
            if (i > 0) json += ", ";
            json += JsonItem(row.capability, view.itemType, view.items[i]);
        }
        json += "]";
        break;
    }
    default: break;
    }
    return json + "}";
}

std::string JsonIdentity(const TW_IDENTITY& identity) {
    // The members are returned without braces so callers can wrap them or append more; the version
    // is the version's Info text only.
    return "\"productName\": " + JsonString(FieldText(identity.ProductName)) +
           ", \"manufacturer\": " + JsonString(FieldText(identity.Manufacturer)) +
           ", \"productFamily\": " + JsonString(FieldText(identity.ProductFamily)) +
           ", \"version\": " + JsonString(FieldText(identity.Version.Info));
}

}  // namespace

// For an enumeration, the current index picks the item out of the list ReadList reads. An index
// past the items, or a copy ReadList refuses, gives false and leaves both outputs untouched.
bool CurrentValue(const CapSlot& slot, TW_UINT16* itemType, TW_UINT32* item) {
    switch (slot.conType) {
    case TWON_ONEVALUE:
        *itemType = slot.oneValue.ItemType;
        *item = slot.oneValue.Item;
        return true;
    case TWON_RANGE:
        *itemType = slot.range.ItemType;
        *item = slot.range.CurrentValue;
        return true;
    case TWON_ENUMERATION: {
        ListView view;
        if (!ReadList(slot, &view) || view.current >= view.items.size()) return false;
        *itemType = view.itemType;
        *item = view.items[view.current];
        return true;
    }
    default: return false;
    }
}

std::string ValueText(TW_UINT16 capability, TW_UINT16 itemType, TW_UINT32 item) {
    return ItemText(capability, itemType, item);
}

// Offers compares the bits made here directly against one-value and enumeration items.
TW_UINT32 ToFix32(double value) {
    return pagorin::twain::Fix32FromDouble(value);
}

// What the snapshot allows, in words: "75, 100, 150 (current)", "-1000 to
// 1000 in steps of 10 (current 0)", "true (the only value)".
std::string AllowedText(TW_UINT16 capability, const CapSlot& slot) {
    switch (slot.conType) {
    case TWON_ONEVALUE:
        return ItemText(capability, slot.oneValue.ItemType, slot.oneValue.Item) +
               " (the only value)";
    case TWON_RANGE: {
        const TW_UINT16 type = slot.range.ItemType;
        return ItemText(capability, type, slot.range.MinValue) + " to " +
               ItemText(capability, type, slot.range.MaxValue) + " in steps of " +
               ItemText(capability, type, slot.range.StepSize) + " (current " +
               ItemText(capability, type, slot.range.CurrentValue) + ")";
    }
    case TWON_ENUMERATION:
    case TWON_ARRAY: {
        ListView view;
        // An unreadable copy gives the empty string, which SlotText and the header's description
        // of this function rely on.
        if (!ReadList(slot, &view)) return std::string();
        std::string text;
        for (std::size_t i = 0; i < view.items.size(); ++i) {
            if (!text.empty()) text += ", ";
            text += ItemText(capability, view.itemType, view.items[i]);
            // Only the item at an enumeration's current index is marked; arrays have no current
            // item.
            if (view.enumeration && i == view.current) text += " (current)";
        }
        return text;
    }
    default: return std::string();
    }
}

// Whether the snapshot offers a fixed-point value, as the library tests it
// before sending: an item of the enumeration, the one value, or a point of
// the range reached from its minimum in whole steps.
bool Offers(const CapSlot& slot, TW_UINT32 fix) {
    switch (slot.conType) {
    // One values and enumeration items are compared as raw bits, so a request matches only the
    // exact fixed-point bits the source reported.
    case TWON_ONEVALUE: return slot.oneValue.Item == fix;
    case TWON_RANGE: {
        // The range is tested in doubles. With min 50, max 600 and step 25, a value of 100 is 2
        // steps and offered, while 110 is 2.4 steps and is not; the 1e-4 allowance absorbs
        // fixed-point rounding.
        const double value = Fix32Value(fix), low = Fix32Value(slot.range.MinValue),
                     high = Fix32Value(slot.range.MaxValue), step = Fix32Value(slot.range.StepSize);
        if (value < low || value > high) return false;
        // A zero or negative step leaves only the minimum itself.
        if (step <= 0) return value == low;
        const double steps = (value - low) / step;
        return std::fabs(steps - std::floor(steps + 0.5)) < 1e-4;
    }
    case TWON_ENUMERATION: {
        ListView view;
        if (!ReadList(slot, &view)) return false;
        for (TW_UINT32 item : view.items) {
            if (item == fix) return true;
        }
        return false;
    }
    // Arrays and empty slots offer no value.
    default: return false;
    }
}

const char* ConditionCodeName(TW_UINT16 code) {
    // The table is indexed by the code's value, so 10 gives "TWCC_BADVALUE". Codes 7 and 8 have
    // null entries and codes past 23 fall outside the table; both read as "an unnamed condition".
    static const char* const kNames[] = {
        "TWCC_SUCCESS",
        "TWCC_BUMMER",
        "TWCC_LOWMEMORY",
        "TWCC_NODS",
        "TWCC_MAXCONNECTIONS",
        "TWCC_OPERATIONERROR",
        "TWCC_BADCAP",
        nullptr,
        nullptr,
        "TWCC_BADPROTOCOL",
        "TWCC_BADVALUE",
        "TWCC_SEQERROR",
        "TWCC_BADDEST",
        "TWCC_CAPUNSUPPORTED",
        "TWCC_CAPBADOPERATION",
        "TWCC_CAPSEQERROR",
        "TWCC_DENIED",
        "TWCC_FILEEXISTS",
        "TWCC_FILENOTFOUND",
        "TWCC_NOTEMPTY",
        "TWCC_PAPERJAM",
        "TWCC_PAPERDOUBLEFEED",
        "TWCC_FILEWRITEERROR",
        "TWCC_CHECKDEVICEONLINE",
    };
    const char* name = code < sizeof kNames / sizeof kNames[0] ? kNames[code] : nullptr;
    return name ? name : "an unnamed condition";
}

void PrintSnapshot(const SourceHandle& handle) {
    // Identity text fields go through Printable before they reach the console.
    std::printf("Source: %s (%s, %s)\n", Printable(FieldText(handle.identity.ProductName)).c_str(),
                Printable(FieldText(handle.identity.Manufacturer)).c_str(),
                Printable(FieldText(handle.identity.Version.Info)).c_str());
    std::printf("  settings dialog: %s; UI controllable: %s\n",
                handle.uiOnlySupported ? "yes" : "no", handle.uiControllable ? "yes" : "no");
    for (const Row& row : kRows) {
        // %-16s pads each row name to 16 columns so the values line up; the member pointer selects
        // this row's slot from the handle.
        std::printf("  %-16s %s\n", row.name, SlotText(row.capability, handle.*row.slot).c_str());
    }
}

void PrintSnapshotJson(const SourceHandle& handle) {
    std::string json = "{\n  \"source\": {" + JsonIdentity(handle.identity) + "},\n";
    json += std::string("  \"settingsDialog\": ") + (handle.uiOnlySupported ? "true" : "false") +
            ",\n  \"uiControllable\": " + (handle.uiControllable ? "true" : "false") +
            ",\n  \"capabilities\": {\n";
    for (std::size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        json += "    \"" + std::string(kRows[i].name) +
                "\": " + JsonSlot(kRows[i], handle.*kRows[i].slot);
        // Every row but the last ends with a comma, keeping the document valid JSON.
        json += i + 1 < sizeof kRows / sizeof kRows[0] ? ",\n" : "\n";
    }
    json += "  }\n}\n";
    std::fputs(json.c_str(), stdout);
}

// The x64 library lists the sources of its 32-bit worker after its own,
// each with the top bit of its Id set.
bool IsWorkerSource(const TW_IDENTITY& identity) {
    // Only a 64-bit build tests the top bit of Id; in a 32-bit build no source is a worker source.
    return sizeof(void*) == 8 && (identity.Id & 0x80000000u) != 0;
}

std::string ListedName(const TW_IDENTITY& identity) {
    // The mark gives the 32-bit and 64-bit copies of one product different names, which --source
    // can then tell apart.
    return FieldText(identity.ProductName) + (IsWorkerSource(identity) ? kWorkerMark : "");
}

void PrintSources(const TW_IDENTITY* sources, int count, bool json) {
    if (!json) {
        for (int i = 0; i < count; ++i) {
            std::printf("%s%s (%s, %s)\n", Printable(ListedName(sources[i])).c_str(),
                        i == 0 ? " [default]" : "",
                        Printable(FieldText(sources[i].Manufacturer)).c_str(),
                        Printable(FieldText(sources[i].Version.Info)).c_str());
        }
        return;
    }
    std::string text = "{\"sources\": [";
    for (int i = 0; i < count; ++i) {
        // In a 32-bit build every source is x86; in a 64-bit build the top Id bit decides.
        const char* architecture = sizeof(void*) == 4 || IsWorkerSource(sources[i]) ? "x86" : "x64";
        text += std::string(i ? ",\n  " : "\n  ") + "{" + JsonIdentity(sources[i]) +
                ", \"architecture\": \"" + architecture + "\"" +
                ", \"default\": " + (i == 0 ? "true" : "false") + "}";
    }
    // An empty list closes as {"sources": []} with no line break inside the brackets.
    text += count ? "\n]}\n" : "]}\n";
    std::fputs(text.c_str(), stdout);
}

}  // namespace pagorin::scan
