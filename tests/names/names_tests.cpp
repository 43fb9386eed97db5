// The four name exports against both tables, row by row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pagorin.h"

namespace pagorin::test {
namespace {

// One entry of a name table: the number an export returns and the key text that maps to it.
// Several rows may share one value.
struct Row {
    TW_UINT16 value;
    const char* key;
};

// Values 12 to 15 have no row, so their names must come back null. The rows go on at 16.
const std::vector<Row> kPixelTypes = {
    {0, "BW"},    {1, "GRAY"},   {2, "RGB"},       {3, "PALETTE"}, {4, "CMY"},
    {5, "CMYK"},  {6, "YUV"},    {7, "YUVK"},      {8, "CIEXYZ"},  {9, "LAB"},
    {10, "SRGB"}, {11, "SCRGB"}, {16, "INFRARED"},
};

// The rows after MAXSIZE reuse values 1, 2, 6, 7 and 12 as aliases, so a lookup by value has to
// find the earlier row for those. Value 8 has only its late "B" row.
const std::vector<Row> kPaperSizes = {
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

// Pairs a row table with the two exports that must agree with it. The name becomes the suffix of
// each instantiated test's name.
struct Table {
    const char* name;
    const std::vector<Row>* rows;
    TW_UINT16(WINAPI* fromName)(const char*);
    const char*(WINAPI* nameOf)(TW_UINT16);
};

class NameTables : public testing::TestWithParam<Table> {};

TEST_P(NameTables, EveryKeyGivesItsRowsValue) {
    for (const Row& row : *GetParam().rows) {
        // Aliases are included, so "A4LETTER" must give 1 just as "A4" does.
        EXPECT_EQ(row.value, GetParam().fromName(row.key)) << row.key;
    }
}

TEST_P(NameTables, EveryValueGivesTheKeyOfItsFirstRow) {
    const auto& rows = *GetParam().rows;
    // All 65536 values are tried. The expected key is the first row holding the value, so for
    // paper size 1 it is "A4", never "A4LETTER".
    for (unsigned value = 0; value <= 0xFFFF; ++value) {
        const char* expected = nullptr;
        for (const Row& row : rows) {
            if (row.value == value) {
                expected = row.key;
                break;
            }
        }
        const char* name = GetParam().nameOf(static_cast<TW_UINT16>(value));
        if (!expected) {
            // ASSERT rather than EXPECT, so the first wrong value ends the loop instead of one
            // failure being reported per value.
            ASSERT_EQ(nullptr, name) << value;
        } else {
            ASSERT_NE(nullptr, name) << value;
            ASSERT_STREQ(expected, name) << value;
            // The same text, not a copy, on every call.
            ASSERT_EQ(name, GetParam().nameOf(static_cast<TW_UINT16>(value)));
        }
    }
}

TEST_P(NameTables, NamesMatchExactlyOrNotAtAll) {
    // Matching is exact: no case folding, no trimming of spaces, no prefix or longer-text match,
    // and the empty text matches nothing.
    for (const char* name : {"bw", " BW", "BW ", "a4", "A4 ", "", "GRAYX", "INFRARE"}) {
        // 0 is also the value the rows give BW and NONE, so these checks can only tell a miss from
        // a match because no input here equals those keys.
        EXPECT_EQ(0, GetParam().fromName(name)) << '"' << name << '"';
    }
    EXPECT_EQ(0, GetParam().fromName(nullptr));
}

INSTANTIATE_TEST_SUITE_P(
    Exports, NameTables,
    testing::Values(Table{"PixelTypes", &kPixelTypes, ScnPixelTypeFromName, ScnPixelTypeName},
                    Table{"PaperSizes", &kPaperSizes, ScnPaperSizeFromName, ScnPaperSizeName}),
    [](const testing::TestParamInfo<Table>& info) { return std::string(info.param.name); });

TEST(NameTableExamples, AliasesConvertBackToTheEarlierRow) {
    // An alias converts forward to its value, but that value converts back to the earlier row's
    // key.
    EXPECT_EQ(1, ScnPaperSizeFromName("A4LETTER"));
    EXPECT_STREQ("A4", ScnPaperSizeName(1));
    EXPECT_STREQ("B", ScnPaperSizeName(8));
    EXPECT_STREQ("MAXSIZE", ScnPaperSizeName(54));
    // 55 is one past MAXSIZE, the highest paper size value in the table.
    EXPECT_EQ(nullptr, ScnPaperSizeName(55));
    EXPECT_EQ(16, ScnPixelTypeFromName("INFRARED"));
    // 12 falls in the gap between SCRGB and INFRARED.
    EXPECT_EQ(nullptr, ScnPixelTypeName(12));
}

}  // namespace
}  // namespace pagorin::test
