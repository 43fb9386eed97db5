// The host's CAP_XFERCOUNT kept by ScnAcquire, through PagorinA.dll against
// the Source Manager double: a source that ignores the count and never runs
// out of pages is stopped after the host's Nth image with MSG_RESET, and a
// source that honours it never notices. Every endless source here gives up
// by itself after a bound, so a library that does not stop fails the test
// instead of running it for ever.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/acquire/acquire_bench.h"

namespace pagorin::test {
namespace {

using testing::ElementsAre;

// Images an endless source delivers at most before it reports Count 0.
constexpr int kBound = 20;

class HostCount : public SourceManagerTest {
protected:
    void SetUp() override {
        ASSERT_EQ(TWRC_SUCCESS, ScnOpenManager(AcquireBench::Callback, 0, nullptr, "Pagorin Tests",
                                               "Tests", "Test Host", 1, 0, TWLG_ENGLISH, TWCY_USA));
        ASSERT_EQ(TWRC_SUCCESS, Open());
    }
    void TearDown() override {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
        ScnCloseSource(handle);
        SourceManagerTest::TearDown();
    }

    TW_UINT16 Open() {
        handle = nullptr;
        return ScnOpenSource(&dsm.fake.AddSource("Flatbed"), &handle);
    }

    TW_UINT16 SetCount(TW_INT16 count) { return ScnSetCapability(handle, CAP_XFERCOUNT, &count); }

    // A source that ignores CAP_XFERCOUNT: it feeds another page for every
    // transfer asked of it and reports `reported` pending after each, until
    // it has delivered `bound` images; then Count 0.
    void MakeEndless(TW_UINT16 reported, int bound = kBound) {
        auto gets = std::make_shared<int>(0);
        dsm.Intercept([this, gets, reported, bound](const DsmRequest& request,
                                                    const auto& passOn) -> TW_UINT16 {
            if (request.Is(DAT_IMAGENATIVEXFER, MSG_GET) && ++*gets <= bound &&
                dsm.fake.transfers.empty()) {
                Transfer page;
                page.dib = Page(static_cast<std::uint32_t>(*gets));
                dsm.fake.transfers.push_back(page);
            }
            const TW_UINT16 result = passOn();
            if (request.Is(DAT_PENDINGXFERS, MSG_ENDXFER)) {
                static_cast<TW_PENDINGXFERS*>(request.data)->Count = *gets < bound ? reported : 0;
            }
            return result;
        });
    }

    // One acquisition started by the source's transfer-ready notice.
    int Acquire() {
        dsm.ClearRecords();
        PostSourceNotice(MSG_XFERREADY);
        return ScnAcquire(handle, "p#.bmp", 1, ScnOptSaveMode, ScnSaveFromOne);
    }

    std::vector<std::wstring> Names(int count) {
        std::vector<std::wstring> names;
        for (int i = 1; i <= count; ++i) names.push_back(L"p" + std::to_wstring(i) + L".bmp");
        return names;
    }

    ImageLibraryDouble imageLibrary;
    AcquireBench bench{dsm, &imageLibrary};
    SourceHandle* handle = nullptr;
};

struct EndlessCase {
    TW_INT16 count;
    TW_UINT16 reported;  // the Count the source reports after every transfer
};

class HostCountOnAnEndlessSource : public HostCount,
                                   public testing::WithParamInterface<EndlessCase> {};

TEST_P(HostCountOnAnEndlessSource, EndsTheBatchWithAResetAfterTheNthImage) {
    const EndlessCase& row = GetParam();
    ASSERT_EQ(TWRC_SUCCESS, SetCount(row.count));
    MakeEndless(row.reported);
    EXPECT_EQ(row.count, Acquire());

    EXPECT_EQ(std::size_t(row.count), dsm.Calls(DAT_IMAGENATIVEXFER, MSG_GET).size());
    const std::vector<std::string> names = dsm.CallNames();
    ASSERT_GE(names.size(), 3u);
    EXPECT_THAT(
        std::vector<std::string>(names.end() - 3, names.end()),
        ElementsAre("PENDINGXFERS/ENDXFER", "PENDINGXFERS/RESET", "USERINTERFACE/DISABLEDS"));
    const auto resets = dsm.Calls(DAT_PENDINGXFERS, MSG_RESET);
    ASSERT_EQ(1u, resets.size());
    EXPECT_EQ(DG_CONTROL, resets[0].dataGroup);
    EXPECT_EQ(BytesOf(handle->identity), resets[0].destination);
    // Every image counted was saved and told; none past the count.
    EXPECT_EQ(Names(row.count), bench.WrittenNames());
    EXPECT_EQ(std::size_t(row.count), bench.saved.size());
    EXPECT_TRUE(bench.failed.empty());
}

INSTANTIATE_TEST_SUITE_P(Counts, HostCountOnAnEndlessSource,
                         testing::Values(EndlessCase{1, 0xFFFF}, EndlessCase{3, 0xFFFF},
                                         EndlessCase{3, 5}, EndlessCase{7, 1}));

// What the host set, in order, and the images the acquisition takes from a
// source that would deliver six.
struct SetCase {
    const char* what;
    std::vector<TW_INT16> counts;
    bool refused;  // the source refuses every MSG_SET of CAP_XFERCOUNT
    int images;
};

class HostCountAsSet : public HostCount, public testing::WithParamInterface<SetCase> {};

TEST_P(HostCountAsSet, LimitsTheBatchOnlyWhenPositive) {
    const SetCase& row = GetParam();
    if (row.refused) dsm.fake.setResults[CAP_XFERCOUNT] = TWRC_FAILURE;
    for (TW_INT16 count : row.counts) {
        EXPECT_EQ(row.refused, SetCount(count) != TWRC_SUCCESS) << row.what;
    }
    MakeEndless(0xFFFF, 6);
    EXPECT_EQ(row.images, Acquire()) << row.what;
    EXPECT_EQ(Names(row.images), bench.WrittenNames()) << row.what;
    EXPECT_EQ(row.images < 6 ? 1u : 0u, dsm.Calls(DAT_PENDINGXFERS, MSG_RESET).size()) << row.what;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, HostCountAsSet,
    testing::Values(SetCase{"no count set", {}, false, 6}, SetCase{"-1 alone", {-1}, false, 6},
                    SetCase{"-1 after 3 takes the count back", {3, -1}, false, 6},
                    SetCase{"0 is no count and keeps the last one", {4, 0}, false, 4},
                    SetCase{"the last count holds", {2, 5}, false, 5},
                    SetCase{"a count the source refused still holds", {2}, true, 2}));

TEST_F(HostCount, ASourceThatHonoursTheCountNeverSeesAReset) {
    ASSERT_EQ(TWRC_SUCCESS, SetCount(2));
    QueuePages(dsm.fake, 2);  // the source took the count: two pages, then Count 0
    EXPECT_EQ(2, Acquire());
    EXPECT_THAT(
        dsm.CallNames(),
        ElementsAre("CAPABILITY/SET", "CAPABILITY/SET", "USERINTERFACE/ENABLEDS",
                    "EVENT/PROCESSEVENT", "IMAGENATIVEXFER/GET", "PENDINGXFERS/ENDXFER",
                    "IMAGENATIVEXFER/GET", "PENDINGXFERS/ENDXFER", "USERINTERFACE/DISABLEDS"));
    EXPECT_EQ(Names(2), bench.WrittenNames());
}

TEST_F(HostCount, HoldsForEveryAcquisitionOfItsHandleAndEndsWithIt) {
    ASSERT_EQ(TWRC_SUCCESS, SetCount(2));
    MakeEndless(0xFFFF);
    EXPECT_EQ(2, Acquire());
    EXPECT_EQ(2, Acquire()) << "the count is the handle's, not one acquisition's";

    // A new handle, even at the same address, starts without a count.
    ScnCloseSource(handle);
    ASSERT_EQ(TWRC_SUCCESS, Open());
    MakeEndless(0xFFFF, 5);
    EXPECT_EQ(5, Acquire());
    EXPECT_TRUE(dsm.Calls(DAT_PENDINGXFERS, MSG_RESET).empty());
}

}  // namespace
}  // namespace pagorin::test
