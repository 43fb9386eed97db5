// The data source loaded directly, with the test in the Source Manager's
// place: it hands the source its entry point through DAT_ENTRYPOINT and
// records every notice the source sends back.
#include "tests/scanner/twain_application.h"
#include "scanner/protocol/containers.h"
#include "scanner/protocol/twain_extras.h"
#include "virtual_scanner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One entry for each call the source makes back to the manager, keeping identity Ids instead of
// pointers so the entries stay valid after the call.
struct Notice {
    TW_UINT32 originId;
    TW_UINT32 destinationId;
    TW_UINT32 group;
    TW_UINT16 dat;
    TW_UINT16 message;
};

// The recording manager's state: a plain callback cannot carry a context.
std::vector<Notice> gNotices;
// The single message RecordingManager answers with TWRC_FAILURE; the tests use 0xffff to mean that
// nothing is refused.
TW_UINT16 gRefusedMessage = 0xffff;

// Stands in for the Source Manager's entry point. A null identity is recorded as 0xffffffff, so
// ExpectNotices can tell it apart from a real Id.
TW_UINT16 WINAPI RecordingManager(pTW_IDENTITY origin, pTW_IDENTITY destination, TW_UINT32 group,
                                  TW_UINT16 dat, TW_UINT16 message, TW_MEMREF) {
    gNotices.push_back({origin ? origin->Id : 0xffffffff,
                        destination ? destination->Id : 0xffffffff, group, dat, message});
    return message == gRefusedMessage ? TWRC_FAILURE : TWRC_SUCCESS;
}

// The two Ids differ, so ExpectNotices can check that each notice goes from the source to the
// application and not the reverse.
constexpr TW_UINT32 kApplicationId = 5;
constexpr TW_UINT32 kSourceId = 77;

// When the path contains no separator, find_last_of returns npos, npos + 1 wraps to 0, and the
// result is just the name.
std::wstring BesideThisProgram(const wchar_t* name) {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1) + name;
}

class DirectSource : public testing::Test {
protected:
    // The globals outlive each test, so they are reset here first; otherwise an earlier test's
    // notices or refusal would leak into this one.
    void SetUp() override {
        gNotices.clear();
        gRefusedMessage = 0xffff;
        module_.reset(LoadLibraryW(BesideThisProgram(L"virtual_scanner.ds").c_str()));
        ASSERT_TRUE(module_) << "virtual_scanner.ds not found beside the test program";
        // The cast goes through void* because GetProcAddress returns a different function-pointer
        // type than DSENTRYPROC.
        entry_ = reinterpret_cast<DSENTRYPROC>(
            reinterpret_cast<void*>(GetProcAddress(module_.get(), "DS_Entry")));
        ASSERT_NE(entry_, nullptr);
        application_.Id = kApplicationId;
        std::strcpy(application_.ProductName, "direct tests");
        // Set on the identity before MSG_GET so the test can tell whether the source keeps this Id
        // or overwrites it.
        identity_.Id = kSourceId;
    }

    void TearDown() override {
        // Only an opened source is closed, so a test that never calls Open does not send
        // MSG_CLOSEDS out of sequence. Members are destroyed after TearDown, so the module is
        // still loaded at this point.
        if (open_) Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &identity_);
    }

    // Each request is sent with the fixed application identity as origin, as a manager would
    // forward it.
    TW_UINT16 Call(TW_UINT32 group, TW_UINT16 dat, TW_UINT16 message, void* data) {
        return entry_(&application_, group, dat, message, data);
    }

    // The condition is pre-filled with 0xbeef so that a source that never writes it shows up as a
    // wrong value. The return code is ignored, and the tests rely on reading the status clearing
    // it.
    TW_UINT16 Condition() {
        TW_STATUS status = {};
        status.ConditionCode = 0xbeef;
        Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
        return status.ConditionCode;
    }

    // The callback must be handed over before MSG_OPENDS, because the source sends its notices
    // through it; the entry-point record's other four fields are left null.
    void Open() {
        TW_ENTRYPOINT_VS entryPoint = {
            sizeof(TW_ENTRYPOINT_VS), RecordingManager, nullptr, nullptr, nullptr, nullptr};
        ASSERT_EQ(Call(DG_CONTROL, vscanner::kDatEntryPoint, MSG_SET, &entryPoint), TWRC_SUCCESS);
        ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity_), TWRC_SUCCESS);
        ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &identity_), TWRC_SUCCESS);
        open_ = true;
    }

    // Every recorded notice must be a DG_CONTROL / DAT_NULL call from the source to the
    // application, and the messages must match in order; extra or missing notices fail on the size
    // check.
    void ExpectNotices(const std::vector<TW_UINT16>& messages) {
        ASSERT_EQ(gNotices.size(), messages.size());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            EXPECT_EQ(gNotices[i].originId, kSourceId);
            EXPECT_EQ(gNotices[i].destinationId, kApplicationId);
            EXPECT_EQ(gNotices[i].group, DG_CONTROL);
            EXPECT_EQ(gNotices[i].dat, DAT_NULL);
            EXPECT_EQ(gNotices[i].message, messages[i]) << "notice " << i;
        }
    }

    pagorin::UniqueModule module_;
    DSENTRYPROC entry_ = nullptr;
    TW_IDENTITY application_ = {};
    TW_IDENTITY identity_ = {};
    bool open_ = false;
};

TEST_F(DirectSource, ExportsDsEntryByNameAndAsOrdinalOne) {
    // Ordinal 1 must resolve to the same address as the named DS_Entry export.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module_.get(), MAKEINTRESOURCEA(1))),
              reinterpret_cast<void*>(entry_));
    TW_IDENTITY identity = {};
    identity.Id = 12;
    ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity), TWRC_SUCCESS);
    EXPECT_EQ(identity.Id, 12u);  // the manager's to give
    EXPECT_STREQ(identity.ProductName, VIRTUAL_SCANNER_PRODUCT_NAME);
}

TEST_F(DirectSource, EnableWithoutUserInterfaceSignalsImagesReadyAtOnce) {
    Open();
    TW_USERINTERFACE userInterface = {0, 0, nullptr};
    // ShowUI 0 means no dialog, so the source must signal images ready straight from the enable
    // call, exactly once.
    ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &userInterface), TWRC_SUCCESS);
    ExpectNotices({MSG_XFERREADY});
}

TEST_F(DirectSource, EnableIsRefusedWhenTheManagerWillNotCarryTheNotice) {
    Open();
    // Refusing MSG_XFERREADY makes the enable fail with TWCC_OPERATIONERROR. The native transfer
    // that follows then fails with TWCC_SEQERROR, which shows the source did not stay enabled.
    gRefusedMessage = MSG_XFERREADY;
    TW_USERINTERFACE userInterface = {0, 0, nullptr};
    EXPECT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &userInterface), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_OPERATIONERROR);
    TW_HANDLE handle = nullptr;
    EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle),
              TWRC_FAILURE);  // back in state 4
    EXPECT_EQ(Condition(), TWCC_SEQERROR);
}

TEST_F(DirectSource, ScanButtonKeepsTheDialogWhenTheManagerWillNotCarryTheNotice) {
    Open();
    // With the dialog shown, a refused notice must not close it: the source still sends the notice
    // once, keeps the dialog and stays in state 5.
    gRefusedMessage = MSG_XFERREADY;
    TW_USERINTERFACE userInterface = {1, 0, nullptr};
    ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &userInterface), TWRC_SUCCESS);
    HWND dialog = scanner_test::TwainApplication::FindDialog();
    ASSERT_NE(dialog, nullptr);
    SendMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    ExpectNotices({MSG_XFERREADY});
    ASSERT_EQ(scanner_test::TwainApplication::FindDialog(), dialog);
    TW_HANDLE handle = nullptr;
    EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle),
              TWRC_FAILURE);  // still state 5
    EXPECT_EQ(Condition(), TWCC_SEQERROR);

    // Once refusals stop, pressing Scan again sends a second notice, closes the dialog and makes
    // the native transfer work. The returned image handle belongs to the test and is freed here.
    gRefusedMessage = 0xffff;
    SendMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    ExpectNotices({MSG_XFERREADY, MSG_XFERREADY});
    EXPECT_EQ(scanner_test::TwainApplication::FindDialog(), nullptr);
    ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle), TWRC_XFERDONE);
    GlobalFree(static_cast<HGLOBAL>(handle));
}

// A manager that takes MSG_CLOSEDSOK hears it; one that refuses it (as
// Wine's does) hears MSG_CLOSEDSREQ next.
struct ClosedOkRow {
    // A readable name used as the test suffix, the single message the manager refuses, and the
    // notices expected in order.
    const char* name;
    TW_UINT16 refused;
    std::vector<TW_UINT16> notices;
};

class SettingsOnlyOk : public DirectSource, public testing::WithParamInterface<ClosedOkRow> {};

// ShowUI is set to 1 because MSG_ENABLEDSUIONLY must show the settings dialog; after OK,
// MSG_DISABLEDS must still succeed on either path.
TEST_P(SettingsOnlyOk, SignalsClosedOkOrFallsBackToCloseRequest) {
    Open();
    gRefusedMessage = GetParam().refused;
    TW_USERINTERFACE userInterface = {1, 0, nullptr};
    ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY, &userInterface),
              TWRC_SUCCESS);
    HWND dialog = scanner_test::TwainApplication::FindDialog();
    ASSERT_NE(dialog, nullptr);
    SendMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    ExpectNotices(GetParam().notices);
    EXPECT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &userInterface), TWRC_SUCCESS);
}

// Each row's name becomes the test name suffix, so it must be a valid identifier.
INSTANTIATE_TEST_SUITE_P(
    Managers, SettingsOnlyOk,
    testing::Values(ClosedOkRow{"takesClosedOk", 0xffff, {MSG_CLOSEDSOK}},
                    ClosedOkRow{"refusesClosedOk", MSG_CLOSEDSOK, {MSG_CLOSEDSOK, MSG_CLOSEDSREQ}}),
    [](const testing::TestParamInfo<ClosedOkRow>& info) { return std::string(info.param.name); });

// Before MSG_OPENDS, capability, close and transfer requests must all fail with TWCC_SEQERROR,
// while status stays readable so Condition can report them.
TEST_F(DirectSource, BeforeOpeningOnlyIdentityEntryPointAndStatusAnswer) {
    TW_CAPABILITY capability = {ICAP_PIXELTYPE, TWON_DONTCARE16, nullptr};
    EXPECT_EQ(Call(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &capability), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_SEQERROR);
    EXPECT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &identity_), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_SEQERROR);
    TW_HANDLE handle = nullptr;
    EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle), TWRC_FAILURE);
    EXPECT_EQ(Condition(), TWCC_SEQERROR);
}

// Requests whose record is missing, or that the source does not know.
struct BadRequestRow {
    // The data pointer is always null here; the condition says whether the request lacked its
    // record or was unknown to the source.
    const char* name;
    TW_UINT32 group;
    TW_UINT16 dat;
    TW_UINT16 message;
    TW_UINT16 condition;
};

class BadRequests : public DirectSource, public testing::WithParamInterface<BadRequestRow> {};

TEST_P(BadRequests, FailWithTheirCondition) {
    Open();
    const BadRequestRow& row = GetParam();
    EXPECT_EQ(Call(row.group, row.dat, row.message, nullptr), TWRC_FAILURE);
    EXPECT_EQ(Condition(), row.condition);
    // Reading the status a second time must report success, so one read clears the stored
    // condition.
    EXPECT_EQ(Condition(), TWCC_SUCCESS);  // cleared once read
}

// Known requests with no record fail with TWCC_BADVALUE. Requests the source does not serve,
// including the raw group value in the last row, fail with TWCC_BADPROTOCOL.
INSTANTIATE_TEST_SUITE_P(
    Records, BadRequests,
    testing::Values(
        BadRequestRow{"capabilityWithoutRecord", DG_CONTROL, DAT_CAPABILITY, MSG_GET,
                      TWCC_BADVALUE},
        BadRequestRow{"enableWithoutRecord", DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS,
                      TWCC_BADVALUE},
        BadRequestRow{"processEventWithoutRecord", DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT,
                      TWCC_BADVALUE},
        BadRequestRow{"pendingWithoutRecord", DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, TWCC_BADVALUE},
        BadRequestRow{"nativeTransferWithoutHandle", DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET,
                      TWCC_BADVALUE},
        BadRequestRow{"memoryTransfer", DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, TWCC_BADVALUE},
        BadRequestRow{"fileTransferSetup", DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET,
                      TWCC_BADPROTOCOL},
        BadRequestRow{"audioGroup", 0x0004, DAT_NULL, MSG_GET, TWCC_BADPROTOCOL}),
    [](const testing::TestParamInfo<BadRequestRow>& info) { return std::string(info.param.name); });

// The sources of the environment that do not do as they are told, as an
// application meets them. Each variable is set around the open alone.
class MisbehavingSource : public DirectSource {
protected:
    // The variable is deleted right after Open, so anything seen later must come from what the
    // source read during the open.
    void OpenWith(const char* variable, const char* value) {
        SetEnvironmentVariableA(variable, value);
        Open();
        SetEnvironmentVariableA(variable, nullptr);
    }

    // The one-value container stays owned by the test and is freed when UniqueGlobal goes out of
    // scope after the call.
    TW_UINT16 Set(TW_UINT16 code, TW_UINT16 itemType, TW_UINT32 item) {
        pagorin::UniqueGlobal container = vscanner::MakeOneValue(itemType, item);
        TW_CAPABILITY capability = {code, TWON_ONEVALUE, container.get()};
        return Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
    }

    // The source allocates the returned container and the test takes ownership of it. The item is
    // pre-filled with 0xdeadbeef so that a failed read is visible in the result.
    TW_UINT32 Current(TW_UINT16 code) {
        TW_CAPABILITY capability = {code, TWON_DONTCARE16, nullptr};
        EXPECT_EQ(Call(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &capability), TWRC_SUCCESS);
        pagorin::UniqueGlobal container(capability.hContainer);
        TW_UINT16 itemType = 0;
        TW_UINT32 item = 0xdeadbeef;
        EXPECT_TRUE(vscanner::ReadOneValue(container.get(), &itemType, &item));
        return item;
    }
};

// The endless source accepts a transfer count of 2 but reports -1 instead; read back as a 16-bit
// value widened to TW_UINT32, that is 0xffff.
TEST_F(MisbehavingSource, EndlessIgnoresTheCountAndKeepsItsCountUntilItsBound) {
    OpenWith(VIRTUAL_SCANNER_ENV_ENDLESS, "5");
    EXPECT_EQ(Set(CAP_XFERCOUNT, TWTY_INT16, 2), TWRC_SUCCESS);
    EXPECT_EQ(Current(CAP_XFERCOUNT), 0xffffu) << "reads back -1";
    TW_USERINTERFACE userInterface = {0, 0, nullptr};
    ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &userInterface), TWRC_SUCCESS);
    // Three sheets: Count 3 after every image, past the feeder's end, until
    // the fifth; no more than the bound, whatever the test does.
    std::vector<TW_UINT16> counts;
    // The loop is capped at 10 so a source that never reaches zero cannot hang the test. With
    // bound 5, the counts run 3, 3, 3, 3 and then 0 on the fifth image.
    for (int image = 0; image < 10; ++image) {
        TW_HANDLE handle = nullptr;
        if (Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle) != TWRC_XFERDONE) break;
        GlobalFree(static_cast<HGLOBAL>(handle));
        TW_PENDINGXFERS pending = {};
        ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
        counts.push_back(pending.Count);
        if (pending.Count == 0) break;
    }
    EXPECT_EQ(counts, (std::vector<TW_UINT16>{3, 3, 3, 3, 0}));

    // A reset ends such a batch at once, and the next one is endless again.
    ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &userInterface), TWRC_SUCCESS);
    ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &userInterface), TWRC_SUCCESS);
    TW_HANDLE handle = nullptr;
    ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle), TWRC_XFERDONE);
    GlobalFree(static_cast<HGLOBAL>(handle));
    TW_PENDINGXFERS pending = {};
    ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    EXPECT_NE(pending.Count, 0);
    // MSG_RESET must bring the count to 0 at once, even though the endless batch had not reached
    // its bound.
    ASSERT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
    EXPECT_EQ(pending.Count, 0);
    EXPECT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &userInterface), TWRC_SUCCESS);
}

// This source always reports no page size, even after a set that returns success, and scans its
// whole glass.
TEST_F(MisbehavingSource, KeepsItsPaperAndScansItsWholeArea) {
    OpenWith(VIRTUAL_SCANNER_ENV_KEEPSPAPER, "1");
    EXPECT_EQ(Current(ICAP_SUPPORTEDSIZES), TW_UINT32(TWSS_NONE));
    EXPECT_EQ(Set(ICAP_SUPPORTEDSIZES, TWTY_UINT16, TWSS_A5), TWRC_SUCCESS);
    EXPECT_EQ(Current(ICAP_SUPPORTEDSIZES), TW_UINT32(TWSS_NONE));
    ASSERT_EQ(Set(ICAP_XRESOLUTION, TWTY_FIX32, vscanner::Fix32Item(100)), TWRC_SUCCESS);
    ASSERT_EQ(Set(ICAP_YRESOLUTION, TWTY_FIX32, vscanner::Fix32Item(100)), TWRC_SUCCESS);
    TW_USERINTERFACE userInterface = {0, 0, nullptr};
    ASSERT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &userInterface), TWRC_SUCCESS);
    TW_HANDLE handle = nullptr;
    ASSERT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle), TWRC_XFERDONE);
    pagorin::UniqueGlobal image(static_cast<HGLOBAL>(handle));
    const auto* header = static_cast<const BITMAPINFOHEADER*>(GlobalLock(image.get()));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->biWidth, 850);  // 8.5 x 14 inches at 100 dpi
    EXPECT_EQ(header->biHeight, 1400);
    GlobalUnlock(image.get());
}

// Pairs the value of the environment switch with what the source claims for CAP_ENABLEDSUIONLY and
// the condition it gives on refusal.
struct DialogSwitchRow {
    const char* name;
    const char* value;
    TW_UINT32 claimed;  // CAP_ENABLEDSUIONLY
    TW_UINT16 condition;
};

class SettingsDialogSwitch : public MisbehavingSource,
                             public testing::WithParamInterface<DialogSwitchRow> {};

// Whatever the claim, MSG_ENABLEDSUIONLY must fail with the row's condition and must leave no
// dialog on screen.
TEST_P(SettingsDialogSwitch, RefusesTheSettingsOnlyDialog) {
    OpenWith(VIRTUAL_SCANNER_ENV_SETTINGSDIALOG, GetParam().value);
    EXPECT_EQ(Current(CAP_ENABLEDSUIONLY), GetParam().claimed);
    TW_USERINTERFACE userInterface = {1, 0, nullptr};
    EXPECT_EQ(Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY, &userInterface),
              TWRC_FAILURE);
    EXPECT_EQ(Condition(), GetParam().condition);
    EXPECT_EQ(scanner_test::TwainApplication::FindDialog(), nullptr);
}

// Value "1" claims no support and fails with TWCC_BADPROTOCOL; value "2" claims support yet fails
// with TWCC_DENIED.
INSTANTIATE_TEST_SUITE_P(Values, SettingsDialogSwitch,
                         testing::Values(DialogSwitchRow{"none", "1", 0, TWCC_BADPROTOCOL},
                                         DialogSwitchRow{"refused", "2", 1, TWCC_DENIED}),
                         [](const testing::TestParamInfo<DialogSwitchRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
