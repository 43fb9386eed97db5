// Listing, opening and capability negotiation, through Wine's own Source
// Manager.
#include "tests/scanner/twain_application.h"
#include "virtual_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using scanner_test::CapabilityAnswer;
using scanner_test::Fix;
using scanner_test::TwainApplication;

// Fixture for tests that need a live session: it opens the Source Manager and then the virtual
// scanner through it. A failure in either step ends the test before its body runs.
class OpenScanner : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app.ManagerOpen()) << "Wine's Source Manager did not open";
        ASSERT_EQ(app.OpenScanner().returnCode, TWRC_SUCCESS);
    }
    TwainApplication app;
};

// Finds the scanner among the listed sources by product name, since other sources may be listed
// too. The checks then read the identity the source itself reports.
TEST(SourceList, WinesManagerListsTheScannerWithItsIdentity) {
    TwainApplication app;
    ASSERT_TRUE(app.ManagerOpen());
    const auto sources = app.ListSources();
    const auto scanner =
        std::find_if(sources.begin(), sources.end(), [](const TW_IDENTITY& identity) {
            return std::strcmp(identity.ProductName, VIRTUAL_SCANNER_PRODUCT_NAME) == 0;
        });
    ASSERT_NE(scanner, sources.end());
    EXPECT_STREQ(scanner->Manufacturer, "Pagorin");
    EXPECT_STREQ(scanner->ProductFamily, "Virtual Scanner");
    // Only the DG_IMAGE bit is required; other group bits may also be set.
    EXPECT_EQ(scanner->SupportedGroups & DG_IMAGE, DG_IMAGE);
    EXPECT_EQ(scanner->ProtocolMajor, 1);
    EXPECT_EQ(scanner->Version.MajorNum, 1);
}

TEST_F(OpenScanner, OneApplicationAtATime) {
    TW_IDENTITY second = app.Scanner();
    // A second MSG_OPENDS on the same identity, while the first session is still open, must be
    // refused.
    EXPECT_EQ(app.Manager(DAT_IDENTITY, MSG_OPENDS, &second), TWRC_FAILURE);
    EXPECT_EQ(app.Current(ICAP_PIXELTYPE),
              static_cast<TW_UINT32>(TWPT_RGB));  // the first session is untouched
}

// The route the header documents for tests behind a host library: another
// caller in the process reaches the open source by its identity alone.
TEST_F(OpenScanner, AnotherCallerInTheProcessReachesTheOpenSource) {
    // Looks up DSM_Entry in the twain_32.dll already loaded in the process. The call therefore
    // goes around TwainApplication, with a caller identity the manager never opened.
    auto* entry = reinterpret_cast<DSMENTRYPROC>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"twain_32.dll"), "DSM_Entry")));
    ASSERT_NE(entry, nullptr);
    // Zeroed apart from the product name, so it carries no id from any open.
    TW_IDENTITY stranger = {};
    std::strcpy(stranger.ProductName, "test behind a host");
    TW_IDENTITY source = app.Scanner();
    // GHND gives a moveable, zero-filled block, the kind of handle a TW_CAPABILITY's container
    // refers to.
    pagorin::UniqueGlobal block(GlobalAlloc(GHND, sizeof(TW_ONEVALUE)));
    {
        // The lock lives in its own scope, so it is released before the source reads the block.
        pagorin::GlobalLockGuard lock(block.get());
        *lock.as<TW_ONEVALUE>() = TW_ONEVALUE{TWTY_UINT16, 7};
    }
    // 7 lies inside the feeder range and differs from the power-on 3, so reading it back shows the
    // stranger's set took effect.
    TW_CAPABILITY request = {VSCAP_FEEDERSHEETS, TWON_ONEVALUE, block.get()};
    EXPECT_EQ(entry(&stranger, &source, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &request),
              TWRC_SUCCESS);
    EXPECT_EQ(app.Current(VSCAP_FEEDERSHEETS), 7u);
}

TEST_F(OpenScanner, ReopeningStartsFromThePowerOnSettings) {
    ASSERT_EQ(app.SetOneValue(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY).returnCode, TWRC_SUCCESS);
    ASSERT_EQ(app.SetOneValue(VSCAP_FEEDERSHEETS, TWTY_UINT16, 9).returnCode, TWRC_SUCCESS);
    // Closing and reopening must drop both the standard setting and the custom one.
    ASSERT_EQ(app.CloseScanner(), TWRC_SUCCESS);
    ASSERT_EQ(app.OpenScanner().returnCode, TWRC_SUCCESS);
    EXPECT_EQ(app.Current(ICAP_PIXELTYPE), static_cast<TW_UINT32>(TWPT_RGB));
    // 3 sheets is the power-on count, the same value the snapshot's feederSheets row gives as
    // current and default.
    EXPECT_EQ(app.Current(VSCAP_FEEDERSHEETS), 3u);
}

// What MSG_GET answers for each capability: the container, the item type and
// the values, as a host would read them.
struct AnswerRow {
    const char* name;
    TW_UINT16 capability;
    TW_UINT16 conType;
    TW_UINT16 itemType;
    std::vector<TW_UINT32> items;  // one value or enumeration items
    TW_UINT32 current;             // enumeration: the current item; range: CurrentValue
    TW_UINT32 byDefault;           // enumeration: the default item; range: DefaultValue
    // Only range rows set these. The other rows leave them at zero, and only the range case reads
    // them.
    TW_UINT32 minValue = 0, maxValue = 0, stepSize = 0;
};

// The eight resolutions offered on each axis, in order, as TW_FIX32 values. The enumeration rows
// compare item by item, so the order matters.
std::vector<TW_UINT32> Resolutions() {
    std::vector<TW_UINT32> items;
    for (int dpi : {75, 100, 150, 200, 240, 300, 400, 600}) items.push_back(Fix(dpi));
    return items;
}

// Bytes per item in an enumeration's list: 4 for the 32-bit types and 2 for every other type,
// TWTY_BOOL included.
std::size_t Width(TW_UINT16 itemType) {
    return itemType == TWTY_FIX32 || itemType == TWTY_INT32 || itemType == TWTY_UINT32 ? 4 : 2;
}

// Each parameter runs on its own freshly opened scanner, so every row's GET sees the power-on
// state.
class CapabilityAnswers : public OpenScanner, public testing::WithParamInterface<AnswerRow> {};

TEST_P(CapabilityAnswers, MatchTheScannerModel) {
    const AnswerRow& row = GetParam();
    const CapabilityAnswer answer = app.GetCapability(row.capability);
    // The condition is printed so that a refused GET shows its reason.
    ASSERT_EQ(answer.returnCode, TWRC_SUCCESS) << "condition " << answer.condition;
    ASSERT_EQ(answer.conType, row.conType);
    EXPECT_EQ(answer.itemType, row.itemType);
    switch (row.conType) {
    case TWON_ONEVALUE:
        EXPECT_EQ(answer.items, row.items);
        EXPECT_GE(answer.blockSize, sizeof(TW_ONEVALUE));
        break;
    case TWON_ENUMERATION:
        // ASSERT here, because the index reads below depend on these items being present.
        ASSERT_EQ(answer.items, row.items);
        // A TW_ENUMERATION holds 14 bytes of item type, count and two indexes before its items.
        // Three UINT16 pixel types therefore need at least 14 + 3 * 2 = 20 bytes, and eight FIX32
        // resolutions need 14 + 8 * 4 = 46.
        EXPECT_GE(answer.blockSize, 14 + Width(row.itemType) * row.items.size());
        ASSERT_LT(answer.currentIndex, answer.items.size());
        ASSERT_LT(answer.defaultIndex, answer.items.size());
        // Current and default are checked as the values the answer's own indexes pick out of the
        // list.
        EXPECT_EQ(answer.items[answer.currentIndex], row.current);
        EXPECT_EQ(answer.items[answer.defaultIndex], row.byDefault);
        break;
    case TWON_RANGE:
        EXPECT_EQ(answer.minValue, row.minValue);
        EXPECT_EQ(answer.maxValue, row.maxValue);
        EXPECT_EQ(answer.stepSize, row.stepSize);
        EXPECT_EQ(answer.defaultValue, row.byDefault);
        EXPECT_EQ(answer.currentValue, row.current);
        EXPECT_GE(answer.blockSize, sizeof(TW_RANGE));
        break;
    }
}

// The power-on answers this suite pins down, one row per capability, each row's name becoming its
// test name. Range rows have an empty items list and end with minimum, maximum and step; for
// threshold that is 0 to 255 in steps of 1, with 128 as current and default. transferCount's
// 0xffff is -1 held in the 16 bits of a TWTY_INT16.
INSTANTIATE_TEST_SUITE_P(
    Snapshot, CapabilityAnswers,
    testing::Values(
        AnswerRow{"autoFeed", CAP_AUTOFEED, TWON_ONEVALUE, TWTY_BOOL, {1}, 0, 0},
        AnswerRow{"clearPage", CAP_CLEARPAGE, TWON_ONEVALUE, TWTY_BOOL, {0}, 0, 0},
        AnswerRow{"duplex", CAP_DUPLEX, TWON_ONEVALUE, TWTY_UINT16, {1}, 0, 0},
        AnswerRow{"duplexEnabled", CAP_DUPLEXENABLED, TWON_ENUMERATION, TWTY_BOOL, {0, 1}, 0, 0},
        AnswerRow{
            "feederAlignment", CAP_FEEDERALIGNMENT, TWON_ENUMERATION, TWTY_UINT16, {1, 2, 3}, 2, 2},
        AnswerRow{"feederEnabled", CAP_FEEDERENABLED, TWON_ONEVALUE, TWTY_BOOL, {1}, 0, 0},
        AnswerRow{"feederLoaded", CAP_FEEDERLOADED, TWON_ONEVALUE, TWTY_BOOL, {1}, 0, 0},
        AnswerRow{"feederOrder", CAP_FEEDERORDER, TWON_ENUMERATION, TWTY_UINT16, {0, 1}, 0, 0},
        AnswerRow{"paperDetectable", CAP_PAPERDETECTABLE, TWON_ONEVALUE, TWTY_BOOL, {1}, 0, 0},
        AnswerRow{"pixelType",
                  ICAP_PIXELTYPE,
                  TWON_ENUMERATION,
                  TWTY_UINT16,
                  {TWPT_BW, TWPT_GRAY, TWPT_RGB},
                  TWPT_RGB,
                  TWPT_RGB},
        AnswerRow{"supportedSizes",
                  ICAP_SUPPORTEDSIZES,
                  TWON_ENUMERATION,
                  TWTY_UINT16,
                  {TWSS_A4, TWSS_USLETTER, TWSS_USLEGAL, TWSS_A5, TWSS_JISB5, TWSS_USEXECUTIVE},
                  TWSS_A4,
                  TWSS_A4},
        AnswerRow{"xResolution", ICAP_XRESOLUTION, TWON_ENUMERATION, TWTY_FIX32, Resolutions(),
                  Fix(150), Fix(150)},
        AnswerRow{"yResolution", ICAP_YRESOLUTION, TWON_ENUMERATION, TWTY_FIX32, Resolutions(),
                  Fix(150), Fix(150)},
        AnswerRow{"autoBright", ICAP_AUTOBRIGHT, TWON_ONEVALUE, TWTY_BOOL, {0}, 0, 0},
        AnswerRow{"brightness",
                  ICAP_BRIGHTNESS,
                  TWON_RANGE,
                  TWTY_FIX32,
                  {},
                  Fix(0),
                  Fix(0),
                  Fix(-1000),
                  Fix(1000),
                  Fix(10)},
        AnswerRow{"contrast",
                  ICAP_CONTRAST,
                  TWON_RANGE,
                  TWTY_FIX32,
                  {},
                  Fix(0),
                  Fix(0),
                  Fix(-1000),
                  Fix(1000),
                  Fix(10)},
        AnswerRow{"threshold",
                  ICAP_THRESHOLD,
                  TWON_RANGE,
                  TWTY_FIX32,
                  {},
                  Fix(128),
                  Fix(128),
                  Fix(0),
                  Fix(255),
                  Fix(1)},
        AnswerRow{"enableDsUiOnly", CAP_ENABLEDSUIONLY, TWON_ONEVALUE, TWTY_BOOL, {1}, 0, 0},
        AnswerRow{"uiControllable", CAP_UICONTROLLABLE, TWON_ONEVALUE, TWTY_BOOL, {1}, 0, 0},
        AnswerRow{"indicators", CAP_INDICATORS, TWON_ONEVALUE, TWTY_BOOL, {1}, 0, 0},
        AnswerRow{"transferMechanism",
                  ICAP_XFERMECH,
                  TWON_ENUMERATION,
                  TWTY_UINT16,
                  {TWSX_NATIVE, TWSX_MEMORY},
                  TWSX_NATIVE,
                  TWSX_NATIVE},
        AnswerRow{"pixelFlavor",
                  ICAP_PIXELFLAVOR,
                  TWON_ENUMERATION,
                  TWTY_UINT16,
                  {TWPF_CHOCOLATE, TWPF_VANILLA},
                  TWPF_CHOCOLATE,
                  TWPF_CHOCOLATE},
        AnswerRow{"transferCount", CAP_XFERCOUNT, TWON_ONEVALUE, TWTY_INT16, {0xffff}, 0, 0},
        AnswerRow{"bitDepth", ICAP_BITDEPTH, TWON_ONEVALUE, TWTY_UINT16, {24}, 0, 0},
        AnswerRow{
            "physicalWidth", ICAP_PHYSICALWIDTH, TWON_ONEVALUE, TWTY_FIX32, {Fix(8, 0x8000)}, 0, 0},
        AnswerRow{"feederSheets", VSCAP_FEEDERSHEETS, TWON_RANGE, TWTY_UINT16, {}, 3, 3, 0, 500, 1},
        AnswerRow{"jamAtImage", VSCAP_JAMATIMAGE, TWON_RANGE, TWTY_UINT16, {}, 0, 0, 0, 1000, 1},
        AnswerRow{
            "cancelAtImage", VSCAP_CANCELATIMAGE, TWON_RANGE, TWTY_UINT16, {}, 0, 0, 0, 1000, 1},
        AnswerRow{"failAtImage", VSCAP_FAILATIMAGE, TWON_RANGE, TWTY_UINT16, {}, 0, 0, 0, 1000, 1},
        AnswerRow{
            "endTransferNeverZero", VSCAP_ENDXFERNEVERZERO, TWON_ONEVALUE, TWTY_BOOL, {0}, 0, 0},
        AnswerRow{"nativeAsBitmap", VSCAP_NATIVEASBITMAP, TWON_ONEVALUE, TWTY_BOOL, {0}, 0, 0}),
    [](const testing::TestParamInfo<AnswerRow>& info) { return std::string(info.param.name); });

TEST_F(OpenScanner, SupportedCapsListsEveryCapabilityItAnswers) {
    const CapabilityAnswer answer = app.GetCapability(CAP_SUPPORTEDCAPS);
    ASSERT_EQ(answer.returnCode, TWRC_SUCCESS);
    ASSERT_EQ(answer.conType, TWON_ARRAY);
    EXPECT_EQ(answer.itemType, TWTY_UINT16);
    // A subset check: the answer may list capabilities beyond these 22.
    for (TW_UINT16 capability :
         {CAP_AUTOFEED,        CAP_CLEARPAGE,     CAP_DUPLEX,          CAP_DUPLEXENABLED,
          CAP_FEEDERALIGNMENT, CAP_FEEDERENABLED, CAP_FEEDERLOADED,    CAP_FEEDERORDER,
          CAP_PAPERDETECTABLE, ICAP_PIXELTYPE,    ICAP_SUPPORTEDSIZES, ICAP_XRESOLUTION,
          ICAP_YRESOLUTION,    ICAP_AUTOBRIGHT,   ICAP_BRIGHTNESS,     ICAP_CONTRAST,
          ICAP_THRESHOLD,      CAP_INDICATORS,    CAP_UICONTROLLABLE,  CAP_ENABLEDSUIONLY,
          ICAP_XFERMECH,       VSCAP_FEEDERSHEETS}) {
        EXPECT_NE(std::find(answer.items.begin(), answer.items.end(), capability),
                  answer.items.end())
            << std::hex << capability;
    }
    // The reverse direction: every capability the source lists must answer a plain MSG_GET.
    for (TW_UINT32 capability : answer.items)
        EXPECT_EQ(app.GetCapability(static_cast<TW_UINT16>(capability)).returnCode, TWRC_SUCCESS)
            << std::hex << capability;
}

TEST_F(OpenScanner, UnsupportedCapabilityIsRefusedWithItsCondition) {
    // CAP_FEEDPAGE is one this scanner neither lists nor answers.
    const CapabilityAnswer answer = app.GetCapability(CAP_FEEDPAGE);
    EXPECT_EQ(answer.returnCode, TWRC_FAILURE);
    EXPECT_EQ(answer.condition, TWCC_CAPUNSUPPORTED);
    EXPECT_EQ(app.SourceCondition(), TWCC_SUCCESS);  // read once, then cleared
}

TEST_F(OpenScanner, CurrentDefaultAndResetOfAnEnumeration) {
    ASSERT_EQ(app.SetOneValue(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY).returnCode, TWRC_SUCCESS);
    // MSG_GETCURRENT answers with a one-value container, not the enumeration. It holds the gray
    // that was set just above.
    const CapabilityAnswer current = app.GetCapability(ICAP_PIXELTYPE, MSG_GETCURRENT);
    EXPECT_EQ(current.conType, TWON_ONEVALUE);
    EXPECT_EQ(current.items, std::vector<TW_UINT32>{TWPT_GRAY});
    const CapabilityAnswer byDefault = app.GetCapability(ICAP_PIXELTYPE, MSG_GETDEFAULT);
    EXPECT_EQ(byDefault.items, std::vector<TW_UINT32>{TWPT_RGB});
    const CapabilityAnswer full = app.GetCapability(ICAP_PIXELTYPE);
    // In the list BW, GRAY, RGB, index 1 is GRAY and index 2 is RGB.
    EXPECT_EQ(full.currentIndex, 1u);
    EXPECT_EQ(full.defaultIndex, 2u);
    // Gray gives 8, where the RGB power-on state gives 24.
    EXPECT_EQ(app.GetCapability(ICAP_BITDEPTH).items,
              std::vector<TW_UINT32>{8});  // follows the pixel type

    // MSG_RESET restores the default and answers the way MSG_GET does, with the full enumeration.
    const CapabilityAnswer reset = app.GetCapability(ICAP_PIXELTYPE, MSG_RESET);
    ASSERT_EQ(reset.returnCode, TWRC_SUCCESS);
    EXPECT_EQ(reset.conType, TWON_ENUMERATION);
    EXPECT_EQ(reset.currentIndex, 2u);
    EXPECT_EQ(app.Current(ICAP_PIXELTYPE), static_cast<TW_UINT32>(TWPT_RGB));
    // A read-only capability refuses a reset with TWCC_CAPBADOPERATION, not TWCC_BADVALUE.
    EXPECT_EQ(app.GetCapability(CAP_DUPLEX, MSG_RESET).condition, TWCC_CAPBADOPERATION);
}

TEST_F(OpenScanner, QuerySupportTellsSettableFromReadOnly) {
    const CapabilityAnswer settable =
        app.GetCapability(ICAP_PIXELTYPE, 0x0008);  // MSG_QUERYSUPPORT
    ASSERT_EQ(settable.returnCode, TWRC_SUCCESS);
    EXPECT_EQ(settable.itemType, TWTY_INT32);
    // Both answers come back as one TWTY_INT32 value. The settable capability's 0x1f differs from
    // the read-only one's 0x0d by the bits 0x02 and 0x10.
    EXPECT_EQ(settable.items, std::vector<TW_UINT32>{0x1f});
    EXPECT_EQ(app.GetCapability(CAP_FEEDERLOADED, 0x0008).items, std::vector<TW_UINT32>{0x0d});
}

// MSG_SET with one value: accepted values change the current value, refused
// ones leave it and give their condition code.
struct SetRow {
    const char* name;
    TW_UINT16 capability;
    TW_UINT16 itemType;
    TW_UINT32 item;
    TW_UINT16 returnCode;
    TW_UINT16 condition;
    // The current value read after the set: the new value when the set is accepted, the power-on
    // value when it is refused.
    TW_UINT32 currentAfter;
};

class SetValues : public OpenScanner, public testing::WithParamInterface<SetRow> {};

TEST_P(SetValues, AcceptOrRefuse) {
    const SetRow& row = GetParam();
    const auto result = app.SetOneValue(row.capability, row.itemType, row.item);
    EXPECT_EQ(result.returnCode, row.returnCode);
    EXPECT_EQ(result.condition, row.condition);
    // An unsupported capability has no current value to read, so that row skips this check.
    if (row.condition != TWCC_CAPUNSUPPORTED) {
        EXPECT_EQ(app.Current(row.capability), row.currentAfter);
    }
}

// A short name so the rows below fit their lines.
constexpr TW_UINT16 kBadValue = TWCC_BADVALUE;

// Every row starts from a freshly opened scanner, so refused rows expect the power-on value.
// Worked cases: 250 dpi is not among the eight resolutions. Brightness 505 lies 1505 above the
// minimum -1000, which is not a multiple of the step 10. A TWTY_BOOL of 2 is kept as 1. A UINT16
// of 600 for a FIX32 capability becomes Fix(600). 0xffffffff sent as TWTY_INT32 is -1, below the
// sheet range of 0 to 500.
INSTANTIATE_TEST_SUITE_P(
    OneValue, SetValues,
    testing::Values(
        SetRow{"pixelTypeGray", ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY, TWRC_SUCCESS, 0, TWPT_GRAY},
        SetRow{"pixelTypeCmykRefused", ICAP_PIXELTYPE, TWTY_UINT16, TWPT_CMYK, TWRC_FAILURE,
               kBadValue, TWPT_RGB},
        SetRow{"pixelTypeWithFractionRefused", ICAP_PIXELTYPE, TWTY_FIX32, Fix(1, 0x8000),
               TWRC_FAILURE, kBadValue, TWPT_RGB},
        SetRow{"pixelTypeAsStringRefused", ICAP_PIXELTYPE, TWTY_STR32, 1, TWRC_FAILURE, kBadValue,
               TWPT_RGB},
        SetRow{"xResolution300", ICAP_XRESOLUTION, TWTY_FIX32, Fix(300), TWRC_SUCCESS, 0, Fix(300)},
        SetRow{"yResolutionAsInteger600", ICAP_YRESOLUTION, TWTY_UINT16, 600, TWRC_SUCCESS, 0,
               Fix(600)},
        SetRow{"xResolution250Refused", ICAP_XRESOLUTION, TWTY_FIX32, Fix(250), TWRC_FAILURE,
               kBadValue, Fix(150)},
        SetRow{"xResolutionBetweenStepsRefused", ICAP_XRESOLUTION, TWTY_FIX32, Fix(300, 0x8000),
               TWRC_FAILURE, kBadValue, Fix(150)},
        SetRow{"brightnessMinus500", ICAP_BRIGHTNESS, TWTY_FIX32, Fix(-500), TWRC_SUCCESS, 0,
               Fix(-500)},
        SetRow{"brightnessOffStepRefused", ICAP_BRIGHTNESS, TWTY_FIX32, Fix(505), TWRC_FAILURE,
               kBadValue, Fix(0)},
        SetRow{"brightnessAboveRangeRefused", ICAP_BRIGHTNESS, TWTY_FIX32, Fix(1010), TWRC_FAILURE,
               kBadValue, Fix(0)},
        SetRow{"contrastHalfRefused", ICAP_CONTRAST, TWTY_FIX32, Fix(0, 0x8000), TWRC_FAILURE,
               kBadValue, Fix(0)},
        SetRow{"threshold200", ICAP_THRESHOLD, TWTY_FIX32, Fix(200), TWRC_SUCCESS, 0, Fix(200)},
        SetRow{"thresholdNegativeRefused", ICAP_THRESHOLD, TWTY_FIX32, Fix(-1), TWRC_FAILURE,
               kBadValue, Fix(128)},
        SetRow{"duplexEnabledTrue", CAP_DUPLEXENABLED, TWTY_BOOL, 1, TWRC_SUCCESS, 0, 1},
        SetRow{"duplexEnabledTwoIsTrue", CAP_DUPLEXENABLED, TWTY_BOOL, 2, TWRC_SUCCESS, 0, 1},
        SetRow{"paperSizeLegal", ICAP_SUPPORTEDSIZES, TWTY_UINT16, TWSS_USLEGAL, TWRC_SUCCESS, 0,
               TWSS_USLEGAL},
        SetRow{"paperSizeA3Refused", ICAP_SUPPORTEDSIZES, TWTY_UINT16, TWSS_A3, TWRC_FAILURE,
               kBadValue, TWSS_A4},
        SetRow{"feederOrderLastFirst", CAP_FEEDERORDER, TWTY_UINT16, 1, TWRC_SUCCESS, 0, 1},
        SetRow{"feederCannotBeTurnedOff", CAP_FEEDERENABLED, TWTY_BOOL, 0, TWRC_FAILURE, kBadValue,
               1},
        SetRow{"clearPageRefused", CAP_CLEARPAGE, TWTY_BOOL, 1, TWRC_FAILURE, kBadValue, 0},
        SetRow{"duplexIsReadOnly", CAP_DUPLEX, TWTY_UINT16, 0, TWRC_FAILURE, TWCC_CAPBADOPERATION,
               1},
        SetRow{"feederLoadedIsReadOnly", CAP_FEEDERLOADED, TWTY_BOOL, 0, TWRC_FAILURE,
               TWCC_CAPBADOPERATION, 1},
        SetRow{"uiOnlyIsReadOnly", CAP_ENABLEDSUIONLY, TWTY_BOOL, 0, TWRC_FAILURE,
               TWCC_CAPBADOPERATION, 1},
        SetRow{"feedPageUnsupported", CAP_FEEDPAGE, TWTY_BOOL, 1, TWRC_FAILURE, TWCC_CAPUNSUPPORTED,
               0},
        SetRow{"nativeTransfer", ICAP_XFERMECH, TWTY_UINT16, TWSX_NATIVE, TWRC_SUCCESS, 0,
               TWSX_NATIVE},
        SetRow{"memoryTransfer", ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY, TWRC_SUCCESS, 0,
               TWSX_MEMORY},
        SetRow{"fileTransferRefused", ICAP_XFERMECH, TWTY_UINT16, TWSX_FILE, TWRC_FAILURE,
               kBadValue, TWSX_NATIVE},
        SetRow{"vanillaPixels", ICAP_PIXELFLAVOR, TWTY_UINT16, TWPF_VANILLA, TWRC_SUCCESS, 0,
               TWPF_VANILLA},
        SetRow{"indicatorsOff", CAP_INDICATORS, TWTY_BOOL, 0, TWRC_SUCCESS, 0, 0},
        SetRow{"transferCountTwo", CAP_XFERCOUNT, TWTY_INT16, 2, TWRC_SUCCESS, 0, 2},
        SetRow{"transferCountZeroRefused", CAP_XFERCOUNT, TWTY_INT16, 0, TWRC_FAILURE, kBadValue,
               0xffff},
        SetRow{"feederSheetsTen", VSCAP_FEEDERSHEETS, TWTY_UINT16, 10, TWRC_SUCCESS, 0, 10},
        SetRow{"feederSheetsAboveTrayRefused", VSCAP_FEEDERSHEETS, TWTY_UINT16, 501, TWRC_FAILURE,
               kBadValue, 3},
        SetRow{"feederSheetsNegativeRefused", VSCAP_FEEDERSHEETS, TWTY_INT32, 0xffffffff,
               TWRC_FAILURE, kBadValue, 3}),
    [](const testing::TestParamInfo<SetRow>& info) { return std::string(info.param.name); });

TEST_F(OpenScanner, SetTakesOnlyAOneValueContainerItCanRead) {
    // A block sized for a two-item UINT16 enumeration (14 + 2 * 2 bytes), offered as
    // TWON_ENUMERATION, a container MSG_SET refuses here.
    pagorin::UniqueGlobal enumeration(GlobalAlloc(GHND, 14 + 2 * 2));
    EXPECT_EQ(app.SetContainer(ICAP_PIXELTYPE, TWON_ENUMERATION, enumeration.get()).condition,
              TWCC_BADVALUE);
    // A null container handle must be refused as well.
    EXPECT_EQ(app.SetContainer(ICAP_PIXELTYPE, TWON_ONEVALUE, nullptr).condition, TWCC_BADVALUE);
    // 4 bytes cannot hold both the item type and the 32-bit item of a TW_ONEVALUE.
    pagorin::UniqueGlobal tooSmall(GlobalAlloc(GHND, 4));
    EXPECT_EQ(app.SetContainer(ICAP_PIXELTYPE, TWON_ONEVALUE, tooSmall.get()).condition,
              TWCC_BADVALUE);
    // None of the three refused sets changed the pixel type.
    EXPECT_EQ(app.Current(ICAP_PIXELTYPE), static_cast<TW_UINT32>(TWPT_RGB));
}

TEST_F(OpenScanner, EmptyingTheFeederShowsInFeederLoaded) {
    ASSERT_EQ(app.SetOneValue(VSCAP_FEEDERSHEETS, TWTY_UINT16, 0).returnCode, TWRC_SUCCESS);
    // CAP_FEEDERLOADED follows the sheet count, so emptying the tray clears it.
    EXPECT_EQ(app.Current(CAP_FEEDERLOADED), 0u);
    // Resetting VSCAP_FEEDERSHEETS returns the tray to the power-on 3 sheets, and CAP_FEEDERLOADED
    // follows.
    ASSERT_EQ(app.GetCapability(VSCAP_FEEDERSHEETS, MSG_RESET).returnCode, TWRC_SUCCESS);
    EXPECT_EQ(app.Current(CAP_FEEDERLOADED), 1u);
    EXPECT_EQ(app.Current(VSCAP_FEEDERSHEETS), 3u);
}

TEST_F(OpenScanner, SettingsAreFixedOnceEnabledButStillReadable) {
    // Once the source is enabled, its settings stay fixed: MSG_SET and MSG_RESET give
    // TWCC_SEQERROR, while reads still answer.
    ASSERT_EQ(app.Enable(false).returnCode, TWRC_SUCCESS);
    const auto refused = app.SetOneValue(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY);
    EXPECT_EQ(refused.returnCode, TWRC_FAILURE);
    EXPECT_EQ(refused.condition, TWCC_SEQERROR);
    EXPECT_EQ(app.Current(ICAP_PIXELTYPE), static_cast<TW_UINT32>(TWPT_RGB));
    // MSG_RESET is refused for the same sequence reason as MSG_SET, not because the capability is
    // read-only.
    EXPECT_EQ(app.GetCapability(ICAP_PIXELTYPE, MSG_RESET).condition, TWCC_SEQERROR);
}

}  // namespace
