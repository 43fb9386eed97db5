// Listing the installed sources and the selection dialog, against a scripted
// Source Manager: the block the host receives, byte for byte, and the
// requests that produced it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pagorin.h"
#include "tests/support/source_manager_double.h"

namespace pagorin::test {
namespace {

using testing::ElementsAre;

// Each test starts with the Source Manager opened through OpenManager and the double's records
// cleared, so the requests a test checks are only the ones its own calls made.
class SourceList : public SourceManagerTest {
protected:
    void SetUp() override {
        ASSERT_EQ(TWRC_SUCCESS, OpenManager());
        dsm.ClearRecords();
    }

    // The host's block as identities, after checking its size and kind.
    std::vector<TW_IDENTITY> Listed(TW_IDENTITY* block, int count) {
        std::vector<TW_IDENTITY> identities;
        // A null block gives an empty list, so a failed listing compares as no names at all.
        if (!block) return identities;
        // The block must be exactly count entries of 156 bytes each, with no spare room after the
        // last entry.
        EXPECT_EQ(static_cast<SIZE_T>(count) * 156, GlobalSize(block));
        // GMEM_FIXED: the handle is the address.
        EXPECT_EQ(static_cast<HGLOBAL>(block), GlobalHandle(block));
        // The entries are copied out, so the comparisons that follow do not depend on the block
        // staying allocated after it is freed.
        identities.assign(block, block + count);
        return identities;
    }

    // ProductName is read as a NUL-terminated string.
    static std::vector<std::string> Names(const std::vector<TW_IDENTITY>& identities) {
        std::vector<std::string> names;
        for (const TW_IDENTITY& identity : identities) names.push_back(identity.ProductName);
        return names;
    }
};

// With S1, S2 and S3 and default index 1, GETDEFAULT yields S2. Enumeration then yields S1 (kept),
// S2 (dropped as the default already listed) and S3 (kept), giving S2, S1, S3.
TEST_F(SourceList, DefaultSourceComesFirstThenTheOthersInOrder) {
    dsm.fake.AddSource("S1");
    dsm.fake.AddSource("S2");
    dsm.fake.AddSource("S3");
    dsm.fake.defaultSource = 1;

    int count = -1;
    TW_IDENTITY* block = ScnListSources(&count);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(3, count);
    const auto listed = Listed(block, count);
    EXPECT_THAT(Names(listed), ElementsAre("S2", "S1", "S3"));
    // Each entry is the Source Manager's record byte for byte.
    EXPECT_EQ(BytesOf(dsm.fake.sources[1]), BytesOf(listed[0]));
    EXPECT_EQ(BytesOf(dsm.fake.sources[0]), BytesOf(listed[1]));
    EXPECT_EQ(BytesOf(dsm.fake.sources[2]), BytesOf(listed[2]));
    // GlobalFree returns null on success, so the block is a global allocation that the caller owns
    // and frees.
    EXPECT_EQ(nullptr, GlobalFree(block));

    // Three sources take one GETFIRST (S1) and two GETNEXTs (S2, S3); a third GETNEXT is needed to
    // receive TWRC_ENDOFLIST and stop.
    EXPECT_THAT(dsm.CallNames(),
                ElementsAre("IDENTITY/GETDEFAULT", "IDENTITY/GETFIRST", "IDENTITY/GETNEXT",
                            "IDENTITY/GETNEXT", "IDENTITY/GETNEXT"));
    for (const DsmRecord& call : dsm.Calls()) {
        EXPECT_EQ(DG_CONTROL, call.dataGroup);
        // Every request goes to the Source Manager itself, so no destination identity is recorded.
        EXPECT_TRUE(call.destination.empty());
        EXPECT_EQ(77u, call.Origin().Id);
        // The record is zeroed before every request.
        EXPECT_EQ(Bytes(156, 0), call.dataSent);
    }
}

TEST_F(SourceList, SingleSourceIsListedOnce) {
    dsm.fake.AddSource("Only");
    int count = 0;
    TW_IDENTITY* block = ScnListSources(&count);
    ASSERT_NE(nullptr, block);
    EXPECT_THAT(Names(Listed(block, count)), ElementsAre("Only"));
    GlobalFree(block);
}

// The sources are S1, S2, S2 with default 0. Only the default's own entry is dropped from the
// enumeration; a repeat of any other source stays in the list.
TEST_F(SourceList, AnotherSourceReportedTwiceIsListedTwice) {
    dsm.fake.AddSource("S1");
    dsm.fake.AddSource("S2");
    dsm.fake.sources.push_back(dsm.fake.sources[1]);
    int count = 0;
    TW_IDENTITY* block = ScnListSources(&count);
    ASSERT_NE(nullptr, block);
    EXPECT_THAT(Names(Listed(block, count)), ElementsAre("S1", "S2", "S2"));
    GlobalFree(block);
}

struct FailureCase {
    const char* name;
    int sources;
    TW_UINT16 getFirstResult;
    bool failGetNext;
};

class ListFailure : public SourceList, public testing::WithParamInterface<FailureCase> {};

// count starts at 5 so the test shows the export overwrites it with 0 rather than leaving it
// untouched.
TEST_P(ListFailure, GivesZeroAndNull) {
    const FailureCase& c = GetParam();
    for (int i = 0; i < c.sources; ++i) dsm.fake.AddSource(("S" + std::to_string(i)).c_str());
    // An empty source list also needs an out-of-range default, or GETDEFAULT would index an empty
    // vector.
    if (c.sources == 0) dsm.fake.defaultSource = -1;
    dsm.fake.getFirstResult = c.getFirstResult;
    if (c.failGetNext) {
        // ON_CALL replaces the default action for GETNEXT only; every other request still reaches
        // the fake.
        ON_CALL(dsm.mock,
                Entry(testing::_, testing::_, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, testing::_))
            .WillByDefault(testing::Return(TWRC_FAILURE));
    }
    int count = 5;
    EXPECT_EQ(nullptr, ScnListSources(&count));
    EXPECT_EQ(0, count);
}

// EndOfListRightAfterTheDefault still fails as a whole, even though GETDEFAULT succeeded, because
// GETFIRST answers TWRC_ENDOFLIST at once.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListFailure,
    testing::Values(FailureCase{"NoSourceInstalled", 0, TWRC_SUCCESS, false},
                    FailureCase{"EndOfListRightAfterTheDefault", 1, TWRC_ENDOFLIST, false},
                    FailureCase{"GetFirstFails", 2, TWRC_FAILURE, false},
                    FailureCase{"GetNextFails", 2, TWRC_SUCCESS, true}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A null count pointer stops the export before it sends any request to the Source Manager.
TEST_F(SourceList, NullCountAsksNothing) {
    dsm.fake.AddSource("S1");
    EXPECT_EQ(nullptr, ScnListSources(nullptr));
    EXPECT_TRUE(dsm.Calls().empty());
}

// The default changes between the two listings. Freeing the second block leaves the first one
// readable and unchanged.
TEST_F(SourceList, TwoListsAreIndependentBlocks) {
    dsm.fake.AddSource("S1");
    dsm.fake.AddSource("S2");
    int firstCount = 0;
    int secondCount = 0;
    TW_IDENTITY* first = ScnListSources(&firstCount);
    dsm.fake.defaultSource = 1;
    TW_IDENTITY* second = ScnListSources(&secondCount);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first, second);
    EXPECT_THAT(Names(Listed(first, firstCount)), ElementsAre("S1", "S2"));
    EXPECT_THAT(Names(Listed(second, secondCount)), ElementsAre("S2", "S1"));
    EXPECT_EQ(nullptr, GlobalFree(second));
    EXPECT_THAT(Names(Listed(first, firstCount)), ElementsAre("S1", "S2"));
    EXPECT_EQ(nullptr, GlobalFree(first));
}

// userSelection 2 makes USERSELECT store index 2 as the new default, so the next listing puts S3
// first.
TEST_F(SourceList, TheSelectedSourceIsListedFirst) {
    dsm.fake.AddSource("S1");
    dsm.fake.AddSource("S2");
    dsm.fake.AddSource("S3");
    dsm.fake.userSelection = 2;
    EXPECT_EQ(TWRC_SUCCESS, ScnSelectSource());

    const auto select = dsm.Calls(DAT_IDENTITY, MSG_USERSELECT);
    ASSERT_EQ(1u, select.size());
    // The dialog starts from the current default.
    EXPECT_EQ(BytesOf(dsm.fake.sources[0]), select[0].dataSent);

    int count = 0;
    TW_IDENTITY* block = ScnListSources(&count);
    ASSERT_NE(nullptr, block);
    EXPECT_THAT(Names(Listed(block, count)), ElementsAre("S3", "S1", "S2"));
    GlobalFree(block);
}

// A negative userSelection makes the dialog answer TWRC_CANCEL, which the export passes on.
// Without a default, GETDEFAULT fails, and the export stops before opening the dialog at all.
TEST_F(SourceList, SelectionAnswers) {
    dsm.fake.AddSource("S1");
    dsm.fake.userSelection = -1;
    EXPECT_EQ(TWRC_CANCEL, ScnSelectSource());

    dsm.fake.defaultSource = -1;
    dsm.ClearRecords();
    EXPECT_EQ(TWRC_FAILURE, ScnSelectSource());
    EXPECT_THAT(dsm.CallNames(), ElementsAre("IDENTITY/GETDEFAULT"));
}

}  // namespace
}  // namespace pagorin::test

namespace pagorin::test {
namespace {

// Without a connection nothing is asked and each export answers its failure.
TEST(WithoutConnection, ExportsAnswerTheirFailure) {
    // The double is installed but no OpenManager call is made, so every export must fail without
    // sending a request.
    SourceManagerDouble dsm;
    int count = 3;
    EXPECT_EQ(nullptr, ScnListSources(&count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(TWRC_FAILURE, ScnSelectSource());
    TW_IDENTITY identity{};
    SourceHandle* handle = nullptr;
    EXPECT_EQ(TWRC_FAILURE, ScnOpenSource(&identity, &handle));
    EXPECT_EQ(nullptr, handle);
    EXPECT_TRUE(dsm.Records().empty());
}

}  // namespace
}  // namespace pagorin::test
