// The transfer loop on its own: a TransferJob run against the Source Manager
// double's native transfers and the image-library double, which records every
// ordinal call with its words. The library's objects are linked in, so the
// job and the duplex slot are built here as ScnAcquire would build them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tests/acquire/acquire_bench.h"
#include "acquire/failure_reasons.h"
#include "support/library_heap.h"
#include "tests/support/temp_folder.h"
#include "acquire/transfer.h"

namespace pagorin::test {
namespace {

using testing::_;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::Return;

// Every byte shows: 0x5CA11ED on x86, all eight bytes on x64.
const ULONG_PTR kUserValue = static_cast<ULONG_PTR>(0x7E57000005CA11EDULL);
constexpr DWORD kWriteMode = IMV_TAG_WRITE_MODE;
constexpr DWORD kFormat = IMV_TAG_FORMAT;
constexpr DWORD kQuality = IMV_TAG_QUALITY;

// An enumeration copy as the snapshot keeps it, on the library's heap.
void* EnumerationCopy(TW_UINT16 itemType, const std::vector<TW_UINT32>& items,
                      TW_UINT32 currentIndex, TW_UINT32 claimedItems, std::size_t blockSize) {
    auto* copy = static_cast<std::uint8_t*>(HeapAllocateZeroed(blockSize));
    const std::size_t width = ItemWidth(itemType);
    auto put = [&](std::size_t at, TW_UINT32 value, std::size_t bytes) {
        for (std::size_t i = 0; i < bytes && at + i < blockSize; ++i)
            copy[at + i] = value >> (8 * i);
    };
    put(0, itemType, 2);
    put(2, claimedItems, 4);
    put(6, currentIndex, 4);
    for (std::size_t i = 0; i < items.size(); ++i) put(14 + i * width, items[i], width);
    return copy;
}

class Transfers : public SourceManagerTest {
protected:
    void SetUp() override {
        ASSERT_EQ(TWRC_SUCCESS,
                  ScnOpenManager(AcquireBench::Callback, kUserValue, nullptr, "Pagorin Tests",
                                 "Tests", "Test Host", 1, 0, TWLG_ENGLISH, TWCY_USA));
        std::memcpy(&handle.identity, &dsm.fake.AddSource("Feeder"), sizeof handle.identity);
        dsm.ClearRecords();
    }
    void TearDown() override {
        ReleaseDuplexCopy();
        SourceManagerTest::TearDown();
    }

    void SetDuplex(bool on) {
        handle.duplexEnabled.conType = TWON_ONEVALUE;
        handle.duplexEnabled.oneValue.ItemType = TWTY_BOOL;
        handle.duplexEnabled.oneValue.Item = on ? 1 : 0;
    }
    void ReleaseDuplexCopy() {
        const TW_UINT16 conType = handle.duplexEnabled.conType;
        if ((conType == TWON_ENUMERATION || conType == TWON_ARRAY) &&
            handle.duplexEnabled.container) {
            HeapRelease(handle.duplexEnabled.container);
        }
        std::memset(&handle.duplexEnabled, 0, sizeof handle.duplexEnabled);
    }

    // Runs a job as ScnAcquire fills it; a null back pattern when `back` is.
    TransferJob Run(const std::wstring& front, const std::wstring* back = nullptr,
                    std::int32_t saveMode = ScnSaveFromOne, std::int32_t fileFormat = 0,
                    std::int32_t quality = 85) {
        frontText = front;
        if (back) backText = *back;
        TransferJob job;
        job.source = &handle;
        job.pattern = &frontText[0];
        job.backPattern = back ? &backText[0] : nullptr;
        job.saveMode = saveMode;
        job.fileFormat = fileFormat;
        job.quality = quality;
        job.blankLevel = blankLevel;
        RunTransfers(job);
        return job;
    }

    ImageLibraryDouble imageLibrary;
    AcquireBench bench{dsm, &imageLibrary};
    SourceHandle handle{};
    std::wstring frontText, backText;
    std::int32_t blankLevel = ScnBlankSkipOff;
};

TEST_F(Transfers, EndEachTransferAtOnceThenWriteTheImageThenTellTheHost) {
    QueuePages(dsm.fake, 3);
    const TransferJob job = Run(L"C:\\scans\\page###.tif");
    EXPECT_EQ(3, job.imageCount);

    ASSERT_THAT(dsm.CallNames(),
                ElementsAre("IMAGENATIVEXFER/GET", "PENDINGXFERS/ENDXFER", "IMAGENATIVEXFER/GET",
                            "PENDINGXFERS/ENDXFER", "IMAGENATIVEXFER/GET", "PENDINGXFERS/ENDXFER"));
    for (const DsmRecord& call : dsm.Calls()) {
        EXPECT_EQ(call.dataType == DAT_IMAGENATIVEXFER ? DG_IMAGE : DG_CONTROL, call.dataGroup);
        EXPECT_EQ(BytesOf(handle.identity), call.destination);
        EXPECT_EQ(77u, call.Origin().Id);
    }
    // The pending-transfers record starts zeroed and carries the source's Count.
    const auto ends = dsm.Calls(DAT_PENDINGXFERS, MSG_ENDXFER);
    EXPECT_EQ(Bytes(6, 0), ends[0].dataSent);
    EXPECT_EQ(2u, reinterpret_cast<const TW_PENDINGXFERS*>(ends[0].dataReturned.data())->Count);
    EXPECT_EQ(ends[0].dataReturned, ends[1].dataSent);

    ASSERT_EQ(3u, bench.writes.size());
    ASSERT_EQ(3u, bench.saved.size());
    for (std::size_t i = 0; i < 3; ++i) {
        const WriteCall& write = bench.writes[i];
        EXPECT_EQ(L"C:\\scans\\page00" + std::to_wstring(i + 1) + L".tif", write.fileName);
        EXPECT_THAT(write.words, ElementsAre(3, kWriteMode, 0, kFormat, 0, kQuality, 85));
        EXPECT_EQ(DibBytes(Page(static_cast<std::uint32_t>(i + 1))), write.image) << "image " << i;
        EXPECT_EQ(i + 1, write.getsBefore);
        EXPECT_EQ(i + 1, write.endsBefore) << "the transfer is ended before the write";

        const SavedCall& saved = bench.saved[i];
        EXPECT_EQ(kUserValue, saved.userValue);
        EXPECT_EQ(0u, saved.reserved);
        EXPECT_EQ(i, saved.imageNumber);
        EXPECT_EQ(0, saved.pageIndex);
        EXPECT_EQ("C:\\scans\\page00" + std::to_string(i + 1) + ".tif", saved.fileName);
        EXPECT_EQ(i + 1, saved.getsBefore) << "told before the next transfer";
    }
    EXPECT_EQ(0u, bench.LiveImages());
    EXPECT_EQ(0u, bench.LiveNativeImages());
}

TEST_F(Transfers, GiveTheHostTheNameInUtf8) {
    QueuePages(dsm.fake, 2);
    const std::wstring pattern = L"C:\\Sc\u00e4ns\\\u65e5\u672c-\U0001F4C4-\u00df##.png";
    Run(pattern);
    ASSERT_EQ(2u, bench.saved.size());
    // The bytes of the name: ä, 日本, a character beyond the basic plane, ß.
    EXPECT_EQ(
        "C:\\Sc\xc3\xa4ns\\\xe6\x97\xa5\xe6\x9c\xac-\xf0\x9f\x93\x84-\xc3\x9f"
        "01.png",
        bench.saved[0].fileName);
    EXPECT_EQ(Utf8(bench.writes[1].fileName), bench.saved[1].fileName);
    EXPECT_THAT(bench.WrittenNames(),
                ElementsAre(L"C:\\Sc\u00e4ns\\\u65e5\u672c-\U0001F4C4-\u00df01.png",
                            L"C:\\Sc\u00e4ns\\\u65e5\u672c-\U0001F4C4-\u00df02.png"));
}

TEST_F(Transfers, GiveTheHostALongNameInFull) {
    // The longest name, 259 units, of which 256 take three bytes each in UTF-8.
    QueuePages(dsm.fake, 1);
    const std::wstring pattern = std::wstring(256, L'\u20ac') + L"###";
    Run(pattern);
    ASSERT_EQ(1u, bench.saved.size());
    EXPECT_EQ(771u, bench.saved[0].fileName.size());
    EXPECT_EQ(Utf8(std::wstring(256, L'\u20ac') + L"001"), bench.saved[0].fileName);
}

// The naming rule of every save mode, side and number on disk, asserted here
// once for all layers; the end-to-end tests keep one case of it each. The
// names of four images; the first row of each pair is the front pattern.
struct NamingCase {
    const char* what;
    std::int32_t saveMode;
    bool duplexOn;
    const wchar_t* backPattern;  // null: none
    std::vector<const wchar_t*> existing;
    std::vector<const wchar_t*> expected;
    std::int32_t storedSaveMode;
};

class Naming : public Transfers, public testing::WithParamInterface<NamingCase> {};

TEST_P(Naming, FollowsSaveModeSideAndNumbersOnDisk) {
    const NamingCase& row = GetParam();
    TempFolder folder;
    for (const wchar_t* name : row.existing) folder.AddFile(name);
    SetDuplex(row.duplexOn);
    QueuePages(dsm.fake, 4);
    const std::wstring back = row.backPattern ? folder.Path() + row.backPattern : L"";
    const std::wstring emptyBack;
    const std::wstring* backArgument =
        !row.backPattern ? nullptr : (*row.backPattern ? &back : &emptyBack);
    const TransferJob job = Run(folder.Path() + L"page###.tif", backArgument, row.saveMode);

    // An empty name is no file: the host hears of that image as not saved.
    std::vector<std::wstring> written;
    std::vector<std::string> told;
    for (const wchar_t* name : row.expected) {
        if (*name) written.push_back(folder.Path() + name);
        told.push_back(*name ? Utf8(folder.Path() + name) : "");
    }
    EXPECT_THAT(bench.WrittenNames(), ElementsAreArray(written)) << row.what;
    std::vector<std::string> toldNames;
    for (const SavedCall& call : bench.told) {
        toldNames.push_back(call.fileName);
        EXPECT_EQ(call.fileName.empty() ? TW_UINT32(ScnFailNoName) : 0u, call.reserved);
    }
    EXPECT_THAT(toldNames, ElementsAreArray(told)) << row.what;
    EXPECT_EQ(4, job.imageCount);
    EXPECT_EQ(row.storedSaveMode, job.saveMode);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Naming,
    testing::Values(
        NamingCase{"from one, simplex",
                   1,
                   false,
                   L"back###.tif",
                   {},
                   {L"page001.tif", L"page002.tif", L"page003.tif", L"page004.tif"},
                   1},
        NamingCase{"from one, duplex",
                   1,
                   true,
                   L"back###.tif",
                   {},
                   {L"page001.tif", L"back001.tif", L"page002.tif", L"back002.tif"},
                   1},
        NamingCase{"next number in an empty folder",
                   0,
                   false,
                   nullptr,
                   {},
                   {L"page001.tif", L"page002.tif", L"page003.tif", L"page004.tif"},
                   0},
        NamingCase{"next number after page007",
                   0,
                   false,
                   nullptr,
                   {L"page007.tif", L"page003.tif", L"back099.tif"},
                   {L"page008.tif", L"page009.tif", L"page010.tif", L"page011.tif"},
                   0},
        NamingCase{"append, duplex",
                   2,
                   true,
                   L"back###.tif",
                   {},
                   {L"page001.tif", L"back001.tif", L"page001.tif", L"back001.tif"},
                   2},
        NamingCase{"multipage, duplex",
                   3,
                   true,
                   L"back###.tif",
                   {},
                   {L"page001.tif", L"back001.tif", L"page001.tif", L"back001.tif"},
                   3},
        NamingCase{"append, simplex",
                   2,
                   false,
                   nullptr,
                   {},
                   {L"page001.tif", L"page001.tif", L"page001.tif", L"page001.tif"},
                   2},
        // Only the front pattern's files set the start number.
        NamingCase{"next number, duplex",
                   0,
                   true,
                   L"back###.tif",
                   {L"page005.tif", L"back009.tif"},
                   {L"page006.tif", L"back006.tif", L"page007.tif", L"back007.tif"},
                   0},
        NamingCase{"duplex without a back pattern",
                   1,
                   true,
                   nullptr,
                   {},
                   {L"page001.tif", L"page002.tif", L"page003.tif", L"page004.tif"},
                   1},
        NamingCase{
            "empty back pattern", 1, true, L"", {}, {L"page001.tif", L"", L"page002.tif", L""}, 1},
        NamingCase{"save mode 4 numbers on",
                   4,
                   false,
                   nullptr,
                   {L"page002.tif"},
                   {L"page003.tif", L"page004.tif", L"page005.tif", L"page006.tif"},
                   0},
        NamingCase{"save mode -1 numbers on",
                   -1,
                   false,
                   nullptr,
                   {},
                   {L"page001.tif", L"page002.tif", L"page003.tif", L"page004.tif"},
                   0}));

TEST_F(Transfers, WithoutANumberFieldReplaceOneFile) {
    QueuePages(dsm.fake, 3);
    Run(L"C:\\scans\\latest.png", nullptr, ScnSaveFromOne);
    EXPECT_THAT(
        bench.WrittenNames(),
        ElementsAre(L"C:\\scans\\latest.png", L"C:\\scans\\latest.png", L"C:\\scans\\latest.png"));
    for (const WriteCall& write : bench.writes) {
        EXPECT_THAT(write.words, ElementsAre(3, kWriteMode, 0, kFormat, 0, kQuality, 85));
    }
}

TEST_F(Transfers, AppendAsksTheFileForItsPageCountFirst) {
    QueuePages(dsm.fake, 3);
    // The file holds 4 images before the first write, then one more each time.
    int imagesInFile = 4;
    EXPECT_CALL(imageLibrary.mock, InspectFile(std::wstring(L"C:\\out\\all#.tif"), _)).Times(0);
    EXPECT_CALL(imageLibrary.mock, InspectFile(std::wstring(L"C:\\out\\all1.tif"), _))
        .Times(3)
        .WillRepeatedly([&](const std::wstring&, ImvFileInfo* info) {
            std::memset(info, 0xEE, sizeof *info);
            info->imageCount = imagesInFile++;
            return 0;
        });
    Run(L"C:\\out\\all#.tif", nullptr, ScnSaveAppend, 5, 40);
    ASSERT_EQ(3u, bench.writes.size());
    for (const WriteCall& write : bench.writes) {
        EXPECT_THAT(write.words, ElementsAre(3, kWriteMode, 1, kFormat, 3, kQuality, 40));
    }
    ASSERT_EQ(3u, bench.saved.size());
    EXPECT_EQ(4, bench.saved[0].pageIndex);
    EXPECT_EQ(5, bench.saved[1].pageIndex);
    EXPECT_EQ(6, bench.saved[2].pageIndex);
}

TEST_F(Transfers, AppendToAFileThatCannotBeReadStartsAtPageZero) {
    QueuePages(dsm.fake, 2);
    EXPECT_CALL(imageLibrary.mock, InspectFile(_, _))
        .Times(2)
        .WillRepeatedly(Return(ImvErrorCannotOpen));
    Run(L"new.tif", nullptr, ScnSaveAppend);
    ASSERT_EQ(2u, bench.writes.size());
    EXPECT_THAT(bench.writes[1].words, ElementsAre(3, kWriteMode, 1, kFormat, 0, kQuality, 85));
    ASSERT_EQ(2u, bench.saved.size());
    EXPECT_EQ(0, bench.saved[0].pageIndex);
    EXPECT_EQ(0, bench.saved[1].pageIndex);
}

TEST_F(Transfers, MultiPageInsertsEachImageAtItsPositionInItsSidesFile) {
    SetDuplex(true);
    QueuePages(dsm.fake, 6);
    EXPECT_CALL(imageLibrary.mock, InspectFile(_, _)).Times(0);
    const std::wstring back = L"back.tif";
    Run(L"front.tif", &back, ScnSaveMultiPage, 9, 100);
    ASSERT_EQ(6u, bench.writes.size());
    ASSERT_EQ(6u, bench.saved.size());
    for (DWORD i = 0; i < 6; ++i) {
        EXPECT_EQ(i % 2 ? L"back.tif" : L"front.tif", bench.writes[i].fileName);
        EXPECT_THAT(bench.writes[i].words,
                    ElementsAre(3, kWriteMode, 3, i, kFormat, 7, kQuality, 100));
        EXPECT_EQ(static_cast<TW_INT32>(i), bench.saved[i].pageIndex);
        EXPECT_EQ(i, bench.saved[i].imageNumber);
    }
}

TEST_F(Transfers, OtherSaveModesNeverInspect) {
    EXPECT_CALL(imageLibrary.mock, InspectFile(_, _)).Times(0);
    QueuePages(dsm.fake, 2);
    Run(L"a#.bmp", nullptr, ScnSaveFromOne);
    QueuePages(dsm.fake, 2);
    Run(L"b#.bmp", nullptr, ScnSaveNextNumber);
    EXPECT_EQ(4u, bench.writes.size());
}

struct SettingsCase {
    std::int32_t fileFormat;
    std::int32_t quality;
    DWORD libraryFormat;
    std::int32_t storedQuality;
};

class WriteSettings : public Transfers, public testing::WithParamInterface<SettingsCase> {};

TEST_P(WriteSettings, MapTheFormatAndClampTheQuality) {
    const SettingsCase& row = GetParam();
    QueuePages(dsm.fake, 1);
    const TransferJob job = Run(L"x#.img", nullptr, ScnSaveFromOne, row.fileFormat, row.quality);
    ASSERT_EQ(1u, bench.writes.size());
    EXPECT_THAT(bench.writes[0].words,
                ElementsAre(3, kWriteMode, 0, kFormat, row.libraryFormat, kQuality,
                            static_cast<DWORD>(row.storedQuality)));
    EXPECT_EQ(row.storedQuality, job.quality);
    EXPECT_EQ(row.fileFormat, job.fileFormat);
}

INSTANTIATE_TEST_SUITE_P(Codes, WriteSettings,
                         testing::Values(SettingsCase{0, 85, 0, 85},
                                         SettingsCase{1, 85, DWORD(-2), 85},
                                         SettingsCase{2, 85, DWORD(-1), 85},
                                         SettingsCase{3, 85, 1, 85}, SettingsCase{4, 85, 2, 85},
                                         SettingsCase{5, 85, 3, 85}, SettingsCase{6, 85, 4, 85},
                                         SettingsCase{7, 85, 5, 85}, SettingsCase{8, 85, 6, 85},
                                         SettingsCase{9, 85, 7, 85}, SettingsCase{10, 85, 8, 85},
                                         SettingsCase{11, 85, 0, 85}, SettingsCase{-1, 85, 0, 85},
                                         SettingsCase{-2, 85, 0, 85}, SettingsCase{3, 0, 1, 1},
                                         SettingsCase{3, -7, 1, 1}, SettingsCase{3, 1, 1, 1},
                                         SettingsCase{3, 100, 1, 100}, SettingsCase{3, 150, 1, 100},
                                         SettingsCase{3, 0x7fffffff, 1, 100}));

// How the cached CAP_DUPLEXENABLED decides the sides: two images with a back
// pattern give page1 and back1 when it is on, page1 and page2 when it is off.
struct DuplexCase {
    const char* what;
    TW_UINT16 conType;
    TW_UINT16 itemType;
    TW_UINT32 item;                // one-value
    std::vector<TW_UINT32> items;  // enumeration
    TW_UINT32 currentIndex;
    TW_UINT32 claimedItems;  // NumItems as the copy says
    std::size_t blockSize;   // 0: no copy at all
    bool on;
};

class DuplexDecision : public Transfers, public testing::WithParamInterface<DuplexCase> {};

TEST_P(DuplexDecision, ComesFromTheCachedSlot) {
    const DuplexCase& row = GetParam();
    CapSlot& slot = handle.duplexEnabled;
    slot.conType = row.conType;
    if (row.conType == TWON_ONEVALUE) {
        slot.oneValue.ItemType = row.itemType;
        slot.oneValue.Item = row.item;
    } else if (row.conType == TWON_RANGE) {
        slot.range.ItemType = row.itemType;
        slot.range.CurrentValue = row.item;
        slot.range.DefaultValue = row.item;
    } else if (row.blockSize) {
        slot.container = EnumerationCopy(row.itemType, row.items, row.currentIndex,
                                         row.claimedItems, row.blockSize);
    }
    QueuePages(dsm.fake, 2);
    const std::wstring back = L"back#";
    Run(L"page#", &back);
    if (row.on) {
        EXPECT_THAT(bench.WrittenNames(), ElementsAre(L"page1", L"back1")) << row.what;
    } else {
        EXPECT_THAT(bench.WrittenNames(), ElementsAre(L"page1", L"page2")) << row.what;
    }
    // The source is not asked for the setting.
    EXPECT_TRUE(dsm.Calls(DAT_CAPABILITY, MSG_GET).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Slots, DuplexDecision,
    testing::Values(
        DuplexCase{"one-value true", TWON_ONEVALUE, TWTY_BOOL, 1, {}, 0, 0, 0, true},
        DuplexCase{"one-value false", TWON_ONEVALUE, TWTY_BOOL, 0, {}, 0, 0, 0, false},
        DuplexCase{
            "one-value, high half set", TWON_ONEVALUE, TWTY_UINT32, 0x10000, {}, 0, 0, 0, true},
        DuplexCase{"enumeration {FALSE, TRUE} at 1",
                   TWON_ENUMERATION,
                   TWTY_BOOL,
                   0,
                   {0, 1},
                   1,
                   2,
                   14 + 4 + 2,
                   true},
        DuplexCase{"enumeration {FALSE, TRUE} at 0",
                   TWON_ENUMERATION,
                   TWTY_BOOL,
                   0,
                   {0, 1},
                   0,
                   2,
                   14 + 4 + 2,
                   false},
        DuplexCase{"enumeration of 32-bit items",
                   TWON_ENUMERATION,
                   TWTY_UINT32,
                   0,
                   {0, 0x10000},
                   1,
                   2,
                   14 + 8 + 2,
                   true},
        DuplexCase{"enumeration, CurrentIndex past NumItems",
                   TWON_ENUMERATION,
                   TWTY_BOOL,
                   0,
                   {1, 1},
                   2,
                   2,
                   14 + 4 + 2,
                   false},
        DuplexCase{"enumeration claiming more items than its copy holds",
                   TWON_ENUMERATION,
                   TWTY_BOOL,
                   0,
                   {1, 1},
                   40,
                   50,
                   14 + 4 + 2,
                   false},
        DuplexCase{
            "enumeration without a copy", TWON_ENUMERATION, TWTY_BOOL, 0, {}, 0, 0, 0, false},
        DuplexCase{"enumeration copy shorter than its header",
                   TWON_ENUMERATION,
                   TWTY_BOOL,
                   0,
                   {},
                   0,
                   1,
                   8,
                   false},
        DuplexCase{"enumeration of items wider than 4 bytes",
                   TWON_ENUMERATION,
                   TWTY_FRAME,
                   0,
                   {1},
                   0,
                   1,
                   14 + 16 + 2,
                   false},
        DuplexCase{"array", TWON_ARRAY, TWTY_BOOL, 0, {1, 1}, 0, 2, 14 + 4 + 2, false},
        DuplexCase{"range", TWON_RANGE, TWTY_BOOL, 1, {}, 0, 0, 0, false},
        DuplexCase{"nothing cached", 0, 0, 0, {}, 0, 0, 0, false},
        DuplexCase{"unknown container type", 9, TWTY_BOOL, 0, {}, 0, 0, 0, false}));

TEST_F(Transfers, ThatFailOrAreCancelledAreCountedAndKeepTheirSide) {
    SetDuplex(true);
    dsm.fake.transfers = {{TWRC_XFERDONE, Page(1)}, {TWRC_CANCEL, Page(2)},
                          {TWRC_FAILURE, Page(3)},  {0x77, Page(4)},
                          {TWRC_XFERDONE, Page(5)}, {TWRC_XFERDONE, Page(6)}};
    const std::wstring back = L"back##.bmp";
    const TransferJob job = Run(L"page##.bmp", &back);
    EXPECT_EQ(6, job.imageCount);
    EXPECT_EQ(6u, dsm.Calls(DAT_PENDINGXFERS, MSG_ENDXFER).size());
    EXPECT_THAT(bench.WrittenNames(), ElementsAre(L"page01.bmp", L"page03.bmp", L"back03.bmp"));
    ASSERT_EQ(3u, bench.writes.size());
    EXPECT_EQ(DibBytes(Page(5)), bench.writes[1].image);
    ASSERT_EQ(3u, bench.saved.size());
    EXPECT_EQ(0u, bench.saved[0].imageNumber);
    EXPECT_EQ(4u, bench.saved[1].imageNumber);
    EXPECT_EQ(5u, bench.saved[2].imageNumber);
    EXPECT_EQ(0u, bench.LiveNativeImages());

    // One callback for every counted image, in order, each before the next
    // transfer; the failed ones name the file they were meant for.
    const std::vector<std::pair<TW_UINT32, std::string>> expected = {
        {0, "page01.bmp"},
        {ScnFailCancelled, "back01.bmp"},
        {ScnFailTransfer, "page02.bmp"},
        {ScnFailTransfer, "back02.bmp"},
        {0, "page03.bmp"},
        {0, "back03.bmp"}};
    ASSERT_EQ(expected.size(), bench.told.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const SavedCall& call = bench.told[i];
        EXPECT_EQ(kUserValue, call.userValue) << i;
        EXPECT_EQ(expected[i].first, call.reserved) << i;
        EXPECT_EQ(i, call.imageNumber);
        EXPECT_EQ(0, call.pageIndex) << i;
        EXPECT_EQ(expected[i].second, call.fileName) << i;
        EXPECT_EQ(i + 1, call.getsBefore) << i;
    }
}

TEST_F(Transfers, ThatTheLibraryCannotConvertAreSkippedAndFreed) {
    QueuePages(dsm.fake, 3);
    int calls = 0;
    ON_CALL(imageLibrary.mock, ImportDib).WillByDefault([&](HGLOBAL dib, HGLOBAL* imageOut) {
        if (++calls == 2) return static_cast<int>(ImvErrorBadBitmap);
        const int result = CopyDib(dib, imageOut);
        bench.imagesMade.push_back(*imageOut);
        return result;
    });
    const TransferJob job = Run(L"p#.png");
    EXPECT_EQ(3, job.imageCount);
    EXPECT_THAT(bench.WrittenNames(), ElementsAre(L"p1.png", L"p3.png"));
    EXPECT_THAT(bench.SavedNames(), ElementsAre("p1.png", "p3.png"));
    ASSERT_EQ(1u, bench.failed.size());
    EXPECT_EQ(TW_UINT32(ScnFailBadImage), bench.failed[0].reserved);
    EXPECT_EQ("p2.png", bench.failed[0].fileName);
    EXPECT_EQ(0u, bench.LiveNativeImages());
    EXPECT_EQ(0u, bench.LiveImages());
}

TEST_F(Transfers, TellTheHostOnlyOfPagesThatWereWritten) {
    QueuePages(dsm.fake, 3);
    EXPECT_CALL(imageLibrary.mock, WriteFile)
        .WillOnce(Return(0))
        .WillOnce(Return(static_cast<int>(ImvErrorWriteFailed)))
        .WillOnce(Return(0));
    const TransferJob job = Run(L"p#.png");
    EXPECT_EQ(3, job.imageCount);
    EXPECT_THAT(bench.SavedNames(), ElementsAre("p1.png", "p3.png"));
    ASSERT_EQ(1u, bench.failed.size());
    EXPECT_EQ(TW_UINT32(ScnFailWriteFailed), bench.failed[0].reserved);
    EXPECT_EQ("p2.png", bench.failed[0].fileName);
    EXPECT_EQ(0u, bench.LiveImages());
}

TEST_F(Transfers, StopAfterOneWhenTheSourceReportsNoMore) {
    QueuePages(dsm.fake, 1);
    const TransferJob job = Run(L"p#.png");
    EXPECT_EQ(1, job.imageCount);
    EXPECT_THAT(dsm.CallNames(), ElementsAre("IMAGENATIVEXFER/GET", "PENDINGXFERS/ENDXFER"));
}

TEST_F(Transfers, WithoutACallbackStillWriteEveryImage) {
    ScnCloseManager();
    ASSERT_EQ(TWRC_SUCCESS, OpenManager());
    ScnSetFailureCallback(nullptr);
    dsm.fake.transfers = {{TWRC_XFERDONE, Page(1)}, {TWRC_CANCEL, Page(2)}};
    QueuePages(dsm.fake, 1);
    Run(L"p#.png");
    EXPECT_EQ(2u, bench.writes.size());
    EXPECT_TRUE(bench.told.empty());
    EXPECT_EQ(0u, bench.LiveImages());
}

TEST_F(Transfers, EachCallbackWorksWithoutTheOther) {
    // Only the failure callback: the saved images pass in silence.
    ScnCloseManager();
    ASSERT_EQ(TWRC_SUCCESS, OpenManager());
    dsm.fake.transfers = {{TWRC_XFERDONE, Page(1)}, {TWRC_FAILURE, Page(2)}};
    QueuePages(dsm.fake, 1);
    Run(L"p#.png");
    EXPECT_TRUE(bench.saved.empty());
    ASSERT_EQ(1u, bench.failed.size());
    EXPECT_EQ(1u, bench.failed[0].imageNumber);
    EXPECT_EQ(0u, bench.failed[0].userValue) << "the user value of the connection";

    // Only the saved callback: the failed images pass in silence.
    ScnCloseManager();
    ASSERT_EQ(TWRC_SUCCESS, ScnOpenManager(AcquireBench::Callback, kUserValue, nullptr, "Pagorin",
                                           "Tests", "Test Host", 1, 0, TWLG_ENGLISH, TWCY_USA));
    ScnSetFailureCallback(nullptr);
    bench.failed.clear();
    dsm.fake.transfers = {{TWRC_CANCEL, Page(1)}, {TWRC_XFERDONE, Page(2)}};
    Run(L"q#.png");
    EXPECT_TRUE(bench.failed.empty());
    EXPECT_THAT(bench.SavedNames(), ElementsAre("q2.png"));
}

// Every library result, and the reason the host hears for it.
TEST(FailureReasons, FollowTheImageLibrarysResults) {
    const std::pair<int, TW_UINT32> rows[] = {
        {ImvOk, 0},
        {ImvErrorBadArgument, ScnFailBadImage},
        {ImvErrorUnknownInterface, ScnFailWriteFailed},
        {ImvErrorBadBitmap, ScnFailBadImage},
        {ImvErrorNoMemory, ScnFailNoMemory},
        {ImvErrorCannotOpen, ScnFailCannotOpen},
        {ImvErrorUnreadable, ScnFailCannotExtend},
        {ImvErrorWriteFailed, ScnFailWriteFailed},
        {ImvErrorEncrypted, ScnFailCannotExtend},
        {ImvErrorTooLarge, ScnFailCannotExtend},
        // Results the library does not document: the old file stands.
        {10, ScnFailWriteFailed},
        {-1, ScnFailWriteFailed},
    };
    for (const auto& [result, reason] : rows) {
        EXPECT_EQ(reason, FailureReasonOf(result)) << "library result " << result;
    }
}

// The second of three images goes wrong in one way; the first and third are
// saved. The host hears of each, in order, with the failed image's five
// arguments exact.
struct FailureCase {
    const char* what;
    TW_UINT16 transferResult;  // the source's answer for the second image
    int importResult;          // ordinal 143's; ImvOk: the bitmap is taken
    int writeResult;           // ordinal 63's
    std::int32_t saveMode;
    const wchar_t* pattern;
    TW_UINT32 reason;
    const char* name;
    TW_INT32 pageIndex;
    bool written;  // whether ordinal 63 was asked for the second image
};

void PrintTo(const FailureCase& row, std::ostream* out) {
    *out << row.what;
}

class Failures : public Transfers, public testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, BringOneFailureCallbackWithTheImagesArguments) {
    const FailureCase& row = GetParam();
    dsm.fake.transfers = {
        {TWRC_XFERDONE, Page(1)}, {row.transferResult, Page(2)}, {TWRC_XFERDONE, Page(3)}};
    auto secondImage = [this] { return dsm.Calls(DAT_IMAGENATIVEXFER, MSG_GET).size() == 2; };
    ON_CALL(imageLibrary.mock, ImportDib).WillByDefault([&](HGLOBAL dib, HGLOBAL* imageOut) {
        if (secondImage() && row.importResult != ImvOk) return row.importResult;
        const int result = CopyDib(dib, imageOut);
        bench.imagesMade.push_back(*imageOut);
        return result;
    });
    std::vector<std::wstring> writtenForSecond;
    ON_CALL(imageLibrary.mock, WriteFile)
        .WillByDefault([&](const std::wstring& fileName, HGLOBAL, const std::vector<DWORD>&) {
            if (!secondImage()) return 0;
            writtenForSecond.push_back(fileName);
            return row.writeResult;
        });
    // An existing file of 7 pages, for appending.
    ON_CALL(imageLibrary.mock, InspectFile)
        .WillByDefault([](const std::wstring&, ImvFileInfo* info) {
            info->imageCount = 7;
            return 0;
        });

    const TransferJob job = Run(row.pattern, nullptr, row.saveMode);
    EXPECT_EQ(3, job.imageCount);
    EXPECT_EQ(row.written ? 1u : 0u, writtenForSecond.size());
    ASSERT_EQ(3u, bench.told.size());
    EXPECT_EQ(0u, bench.told[0].reserved);
    EXPECT_EQ(0u, bench.told[2].reserved);
    EXPECT_EQ(2u, bench.told[2].imageNumber);
    const SavedCall& failed = bench.told[1];
    EXPECT_EQ(kUserValue, failed.userValue);
    EXPECT_EQ(row.reason, failed.reserved);
    EXPECT_EQ(1u, failed.imageNumber);
    EXPECT_EQ(row.pageIndex, failed.pageIndex);
    EXPECT_EQ(row.name, failed.fileName);
    EXPECT_EQ(2u, failed.getsBefore) << "told before the next transfer";
    EXPECT_EQ(0u, bench.LiveImages());
    EXPECT_EQ(0u, bench.LiveNativeImages());
}

INSTANTIATE_TEST_SUITE_P(
    Causes, Failures,
    testing::Values(
        FailureCase{"transfer failed", TWRC_FAILURE, ImvOk, ImvOk, ScnSaveFromOne, L"p#.png",
                    ScnFailTransfer, "p2.png", 0, false},
        FailureCase{"unknown transfer result", 0x77, ImvOk, ImvOk, ScnSaveFromOne, L"p#.png",
                    ScnFailTransfer, "p2.png", 0, false},
        FailureCase{"transfer cancelled", TWRC_CANCEL, ImvOk, ImvOk, ScnSaveFromOne, L"p#.png",
                    ScnFailCancelled, "p2.png", 0, false},
        FailureCase{"failed transfer when appending", TWRC_FAILURE, ImvOk, ImvOk, ScnSaveAppend,
                    L"book.tif", ScnFailTransfer, "book.tif", 7, false},
        FailureCase{"cancelled transfer of a multi-page file", TWRC_CANCEL, ImvOk, ImvOk,
                    ScnSaveMultiPage, L"book.pdf", ScnFailCancelled, "book.pdf", 1, false},
        FailureCase{"bitmap refused", TWRC_XFERDONE, ImvErrorBadBitmap, ImvOk, ScnSaveFromOne,
                    L"p#.png", ScnFailBadImage, "p2.png", 0, false},
        FailureCase{"no memory to convert", TWRC_XFERDONE, ImvErrorNoMemory, ImvOk, ScnSaveFromOne,
                    L"p#.png", ScnFailNoMemory, "p2.png", 0, false},
        FailureCase{"image refused by the writer", TWRC_XFERDONE, ImvOk, ImvErrorBadArgument,
                    ScnSaveFromOne, L"p#.png", ScnFailBadImage, "p2.png", 0, true},
        FailureCase{"cannot open", TWRC_XFERDONE, ImvOk, ImvErrorCannotOpen, ScnSaveFromOne,
                    L"p#.png", ScnFailCannotOpen, "p2.png", 0, true},
        FailureCase{"unreadable file to append to", TWRC_XFERDONE, ImvOk, ImvErrorUnreadable,
                    ScnSaveAppend, L"book.tif", ScnFailCannotExtend, "book.tif", 7, true},
        FailureCase{"encrypted file to insert into", TWRC_XFERDONE, ImvOk, ImvErrorEncrypted,
                    ScnSaveMultiPage, L"book.pdf", ScnFailCannotExtend, "book.pdf", 1, true},
        FailureCase{"file past its size limit", TWRC_XFERDONE, ImvOk, ImvErrorTooLarge,
                    ScnSaveAppend, L"big.tif", ScnFailCannotExtend, "big.tif", 7, true},
        FailureCase{"write failed", TWRC_XFERDONE, ImvOk, ImvErrorWriteFailed, ScnSaveFromOne,
                    L"p#.png", ScnFailWriteFailed, "p2.png", 0, true},
        FailureCase{"no memory to write", TWRC_XFERDONE, ImvOk, ImvErrorNoMemory, ScnSaveFromOne,
                    L"p#.png", ScnFailNoMemory, "p2.png", 0, true},
        FailureCase{"undocumented write result", TWRC_XFERDONE, ImvOk, 42, ScnSaveFromOne,
                    L"p#.png", ScnFailWriteFailed, "p2.png", 0, true}),
    [](const testing::TestParamInfo<FailureCase>& info) {
        std::string name;
        for (const char* c = info.param.what; *c; ++c) {
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        }
        return name;
    });

TEST_F(Transfers, WithoutANameEveryImageFailsUnnamed) {
    // An empty pattern, as from a path that is empty or begins with ';'.
    dsm.fake.transfers = {{TWRC_XFERDONE, Page(1)}, {TWRC_CANCEL, Page(2)}};
    Run(L"", nullptr, ScnSaveMultiPage);
    EXPECT_TRUE(bench.writes.empty());
    ASSERT_EQ(2u, bench.told.size());
    EXPECT_EQ(TW_UINT32(ScnFailNoName), bench.told[0].reserved);
    EXPECT_EQ("", bench.told[0].fileName);
    EXPECT_EQ(0, bench.told[0].pageIndex);
    // A transfer that failed is reported as such, named or not.
    EXPECT_EQ(TW_UINT32(ScnFailCancelled), bench.told[1].reserved);
    EXPECT_EQ("", bench.told[1].fileName);
    EXPECT_EQ(1, bench.told[1].pageIndex);
    EXPECT_EQ(0u, bench.LiveNativeImages());
}

// A source whose MSG_ENDXFER fails from the `from`-th call on, leaving
// Count as it was.
void EndTransfersFailFrom(SourceManagerDouble& dsm, int from) {
    auto ends = std::make_shared<int>(0);
    dsm.Intercept([&dsm, ends, from](const DsmRequest& request, const auto& passOn) {
        if (request.Is(DAT_PENDINGXFERS, MSG_ENDXFER) && ++*ends >= from) {
            dsm.fake.stuckEndTransfer = true;
        }
        return passOn();
    });
}

TEST_F(Transfers, EndWithAResetWhenTheSourceCannotEndATransfer) {
    QueuePages(dsm.fake, 4);
    EndTransfersFailFrom(dsm, 2);
    const TransferJob job = Run(L"p#.png");
    EXPECT_EQ(2, job.imageCount);
    ASSERT_THAT(dsm.CallNames(),
                ElementsAre("IMAGENATIVEXFER/GET", "PENDINGXFERS/ENDXFER", "IMAGENATIVEXFER/GET",
                            "PENDINGXFERS/ENDXFER", "PENDINGXFERS/RESET"));
    const auto resets = dsm.Calls(DAT_PENDINGXFERS, MSG_RESET);
    EXPECT_EQ(DG_CONTROL, resets[0].dataGroup);
    EXPECT_EQ(BytesOf(handle.identity), resets[0].destination);
    // Both good pages are kept.
    ASSERT_THAT(bench.WrittenNames(), ElementsAre(L"p1.png", L"p2.png"));
    EXPECT_EQ(DibBytes(Page(2)), bench.writes[1].image);
    EXPECT_THAT(bench.SavedNames(), ElementsAre("p1.png", "p2.png"));
    EXPECT_TRUE(dsm.fake.transfers.empty()) << "the source dropped the rest";
}

TEST_F(Transfers, EndWithAResetWhenTheFirstEndFails) {
    QueuePages(dsm.fake, 3);
    dsm.fake.stuckEndTransfer = true;
    const TransferJob job = Run(L"p#.png");
    EXPECT_EQ(1, job.imageCount);
    EXPECT_THAT(dsm.CallNames(),
                ElementsAre("IMAGENATIVEXFER/GET", "PENDINGXFERS/ENDXFER", "PENDINGXFERS/RESET"));
    EXPECT_THAT(bench.WrittenNames(), ElementsAre(L"p1.png"));
}

TEST_F(Transfers, GoOnWhenAFailedEndStillLowersTheCount) {
    QueuePages(dsm.fake, 3);
    // The source reports failure but moves on: no reset is needed.
    dsm.Intercept([](const DsmRequest& request, const auto& passOn) {
        const TW_UINT16 result = passOn();
        return request.message == MSG_ENDXFER ? static_cast<TW_UINT16>(TWRC_FAILURE) : result;
    });
    const TransferJob job = Run(L"p#.png");
    EXPECT_EQ(3, job.imageCount);
    EXPECT_TRUE(dsm.Calls(DAT_PENDINGXFERS, MSG_RESET).empty());
    EXPECT_EQ(3u, bench.writes.size());
}

TEST_F(Transfers, EndWithAResetWhenAFailedTransferLeavesTheCount) {
    QueuePages(dsm.fake, 4);
    // From the third request on the source fails every transfer, and ends
    // each without lowering Count.
    auto gets = std::make_shared<int>(0);
    dsm.Intercept([gets](const DsmRequest& request, const auto& passOn) -> TW_UINT16 {
        const bool failing = *gets >= 3;
        if (request.dataType == DAT_IMAGENATIVEXFER && ++*gets >= 3) return TWRC_FAILURE;
        if (request.Is(DAT_PENDINGXFERS, MSG_ENDXFER) && failing) return TWRC_SUCCESS;
        return passOn();
    });
    const TransferJob job = Run(L"p#.png");
    EXPECT_EQ(3, job.imageCount);
    EXPECT_THAT(dsm.CallNames(),
                ElementsAre("IMAGENATIVEXFER/GET", "PENDINGXFERS/ENDXFER", "IMAGENATIVEXFER/GET",
                            "PENDINGXFERS/ENDXFER", "IMAGENATIVEXFER/GET", "PENDINGXFERS/ENDXFER",
                            "PENDINGXFERS/RESET"));
    EXPECT_THAT(bench.WrittenNames(), ElementsAre(L"p1.png", L"p2.png"));
    // The failed transfer that ended the batch was counted, and told.
    ASSERT_EQ(1u, bench.failed.size());
    EXPECT_EQ(TW_UINT32(ScnFailTransfer), bench.failed[0].reserved);
    EXPECT_EQ(2u, bench.failed[0].imageNumber);
    EXPECT_EQ("p3.png", bench.failed[0].fileName);
}

TEST_F(Transfers, GoOnAfterACancelledPageWhenTheCountIsUnknown) {
    // A source that does not know how many pages remain reports Count -1
    // until the feeder is empty.
    dsm.fake.transfers = {{TWRC_XFERDONE, Page(1)},
                          {TWRC_CANCEL, Page(2)},
                          {TWRC_XFERDONE, Page(3)},
                          {TWRC_XFERDONE, Page(4)}};
    dsm.Intercept([this](const DsmRequest& request, const auto& passOn) {
        const TW_UINT16 result = passOn();
        if (request.Is(DAT_PENDINGXFERS, MSG_ENDXFER)) {
            auto* pending = static_cast<TW_PENDINGXFERS*>(request.data);
            pending->Count = dsm.fake.transfers.empty() ? 0 : 0xFFFF;
        }
        return result;
    });
    const TransferJob job = Run(L"p#.png");
    EXPECT_EQ(4, job.imageCount);
    EXPECT_TRUE(dsm.Calls(DAT_PENDINGXFERS, MSG_RESET).empty());
    EXPECT_THAT(bench.WrittenNames(), ElementsAre(L"p1.png", L"p3.png", L"p4.png"));
}

TEST_F(Transfers, NeverWriteANameThatDoesNotFit) {
    // 258 units and one '#': numbers 1 to 9 fit the 260-unit buffer, 10 does not.
    QueuePages(dsm.fake, 11);
    const std::wstring stem(258, L'n');
    const TransferJob job = Run(stem + L"#");
    EXPECT_EQ(11, job.imageCount);
    ASSERT_EQ(9u, bench.writes.size());
    EXPECT_EQ(stem + L"9", bench.writes[8].fileName);
    EXPECT_EQ(9u, bench.saved.size());
    ASSERT_EQ(2u, bench.failed.size());
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(TW_UINT32(ScnFailNoName), bench.failed[i].reserved);
        EXPECT_EQ(9 + i, bench.failed[i].imageNumber);
        EXPECT_EQ("", bench.failed[i].fileName);
    }
    EXPECT_EQ(0u, bench.LiveImages());
    EXPECT_EQ(0u, bench.LiveNativeImages());

    // A pattern far beyond the buffer writes nothing at all.
    QueuePages(dsm.fake, 2);
    const TransferJob refused = Run(std::wstring(1000, L'z') + L"###.tif");
    EXPECT_EQ(2, refused.imageCount);
    EXPECT_EQ(9u, bench.writes.size());
    EXPECT_EQ(4u, bench.failed.size());
}

// Pages of the fake source for blank-page skipping: a page of noise, which
// is all marks, or plain paper, large enough for the detector to judge.
Transfer Scanned(std::uint32_t seed, bool blank) {
    Transfer transfer;
    transfer.dib = Page(seed);
    transfer.dib.width = 240;
    transfer.dib.height = 300;
    transfer.dib.blankPaper = blank;
    return transfer;
}

// A duplex batch of single-sided sheets and one sheet blank in front: the
// kept pages are numbered on their own side without gaps, the blank ones
// are never handed to the image library, and each brings the failure
// callback with its own reason, an empty name and its place in the scan.
TEST_F(Transfers, SkipBlankPagesWithoutTakingANumber) {
    SetDuplex(true);
    blankLevel = ScnBlankLevelDefault;
    dsm.fake.transfers = {Scanned(1, false), Scanned(2, true), Scanned(3, false),
                          Scanned(4, true),  Scanned(5, true), Scanned(6, false)};
    const std::wstring back = L"C:\\scans\\back###.tif";
    const TransferJob job = Run(L"C:\\scans\\page###.tif", &back);
    EXPECT_EQ(6, job.imageCount) << "every transfer counts, skipped ones too";

    EXPECT_THAT(bench.WrittenNames(),
                ElementsAre(L"C:\\scans\\page001.tif", L"C:\\scans\\page002.tif",
                            L"C:\\scans\\back001.tif"));
    ASSERT_EQ(3u, bench.writes.size());
    EXPECT_EQ(DibBytes(Scanned(1, false).dib), bench.writes[0].image);
    EXPECT_EQ(DibBytes(Scanned(3, false).dib), bench.writes[1].image);
    EXPECT_EQ(DibBytes(Scanned(6, false).dib), bench.writes[2].image);
    EXPECT_EQ(3u, bench.imagesMade.size()) << "a blank page is never converted";

    const TW_UINT32 kSaved = 0;
    std::vector<std::tuple<TW_UINT32, TW_UINT32, std::string>> told;
    for (const SavedCall& call : bench.told) {
        told.emplace_back(call.reserved, call.imageNumber, call.fileName);
    }
    EXPECT_THAT(told, ElementsAre(std::make_tuple(kSaved, 0u, "C:\\scans\\page001.tif"),
                                  std::make_tuple(TW_UINT32(ScnSkippedBlank), 1u, ""),
                                  std::make_tuple(kSaved, 2u, "C:\\scans\\page002.tif"),
                                  std::make_tuple(TW_UINT32(ScnSkippedBlank), 3u, ""),
                                  std::make_tuple(TW_UINT32(ScnSkippedBlank), 4u, ""),
                                  std::make_tuple(kSaved, 5u, "C:\\scans\\back001.tif")));
    EXPECT_EQ(0u, bench.LiveImages());
    EXPECT_EQ(0u, bench.LiveNativeImages());
}

// In one multipage file a skipped page leaves no hole: the next page takes
// the place it would have had. With skipping off the same blank pages are
// written, as always.
TEST_F(Transfers, SkipBlankPagesWithoutTakingAPlaceAndOnlyWhenAsked) {
    for (const std::int32_t level :
         {std::int32_t(ScnBlankLevelDefault), std::int32_t(ScnBlankSkipOff)}) {
        SCOPED_TRACE(level);
        bench.writes.clear();
        blankLevel = level;
        dsm.fake.transfers = {Scanned(1, true), Scanned(2, false), Scanned(3, true),
                              Scanned(4, false)};
        const TransferJob job = Run(L"C:\\scans\\all.pdf", nullptr, ScnSaveMultiPage);
        EXPECT_EQ(4, job.imageCount);
        std::vector<DWORD> positions;
        for (const WriteCall& write : bench.writes) positions.push_back(write.words[3]);
        if (level == ScnBlankSkipOff) {
            EXPECT_THAT(positions, ElementsAre(0, 1, 2, 3));
        } else {
            EXPECT_THAT(positions, ElementsAre(0, 1));
            EXPECT_EQ(DibBytes(Scanned(2, false).dib), bench.writes[0].image);
        }
    }
}

}  // namespace
}  // namespace pagorin::test
