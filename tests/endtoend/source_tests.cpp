// Listing, opening, the capability snapshot, setting values and the
// settings dialog: PagorinA.dll in this process, Wine's own Source Manager,
// the virtual scanner behind it.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

#include "tests/endtoend/host.h"
#include "virtual_scanner.h"

namespace endtoend {
namespace {

// TWAIN codes of the feeder capabilities, from the standard.
constexpr TW_UINT32 TWDX_1PASSDUPLEX = 1, TWDX_2PASSDUPLEX = 2;
// Feeder alignment codes, of which the power-on feederAlignment enumeration must list all three in
// this order with CENTER current.
constexpr TW_UINT32 TWFA_LEFT = 1, TWFA_CENTER = 2, TWFA_RIGHT = 3;
// Feeder order codes: the power-on enumeration holds both with FIRSTPAGEFIRST current, and the
// FeedLastPageFirst row sets the second.
constexpr TW_UINT32 TWFO_FIRSTPAGEFIRST = 0, TWFO_LASTPAGEFIRST = 1;

// The eight resolutions, as TW_FIX32 values, in the order the xResolution and yResolution
// enumerations must list them. Order matters because the expected and actual item vectors are
// compared element by element.
std::vector<TW_UINT32> Resolutions() {
    std::vector<TW_UINT32> items;
    for (int dpi : {75, 100, 150, 200, 240, 300, 400, 600}) items.push_back(Fix(dpi));
    return items;
}

// One slot as the host reads it out of the handle: the container type, the
// item type and the values (one value: the item; enumeration: the items of
// the slot's copy and its current one; range: its five numbers).
struct SlotView {
    // Zero when View meets a container type it does not know, so such a slot never matches an
    // expected row.
    TW_UINT16 conType = 0;
    TW_UINT16 itemType = 0;
    // Filled for one-value and enumeration slots only; a range leaves it empty.
    std::vector<TW_UINT32> items;
    // For a one-value slot only current is set; byDefault stays 0.
    TW_UINT32 current = 0, byDefault = 0;
    // Set only for a range; other containers leave them 0.
    TW_UINT32 minValue = 0, maxValue = 0, stepSize = 0;
};

// Bytes each enumeration item takes in the slot's copy. TWTY_BOOL and TWTY_UINT16, like every type
// not named, take 2. Copying this many bytes into a zeroed TW_UINT32 gives the item without sign
// extension.
std::size_t Width(TW_UINT16 itemType) {
    switch (itemType) {
    case TWTY_INT8:
    case TWTY_UINT8: return 1;
    case TWTY_INT32:
    case TWTY_UINT32:
    case TWTY_FIX32: return 4;
    default: return 2;
    }
}

// Reads a CapSlot the way the host would and flattens all three container kinds into one SlotView,
// so tests can compare slots with plain equality.
SlotView View(const CapSlot& slot) {
    SlotView view;
    view.conType = slot.conType;
    switch (slot.conType) {
    case TWON_ONEVALUE:
        view.itemType = slot.oneValue.ItemType;
        view.items = {slot.oneValue.Item};
        view.current = slot.oneValue.Item;
        break;
    case TWON_RANGE:
        view.itemType = slot.range.ItemType;
        view.minValue = slot.range.MinValue;
        view.maxValue = slot.range.MaxValue;
        view.stepSize = slot.range.StepSize;
        view.byDefault = slot.range.DefaultValue;
        view.current = slot.range.CurrentValue;
        break;
    case TWON_ENUMERATION: {
        // A null copy yields an enumeration view with no items. The Snapshot test asserts the
        // pointer separately so this case cannot pass by matching an empty list.
        if (!slot.container) break;
        // The copy is packed with no padding: item type at offset 0 (2 bytes), count at 2, current
        // index at 6, default index at 10, and items from 14. Three UINT16 pixel types sit at 14,
        // 16 and 18.
        const auto* copy = static_cast<const std::uint8_t*>(slot.container);
        TW_UINT32 count = 0, currentIndex = 0, defaultIndex = 0;
        std::memcpy(&view.itemType, copy, 2);
        std::memcpy(&count, copy + 2, 4);
        std::memcpy(&currentIndex, copy + 6, 4);
        std::memcpy(&defaultIndex, copy + 10, 4);
        const std::size_t width = Width(view.itemType);
        // At most 64 items are read, which bounds the loop if the count bytes are wrong.
        for (TW_UINT32 i = 0; i < count && i < 64; ++i) {
            TW_UINT32 item = 0;
            std::memcpy(&item, copy + 14 + i * width, width);
            view.items.push_back(item);
        }
        // An index past the items read leaves current (or byDefault) at 0 rather than reading out
        // of range.
        if (currentIndex < view.items.size()) view.current = view.items[currentIndex];
        if (defaultIndex < view.items.size()) view.byDefault = view.items[defaultIndex];
        break;
    }
    default: break;
    }
    return view;
}

// Each test gets its own Host and an open virtual scanner. A failed ASSERT in SetUp stops the test
// before its body touches a null handle.
class OpenScanner : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(host.ManagerResult(), TWRC_SUCCESS) << "Wine's Source Manager did not open";
        handle = host.OpenScanner();
        ASSERT_NE(handle, nullptr) << "the virtual scanner did not open";
    }
    Host host;
    SourceHandle* handle = nullptr;
};

// Needs no open source, so it builds its own Host instead of using the fixture.
TEST(SourceList, TheLibraryListsTheScannerWithTheIdentityWinesManagerGives) {
    Host host;
    ASSERT_EQ(host.ManagerResult(), TWRC_SUCCESS);
    const std::vector<TW_IDENTITY> sources = host.ListSources();
    const auto scanner =
        std::find_if(sources.begin(), sources.end(), [](const TW_IDENTITY& identity) {
            // The scanner is found by product name alone, whatever its place in the list.
            return std::strcmp(identity.ProductName, VIRTUAL_SCANNER_PRODUCT_NAME) == 0;
        });
    ASSERT_NE(scanner, sources.end());
    EXPECT_STREQ(scanner->Manufacturer, "Pagorin");
    EXPECT_STREQ(scanner->ProductFamily, "Virtual Scanner");
    // Masks out the DG_IMAGE bit, so other groups the source also supports do not matter.
    EXPECT_EQ(scanner->SupportedGroups & DG_IMAGE, static_cast<TW_UINT32>(DG_IMAGE));
    // No two entries are the same source.
    for (std::size_t i = 0; i < sources.size(); ++i)
        for (std::size_t j = i + 1; j < sources.size(); ++j)
            EXPECT_STRNE(sources[i].ProductName, sources[j].ProductName);
}

// Checks the option bytes the library fills at open before any test changes them. showUI and
// showIndicators start at 1 and setupBlocked at 0.
TEST_F(OpenScanner, HandleHoldsTheSourceAndTheOptionBytesOfAFreshOpen) {
    EXPECT_STREQ(handle->identity.ProductName, VIRTUAL_SCANNER_PRODUCT_NAME);
    EXPECT_STREQ(handle->identity.Manufacturer, "Pagorin");
    EXPECT_NE(handle->identity.Id, 0u) << "the Source Manager assigns the open source an Id";
    EXPECT_EQ(handle->setupBlocked, 0);
    EXPECT_EQ(handle->showUI, 1);
    EXPECT_EQ(handle->showIndicators, 1);
    EXPECT_EQ(handle->uiOnlySupported, 1) << "the scanner answers CAP_ENABLEDSUIONLY TRUE";
    EXPECT_EQ(handle->uiControllable, 1) << "the scanner answers CAP_UICONTROLLABLE TRUE";
}

TEST_F(OpenScanner, SecondOpenOfTheSameSourceIsRefusedAndLeavesTheFirstAlone) {
    // A sentinel in the out pointer shows whether a refused open writes to it. The second check
    // requires it to stay untouched.
    SourceHandle* second = reinterpret_cast<SourceHandle*>(0x1234);
    EXPECT_NE(ScnOpenSource(&handle->identity, &second), TWRC_SUCCESS);
    EXPECT_EQ(second, reinterpret_cast<SourceHandle*>(0x1234));
    // A capability set on the first handle still succeeds, so the refused second open did not
    // disturb it.
    TW_UINT16 gray = TWPT_GRAY;
    EXPECT_EQ(ScnSetCapability(handle, ICAP_PIXELTYPE, &gray), TWRC_SUCCESS);
}

// Holds a pointer to member so one test body can read any CapSlot of the handle the row names.
struct SnapshotRow {
    const char* name;
    CapSlot SourceHandle::*slot;
    SlotView expected;
};

// Makes gtest print a failing row by its name rather than its raw bytes.
void PrintTo(const SnapshotRow& row, std::ostream* out) {
    *out << row.name;
}

class Snapshot : public OpenScanner, public testing::WithParamInterface<SnapshotRow> {};

// Asserts conType first because the remaining fields mean different things per container; a
// mismatch there would make the other comparisons meaningless.
TEST_P(Snapshot, SlotHoldsTheScannersAnswer) {
    const SnapshotRow& row = GetParam();
    const SlotView actual = View(handle->*row.slot);
    const SlotView& expected = row.expected;
    ASSERT_EQ(actual.conType, expected.conType);
    EXPECT_EQ(actual.itemType, expected.itemType);
    switch (expected.conType) {
    // For a single value only the item list is compared; it holds the one item.
    case TWON_ONEVALUE: EXPECT_EQ(actual.items, expected.items); break;
    case TWON_ENUMERATION:
        ASSERT_NE((handle->*row.slot).container, nullptr);
        EXPECT_EQ(actual.items, expected.items);
        EXPECT_EQ(actual.current, expected.current);
        EXPECT_EQ(actual.byDefault, expected.byDefault);
        break;
    case TWON_RANGE:
        EXPECT_EQ(actual.minValue, expected.minValue);
        EXPECT_EQ(actual.maxValue, expected.maxValue);
        EXPECT_EQ(actual.stepSize, expected.stepSize);
        EXPECT_EQ(actual.byDefault, expected.byDefault);
        EXPECT_EQ(actual.current, expected.current);
        break;
    }
}

// byDefault is left 0, which is harmless because one-value slots are compared only by items.
SlotView One(TW_UINT16 itemType, TW_UINT32 item) {
    return {TWON_ONEVALUE, itemType, {item}, item};
}
// The default is taken to equal the current value, as both are at power-on.
SlotView Enum(TW_UINT16 itemType, std::vector<TW_UINT32> items, TW_UINT32 current) {
    return {TWON_ENUMERATION, itemType, std::move(items), current, current};
}
// Every range in the snapshot is TWTY_FIX32. Both the default and the current value are set to
// current, since at power-on they agree.
SlotView Range(TW_UINT32 minValue, TW_UINT32 maxValue, TW_UINT32 step, TW_UINT32 current) {
    return {TWON_RANGE, TWTY_FIX32, {}, current, current, minValue, maxValue, step};
}

// The power-on settings as the scanner's header lists them.
INSTANTIATE_TEST_SUITE_P(
    PowerOn, Snapshot,
    testing::Values(
        SnapshotRow{"autoFeed", &SourceHandle::autoFeed, One(TWTY_BOOL, 1)},
        SnapshotRow{"clearPage", &SourceHandle::clearPage, One(TWTY_BOOL, 0)},
        SnapshotRow{"duplex", &SourceHandle::duplex, One(TWTY_UINT16, TWDX_1PASSDUPLEX)},
        SnapshotRow{"duplexEnabled", &SourceHandle::duplexEnabled, Enum(TWTY_BOOL, {0, 1}, 0)},
        SnapshotRow{"feederAlignment", &SourceHandle::feederAlignment,
                    Enum(TWTY_UINT16, {TWFA_LEFT, TWFA_CENTER, TWFA_RIGHT}, TWFA_CENTER)},
        SnapshotRow{"feederEnabled", &SourceHandle::feederEnabled, One(TWTY_BOOL, 1)},
        SnapshotRow{"feederLoaded", &SourceHandle::feederLoaded, One(TWTY_BOOL, 1)},
        SnapshotRow{
            "feederOrder", &SourceHandle::feederOrder,
            Enum(TWTY_UINT16, {TWFO_FIRSTPAGEFIRST, TWFO_LASTPAGEFIRST}, TWFO_FIRSTPAGEFIRST)},
        SnapshotRow{"paperDetectable", &SourceHandle::paperDetectable, One(TWTY_BOOL, 1)},
        SnapshotRow{"pixelType", &SourceHandle::pixelType,
                    Enum(TWTY_UINT16, {TWPT_BW, TWPT_GRAY, TWPT_RGB}, TWPT_RGB)},
        SnapshotRow{
            "supportedSizes", &SourceHandle::supportedSizes,
            Enum(TWTY_UINT16,
                 {TWSS_A4, TWSS_USLETTER, TWSS_USLEGAL, TWSS_A5, TWSS_JISB5, TWSS_USEXECUTIVE},
                 TWSS_A4)},
        SnapshotRow{"xResolution", &SourceHandle::xResolution,
                    Enum(TWTY_FIX32, Resolutions(), Fix(150))},
        SnapshotRow{"yResolution", &SourceHandle::yResolution,
                    Enum(TWTY_FIX32, Resolutions(), Fix(150))},
        SnapshotRow{"autoBright", &SourceHandle::autoBright, One(TWTY_BOOL, 0)},
        SnapshotRow{"brightness", &SourceHandle::brightness,
                    Range(Fix(-1000), Fix(1000), Fix(10), Fix(0))},
        SnapshotRow{"contrast", &SourceHandle::contrast,
                    Range(Fix(-1000), Fix(1000), Fix(10), Fix(0))},
        SnapshotRow{"threshold", &SourceHandle::threshold,
                    Range(Fix(0), Fix(255), Fix(1), Fix(128))}),
    [](const testing::TestParamInfo<SnapshotRow>& info) { return std::string(info.param.name); });

// ScnSetCapability against the real scanner: what it returns, and what the
// refreshed snapshot then shows in the slot of that capability.
struct SetRow {
    // Row name, also used by the instantiation as the test's name.
    const char* name;
    TW_UINT16 capability;
    TW_UINT32 value;              // 16 bits or a TW_FIX32, as the group reads it
    TW_UINT16 result;             // 0, or the condition code the host receives
    // A null slot means the capability has no slot in the handle, so every slot is checked as
    // unchanged.
    CapSlot SourceHandle::*slot;  // where the outcome shows; null: none
    TW_UINT32 currentAfter;       // the slot's current value after the call
};

// Makes gtest print a failing row by its name rather than its raw bytes.
void PrintTo(const SetRow& row, std::ostream* out) {
    *out << row.name;
}

class SetCapability : public OpenScanner, public testing::WithParamInterface<SetRow> {};

// Takes a view of every slot, makes one call, then checks that only the row's slot may differ. The
// row's slot must hold currentAfter, which is the old value when the call is refused.
TEST_P(SetCapability, ResultAndRefreshedSnapshot) {
    const SetRow& row = GetParam();
    // Every other slot must come out of the call as it went in.
    std::vector<SlotView> before;
    // The same 17 slots as the PowerOn rows. A slot added to SourceHandle must be listed here too,
    // or changes to it go unchecked.
    const CapSlot SourceHandle::*slots[] = {
        &SourceHandle::autoFeed,        &SourceHandle::clearPage,
        &SourceHandle::duplex,          &SourceHandle::duplexEnabled,
        &SourceHandle::feederAlignment, &SourceHandle::feederEnabled,
        &SourceHandle::feederLoaded,    &SourceHandle::feederOrder,
        &SourceHandle::paperDetectable, &SourceHandle::pixelType,
        &SourceHandle::supportedSizes,  &SourceHandle::xResolution,
        &SourceHandle::yResolution,     &SourceHandle::autoBright,
        &SourceHandle::brightness,      &SourceHandle::contrast,
        &SourceHandle::threshold};
    // View copies items out of each container, so these views stay valid even if the call replaces
    // the slot's copy.
    for (auto slot : slots) before.push_back(View(handle->*slot));

    // The value is passed through a 32-bit local whatever the capability's item width.
    const TW_UINT32 value = row.value;
    EXPECT_EQ(ScnSetCapability(handle, row.capability, &value), row.result);

    for (std::size_t i = 0; i < std::size(slots); ++i) {
        const SlotView after = View(handle->*slots[i]);
        // ResolutionNotOnTheList, for example, sends Fix(250), expects TWCC_BUMMER, and needs
        // xResolution still at Fix(150) with its conType unchanged.
        if (slots[i] == row.slot) {
            EXPECT_EQ(after.conType, before[i].conType);
            EXPECT_EQ(after.current, row.currentAfter) << "slot " << i;
        } else {
            // The index in the message is the slot's place in the slots array.
            EXPECT_EQ(after.current, before[i].current) << "slot " << i << " changed";
            EXPECT_EQ(after.items, before[i].items) << "slot " << i << " changed";
        }
    }
}

// The rows fall into three groups: accepted values, values the library refuses before asking the
// source, and values the scanner itself refuses.
INSTANTIATE_TEST_SUITE_P(
    Scanner, SetCapability,
    testing::Values(
        // Accepted: the slot shows the new value.
        SetRow{"ResolutionOnTheList", ICAP_XRESOLUTION, Fix(300), TWRC_SUCCESS,
               &SourceHandle::xResolution, Fix(300)},
        SetRow{"VerticalResolution", ICAP_YRESOLUTION, Fix(75), TWRC_SUCCESS,
               &SourceHandle::yResolution, Fix(75)},
        SetRow{"BrightnessOnAStep", ICAP_BRIGHTNESS, Fix(-200), TWRC_SUCCESS,
               &SourceHandle::brightness, Fix(-200)},
        SetRow{"ContrastAtTheMaximum", ICAP_CONTRAST, Fix(1000), TWRC_SUCCESS,
               &SourceHandle::contrast, Fix(1000)},
        SetRow{"Threshold", ICAP_THRESHOLD, Fix(90), TWRC_SUCCESS, &SourceHandle::threshold,
               Fix(90)},
        SetRow{"PixelTypeGray", ICAP_PIXELTYPE, TWPT_GRAY, TWRC_SUCCESS, &SourceHandle::pixelType,
               TWPT_GRAY},
        SetRow{"PaperUsLegal", ICAP_SUPPORTEDSIZES, TWSS_USLEGAL, TWRC_SUCCESS,
               &SourceHandle::supportedSizes, TWSS_USLEGAL},
        SetRow{"DuplexOn", CAP_DUPLEXENABLED, 1, TWRC_SUCCESS, &SourceHandle::duplexEnabled, 1},
        SetRow{"FeedLastPageFirst", CAP_FEEDERORDER, TWFO_LASTPAGEFIRST, TWRC_SUCCESS,
               &SourceHandle::feederOrder, TWFO_LASTPAGEFIRST},
        // Refused by the library before asking the source: nothing changes
        // and the host is not told "success".
        SetRow{"ResolutionNotOnTheList", ICAP_XRESOLUTION, Fix(250), TWCC_BUMMER,
               &SourceHandle::xResolution, Fix(150)},
        SetRow{"BrightnessBetweenSteps", ICAP_BRIGHTNESS, Fix(15), TWCC_BUMMER,
               &SourceHandle::brightness, Fix(0)},
        SetRow{"BrightnessFractional", ICAP_BRIGHTNESS, Fix(10, 0x8000), TWCC_BUMMER,
               &SourceHandle::brightness, Fix(0)},
        SetRow{"ThresholdAboveTheRange", ICAP_THRESHOLD, Fix(256), TWCC_BUMMER,
               &SourceHandle::threshold, Fix(128)},
        SetRow{"CodeTheLibraryDoesNotSet", ICAP_XFERMECH, TWSX_NATIVE, TWCC_BUMMER, nullptr, 0},
        // Refused by the scanner: its condition code reaches the host.
        SetRow{"PixelTypeTheScannerLacks", ICAP_PIXELTYPE, TWPT_CMYK, TWCC_BADVALUE,
               &SourceHandle::pixelType, TWPT_RGB},
        SetRow{"PaperTheScannerLacks", ICAP_SUPPORTEDSIZES, TWSS_A3, TWCC_BADVALUE,
               &SourceHandle::supportedSizes, TWSS_A4},
        SetRow{"FlatbedOnAFeederOnlyScanner", CAP_FEEDERENABLED, 0, TWCC_BADVALUE,
               &SourceHandle::feederEnabled, 1},
        SetRow{"ReadOnlyDuplexKind", CAP_DUPLEX, TWDX_2PASSDUPLEX, TWCC_CAPBADOPERATION,
               &SourceHandle::duplex, TWDX_1PASSDUPLEX},
        SetRow{"CapabilityTheScannerLacks", ICAP_FEEDERTYPE, 0, TWCC_CAPUNSUPPORTED, nullptr, 0}),
    [](const testing::TestParamInfo<SetRow>& info) { return std::string(info.param.name); });

// A refused value and a later accepted one: the refusal leaves nothing
// behind that spoils the next request.
TEST_F(OpenScanner, RefusalDoesNotSpoilTheNextSetting) {
    // Fix(255) is not one of the eight listed resolutions, so the set is refused.
    TW_UINT32 between = Fix(255);
    EXPECT_NE(ScnSetCapability(handle, ICAP_XRESOLUTION, &between), TWRC_SUCCESS);
    TW_UINT32 listed = Fix(600);
    EXPECT_EQ(ScnSetCapability(handle, ICAP_XRESOLUTION, &listed), TWRC_SUCCESS);
    EXPECT_EQ(View(handle->xResolution).current, Fix(600));
    // ScannerControl reads the source directly, confirming that the value reached the scanner and
    // not just the handle's snapshot.
    ScannerControl control(handle);
    EXPECT_EQ(control.Current(ICAP_XRESOLUTION), Fix(600)) << "the source itself holds the value";
}

// The refresh after a call shows the source's whole state, not only the
// slot that was set: here a feeder emptied behind the host's back.
TEST_F(OpenScanner, EmptyFeederShowsInTheSnapshotAtTheNextRefresh) {
    // Empties the feeder through the scanner's own control. This bypasses the library, so the
    // handle is not refreshed yet.
    ScannerControl control(handle);
    ASSERT_EQ(control.LoadSheets(0), TWRC_SUCCESS);
    EXPECT_EQ(View(handle->feederLoaded).current, 1u) << "the snapshot is not live";
    TW_UINT16 on = 1;
    // An unrelated capability set triggers the refresh that makes the empty feeder appear.
    ASSERT_EQ(ScnSetCapability(handle, CAP_DUPLEXENABLED, &on), TWRC_SUCCESS);
    EXPECT_EQ(View(handle->feederLoaded).current, 0u);
}

// ---------------------------------------------------------------------------
// The settings dialog, clicked from another thread while ScnShowSetup runs
// the message loop.

class SettingsDialog : public OpenScanner {
protected:
    // Every value here differs from power-on, so the Cancel test catches any one that leaks
    // through and the OK test checks each. Choosing one resolution changes both the x and y slots.
    static void ChangeSettings(HWND dialog) {
        DialogScript::Select(dialog, VSDLG_PIXELTYPE, L"Gray");
        DialogScript::Select(dialog, VSDLG_RESOLUTION, L"300");
        DialogScript::Select(dialog, VSDLG_PAPERSIZE, L"US Letter");
        DialogScript::Check(dialog, VSDLG_DUPLEX, true);
        DialogScript::SetNumber(dialog, VSDLG_BRIGHTNESS, -200);
        DialogScript::SetNumber(dialog, VSDLG_CONTRAST, 300);
        DialogScript::SetNumber(dialog, VSDLG_THRESHOLD, 90);
        DialogScript::SetNumber(dialog, VSDLG_SHEETS, 5);
    }

    // Matches the PowerOn rows. The feeder sheet count has no slot, so it is read from the source,
    // where it starts at 3.
    void ExpectPowerOn() {
        EXPECT_EQ(View(handle->pixelType).current, static_cast<TW_UINT32>(TWPT_RGB));
        EXPECT_EQ(View(handle->xResolution).current, Fix(150));
        EXPECT_EQ(View(handle->yResolution).current, Fix(150));
        EXPECT_EQ(View(handle->supportedSizes).current, static_cast<TW_UINT32>(TWSS_A4));
        EXPECT_EQ(View(handle->duplexEnabled).current, 0u);
        EXPECT_EQ(View(handle->brightness).current, Fix(0));
        EXPECT_EQ(View(handle->contrast).current, Fix(0));
        EXPECT_EQ(View(handle->threshold).current, Fix(128));
        EXPECT_EQ(ScannerControl(handle).Current(VSCAP_FEEDERSHEETS), 3u);
    }
};

// The script runs on another thread while ScnShowSetup runs the message loop, and reads the
// resolution field before changing anything.
TEST_F(SettingsDialog, OkShowsTheChosenSettingsInTheSnapshot) {
    std::wstring shownResolution;
    DialogScript script([&](HWND dialog) {
        shownResolution = DialogScript::Text(dialog, VSDLG_RESOLUTION);
        ChangeSettings(dialog);
        DialogScript::Click(dialog, IDOK);
    });
    // ScnShowSetup returns 1 when the dialog was shown, whichever button closed it.
    EXPECT_EQ(ScnShowSetup(handle), 1);
    // Finish returns false when the dialog never appeared, and then the later checks would mean
    // nothing.
    ASSERT_TRUE(script.Finish()) << "the dialog never appeared";
    EXPECT_EQ(shownResolution, L"150") << "the dialog opens at the current settings";
    // No scanner dialog may remain on this thread once ScnShowSetup returns.
    EXPECT_EQ(FindScannerDialog(GetCurrentThreadId()), nullptr) << "the dialog is gone";

    EXPECT_EQ(View(handle->pixelType).current, static_cast<TW_UINT32>(TWPT_GRAY));
    EXPECT_EQ(View(handle->xResolution).current, Fix(300));
    EXPECT_EQ(View(handle->yResolution).current, Fix(300));
    EXPECT_EQ(View(handle->supportedSizes).current, static_cast<TW_UINT32>(TWSS_USLETTER));
    EXPECT_EQ(View(handle->duplexEnabled).current, 1u);
    EXPECT_EQ(View(handle->brightness).current, Fix(-200));
    EXPECT_EQ(View(handle->contrast).current, Fix(300));
    EXPECT_EQ(View(handle->threshold).current, Fix(90));
    // The feeder sheet count has no slot, so ScannerControl asks the source directly.
    EXPECT_EQ(ScannerControl(handle).Current(VSCAP_FEEDERSHEETS), 5u);
}

// The same changes as in the OK test, discarded by Cancel.
TEST_F(SettingsDialog, CancelLeavesEverySettingAsItWas) {
    DialogScript script([&](HWND dialog) {
        ChangeSettings(dialog);
        DialogScript::Click(dialog, IDCANCEL);
    });
    EXPECT_EQ(ScnShowSetup(handle), 1);
    ASSERT_TRUE(script.Finish()) << "the dialog never appeared";
    EXPECT_EQ(FindScannerDialog(GetCurrentThreadId()), nullptr);
    ExpectPowerOn();
}

// After the dialog the source is back in state 4: the host can set values
// and open the dialog again.
TEST_F(SettingsDialog, SourceIsUsableAfterTheDialog) {
    {
        // The inner scope ends this script before the second one is created.
        DialogScript script([](HWND dialog) { DialogScript::Click(dialog, IDCANCEL); });
        ASSERT_EQ(ScnShowSetup(handle), 1);
        ASSERT_TRUE(script.Finish());
    }
    // Sets a value between the two dialogs; the second dialog must open showing it.
    TW_UINT32 dpi = Fix(200);
    EXPECT_EQ(ScnSetCapability(handle, ICAP_XRESOLUTION, &dpi), TWRC_SUCCESS);
    std::wstring shown;
    DialogScript again([&](HWND dialog) {
        shown = DialogScript::Text(dialog, VSDLG_RESOLUTION);
        DialogScript::Click(dialog, IDOK);
    });
    EXPECT_EQ(ScnShowSetup(handle), 1);
    ASSERT_TRUE(again.Finish());
    // The second dialog shows the value set after the first one closed, so the dialog reads the
    // current settings each time it opens.
    EXPECT_EQ(shown, L"200");
    // Clicking OK with nothing changed keeps the value set through ScnSetCapability.
    EXPECT_EQ(View(handle->xResolution).current, Fix(200));
}

TEST_F(SettingsDialog, BlockedByTheHostShowsNothing) {
    // Writes the handle's option byte directly. With it set, ScnShowSetup returns 0 and opens no
    // window.
    handle->setupBlocked = 1;
    EXPECT_EQ(ScnShowSetup(handle), 0);
    EXPECT_EQ(FindScannerDialog(GetCurrentThreadId()), nullptr);
}

}  // namespace
}  // namespace endtoend
