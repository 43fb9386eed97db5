// Setting a capability, as the Source Manager double sees it: the one-value
// container MSG_SET carried (or that nothing was sent), the status request,
// the refresh, and the result the host gets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/twain_facts.h"
#include "tests/source/import_patch.h"
#include "tests/source/source_test_support.h"

namespace pagorin::test {
namespace {

using testing::_;

// Fixture for ScnSetCapability: it compares what the Source Manager double recorded during one
// call with what the scripted replies imply.
class SetCapabilityTest : public SourceTest {
protected:
    // The refresh's names when the replies stay as they are now.
    std::vector<std::string> ExpectedRefresh() {
        // A slot capability with no scripted reply, or with a reply that is not TWRC_SUCCESS,
        // counts as failing. RefreshCallNames turns that list into the request names the refresh
        // should make.
        std::vector<TW_UINT16> failing;
        for (TW_UINT16 capability : AllSlotCapabilities()) {
            auto reply = replies().find(capability);
            if (reply == replies().end() || reply->second.result != TWRC_SUCCESS) {
                failing.push_back(capability);
            }
        }
        return RefreshCallNames(failing);
    }

    // Joins two name lists. first is taken by value so a braced list can be passed and extended in
    // place.
    static std::vector<std::string> Then(std::vector<std::string> first,
                                         const std::vector<std::string>& rest) {
        first.insert(first.end(), rest.begin(), rest.end());
        return first;
    }

    // The one MSG_SET of the call: the TW_CAPABILITY and its container.
    void ExpectSent(TW_UINT16 capability, TW_UINT16 itemType, TW_UINT32 item) {
        const auto sets = dsm.Calls(DAT_CAPABILITY, MSG_SET);
        // An ASSERT here ends only this helper, not the calling test, so the caller's own
        // expectations still run.
        ASSERT_EQ(1u, sets.size());
        const DsmRecord& set = sets[0];
        EXPECT_EQ(DG_CONTROL, set.dataGroup);
        // The set must be addressed to the double's first source.
        EXPECT_EQ(BytesOf(dsm.fake.sources[0]), set.destination);
        const auto& request = *reinterpret_cast<const TW_CAPABILITY*>(set.dataSent.data());
        EXPECT_EQ(capability, request.Cap);
        EXPECT_EQ(TWON_ONEVALUE, request.ConType);
        EXPECT_NE(nullptr, request.hContainer);
        EXPECT_EQ(OneValueBytes(itemType, item), set.container);
        // Six bytes are the 2-byte ItemType and the 4-byte Item with no padding.
        EXPECT_EQ(6u, set.containerSize);
        // Movable, and locked once while the source reads it.
        EXPECT_EQ(1u, set.containerFlags);
    }
};

// One ScnSetCapability call: the reply to script, the arguments, and whether a one-value MSG_SET
// is expected along with its item.
struct SetCase {
    const char* name;
    TW_UINT16 slotCapability;  // 0: no reply scripted
    CapabilityReply reply;
    TW_UINT32 capability;  // the argument as the host passes it
    TW_UINT32 value;       // the 32 bits at newValue
    bool sent;
    TW_UINT16 itemType = 0;  // of the container, when sent
    TW_UINT32 item = 0;
    friend void PrintTo(const SetCase& c, std::ostream* out) { *out << c.name; }
};

// SetCapabilityTest run over the SetCase table.
class SetValue : public SetCapabilityTest, public testing::WithParamInterface<SetCase> {};

TEST_P(SetValue, SentAsOneValueOrRefusedWithoutARequest) {
    const SetCase& c = GetParam();
    // A zero slotCapability scripts nothing, so that capability's slot stays without a reply.
    if (c.slotCapability) replies()[c.slotCapability] = c.reply;
    Open();
    // Drops Open()'s requests so only the set call and its refresh are compared.
    dsm.ClearRecords();
    dsm.fake.conditionCode = TWCC_BADCAP;  // what a status request reports

    // The value lives in a local so the pointer covers exactly its 32 bits.
    const TW_UINT32 value = c.value;
    const TW_UINT16 result = ScnSetCapability(handle, c.capability, &value);

    if (c.sent) {
        EXPECT_EQ(TWRC_SUCCESS, result);
        ExpectSent(static_cast<TW_UINT16>(c.capability), c.itemType, c.item);
        EXPECT_EQ(Then({"CAPABILITY/SET"}, ExpectedRefresh()), dsm.CallNames());
    } else {
        // A refused value returns the condition code from the status request, here TWCC_BADCAP,
        // and no MSG_SET goes out.
        EXPECT_EQ(TWCC_BADCAP, result);
        EXPECT_TRUE(dsm.Calls(DAT_CAPABILITY, MSG_SET).empty());
        EXPECT_EQ(Then({"STATUS/GET"}, ExpectedRefresh()), dsm.CallNames());
    }
}

// A TW_FIX32 range whose default and current both sit at the minimum.
CapabilityReply FixRange(double minValue, double maxValue, TW_UINT32 step) {
    return Range(TWTY_FIX32, Fix32(minValue), Fix32(maxValue), step, Fix32(minValue),
                 Fix32(minValue));
}

// -1000 to 1000 in whole steps; 0.5 falls between two steps and is refused.
const CapabilityReply kBrightness = FixRange(-1000, 1000, Fix32(1));
// 50 to 600 in half steps: 100.5 is 50 + 101 * 0.5 and is on the walk, while 100.25 is not.
const CapabilityReply kHalfSteps = FixRange(50, 600, twain::Fix32Bits(0, 0x8000));
// Four resolutions with current and default at index 2, which is 300.
const CapabilityReply kResolutions =
    Enumeration(TWTY_FIX32, {Fix32(75), Fix32(150), Fix32(300), Fix32(600)}, 2, 2);

// The upper half of a code is dropped, so 0x00011101 is sent as 0x1101. For pixel type, 0x00010002
// is sent as item 2. A range whose maximum is below its minimum refuses both of its ends.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetValue,
    testing::Values(
        SetCase{"UnknownCodeXferMech", 0, {}, ICAP_XFERMECH, 0, false},
        SetCase{"FeederLoadedHasASlotButCannotBeSet", 0, {}, CAP_FEEDERLOADED, 1, false},
        SetCase{"FeederTypeHasNoSlotButCanBeSet", 0, {}, ICAP_FEEDERTYPE, 3, true, TWTY_UINT16, 3},
        SetCase{"UpperHalfOfTheCodeIgnored", ICAP_BRIGHTNESS, kBrightness, 0x00011101, Fix32(0),
                true, TWTY_FIX32, Fix32(0)},
        SetCase{"DuplexEnabledAsBool", 0, {}, CAP_DUPLEXENABLED, 1, true, TWTY_BOOL, 1},
        SetCase{"BooleanTwoStaysTwo", 0, {}, CAP_FEEDERENABLED, 2, true, TWTY_BOOL, 2},
        SetCase{"PixelTypeReadsOnlyTheLow16Bits",
                0,
                {},
                ICAP_PIXELTYPE,
                0x00010002,
                true,
                TWTY_UINT16,
                2},
        SetCase{"BrightnessMinimum", ICAP_BRIGHTNESS, kBrightness, ICAP_BRIGHTNESS, Fix32(-1000),
                true, TWTY_FIX32, Fix32(-1000)},
        SetCase{"BrightnessMaximum", ICAP_BRIGHTNESS, kBrightness, ICAP_BRIGHTNESS, Fix32(1000),
                true, TWTY_FIX32, Fix32(1000)},
        SetCase{"BrightnessAboveMaximum", ICAP_BRIGHTNESS, kBrightness, ICAP_BRIGHTNESS,
                Fix32(1001), false},
        SetCase{"BrightnessBetweenSteps", ICAP_BRIGHTNESS, kBrightness, ICAP_BRIGHTNESS,
                twain::Fix32Bits(0, 0x8000), false},
        SetCase{"ResolutionOnAHalfStep", ICAP_XRESOLUTION, kHalfSteps, ICAP_XRESOLUTION,
                Fix32(100.5), true, TWTY_FIX32, Fix32(100.5)},
        SetCase{"ResolutionBetweenHalfSteps", ICAP_XRESOLUTION, kHalfSteps, ICAP_XRESOLUTION,
                Fix32(100.25), false},
        SetCase{"MaximumBelowMinimumRefusesTheMinimum", ICAP_CONTRAST, FixRange(600, 50, Fix32(1)),
                ICAP_CONTRAST, Fix32(600), false},
        SetCase{"MaximumBelowMinimumRefusesTheMaximum", ICAP_CONTRAST, FixRange(600, 50, Fix32(1)),
                ICAP_CONTRAST, Fix32(50), false},
        SetCase{"NegativeHalf", ICAP_THRESHOLD, FixRange(-1, 1, Fix32(0.5)), ICAP_THRESHOLD,
                twain::Fix32Bits(-1, 0x8000), true, TWTY_FIX32, twain::Fix32Bits(-1, 0x8000)},
        SetCase{"OneValueCurrent", ICAP_XRESOLUTION, OneValue(TWTY_FIX32, Fix32(300)),
                ICAP_XRESOLUTION, Fix32(300), true, TWTY_FIX32, Fix32(300)},
        SetCase{"OneValueOther", ICAP_XRESOLUTION, OneValue(TWTY_FIX32, Fix32(300)),
                ICAP_XRESOLUTION, Fix32(200), false},
        SetCase{"EnumerationMember", ICAP_YRESOLUTION, kResolutions, ICAP_YRESOLUTION, Fix32(150),
                true, TWTY_FIX32, Fix32(150)},
        SetCase{"EnumerationNonMember", ICAP_YRESOLUTION, kResolutions, ICAP_YRESOLUTION,
                Fix32(200), false},
        // Items are compared at their own width with all 32 bits of the value:
        // the 2-byte item 150 is the TW_FIX32 150.0.
        SetCase{"NarrowEnumerationItems", ICAP_YRESOLUTION,
                Enumeration(TWTY_UINT16, {75, 150}, 0, 0), ICAP_YRESOLUTION, Fix32(150), true,
                TWTY_FIX32, Fix32(150)},
        SetCase{"NarrowEnumerationItemsAndAFraction", ICAP_YRESOLUTION,
                Enumeration(TWTY_UINT16, {75, 150}, 0, 0), ICAP_YRESOLUTION, Fix32(150.5), false},
        SetCase{"EmptyEnumeration", ICAP_YRESOLUTION, Enumeration(TWTY_FIX32, {}, 0, 0),
                ICAP_YRESOLUTION, 0, false},
        // No item bytes cached, and items that are no 32-bit number.
        SetCase{"WidthlessEnumerationItems", ICAP_YRESOLUTION,
                RawContainer(TWON_ENUMERATION, {13, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                ICAP_YRESOLUTION, 0, false},
        SetCase{"FrameEnumerationItems", ICAP_YRESOLUTION,
                RawContainer(TWON_ENUMERATION, {8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x2C,
                                                1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                ICAP_YRESOLUTION, 300, false},
        SetCase{"EmptySlot", 0, {}, ICAP_CONTRAST, Fix32(0), false},
        SetCase{"RefusedRead", ICAP_CONTRAST, Refused(), ICAP_CONTRAST, Fix32(0), false},
        SetCase{"ArraySlot", ICAP_THRESHOLD, Array(TWTY_FIX32, {Fix32(128)}), ICAP_THRESHOLD,
                Fix32(128), false},
        // Single precision: 30000 + 1/65536 rounds to 30000, a value on the walk.
        SetCase{"ComparedInSinglePrecision", ICAP_BRIGHTNESS, FixRange(30000, 30001, Fix32(1)),
                ICAP_BRIGHTNESS, twain::Fix32Bits(30000, 1), true, TWTY_FIX32,
                twain::Fix32Bits(30000, 1)}),
    [](const testing::TestParamInfo<SetCase>& info) { return std::string(info.param.name); });

// Ranges whose walk, as the source gave it, would never end. It ends, and
// what it reaches before it would repeat itself is still allowed.
struct WalkCase {
    // value is the one set; allowed says whether it is accepted and sent.
    const char* name;
    TW_UINT32 minValue, maxValue, step;
    TW_UINT32 value;
    bool allowed;
    friend void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.name; }
};

class EndlessWalk : public SetCapabilityTest, public testing::WithParamInterface<WalkCase> {};

// An allowed value gives TWRC_SUCCESS and exactly one MSG_SET. A refused one gives the double's
// TWCC_BADVALUE and none.
TEST_P(EndlessWalk, EndsAndAllowsWhatItReached) {
    const WalkCase& c = GetParam();
    // Default and current are set to the minimum so only the walk decides.
    replies()[ICAP_BRIGHTNESS] =
        Range(TWTY_FIX32, c.minValue, c.maxValue, c.step, c.minValue, c.minValue);
    Open();
    dsm.ClearRecords();
    dsm.fake.conditionCode = TWCC_BADVALUE;
    EXPECT_EQ(c.allowed ? TWRC_SUCCESS : TWCC_BADVALUE,
              ScnSetCapability(handle, ICAP_BRIGHTNESS, &c.value));
    EXPECT_EQ(c.allowed ? 1u : 0u, dsm.Calls(DAT_CAPABILITY, MSG_SET).size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndlessWalk,
    testing::Values(
        // A zero step stays at the minimum.
        WalkCase{"ZeroStepMinimum", Fix32(10), Fix32(20), 0, Fix32(10), true},
        WalkCase{"ZeroStepAnythingElse", Fix32(10), Fix32(20), 0, Fix32(11), false},
        WalkCase{"ZeroStepMaximum", Fix32(10), Fix32(20), 0, Fix32(20), false},
        // A negative step walks down from the minimum, and the walk as the
        // source gave it stays below the maximum all the way.
        WalkCase{"NegativeStepMinimum", Fix32(10), Fix32(20), Fix32(-1), Fix32(10), true},
        WalkCase{"NegativeStepBelowMinimum", Fix32(10), Fix32(20), Fix32(-1), Fix32(7), true},
        WalkCase{"NegativeStepBetweenSteps", Fix32(10), Fix32(20), Fix32(-1), Fix32(7.5), false},
        WalkCase{"NegativeStepAboveMinimum", Fix32(10), Fix32(20), Fix32(-1), Fix32(11), false},
        // 1/65536 no longer moves 1000 in single precision.
        WalkCase{"TinyStepMinimum", Fix32(1000), Fix32(2000), twain::Fix32Bits(0, 1), Fix32(1000),
                 true},
        WalkCase{"TinyStepNextValue", Fix32(1000), Fix32(2000), twain::Fix32Bits(0, 1),
                 twain::Fix32Bits(1000, 4), false},
        // From 200 in steps of 1/65536 the walk reaches 256 exactly, where a
        // step is half a unit of the last place and h stays at 256 for ever.
        WalkCase{"TinyStepBelowWhereItStops", Fix32(200), Fix32(300), twain::Fix32Bits(0, 1),
                 twain::Fix32Bits(255, 0x8000), true},
        WalkCase{"TinyStepWhereItStops", Fix32(200), Fix32(300), twain::Fix32Bits(0, 1), Fix32(256),
                 true},
        WalkCase{"TinyStepPastWhereItStops", Fix32(200), Fix32(300), twain::Fix32Bits(0, 1),
                 twain::Fix32Bits(256, 2), false},
        WalkCase{"TinyStepMaximum", Fix32(200), Fix32(300), twain::Fix32Bits(0, 1), Fix32(300),
                 false}),
    [](const testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

// For every whole-number code, 0xABCD8003 is sent as 0x8003 with that code's own item type,
// whether BOOL, INT16 or UINT16. No reply is scripted, so sending these needs no slot.
TEST_F(SetCapabilityTest, EveryWholeNumberCodeSendsItsItemType) {
    struct Row {
        TW_UINT16 capability;
        TW_UINT16 itemType;
    };
    const Row rows[] = {
        {ICAP_PIXELTYPE, TWTY_UINT16},      {CAP_DUPLEX, TWTY_UINT16},
        {CAP_FEEDERALIGNMENT, TWTY_UINT16}, {CAP_FEEDERORDER, TWTY_UINT16},
        {ICAP_SUPPORTEDSIZES, TWTY_UINT16}, {ICAP_FEEDERTYPE, TWTY_UINT16},
        {CAP_FEEDERENABLED, TWTY_BOOL},     {CAP_AUTOFEED, TWTY_BOOL},
        {CAP_CLEARPAGE, TWTY_BOOL},         {CAP_FEEDPAGE, TWTY_BOOL},
        {CAP_REWINDPAGE, TWTY_BOOL},        {CAP_DUPLEXENABLED, TWTY_BOOL},
        {ICAP_AUTOBRIGHT, TWTY_BOOL},       {CAP_XFERCOUNT, TWTY_INT16},
    };
    Open();
    for (const Row& row : rows) {
        // Labels any failure with the row's capability.
        SCOPED_TRACE(row.capability);
        // Cleared per row, so ExpectSent's single-set check sees only this row's call.
        dsm.ClearRecords();
        const TW_UINT32 value = 0xABCD8003;
        EXPECT_EQ(TWRC_SUCCESS, ScnSetCapability(handle, row.capability, &value));
        ExpectSent(row.capability, row.itemType, 0x8003);
    }
}

// A null handle gives 1, and not even a status request or refresh is made.
TEST_F(SetCapabilityTest, NullHandleReturnsOneAndSendsNothing) {
    const TW_UINT32 value = 1;
    EXPECT_EQ(1, ScnSetCapability(nullptr, CAP_DUPLEXENABLED, &value));
    EXPECT_TRUE(dsm.Records().empty());
}

// With the manager closed the call also gives 1 and records nothing.
TEST_F(SetCapabilityTest, WithoutConnectionReturnsOneAndSendsNothing) {
    Open();
    ScnCloseManager();
    dsm.ClearRecords();
    const TW_UINT32 value = 1;
    EXPECT_EQ(1, ScnSetCapability(handle, CAP_DUPLEXENABLED, &value));
    EXPECT_TRUE(dsm.Records().empty());
}

TEST_F(SetCapabilityTest, NullValueIsReadForNoCode) {
    Open();
    dsm.ClearRecords();
    // Each kind of code is refused with the status condition when the value pointer is null.
    // conditionCode is set again each time.
    for (TW_UINT16 capability : {ICAP_XFERMECH, ICAP_PIXELTYPE, ICAP_BRIGHTNESS}) {
        dsm.fake.conditionCode = TWCC_BADVALUE;
        EXPECT_EQ(TWCC_BADVALUE, ScnSetCapability(handle, capability, nullptr)) << capability;
    }
    EXPECT_TRUE(dsm.Calls(DAT_CAPABILITY, MSG_SET).empty());
}

// After an accepted set the refresh reads the slot again: its bytes show current 250 while the
// default stays 0.
TEST_F(SetCapabilityTest, AcceptedValueShowsInTheRefreshedSlot) {
    replies()[ICAP_BRIGHTNESS] =
        Range(TWTY_FIX32, Fix32(-1000), Fix32(1000), Fix32(1), Fix32(0), Fix32(0));
    Open();
    const TW_UINT32 value = Fix32(250);
    ASSERT_EQ(TWRC_SUCCESS, ScnSetCapability(handle, ICAP_BRIGHTNESS, &value));
    EXPECT_EQ(RangeSlot(TWTY_FIX32, Fix32(-1000), Fix32(1000), Fix32(1), Fix32(0), Fix32(250)),
              SlotBytes(handle, ICAP_BRIGHTNESS));
}

TEST_F(SetCapabilityTest, RefusedSetGivesTheConditionCodeAndTheSourcesState) {
    replies()[CAP_DUPLEXENABLED] = OneValue(TWTY_BOOL, 0);
    // The double answers this capability's MSG_SET with TWRC_CHECKSTATUS.
    dsm.fake.setResults[CAP_DUPLEXENABLED] = TWRC_CHECKSTATUS;
    Open();
    dsm.ClearRecords();
    const TW_UINT32 value = 1;
    // The double reports TWCC_BADVALUE for a set it refuses.
    EXPECT_EQ(TWCC_BADVALUE, ScnSetCapability(handle, CAP_DUPLEXENABLED, &value));
    // The status request follows the set and comes before the refresh.
    EXPECT_EQ(Then({"CAPABILITY/SET", "STATUS/GET"}, ExpectedRefresh()), dsm.CallNames());
    // The slot keeps the source's own value 0, not the refused 1.
    EXPECT_EQ(OneValueSlot(TWTY_BOOL, 0), SlotBytes(handle, CAP_DUPLEXENABLED));
}

// A source whose status says all is well, or that fails the status request,
// never turns a refusal into 0, the host's sign that the value was set.
struct NeverSuccessCase {
    // capability is the code passed to ScnSetCapability; the two results script the mock.
    const char* name;
    TW_UINT16 capability;
    TW_UINT16 setResult;     // what MSG_SET answers, if sent
    TW_UINT16 statusResult;  // what the status request answers
    friend void PrintTo(const NeverSuccessCase& c, std::ostream* out) { *out << c.name; }
};

class RefusalIsNeverSuccess : public SetCapabilityTest,
                              public testing::WithParamInterface<NeverSuccessCase> {};

// Whatever the source's answers, a refusal must come back as TWCC_BUMMER and never as 0.
TEST_P(RefusalIsNeverSuccess, ResultIsNotZero) {
    const NeverSuccessCase& c = GetParam();
    Open();
    // Allows every other request. The more specific expectations below are newer, so gmock matches
    // them first.
    EXPECT_CALL(dsm.mock, Entry).Times(testing::AnyNumber());
    EXPECT_CALL(dsm.mock, Entry(_, _, DG_CONTROL, DAT_CAPABILITY, MSG_SET, _))
        .WillRepeatedly(testing::Return(c.setResult));
    EXPECT_CALL(dsm.mock, Entry(_, _, DG_CONTROL, DAT_STATUS, MSG_GET, _))
        .WillRepeatedly(
            [&](pTW_IDENTITY, pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF data) {
                // A successful status answer also writes TWCC_SUCCESS as its condition; a failing
                // one writes nothing.
                if (c.statusResult == TWRC_SUCCESS) {
                    static_cast<TW_STATUS*>(data)->ConditionCode = TWCC_SUCCESS;
                }
                return c.statusResult;
            });
    const TW_UINT32 value = 1;
    EXPECT_EQ(TWCC_BUMMER, ScnSetCapability(handle, c.capability, &value));
}

// In the first two cases the code or value is refused before any MSG_SET is sent, so only the
// status answer is scripted in effect.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalIsNeverSuccess,
    testing::Values(NeverSuccessCase{"RefusedCodeSourceReportsSuccess", ICAP_XFERMECH, TWRC_SUCCESS,
                                     TWRC_SUCCESS},
                    NeverSuccessCase{"RefusedValueSourceReportsSuccess", ICAP_CONTRAST,
                                     TWRC_SUCCESS, TWRC_SUCCESS},
                    NeverSuccessCase{"FailedSetSourceReportsSuccess", CAP_DUPLEXENABLED,
                                     TWRC_FAILURE, TWRC_SUCCESS},
                    NeverSuccessCase{"CheckStatusSourceReportsSuccess", CAP_DUPLEXENABLED,
                                     TWRC_CHECKSTATUS, TWRC_SUCCESS},
                    NeverSuccessCase{"StatusRequestFails", CAP_DUPLEXENABLED, TWRC_FAILURE,
                                     TWRC_FAILURE}),
    [](const testing::TestParamInfo<NeverSuccessCase>& info) {
        return std::string(info.param.name);
    });

// The container block's life, in order with the requests: PagorinA's global
// memory calls are logged beside what the Source Manager receives.
std::vector<std::string>* blockLog = nullptr;
// The block from the most recent allocation. Only that block's lock, unlock and free are logged.
HGLOBAL loggedBlock = nullptr;
// The functions the import patches replaced; the logged wrappers forward to them.
decltype(&GlobalAlloc) realGlobalAlloc = nullptr;
decltype(&GlobalLock) realGlobalLock = nullptr;
decltype(&GlobalUnlock) realGlobalUnlock = nullptr;
decltype(&GlobalFree) realGlobalFree = nullptr;
// One-shot failures: each flag is cleared by the call it fails.
bool failNextAlloc = false;
bool failNextLock = false;

HGLOBAL WINAPI LoggedGlobalAlloc(UINT flags, SIZE_T bytes) {
    // A failed allocation never reaches the real GlobalAlloc and leaves loggedBlock as it was.
    if (failNextAlloc) {
        failNextAlloc = false;
        blockLog->push_back("alloc failed");
        return nullptr;
    }
    HGLOBAL block = realGlobalAlloc(flags, bytes);
    loggedBlock = block;
    // Logged as "alloc <flags> <bytes>".
    blockLog->push_back("alloc " + std::to_string(flags) + " " + std::to_string(bytes));
    return block;
}
LPVOID WINAPI LoggedGlobalLock(HGLOBAL block) {
    // Locks of other blocks pass through without logging.
    if (block != loggedBlock) return realGlobalLock(block);
    if (failNextLock) {
        failNextLock = false;
        blockLog->push_back("lock failed");
        return nullptr;
    }
    blockLog->push_back("lock");
    return realGlobalLock(block);
}
BOOL WINAPI LoggedGlobalUnlock(HGLOBAL block) {
    if (block == loggedBlock) blockLog->push_back("unlock");
    return realGlobalUnlock(block);
}
HGLOBAL WINAPI LoggedGlobalFree(HGLOBAL block) {
    // Tracking ends at the free, so a later block that reuses the handle is not taken for this
    // one.
    if (block == loggedBlock) {
        blockLog->push_back("free");
        loggedBlock = nullptr;
    }
    return realGlobalFree(block);
}

// Logs the container block's global-memory calls and the manager requests in one list, in the
// order they happen.
class ContainerBlockTest : public SetCapabilityTest {
protected:
    void SetUp() override {
        SetCapabilityTest::SetUp();
        // blockLog is set before Open() so the wrappers have a log while Open() runs.
        blockLog = &log;
        loggedBlock = nullptr;
        failNextAlloc = failNextLock = false;
        realGlobalAlloc = allocPatch.original<decltype(&GlobalAlloc)>();
        realGlobalLock = lockPatch.original<decltype(&GlobalLock)>();
        realGlobalUnlock = unlockPatch.original<decltype(&GlobalUnlock)>();
        realGlobalFree = freePatch.original<decltype(&GlobalFree)>();
        // A patch that failed stops the test here, before Open().
        ASSERT_TRUE(allocPatch.ok() && lockPatch.ok() && unlockPatch.ok() && freePatch.ok());
        Open();
        // Clears what Open() logged, so the log starts with the set call.
        log.clear();
        dsm.ClearRecords();
        // Every request goes into the same log, named by its triple.
        dsm.Intercept([this](const DsmRequest& request, const auto& passOn) {
            log.push_back(TripleName(request.dataType, request.message));
            return passOn();
        });
    }
    // blockLog is cleared only after the base TearDown, so calls during it still have a log.
    void TearDown() override {
        SetCapabilityTest::TearDown();
        blockLog = nullptr;
    }

    // The log up to the first request of the refresh.
    std::vector<std::string> UntilRefresh() const {
        std::vector<std::string> head;
        for (const std::string& entry : log) {
            if (entry == "CAPABILITY/GET") break;
            head.push_back(entry);
        }
        return head;
    }

    std::vector<std::string> log;
    // Each patch points LibraryModule()'s import of the named KERNEL32 function at the logged
    // wrapper.
    ImportPatch allocPatch{LibraryModule(), "KERNEL32.dll", "GlobalAlloc",
                           reinterpret_cast<void*>(&LoggedGlobalAlloc)};
    ImportPatch lockPatch{LibraryModule(), "KERNEL32.dll", "GlobalLock",
                          reinterpret_cast<void*>(&LoggedGlobalLock)};
    ImportPatch unlockPatch{LibraryModule(), "KERNEL32.dll", "GlobalUnlock",
                            reinterpret_cast<void*>(&LoggedGlobalUnlock)};
    ImportPatch freePatch{LibraryModule(), "KERNEL32.dll", "GlobalFree",
                          reinterpret_cast<void*>(&LoggedGlobalFree)};
};

// The block stays locked across the MSG_SET, then is unlocked and freed before any refresh read.
TEST_F(ContainerBlockTest, LockedAcrossTheRequestAndFreedBeforeTheRefresh) {
    const TW_UINT32 value = 1;
    EXPECT_EQ(TWRC_SUCCESS, ScnSetCapability(handle, CAP_DUPLEXENABLED, &value));
    // GMEM_MOVEABLE | GMEM_ZEROINIT = 0x42 = 66.
    EXPECT_EQ(std::vector<std::string>({"alloc 66 6", "lock", "CAPABILITY/SET", "unlock", "free"}),
              UntilRefresh());
    // The refresh still makes its 19 reads after a successful set.
    EXPECT_EQ(19u, dsm.Calls(DAT_CAPABILITY, MSG_GET).size());
}

// The block is freed before the status request that follows a failed set.
TEST_F(ContainerBlockTest, FreedBeforeTheStatusRequestAfterAFailedSet) {
    dsm.fake.setResults[CAP_DUPLEXENABLED] = TWRC_FAILURE;
    const TW_UINT32 value = 1;
    EXPECT_EQ(TWCC_BADVALUE, ScnSetCapability(handle, CAP_DUPLEXENABLED, &value));
    EXPECT_EQ(std::vector<std::string>(
                  {"alloc 66 6", "lock", "CAPABILITY/SET", "unlock", "free", "STATUS/GET"}),
              UntilRefresh());
}

// Without a block nothing is locked or sent and the call gives 1, but the refresh still runs.
TEST_F(ContainerBlockTest, NoBlockSendsNothingAndStillRefreshes) {
    failNextAlloc = true;
    const TW_UINT32 value = 1;
    EXPECT_EQ(1, ScnSetCapability(handle, CAP_DUPLEXENABLED, &value));
    EXPECT_EQ(std::vector<std::string>({"alloc failed"}), UntilRefresh());
    EXPECT_EQ(19u, dsm.Calls(DAT_CAPABILITY, MSG_GET).size());
}

// A block that cannot be locked is freed at once, nothing is sent, the call gives 1, and the
// refresh still runs.
TEST_F(ContainerBlockTest, BlockThatCannotBeLockedIsFreedAndNothingSent) {
    failNextLock = true;
    const TW_UINT32 value = 1;
    EXPECT_EQ(1, ScnSetCapability(handle, CAP_DUPLEXENABLED, &value));
    EXPECT_EQ(std::vector<std::string>({"alloc 66 6", "lock failed", "free"}), UntilRefresh());
    EXPECT_EQ(19u, dsm.Calls(DAT_CAPABILITY, MSG_GET).size());
}

}  // namespace
}  // namespace pagorin::test
