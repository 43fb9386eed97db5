// Pixel-type and paper-size names and their TWAIN values. Every search runs
// from the first row and stops at the first match, so the order of the rows
// decides which name a value with two names converts back to.
#include <cstring>

#include "pagorin.h"

namespace pagorin {
namespace {

struct NameRow {
    TW_UINT16 value;
    const char* key;
};

constexpr NameRow PixelTypeNames[] = {
    {0, "BW"},    {1, "GRAY"},   {2, "RGB"},       {3, "PALETTE"}, {4, "CMY"},
    {5, "CMYK"},  {6, "YUV"},    {7, "YUVK"},      {8, "CIEXYZ"},  {9, "LAB"},
    {10, "SRGB"}, {11, "SCRGB"}, {16, "INFRARED"},
};

// Values 0 to 54 in rising order without 8, then 8, then second names.
constexpr NameRow PaperSizeNames[] = {
    {0, "NONE"},          {1, "A4"},           {2, "JISB5"},   {3, "USLETTER"},
    {4, "USLEGAL"},       {5, "A5"},           {6, "ISOB4"},   {7, "ISOB6"},
    {9, "USLEDGER"},      {10, "USEXECUTIVE"}, {11, "A3"},     {12, "ISOB3"},
    {13, "A6"},           {14, "C4"},          {15, "C5"},     {16, "C6"},
    {17, "4A0"},          {18, "2A0"},         {19, "A0"},     {20, "A1"},
    {21, "A2"},           {22, "A7"},          {23, "A8"},     {24, "A9"},
    {25, "A10"},          {26, "ISOB0"},       {27, "ISOB1"},  {28, "ISOB2"},
    {29, "ISOB5"},        {30, "ISOB7"},       {31, "ISOB8"},  {32, "ISOB9"},
    {33, "ISOB10"},       {34, "JISB0"},       {35, "JISB1"},  {36, "JISB2"},
    {37, "JISB3"},        {38, "JISB4"},       {39, "JISB6"},  {40, "JISB7"},
    {41, "JISB8"},        {42, "JISB9"},       {43, "JISB10"}, {44, "C0"},
    {45, "C1"},           {46, "C2"},          {47, "C3"},     {48, "C7"},
    {49, "C8"},           {50, "C9"},          {51, "C10"},    {52, "USSTATEMENT"},
    {53, "BUSINESSCARD"}, {54, "MAXSIZE"},     {8, "B"},       {1, "A4LETTER"},
    {12, "B3"},           {6, "B4"},           {7, "B6"},      {2, "B5LETTER"},
};
static_assert(sizeof(PixelTypeNames) / sizeof(NameRow) == 13, "13 pixel-type rows");
static_assert(sizeof(PaperSizeNames) / sizeof(NameRow) == 60, "60 paper-size rows");

template <std::size_t N>
TW_UINT16 ValueOf(const NameRow (&table)[N], const char* name) noexcept {
    // A null text is no name: answered as not found.
    if (!name) return 0;
    for (const NameRow& row : table) {
        if (std::strcmp(row.key, name) == 0) return row.value;
    }
    return 0;
}

template <std::size_t N>
const char* NameOf(const NameRow (&table)[N], TW_UINT16 value) noexcept {
    for (const NameRow& row : table) {
        if (row.value == value) return row.key;
    }
    return nullptr;
}

}  // namespace
}  // namespace pagorin

using namespace pagorin;

extern "C" TW_UINT16 WINAPI ScnPixelTypeFromName(const char* name) {
    return ValueOf(PixelTypeNames, name);
}
extern "C" const char* WINAPI ScnPixelTypeName(TW_UINT16 value) {
    return NameOf(PixelTypeNames, value);
}
extern "C" TW_UINT16 WINAPI ScnPaperSizeFromName(const char* name) {
    return ValueOf(PaperSizeNames, name);
}
extern "C" const char* WINAPI ScnPaperSizeName(TW_UINT16 value) {
    return NameOf(PaperSizeNames, value);
}
