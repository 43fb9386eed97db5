// The snapshot in words and in JSON, and what the scan command says about a
// refused value.
#pragma once

#include <string>

#include "pagorin.h"

namespace pagorin::scan {

// What the snapshot allows, in words: "75, 100, 150 (current)", "-1000 to
// 1000 in steps of 10 (current 0)", "true (the only value)"; empty when the
// slot holds nothing readable.
std::string AllowedText(TW_UINT16 capability, const CapSlot& slot);

// Whether the snapshot offers a fixed-point value, as the library tests it
// before sending: an item of the enumeration, the one value, or a point of
// the range reached from its minimum in whole steps.
bool Offers(const CapSlot& slot, TW_UINT32 fix);

// "TWCC_BADVALUE" and the others; "an unnamed condition" for the rest.
const char* ConditionCodeName(TW_UINT16 code);

TW_UINT32 ToFix32(double value);

// The current value as the snapshot holds it: the one value, the range's
// current value or the enumeration's current item. False for an array, an
// empty slot or a copy that cannot be read.
bool CurrentValue(const CapSlot& slot, TW_UINT16* itemType, TW_UINT32* item);

// One value in words, as --caps prints it ("RGB", "150", "true").
std::string ValueText(TW_UINT16 capability, TW_UINT16 itemType, TW_UINT32 item);

// --caps, as text or as one JSON document.
void PrintSnapshot(const SourceHandle& handle);
void PrintSnapshotJson(const SourceHandle& handle);

// --list, as text or as one JSON document. The x64 library's sources of
// its 32-bit worker carry kWorkerMark after their name in the text, and
// "architecture": "x86" in the document ("x64" for its own).
void PrintSources(const TW_IDENTITY* sources, int count, bool json);

// The mark of a 32-bit source listed by the x64 library, and a source's name
// as the list shows it, which --source takes too.
constexpr const char kWorkerMark[] = " (32-bit)";
std::string ListedName(const TW_IDENTITY& identity);

}  // namespace pagorin::scan
