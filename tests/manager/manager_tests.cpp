// Opening and closing the Source Manager connection, as the Source Manager
// double sees it: every byte of the application identity, the order of load,
// calls and unload, and the results the host gets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/image_library_double.h"
#include "pagorin.h"
#include "tests/support/source_manager_double.h"

namespace pagorin::test {
namespace {

using Kind = DsmRecord::Kind;
using testing::ElementsAre;

void ExpectTextField(const char (&field)[34], const std::string& text) {
    ASSERT_LE(text.size(), 33u);
    char expected[34] = {};
    std::memcpy(expected, text.data(), text.size());
    EXPECT_EQ(BytesOf(expected, 34), BytesOf(field, 34)) << "expected \"" << text << "\"";
}

std::string ToAnsi(const wchar_t* text) {
    char buffer[256] = {};
    WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr);
    return buffer;
}

class ManagerTest : public SourceManagerTest {};

TEST_F(ManagerTest, IdentityReachesTheSourceManagerByteForByte) {
    // Every byte of the handle shows: 0x12345678 on x86, all eight on x64.
    const HWND window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x1A2B3C4D12345678ULL));
    ASSERT_EQ(TWRC_SUCCESS, ScnOpenManager(nullptr, 0, window, "Maker", "Family", "Product", 3, 14,
                                           TWLG_ENGLISH, TWCY_UNITEDKINGDOM));

    const auto opens = dsm.Calls(DAT_PARENT, MSG_OPENDSM);
    ASSERT_EQ(1u, opens.size());
    const DsmRecord& open = opens[0];
    EXPECT_EQ(DG_CONTROL, open.dataGroup);
    EXPECT_TRUE(open.destination.empty());

    TW_IDENTITY expected;
    std::memset(&expected, 0, sizeof expected);
    expected.Version.MajorNum = 3;
    expected.Version.MinorNum = 14;
    expected.Version.Language = TWLG_ENGLISH;
    expected.Version.Country = TWCY_UNITEDKINGDOM;
    std::strcpy(expected.Version.Info, "Version 3.14");
    expected.ProtocolMajor = 2;
    expected.ProtocolMinor = 1;
    expected.SupportedGroups = 3;
    std::strcpy(expected.Manufacturer, "Maker");
    std::strcpy(expected.ProductFamily, "Family");
    std::strcpy(expected.ProductName, "Product");
    EXPECT_EQ(BytesOf(expected), open.origin);

    // The data is the address of a variable holding the window.
    EXPECT_EQ(BytesOf(window), open.dataSent);
}

TEST_F(ManagerTest, LaterCallsComeFromTheIdentityTheSourceManagerCompleted) {
    dsm.fake.applicationId = 4242;
    ASSERT_EQ(TWRC_SUCCESS, OpenManager());
    ASSERT_EQ(TWRC_SUCCESS, ScnCloseManager());
    const auto closes = dsm.Calls(DAT_PARENT, MSG_CLOSEDSM);
    ASSERT_EQ(1u, closes.size());
    EXPECT_EQ(4242u, closes[0].Origin().Id);
    EXPECT_EQ(nullptr, closes[0].data);
    EXPECT_TRUE(closes[0].destination.empty());
}

struct VersionCase {
    TW_UINT32 major, minor, language, country;
    TW_UINT16 expectedMajor, expectedMinor, expectedLanguage, expectedCountry;
    const char* info;
};

class VersionNumbers : public ManagerTest, public testing::WithParamInterface<VersionCase> {};

TEST_P(VersionNumbers, LowHalvesOfTheSlotsFillTheVersion) {
    const VersionCase& c = GetParam();
    ASSERT_EQ(TWRC_SUCCESS, ScnOpenManager(nullptr, 0, nullptr, "M", "F", "P", c.major, c.minor,
                                           c.language, c.country));
    const DsmRecord open = dsm.Calls(DAT_PARENT, MSG_OPENDSM).at(0);
    const TW_IDENTITY& identity = open.Origin();
    EXPECT_EQ(c.expectedMajor, identity.Version.MajorNum);
    EXPECT_EQ(c.expectedMinor, identity.Version.MinorNum);
    EXPECT_EQ(c.expectedLanguage, identity.Version.Language);
    EXPECT_EQ(c.expectedCountry, identity.Version.Country);
    ExpectTextField(identity.Version.Info, c.info);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionNumbers,
    testing::Values(VersionCase{3, 14, 2, 44, 3, 14, 2, 44, "Version 3.14"},
                    VersionCase{65535, 65535, 0, 0, 65535, 65535, 0, 0, "Version 65535.65535"},
                    VersionCase{0, 0, 0, 0, 0, 0, 0, 0, "Version 0.0"},
                    // Language (argument 9) and country (argument 10) are told apart.
                    VersionCase{1, 2, 7, 9, 1, 2, 7, 9, "Version 1.2"},
                    // Only the low 16 bits of each slot count.
                    VersionCase{0x10003, 0xFFFF0014, 0x70002, 0x8000002C, 3, 20, 2, 44,
                                "Version 3.20"}));

TEST_F(ManagerTest, NullStringsGiveEmptyZeroFilledFields) {
    ASSERT_EQ(TWRC_SUCCESS, ScnOpenManager(nullptr, 0, nullptr, nullptr, nullptr, nullptr, 1, 0,
                                           TWLG_ENGLISH, TWCY_USA));
    const DsmRecord open = dsm.Calls(DAT_PARENT, MSG_OPENDSM).at(0);
    const TW_IDENTITY& identity = open.Origin();
    ExpectTextField(identity.Manufacturer, "");
    ExpectTextField(identity.ProductFamily, "");
    ExpectTextField(identity.ProductName, "");
}

TEST_F(ManagerTest, StringsArriveInTheAnsiCodePage) {
    // "Café" is in every Western ANSI code page; U+4E2D is not, and comes out
    // as the code page's default character.
    ASSERT_NE(static_cast<UINT>(CP_UTF8), GetACP());
    ASSERT_EQ(TWRC_SUCCESS, ScnOpenManager(nullptr, 0, nullptr, "Caf\xC3\xA9", "x\xE4\xB8\xADy",
                                           "plain", 1, 0, TWLG_ENGLISH, TWCY_USA));
    const DsmRecord open = dsm.Calls(DAT_PARENT, MSG_OPENDSM).at(0);
    const TW_IDENTITY& identity = open.Origin();
    ExpectTextField(identity.Manufacturer, ToAnsi(L"Caf\u00E9"));
    ExpectTextField(identity.ProductFamily, ToAnsi(L"x\u4E2Dy"));
    if (GetACP() == 1252) {
        ExpectTextField(identity.Manufacturer, "Caf\xE9");
        ExpectTextField(identity.ProductFamily, "x?y");
    }
    ExpectTextField(identity.ProductName, "plain");
}

TEST_F(ManagerTest, StringsLongerThanTheFieldAreShortenedTo33Bytes) {
    const std::string longName(40, 'n');
    const std::string exact(33, 'e');
    ASSERT_EQ(TWRC_SUCCESS, ScnOpenManager(nullptr, 0, nullptr, longName.c_str(), exact.c_str(),
                                           "P", 1, 0, TWLG_ENGLISH, TWCY_USA));
    const DsmRecord open = dsm.Calls(DAT_PARENT, MSG_OPENDSM).at(0);
    const TW_IDENTITY& identity = open.Origin();
    ExpectTextField(identity.Manufacturer, std::string(33, 'n'));
    ExpectTextField(identity.ProductFamily, exact);
    ExpectTextField(identity.ProductName, "P");
}

// With no room left for a 16 MB block, an 8 MB identity string cannot be
// converted (its UTF-16 form alone needs 16 MB) while the Source Manager
// itself would still load: the open is refused before anything is loaded,
// rather than introducing the application under empty names.
TEST_F(ManagerTest, ExhaustedMemoryRefusesTheOpenBeforeLoading) {
    const std::string longName(8 << 20, 'n');
    // Reserving blocks runs a 32-bit address space out of room. A 64-bit one
    // runs out only under a limit on the process's address space, which CTest
    // sets for this case in a test of its own on x64
    // (manager_exhausted_address_space); without one the case stops at
    // kEnough and is skipped.
    constexpr SIZE_T kEnough = sizeof(void*) == 4 ? ~SIZE_T(0) : SIZE_T(64) << 30;
    std::vector<void*> reserved;
    reserved.reserve(1 << 12);
    SIZE_T total = 0;
    for (SIZE_T size = SIZE_T(1) << 30;
         size >= (SIZE_T(16) << 20) && reserved.size() < reserved.capacity() && total < kEnough;) {
        if (void* block = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS)) {
            reserved.push_back(block);
            total += size;
        } else {
            size /= 2;
        }
    }
    if (total >= kEnough) {
        for (void* block : reserved) VirtualFree(block, 0, MEM_RELEASE);
        GTEST_SKIP() << "the address space has no limit: run under one to exhaust it";
    }
    const TW_UINT16 result = ScnOpenManager(nullptr, 0, nullptr, longName.c_str(), "F", "P", 1, 0,
                                            TWLG_ENGLISH, TWCY_USA);
    for (void* block : reserved) VirtualFree(block, 0, MEM_RELEASE);

    EXPECT_EQ(TWRC_FAILURE, result);
    EXPECT_TRUE(dsm.Records().empty());
    EXPECT_EQ(nullptr, GetModuleHandleW(L"twain_32.dll"));
    // Memory back, the next open works.
    EXPECT_EQ(TWRC_SUCCESS, OpenManager());
}

TEST_F(ManagerTest, CloseWithoutConnectionCallsNothing) {
    EXPECT_EQ(TWRC_SUCCESS, ScnCloseManager());
    EXPECT_TRUE(dsm.Records().empty());
}

TEST_F(ManagerTest, OpenThenCloseLoadsCallsAndUnloadsInOrder) {
    ASSERT_EQ(TWRC_SUCCESS, OpenManager());
    EXPECT_NE(nullptr, GetModuleHandleW(L"twain_32.dll"));
    ASSERT_EQ(TWRC_SUCCESS, ScnCloseManager());
    EXPECT_EQ(nullptr, GetModuleHandleW(L"twain_32.dll"));

    const auto& records = dsm.Records();
    ASSERT_EQ(4u, records.size());
    EXPECT_EQ(Kind::Loaded, records[0].kind);
    EXPECT_TRUE(records[1].Is(DAT_PARENT, MSG_OPENDSM));
    EXPECT_TRUE(records[2].Is(DAT_PARENT, MSG_CLOSEDSM));
    EXPECT_EQ(Kind::Unloaded, records[3].kind);
}

TEST_F(ManagerTest, ClosingTwiceDoesNothingTheSecondTime) {
    ASSERT_EQ(TWRC_SUCCESS, OpenManager());
    dsm.fake.closeDsmResult = TWRC_FAILURE;
    EXPECT_EQ(TWRC_FAILURE, ScnCloseManager());
    const std::size_t recordsAfterFirstClose = dsm.Records().size();
    EXPECT_EQ(TWRC_SUCCESS, ScnCloseManager());
    EXPECT_EQ(recordsAfterFirstClose, dsm.Records().size());
}

TEST_F(ManagerTest, ReopeningClosesAndReleasesTheOldModuleFirst) {
    ASSERT_EQ(TWRC_SUCCESS, OpenManager());
    // The old connection's refusal to close does not reach the new result.
    dsm.fake.closeDsmResult = TWRC_FAILURE;
    dsm.ClearRecords();
    ASSERT_EQ(TWRC_SUCCESS, ScnOpenManager(nullptr, 0, nullptr, "Second", "F", "P", 2, 0,
                                           TWLG_ENGLISH, TWCY_USA));

    const auto& records = dsm.Records();
    ASSERT_EQ(4u, records.size());
    EXPECT_TRUE(records[0].Is(DAT_PARENT, MSG_CLOSEDSM));
    EXPECT_EQ(nullptr, records[0].data);
    EXPECT_EQ(Kind::Unloaded, records[1].kind);
    EXPECT_EQ(Kind::Loaded, records[2].kind);
    EXPECT_TRUE(records[3].Is(DAT_PARENT, MSG_OPENDSM));
    ExpectTextField(records[3].Origin().Manufacturer, "Second");
    dsm.fake.closeDsmResult = TWRC_SUCCESS;
}

TEST_F(ManagerTest, RefusedOpenKeepsTheModuleUntilClose) {
    dsm.fake.openDsmResult = TWRC_FAILURE;
    EXPECT_EQ(TWRC_FAILURE, OpenManager());
    EXPECT_NE(nullptr, GetModuleHandleW(L"twain_32.dll"));

    dsm.fake.closeDsmResult = TWRC_CHECKSTATUS;
    EXPECT_EQ(TWRC_CHECKSTATUS, ScnCloseManager());
    EXPECT_EQ(1u, dsm.Calls(DAT_PARENT, MSG_CLOSEDSM).size());
    EXPECT_EQ(nullptr, GetModuleHandleW(L"twain_32.dll"));
}

TEST_F(ManagerTest, HostThreadsCauseNoImageLibraryCall) {
    ImageLibraryDouble imageLibrary;
    EXPECT_CALL(imageLibrary.mock, Startup).Times(0);
    EXPECT_CALL(imageLibrary.mock, Shutdown).Times(0);
    std::thread([] {}).join();
    std::thread([] { Sleep(10); }).join();
}

}  // namespace
}  // namespace pagorin::test
