// The protocol's pure parts: item conversions, container bytes, value rules.
#include "scanner/protocol/capabilities.h"
#include "scanner/protocol/containers.h"
#include "virtual_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using vscanner::Fix32Item;

// One case: an item of fromType is read as a number, then written as an item of toType. to is
// checked only when converts is true.
struct ConversionRow {
    const char* name;
    TW_UINT16 fromType;
    TW_UINT32 from;
    TW_UINT16 toType;
    bool converts;
    TW_UINT32 to;
};

class ItemConversion : public testing::TestWithParam<ConversionRow> {};

TEST_P(ItemConversion, KeepsTheNumberExactlyOrRefuses) {
    const ConversionRow& row = GetParam();
    std::int64_t number = 0;
    TW_UINT32 item = 0xdeadbeef;
    // && stops at the first refusal, so NumberToItem runs only on numbers ItemToNumber accepted.
    // Together the two steps decide whether the value converts exactly.
    const bool converts = vscanner::ItemToNumber(row.fromType, row.from, &number) &&
                          vscanner::NumberToItem(row.toType, number, &item);
    EXPECT_EQ(converts, row.converts);
    if (row.converts) {
        EXPECT_EQ(item, row.to);
    }
}

// In these cases, -7 as TWTY_INT16 is 0xfff9 in 16-bit two's complement. Whole −1 with Frac 0x8000
// packs as 0x8000ffff, Whole in the low half. 2 + 1/65536 has a fraction, so it is no UINT16.
// INT32 0xffffffff is −1, which no unsigned type holds. 40000 exceeds a FIX32 whole part's 32767.
// INT8 0xff is −1 and widens to 0xffffffff. A BOOL of 2 writes as 1. A UINT16 takes the low 16
// bits, so 0x00010002 gives 2.
INSTANTIATE_TEST_SUITE_P(
    Items, ItemConversion,
    testing::Values(
        ConversionRow{"uint16ToFix", TWTY_UINT16, 300, TWTY_FIX32, true, Fix32Item(300)},
        // -0.5 is Whole -1 with Frac one half, as the standard writes it.
        ConversionRow{"negativeHalf", TWTY_FIX32, Fix32Item(-1, 0x8000), TWTY_FIX32, true,
                      0x8000ffff},
        ConversionRow{"fixToInt16", TWTY_FIX32, Fix32Item(-7), TWTY_INT16, true, 0xfff9},
        ConversionRow{"fractionToInteger", TWTY_FIX32, Fix32Item(2, 1), TWTY_UINT16, false, 0},
        ConversionRow{"negativeToUnsigned", TWTY_INT32, 0xffffffff, TWTY_UINT16, false, 0},
        ConversionRow{"tooLargeForUint16", TWTY_UINT32, 70000, TWTY_UINT16, false, 0},
        ConversionRow{"tooLargeForFix", TWTY_INT32, 40000, TWTY_FIX32, false, 0},
        ConversionRow{"int8SignExtends", TWTY_INT8, 0xff, TWTY_INT32, true, 0xffffffff},
        ConversionRow{"boolTwoIsTrue", TWTY_BOOL, 2, TWTY_BOOL, true, 1},
        ConversionRow{"uint16UsesLowHalf", TWTY_UINT16, 0x00010002, TWTY_UINT16, true, 2},
        ConversionRow{"frameRefused", TWTY_FRAME, 0, TWTY_UINT16, false, 0}),
    [](const testing::TestParamInfo<ConversionRow>& info) { return std::string(info.param.name); });

// Copies the whole block while it is locked; the lock ends with the function, so the returned
// vector stands alone.
std::vector<std::uint8_t> BytesOf(HGLOBAL block) {
    pagorin::GlobalLockGuard lock(block);
    const auto* at = lock.as<const std::uint8_t>();
    return std::vector<std::uint8_t>(at, at + lock.size());
}

TEST(ContainerBytes, EnumerationItemsLieAtTheWidthOfTheirType) {
    // The bytes are little-endian: ItemType 4 (TWTY_UINT16) in 2 bytes; NumItems 3, CurrentIndex 2
    // and DefaultIndex 0 in 4 bytes each; then the three items at 2 bytes apiece. That makes 20
    // bytes.
    pagorin::UniqueGlobal block = vscanner::MakeEnumeration(TWTY_UINT16, {1, 3, 0x1234}, 2, 0);
    ASSERT_TRUE(block);
    const auto bytes = BytesOf(block.get());
    ASSERT_GE(bytes.size(), 20u);
    const std::vector<std::uint8_t> expected = {4, 0, 3, 0, 0, 0, 2, 0, 0,    0,
                                                0, 0, 0, 0, 1, 0, 3, 0, 0x34, 0x12};
    // Only the first 20 bytes are compared, since the block may be larger than its contents.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin()));
}

TEST(ContainerBytes, OneValueAndRangeFields) {
    const auto one = BytesOf(vscanner::MakeOneValue(TWTY_BOOL, 1).get());
    ASSERT_GE(one.size(), 6u);
    // A one-value is a 2-byte ItemType (6, TWTY_BOOL) followed by a 4-byte Item.
    EXPECT_EQ(std::vector<std::uint8_t>(one.begin(), one.begin() + 6),
              (std::vector<std::uint8_t>{6, 0, 1, 0, 0, 0}));
    const auto range = BytesOf(vscanner::MakeRange(TWTY_FIX32, Fix32Item(-1000), Fix32Item(1000),
                                                   Fix32Item(10), Fix32Item(0), Fix32Item(20))
                                   .get());
    ASSERT_GE(range.size(), 22u);
    TW_UINT32 fields[5];
    // The five range fields start at byte 2, right after ItemType, so they are copied out rather
    // than read in place; 22 bytes is 2 + 5 × 4. In order they are minimum, maximum, step, default
    // and current.
    std::memcpy(fields, range.data() + 2, sizeof fields);
    EXPECT_EQ(fields[0], Fix32Item(-1000));
    EXPECT_EQ(fields[2], Fix32Item(10));
    EXPECT_EQ(fields[4], Fix32Item(20));  // CurrentValue last
}

TEST(ContainerBytes, ReadingAOneValueIsBoundedByTheBlock) {
    TW_UINT16 type = 0;
    TW_UINT32 item = 0;
    pagorin::UniqueGlobal small(GlobalAlloc(GHND, 5));
    // A 5-byte block is one short of the 6 bytes a one-value needs, and a null block has none;
    // both are refused.
    EXPECT_FALSE(vscanner::ReadOneValue(small.get(), &type, &item));
    EXPECT_FALSE(vscanner::ReadOneValue(nullptr, &type, &item));
    pagorin::UniqueGlobal good = vscanner::MakeOneValue(TWTY_UINT16, 600);
    ASSERT_TRUE(vscanner::ReadOneValue(good.get(), &type, &item));
    EXPECT_EQ(type, TWTY_UINT16);
    EXPECT_EQ(item, 600u);
}

TEST(CapabilityRules, RangeTakesEveryStepFromTheMinimumAndNothingBetween) {
    vscanner::CapabilityTable table;
    const vscanner::Capability& brightness = *table.Find(ICAP_BRIGHTNESS);
    // Brightness runs from −1000 to 1000 in steps of 10 counted from the minimum. −10 lies 990
    // above it and is allowed; −5 lies 995 above and is not. −1010 is below the range, and 0.5
    // falls between steps.
    EXPECT_TRUE(table.Allows(brightness, Fix32Item(-1000)));
    EXPECT_TRUE(table.Allows(brightness, Fix32Item(1000)));
    EXPECT_TRUE(table.Allows(brightness, Fix32Item(-10)));
    EXPECT_FALSE(table.Allows(brightness, Fix32Item(-5)));
    EXPECT_FALSE(table.Allows(brightness, Fix32Item(-1010)));
    EXPECT_FALSE(table.Allows(brightness, Fix32Item(0, 0x8000)));
    const vscanner::Capability& count = *table.Find(CAP_XFERCOUNT);
    // The transfer count is a signed 16-bit value, so 0xffff is −1 and 0xfffe is −2; 0 is refused
    // as well.
    EXPECT_TRUE(table.Allows(count, 0xffff));  // -1: every image
    EXPECT_FALSE(table.Allows(count, 0));
    EXPECT_FALSE(table.Allows(count, 0xfffe));  // -2
}

TEST(CapabilityRules, ResetAllReturnsEverySettableValueToItsDefault) {
    vscanner::CapabilityTable table;
    ASSERT_EQ(table.Set(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW).returnCode, TWRC_SUCCESS);
    ASSERT_EQ(table.Set(VSCAP_NATIVEASBITMAP, TWTY_BOOL, 1).returnCode, TWRC_SUCCESS);
    // Follow sets a value the device reports; ResetAll must leave it at 0 rather than restore a
    // setting.
    table.Follow(CAP_FEEDERLOADED, 0);
    table.ResetAll();
    EXPECT_EQ(table.Current(ICAP_PIXELTYPE), static_cast<TW_UINT32>(TWPT_RGB));
    EXPECT_EQ(table.Current(VSCAP_NATIVEASBITMAP), 0u);
    EXPECT_EQ(table.Current(CAP_FEEDERLOADED), 0u);  // follows the device, not a setting
}

TEST(CapabilityRules, ALeftOutCapabilityIsRefusedUnlistedAndStillScansAtItsValue) {
    vscanner::CapabilityTable table;
    // The supported-capability list itself cannot be left out, and neither can a capability the
    // table does not have.
    ASSERT_TRUE(table.LeaveOut(ICAP_BRIGHTNESS));
    EXPECT_FALSE(table.LeaveOut(CAP_SUPPORTEDCAPS));
    EXPECT_FALSE(table.LeaveOut(CAP_FEEDPAGE));  // not a capability of the scanner
    EXPECT_FALSE(table.Reports(ICAP_BRIGHTNESS));
    EXPECT_TRUE(table.Reports(ICAP_CONTRAST));
    for (TW_UINT16 message : {MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT}) {
        TW_CAPABILITY request = {};
        request.Cap = ICAP_BRIGHTNESS;
        // Every get message is refused as unsupported and no container is allocated, so the caller
        // has nothing to free.
        const vscanner::Outcome got = table.Get(message, &request);
        EXPECT_EQ(got.returnCode, TWRC_FAILURE) << message;
        EXPECT_EQ(got.condition, TWCC_CAPUNSUPPORTED) << message;
        EXPECT_EQ(request.hContainer, nullptr) << message;
    }
    EXPECT_EQ(table.Set(ICAP_BRIGHTNESS, TWTY_FIX32, Fix32Item(10)).condition, TWCC_CAPUNSUPPORTED);
    EXPECT_EQ(table.Reset(ICAP_BRIGHTNESS).condition, TWCC_CAPUNSUPPORTED);
    // Leaving a capability out only hides it: the scan still uses its current value, here 0.
    EXPECT_EQ(table.Current(ICAP_BRIGHTNESS), Fix32Item(0));
    const std::vector<TW_UINT32>& listed = table.Find(CAP_SUPPORTEDCAPS)->items;
    // The supported list drops the left-out capability and still holds contrast exactly once.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), TW_UINT32{ICAP_BRIGHTNESS}), 0);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), TW_UINT32{ICAP_CONTRAST}), 1);
}

}  // namespace
