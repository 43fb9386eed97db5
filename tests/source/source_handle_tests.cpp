// Opening and closing a source and the capability snapshot, as the host sees
// them: the handle's bytes, the copies it points to, the requests the Source
// Manager double received, and the library's heap before and after.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "source/source_extras.h"
#include "tests/source/import_patch.h"
#include "tests/source/source_test_support.h"

namespace pagorin::test {
namespace {

using testing::ElementsAreArray;

Bytes CapabilityRequest(TW_UINT16 capability) {
    TW_CAPABILITY request{};
    request.Cap = capability;
    request.ConType = TWON_DONTCARE16;
    request.hContainer = nullptr;
    return BytesOf(request);
}

// Every container the source handed over has been freed by the library.
void ExpectContainersFreed(const FakeSourceManager& fake) {
    for (HGLOBAL container : fake.containersGiven) {
        EXPECT_EQ(static_cast<UINT>(GMEM_INVALID_HANDLE), GlobalFlags(container))
            << "container " << container << " is still allocated";
    }
}

class OpenSourceTest : public SourceTest {};

TEST_F(OpenSourceTest, NullArgumentsReturnOneAndSendNothing) {
    SourceHandle* const sentinel = reinterpret_cast<SourceHandle*>(0x5A5A5A5A);
    SourceHandle* out = sentinel;
    EXPECT_EQ(1, ScnOpenSource(nullptr, &out));
    EXPECT_EQ(sentinel, out);
    EXPECT_EQ(1, ScnOpenSource(&dsm.fake.sources[0], nullptr));
    EXPECT_TRUE(dsm.Calls().empty());
}

TEST_F(OpenSourceTest, WithoutConnectionReturnsOneAndSendsNothing) {
    ScnCloseManager();
    dsm.ClearRecords();
    SourceHandle* const sentinel = reinterpret_cast<SourceHandle*>(0x5A5A5A5A);
    SourceHandle* out = sentinel;
    EXPECT_EQ(1, ScnOpenSource(&dsm.fake.sources[0], &out));
    EXPECT_EQ(sentinel, out);
    EXPECT_TRUE(dsm.Records().empty());
}

LPVOID WINAPI NoHeapBlock(HANDLE, DWORD, SIZE_T) {
    return nullptr;
}

TEST_F(OpenSourceTest, NoMemoryForTheRecordReturnsOneAndSendsNothing) {
    ImportPatch failing(LibraryModule(), "KERNEL32.dll", "HeapAlloc",
                        reinterpret_cast<void*>(&NoHeapBlock));
    ASSERT_TRUE(failing.ok());
    SourceHandle* out = nullptr;
    EXPECT_EQ(1, ScnOpenSource(&dsm.fake.sources[0], &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_TRUE(dsm.Calls().empty());
}

class RefusedOpen : public SourceTest, public testing::WithParamInterface<TW_UINT16> {};

TEST_P(RefusedOpen, PassesTheCodeOnAndFreesTheRecord) {
    HANDLE heap = FindLibraryHeap();
    ASSERT_NE(nullptr, heap);
    const HeapUsage before = UsageOf(heap);
    dsm.ClearRecords();
    dsm.fake.openDsResult = GetParam();

    SourceHandle* const sentinel = reinterpret_cast<SourceHandle*>(0x5A5A5A5A);
    SourceHandle* out = sentinel;
    EXPECT_EQ(GetParam(), ScnOpenSource(&dsm.fake.sources[0], &out));
    EXPECT_EQ(sentinel, out);
    // No status request and no refresh after a refused open.
    EXPECT_THAT(dsm.CallNames(), ElementsAreArray({"IDENTITY/OPENDS"}));
    EXPECT_EQ(before, UsageOf(heap));
}

INSTANTIATE_TEST_SUITE_P(Codes, RefusedOpen,
                         testing::Values(TW_UINT16(TWRC_FAILURE), TW_UINT16(TWRC_CHECKSTATUS),
                                         TW_UINT16(TWRC_CANCEL), TW_UINT16(0x1234)));

TEST_F(OpenSourceTest, UnansweredSourceGivesOptionsAndIdentityAndNothingElse) {
    // The caller's copy differs from the Source Manager's record: OPENDS
    // must carry the caller's bytes and the handle the completed ones.
    TW_IDENTITY callers = dsm.fake.sources[0];
    callers.Id = 0;
    std::strcpy(callers.Version.Info, "as listed");
    ASSERT_EQ(TWRC_SUCCESS, ScnOpenSource(&callers, &handle));
    const TW_IDENTITY& completed = dsm.fake.sources[0];

    Bytes expected(kHandleSize, 0);
    const Bytes identity = BytesOf(completed);
    std::copy(identity.begin(), identity.end(), expected.begin() + 1);
    expected[157] = 1;  // showUI
    expected[158] = 1;  // showIndicators
    EXPECT_EQ(expected, HandleBytes(handle));

    // A block of a heap of the library's own, not the process heap: the
    // host's 569 bytes, then the library's private settings of the source.
    HANDLE heap = HeapHolding(handle);
    ASSERT_NE(nullptr, heap);
    EXPECT_NE(GetProcessHeap(), heap);
    EXPECT_EQ(sizeof(pagorin::SourceRecord), HeapSize(heap, 0, handle));
    static_assert(offsetof(pagorin::SourceRecord, extras) >= kHandleSize,
                  "the private settings follow the host's 569 bytes");

    std::vector<std::string> names = {"IDENTITY/OPENDS"};
    for (const std::string& name : RefreshCallNames(AllSlotCapabilities())) names.push_back(name);
    EXPECT_EQ(names, dsm.CallNames());

    const auto calls = dsm.Calls();
    const DsmRecord& open = calls.at(0);
    EXPECT_EQ(DG_CONTROL, open.dataGroup);
    EXPECT_TRUE(open.destination.empty());
    EXPECT_EQ(dsm.fake.applicationId, open.Origin().Id);
    EXPECT_EQ(BytesOf(callers), open.dataSent);

    // The nineteen reads, in order, each to the completed identity.
    std::vector<TW_UINT16> order = {CAP_ENABLEDSUIONLY, CAP_UICONTROLLABLE};
    for (TW_UINT16 capability : AllSlotCapabilities()) order.push_back(capability);
    const auto reads = dsm.Calls(DAT_CAPABILITY, MSG_GET);
    ASSERT_EQ(order.size(), reads.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(CapabilityRequest(order[i]), reads[i].dataSent);
        EXPECT_EQ(identity, reads[i].destination);
        EXPECT_EQ(dsm.fake.applicationId, reads[i].Origin().Id);
    }
    for (const DsmRecord& status : dsm.Calls(DAT_STATUS, MSG_GET)) {
        EXPECT_EQ(identity, status.destination);
    }
}

// One source answering in every shape: the handle afterwards, byte for byte,
// and the copies it points to.
class SnapshotTest : public SourceTest {
protected:
    void SetUp() override {
        SourceTest::SetUp();
        replies()[CAP_ENABLEDSUIONLY] = OneValue(TWTY_BOOL, 1);
        replies()[CAP_UICONTROLLABLE] = Enumeration(TWTY_BOOL, {0, 1}, 1, 0);
        replies()[CAP_AUTOFEED] = OneValue(TWTY_BOOL, 1);
        replies()[CAP_DUPLEX] = Refused();
        replies()[CAP_DUPLEXENABLED] = OneValue(TWTY_BOOL, 0);
        replies()[CAP_FEEDERALIGNMENT] = OneValue(TWTY_UINT16, 2);
        replies()[ICAP_PIXELTYPE] = Enumeration(TWTY_UINT16, {0, 1, 2, 3, 4}, 2, 1);
        replies()[ICAP_SUPPORTEDSIZES] = Array(TWTY_FIX32, {Fix32(8.5), Fix32(11), Fix32(-0.5)});
        replies()[ICAP_XRESOLUTION] =
            Range(TWTY_FIX32, Fix32(50), Fix32(600), Fix32(0.5), Fix32(300), Fix32(150));
        // Items of no fixed width: the header alone, with the count as given.
        replies()[ICAP_YRESOLUTION] = RawContainer(
            TWON_ENUMERATION, {13, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 'c'});
        // A one-value item wider than 4 bytes: its first 4 bytes only.
        replies()[ICAP_THRESHOLD] = RawContainer(
            TWON_ONEVALUE,
            {8, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 9, 10, 11, 12, 13, 14, 15, 16});
        // A container type TWAIN does not define: stored as it came.
        replies()[ICAP_AUTOBRIGHT] = RawContainer(9, {1, 2, 3, 4, 5, 6, 7, 8});
    }
};

TEST_F(SnapshotTest, EveryAnswerLandsInItsSlot) {
    Open();
    const Bytes bytes = HandleBytes(handle);
    Bytes expected(kHandleSize, 0);
    const Bytes identity = BytesOf(dsm.fake.sources[0]);
    std::copy(identity.begin(), identity.end(), expected.begin() + 1);
    expected[157] = 1;
    expected[158] = 1;
    expected[159] = 1;  // one-value TRUE
    expected[160] = 1;  // enumeration whose current item is TRUE
    auto put = [&](TW_UINT16 capability, const Bytes& slot) {
        std::copy(slot.begin(), slot.end(), expected.begin() + SlotOffset(capability));
    };
    put(CAP_AUTOFEED, OneValueSlot(TWTY_BOOL, 1));
    put(CAP_DUPLEXENABLED, OneValueSlot(TWTY_BOOL, 0));
    put(CAP_FEEDERALIGNMENT, OneValueSlot(TWTY_UINT16, 2));
    put(ICAP_PIXELTYPE, CopySlot(TWON_ENUMERATION, CopyOf(handle, ICAP_PIXELTYPE)));
    put(ICAP_SUPPORTEDSIZES, CopySlot(TWON_ARRAY, CopyOf(handle, ICAP_SUPPORTEDSIZES)));
    put(ICAP_XRESOLUTION,
        RangeSlot(TWTY_FIX32, Fix32(50), Fix32(600), Fix32(0.5), Fix32(300), Fix32(150)));
    put(ICAP_YRESOLUTION, CopySlot(TWON_ENUMERATION, CopyOf(handle, ICAP_YRESOLUTION)));
    put(ICAP_THRESHOLD, OneValueSlot(8, 0x44332211));
    Bytes unknown(kSlotSize, 0);
    unknown[0] = 9;
    put(ICAP_AUTOBRIGHT, unknown);
    EXPECT_EQ(expected, bytes);

    // The range field by field, as the host reads it.
    const std::uint8_t* range = reinterpret_cast<const std::uint8_t*>(handle) + 425;
    EXPECT_EQ(Fix32(300), GetLE(range + 16, 4));  // DefaultValue
    EXPECT_EQ(Fix32(150), GetLE(range + 20, 4));  // CurrentValue

    // Five 2-byte items: 10 item bytes + 16, the items from byte 14.
    const std::uint8_t* pixelTypes = CopyOf(handle, ICAP_PIXELTYPE);
    ASSERT_NE(nullptr, pixelTypes);
    EXPECT_EQ(26u, HeapBlockSize(pixelTypes));
    EXPECT_EQ(Bytes({4, 0, 5, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0}),
              BytesOf(pixelTypes, 24));

    // Three 4-byte items: 12 item bytes + 8, the items from byte 6.
    const std::uint8_t* sizes = CopyOf(handle, ICAP_SUPPORTEDSIZES);
    ASSERT_NE(nullptr, sizes);
    EXPECT_EQ(20u, HeapBlockSize(sizes));
    Bytes arrayBytes;
    PutLE(arrayBytes, 0, TWTY_FIX32, 2);
    PutLE(arrayBytes, 2, 3, 4);
    PutLE(arrayBytes, 6, Fix32(8.5), 4);
    PutLE(arrayBytes, 10, Fix32(11), 4);
    PutLE(arrayBytes, 14, Fix32(-0.5), 4);
    EXPECT_EQ(arrayBytes, BytesOf(sizes, 18));

    const std::uint8_t* strings = CopyOf(handle, ICAP_YRESOLUTION);
    ASSERT_NE(nullptr, strings);
    EXPECT_EQ(16u, HeapBlockSize(strings));
    EXPECT_EQ(Bytes({13, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}), BytesOf(strings, 14));

    // The copies live on the library's heap, beside the handle.
    EXPECT_EQ(HeapHolding(handle), HeapHolding(pixelTypes));
    EXPECT_EQ(HeapHolding(handle), HeapHolding(sizes));

    // The refused and the unanswered reads asked for a status; the others
    // did not, and the refresh went on after the refused duplex.
    std::vector<TW_UINT16> failing;
    for (TW_UINT16 capability : AllSlotCapabilities()) {
        if (!replies().count(capability) || replies()[capability].result != TWRC_SUCCESS) {
            failing.push_back(capability);
        }
    }
    std::vector<std::string> names = {"IDENTITY/OPENDS"};
    for (const std::string& name : RefreshCallNames(failing)) names.push_back(name);
    EXPECT_EQ(names, dsm.CallNames());
    ExpectContainersFreed(dsm.fake);
}

TEST_F(SnapshotTest, RefreshRewritesEveryByteButTheHostsOptions) {
    Open();
    // The host's three option bytes, written between calls.
    handle->setupBlocked = 1;
    handle->showUI = 0;
    handle->showIndicators = 7;
    replies()[CAP_ENABLEDSUIONLY] = Refused();  // flag kept at 1
    replies()[CAP_UICONTROLLABLE] = OneValue(TWTY_BOOL, 0);
    replies()[CAP_AUTOFEED] = Refused();               // emptied
    replies()[CAP_DUPLEX] = OneValue(TWTY_UINT16, 1);  // filled
    replies()[ICAP_PIXELTYPE] = Array(TWTY_UINT8, {9, 8});
    replies()[ICAP_SUPPORTEDSIZES] = Refused();  // its copy freed
    replies()[ICAP_XRESOLUTION] = Range(TWTY_FIX32, 1, 2, 3, 4, 5);
    replies().erase(ICAP_YRESOLUTION);
    replies().erase(ICAP_THRESHOLD);
    replies().erase(ICAP_AUTOBRIGHT);
    Refresh();

    Bytes expected(kHandleSize, 0);
    expected[0] = 1;
    const Bytes identity = BytesOf(dsm.fake.sources[0]);
    std::copy(identity.begin(), identity.end(), expected.begin() + 1);
    expected[157] = 0;
    expected[158] = 7;
    expected[159] = 1;
    expected[160] = 0;
    auto put = [&](TW_UINT16 capability, const Bytes& slot) {
        std::copy(slot.begin(), slot.end(), expected.begin() + SlotOffset(capability));
    };
    put(CAP_DUPLEX, OneValueSlot(TWTY_UINT16, 1));
    put(CAP_DUPLEXENABLED, OneValueSlot(TWTY_BOOL, 0));
    put(CAP_FEEDERALIGNMENT, OneValueSlot(TWTY_UINT16, 2));
    put(ICAP_PIXELTYPE, CopySlot(TWON_ARRAY, CopyOf(handle, ICAP_PIXELTYPE)));
    put(ICAP_XRESOLUTION, RangeSlot(TWTY_FIX32, 1, 2, 3, 4, 5));
    EXPECT_EQ(expected, HandleBytes(handle));

    const std::uint8_t* copy = CopyOf(handle, ICAP_PIXELTYPE);
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(10u, HeapBlockSize(copy));
    EXPECT_EQ(Bytes({3, 0, 2, 0, 0, 0, 9, 8}), BytesOf(copy, 8));
    // The record and the one copy are all the handle holds now.
    HANDLE heap = HeapHolding(handle);
    const HeapUsage held = UsageOf(heap);
    ScnCloseSource(handle);
    handle = nullptr;
    const HeapUsage after = UsageOf(heap);
    EXPECT_EQ(held.blocks - 2, after.blocks);
    EXPECT_EQ(held.bytes - sizeof(pagorin::SourceRecord) - 10, after.bytes);
}

TEST_F(SnapshotTest, CloseFreesTheCopiesAndTheRecord) {
    HANDLE heap = FindLibraryHeap();
    ASSERT_NE(nullptr, heap);
    const HeapUsage before = UsageOf(heap);
    Open();
    const HeapUsage open = UsageOf(heap);
    // The record and its three copies, and nothing else.
    EXPECT_EQ(before.blocks + 4, open.blocks);
    EXPECT_EQ(before.bytes + sizeof(pagorin::SourceRecord) + 26 + 20 + 16, open.bytes);

    dsm.ClearRecords();
    const Bytes identity = BytesOf(dsm.fake.sources[0]);
    ScnCloseSource(handle);
    handle = nullptr;
    EXPECT_EQ(before, UsageOf(heap));
    const auto calls = dsm.Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_TRUE(calls[0].Is(DAT_IDENTITY, MSG_CLOSEDS));
    EXPECT_TRUE(calls[0].destination.empty());
    EXPECT_EQ(identity, calls[0].dataSent);
}

TEST_F(SnapshotTest, RefusedCloseStillFreesEverything) {
    HANDLE heap = FindLibraryHeap();
    const HeapUsage before = UsageOf(heap);
    Open();
    EXPECT_CALL(dsm.mock, Entry).Times(testing::AnyNumber());
    EXPECT_CALL(dsm.mock,
                Entry(testing::_, testing::_, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, testing::_))
        .WillOnce(testing::Return(TW_UINT16(TWRC_FAILURE)));
    ScnCloseSource(handle);
    handle = nullptr;
    EXPECT_EQ(before, UsageOf(heap));
}

TEST_F(SnapshotTest, CloseAfterTheManagerClosedFreesWithoutARequest) {
    Open();
    HANDLE heap = HeapHolding(handle);
    // Closing the connection releases the identity strings, not the handle.
    ScnCloseManager();
    HeapUsage expected = UsageOf(heap);
    expected.blocks -= 4;
    expected.bytes -= sizeof(pagorin::SourceRecord) + 26 + 20 + 16;
    dsm.ClearRecords();
    ScnCloseSource(handle);
    handle = nullptr;
    EXPECT_EQ(expected, UsageOf(heap));
    EXPECT_TRUE(dsm.Records().empty());
}

TEST_F(OpenSourceTest, CloseOfNullDoesNothing) {
    dsm.ClearRecords();
    ScnCloseSource(nullptr);
    EXPECT_TRUE(dsm.Records().empty());
}

// The two flags: what each answer makes of a flag that was 1.
struct FlagCase {
    const char* name;
    CapabilityReply reply;
    unsigned char expected;
    friend void PrintTo(const FlagCase& c, std::ostream* out) { *out << c.name; }
};

class FlagRead : public SourceTest, public testing::WithParamInterface<FlagCase> {};

TEST_P(FlagRead, AnswerDecidesOrFlagIsKept) {
    replies()[CAP_ENABLEDSUIONLY] = OneValue(TWTY_BOOL, 1);
    replies()[CAP_UICONTROLLABLE] = OneValue(TWTY_BOOL, 1);
    Open();
    ASSERT_EQ(1, handle->uiOnlySupported);
    ASSERT_EQ(1, handle->uiControllable);

    replies()[CAP_ENABLEDSUIONLY] = GetParam().reply;
    replies()[CAP_UICONTROLLABLE] = GetParam().reply;
    dsm.ClearRecords();
    Refresh();
    const Bytes bytes = HandleBytes(handle);
    EXPECT_EQ(GetParam().expected, bytes[159]);
    EXPECT_EQ(GetParam().expected, bytes[160]);
    // A flag read never asks for a status: the only ones come from the
    // refused code and the seventeen unanswered capabilities.
    EXPECT_EQ(18u, dsm.Calls(DAT_STATUS, MSG_GET).size());
    ExpectContainersFreed(dsm.fake);
}

Bytes EnumerationBytes(TW_UINT16 itemType, TW_UINT32 numItems, TW_UINT32 currentIndex,
                       const Bytes& items, TW_UINT32 defaultIndex = 0) {
    Bytes bytes;
    PutLE(bytes, 0, itemType, 2);
    PutLE(bytes, 2, numItems, 4);
    PutLE(bytes, 6, currentIndex, 4);
    PutLE(bytes, 10, defaultIndex, 4);
    bytes.insert(bytes.end(), items.begin(), items.end());
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FlagRead,
    testing::Values(
        FlagCase{"EnumerationCurrentTrue", Enumeration(TWTY_BOOL, {0, 1}, 1, 0), 1},
        FlagCase{"EnumerationCurrentFalse", Enumeration(TWTY_BOOL, {0, 1}, 0, 1), 0},
        FlagCase{"OneValueFalse", OneValue(TWTY_BOOL, 0), 0},
        FlagCase{"OneValueTwo", OneValue(TWTY_BOOL, 2), 1},
        FlagCase{"OneValueHighBitsOnly", OneValue(TWTY_UINT32, 0x10000), 1},
        FlagCase{"Range", Range(TWTY_BOOL, 0, 1, 1, 1, 1), 0},
        FlagCase{"Array", Array(TWTY_BOOL, {1, 1}), 0},
        FlagCase{"UnknownContainerType", RawContainer(9, {1, 0, 1, 0, 0, 0}), 0},
        // The current item read at its own width, all four bytes.
        FlagCase{"EnumerationWideItem", Enumeration(TWTY_UINT32, {0, 0x01000000}, 1, 0), 1},
        FlagCase{"EnumerationByteItem", Enumeration(TWTY_UINT8, {0, 0, 7}, 2, 0), 1},
        // No current item: CurrentIndex not below NumItems.
        FlagCase{"CurrentIndexPastTheEnd", Enumeration(TWTY_BOOL, {1, 1}, 2, 0), 0},
        // Items of width 0 or wider than 4 bytes are no flag.
        FlagCase{"ItemsWithoutWidth",
                 RawContainer(TWON_ENUMERATION, EnumerationBytes(13, 1, 0, {})), 0},
        FlagCase{"ItemsWiderThanFourBytes",
                 RawContainer(TWON_ENUMERATION, EnumerationBytes(TWTY_FRAME, 1, 0, Bytes(16, 1))),
                 0},
        // Failed reads keep the flag.
        FlagCase{"Refused", Refused(), 1}, FlagCase{"CheckStatus", Refused(TWRC_CHECKSTATUS), 1},
        FlagCase{"SuccessWithoutContainer",
                 [] {
                     CapabilityReply reply = OneValue(TWTY_BOOL, 0);
                     reply.nullContainer = true;
                     return reply;
                 }(),
                 1},
        FlagCase{"ContainerThatCannotBeLocked", Discarded(TWON_ONEVALUE), 1},
        FlagCase{"OneValueBlockTooSmall", RawContainer(TWON_ONEVALUE, {6, 0, 0, 0}), 1},
        FlagCase{"EnumerationHeaderCut", RawContainer(TWON_ENUMERATION, {6, 0, 2, 0, 0, 0, 1}), 1},
        // The current item lies inside the block, but the items claimed do not.
        FlagCase{"EnumerationItemsBeyondBlock",
                 RawContainer(TWON_ENUMERATION, EnumerationBytes(TWTY_BOOL, 3, 0, {0, 0, 0, 0})),
                 1}),
    [](const testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.name); });

// Answers the slot cannot take as they are. The slot must end empty or hold
// exactly what the host can read safely, and never point at memory it does
// not own.
struct SlotCase {
    const char* name;
    CapabilityReply reply;
    Bytes expectedCopy;  // empty: the slot stays empty
    friend void PrintTo(const SlotCase& c, std::ostream* out) { *out << c.name; }
};

class SlotRead : public SourceTest, public testing::WithParamInterface<SlotCase> {};

TEST_P(SlotRead, SlotIsEmptyOrHoldsAFaithfulCopy) {
    HANDLE heap = FindLibraryHeap();
    const HeapUsage before = UsageOf(heap);
    replies()[ICAP_PIXELTYPE] = GetParam().reply;
    replies()[ICAP_XRESOLUTION] = OneValue(TWTY_FIX32, Fix32(300));  // read after it
    Open();
    const Bytes& expectedCopy = GetParam().expectedCopy;
    if (expectedCopy.empty()) {
        EXPECT_EQ(EmptySlot(), SlotBytes(handle, ICAP_PIXELTYPE));
        EXPECT_EQ(before.blocks + 1, UsageOf(heap).blocks) << "only the record is held";
    } else {
        const std::uint8_t* copy = CopyOf(handle, ICAP_PIXELTYPE);
        ASSERT_NE(nullptr, copy);
        EXPECT_EQ(CopySlot(TWON_ENUMERATION, copy), SlotBytes(handle, ICAP_PIXELTYPE));
        EXPECT_EQ(expectedCopy.size() + 2, HeapBlockSize(copy));
        EXPECT_EQ(expectedCopy, BytesOf(copy, expectedCopy.size()));
    }
    EXPECT_EQ(OneValueSlot(TWTY_FIX32, Fix32(300)), SlotBytes(handle, ICAP_XRESOLUTION));
    ExpectContainersFreed(dsm.fake);
    ScnCloseSource(handle);
    handle = nullptr;
    EXPECT_EQ(before, UsageOf(heap));
}

CapabilityReply WithoutContainer() {
    CapabilityReply reply = Enumeration(TWTY_UINT16, {1}, 0, 0);
    reply.nullContainer = true;
    return reply;
}

Bytes Concat(Bytes bytes, const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SlotRead,
    testing::Values(
        SlotCase{"SuccessWithoutContainer", WithoutContainer(), {}},
        SlotCase{"ContainerThatCannotBeLocked", Discarded(TWON_ENUMERATION), {}},
        SlotCase{"OneValueBlockTooSmall", RawContainer(TWON_ONEVALUE, {4, 0, 1, 0}), {}},
        SlotCase{"RangeBlockTooSmall", RawContainer(TWON_RANGE, Bytes(20, 1)), {}},
        SlotCase{"EnumerationHeaderCut", RawContainer(TWON_ENUMERATION, Bytes(12, 0)), {}},
        SlotCase{"ArrayHeaderCut", RawContainer(TWON_ARRAY, {4, 0, 1, 0}), {}},
        // Five items claimed, four in the block.
        SlotCase{"EnumerationItemsBeyondBlock",
                 RawContainer(TWON_ENUMERATION, EnumerationBytes(TWTY_UINT16, 5, 0, Bytes(8, 1))),
                 {}},
        // 4 x 0x40000000 and 4 x 0xFFFFFFFF wrap in 32 bits to 0 and to -4:
        // a copy sized by the wrapped number would be tiny and claim
        // thousands of millions of items.
        SlotCase{"ArrayCountWrapsToZero",
                 RawContainer(TWON_ARRAY, Concat({5, 0, 0, 0, 0, 0x40}, Bytes(8, 1))),
                 {}},
        SlotCase{"EnumerationCountWrapsBelowZero",
                 RawContainer(TWON_ENUMERATION,
                              EnumerationBytes(TWTY_UINT32, 0xFFFFFFFF, 0, Bytes(12, 1))),
                 {}},
        SlotCase{"FrameItemsBeyondBlock",
                 RawContainer(TWON_ENUMERATION,
                              EnumerationBytes(TWTY_FRAME, 0x10000000, 0, Bytes(32, 1))),
                 {}},
        // Faithful copies: CurrentIndex as the source gave it, and bytes past
        // the claimed items left out.
        SlotCase{"CurrentIndexPastTheEnd", Enumeration(TWTY_UINT16, {7, 8}, 5, 9),
                 EnumerationBytes(TWTY_UINT16, 2, 5, {7, 0, 8, 0}, 9)},
        SlotCase{"BlockLargerThanItsItems",
                 RawContainer(TWON_ENUMERATION,
                              EnumerationBytes(TWTY_UINT8, 2, 1, {0xA1, 0xA2, 0xEE, 0xEE, 0xEE})),
                 EnumerationBytes(TWTY_UINT8, 2, 1, {0xA1, 0xA2})},
        SlotCase{"WidthlessItemsWithAHugeCount",
                 RawContainer(TWON_ENUMERATION, EnumerationBytes(14, 0xFFFFFFFF, 3, {})),
                 EnumerationBytes(14, 0xFFFFFFFF, 3, {})}),
    [](const testing::TestParamInfo<SlotCase>& info) { return std::string(info.param.name); });

decltype(&HeapAlloc) realHeapAlloc = nullptr;

// Only the 26-byte block fails: the copy of five 2-byte enumeration items.
LPVOID WINAPI NoBlockOf26Bytes(HANDLE heap, DWORD flags, SIZE_T bytes) {
    return bytes == 26 ? nullptr : realHeapAlloc(heap, flags, bytes);
}

TEST_F(SnapshotTest, NoMemoryForACopyLeavesThatSlotEmpty) {
    ImportPatch patch(LibraryModule(), "KERNEL32.dll", "HeapAlloc",
                      reinterpret_cast<void*>(&NoBlockOf26Bytes));
    ASSERT_TRUE(patch.ok());
    realHeapAlloc = patch.original<decltype(&HeapAlloc)>();
    Open();
    EXPECT_EQ(EmptySlot(), SlotBytes(handle, ICAP_PIXELTYPE));
    EXPECT_EQ(TWON_ARRAY, SlotBytes(handle, ICAP_SUPPORTEDSIZES)[0]);
    EXPECT_EQ(20u, HeapBlockSize(CopyOf(handle, ICAP_SUPPORTEDSIZES)));
    ExpectContainersFreed(dsm.fake);
}

TEST_F(SnapshotTest, EachReadEmptiesItsSlotBeforeAskingAndAFailureLeavesItEmpty) {
    Open();
    const std::uint8_t* firstCopy = CopyOf(handle, ICAP_PIXELTYPE);
    ASSERT_NE(nullptr, firstCopy);
    HANDLE heap = HeapHolding(handle);

    // At the moment the source is asked again, the slot is zero and the old
    // copy is no longer a block of the heap.
    Bytes slotWhenAsked;
    bool oldCopyHeld = true;
    ON_CALL(dsm.mock,
            Entry(testing::_, testing::_, DG_CONTROL, DAT_CAPABILITY, MSG_GET, testing::_))
        .WillByDefault([&](pTW_IDENTITY origin, pTW_IDENTITY destination, TW_UINT32 group,
                           TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
            if (static_cast<TW_CAPABILITY*>(data)->Cap == ICAP_PIXELTYPE) {
                slotWhenAsked = SlotBytes(handle, ICAP_PIXELTYPE);
                oldCopyHeld = HeapHolding(firstCopy) == heap;
            }
            return dsm.fake.Entry(origin, destination, group, dat, msg, data);
        });
    replies()[ICAP_PIXELTYPE] = Refused();
    replies()[ICAP_XRESOLUTION] = Refused();
    Refresh();
    EXPECT_EQ(EmptySlot(), slotWhenAsked);
    EXPECT_FALSE(oldCopyHeld);
    // Not stale: the failed reads leave their slots empty.
    EXPECT_EQ(EmptySlot(), SlotBytes(handle, ICAP_PIXELTYPE));
    EXPECT_EQ(EmptySlot(), SlotBytes(handle, ICAP_XRESOLUTION));
    // A copy that is answered again is a new copy with the new content.
    replies()[ICAP_PIXELTYPE] = Enumeration(TWTY_UINT16, {5}, 0, 0);
    Refresh();
    const std::uint8_t* secondCopy = CopyOf(handle, ICAP_PIXELTYPE);
    ASSERT_NE(nullptr, secondCopy);
    EXPECT_EQ(EnumerationBytes(TWTY_UINT16, 1, 0, {5, 0}), BytesOf(secondCopy, 16));
}

}  // namespace
}  // namespace pagorin::test
