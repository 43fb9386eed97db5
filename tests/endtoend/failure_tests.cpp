// Pages the scanner delivered that the real image library could not save,
// for causes made for real: a folder that does not exist, a file another
// handle holds, PDFs that qpdf made encrypted or that were cut short, and a
// name longer than a path may be. Each page brings one failure callback with
// the file it was meant for, and the file on disk stays as it was.
#include <string>
#include <vector>

#include "imvara.h"
#include "tests/endtoend/scan_fixture.h"
#include "support/unique_handle.h"

namespace endtoend {
namespace {

class NotSaved : public ScanTest {
protected:
    // The failure callbacks of one acquisition: one per image, in order,
    // for the same file, with the pageIndex each image would have had.
    void ExpectFailures(TW_UINT32 reason, const std::wstring& file,
                        const std::vector<TW_INT32>& pageIndexes) {
        EXPECT_TRUE(host.Saved().empty());
        const std::vector<SavedImage>& failed = host.Failed();
        ASSERT_EQ(failed.size(), pageIndexes.size());
        for (std::size_t i = 0; i < failed.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "image " << i);
            EXPECT_EQ(failed[i].userValue, host.UserValue());
            EXPECT_EQ(failed[i].reserved, reason);
            EXPECT_EQ(failed[i].imageNumber, i);
            EXPECT_EQ(failed[i].pageIndex, pageIndexes[i]);
            EXPECT_EQ(failed[i].fileName, WideToUtf8(file));
        }
    }

    // The pageIndex an append would report: the pages the library reads in
    // the file, or 0 when it cannot read it.
    static TW_INT32 PagesTheLibraryReads(const std::wstring& path) {
        ImvFileInfo info{};
        return ImvInspectFile(path.c_str(), &info) == ImvOk ? info.imageCount : 0;
    }

    // A copy of a file made by the setup step, in this test's folder.
    std::wstring CopyFixture(const std::wstring& name) {
        const std::wstring copy = File(name);
        EXPECT_TRUE(CopyFileW(FixtureFile(name).c_str(), copy.c_str(), TRUE))
            << "fixture " << WideToUtf8(FixtureFile(name)) << " missing";
        return copy;
    }
};

TEST_F(NotSaved, InAFolderThatDoesNotExist) {
    Configure(TWPT_GRAY, false, 2);
    EXPECT_EQ(host.Acquire(Path(L"missing\\page#.bmp")), 2);
    ASSERT_EQ(host.Failed().size(), 2u);
    for (TW_UINT32 i = 0; i < 2; ++i) {
        EXPECT_EQ(host.Failed()[i].reserved, TW_UINT32(ScnFailCannotOpen));
        EXPECT_EQ(host.Failed()[i].imageNumber, i);
        EXPECT_EQ(host.Failed()[i].pageIndex, 0);
        EXPECT_EQ(host.Failed()[i].fileName,
                  WideToUtf8(File(L"missing\\page" + std::to_wstring(i + 1) + L".bmp")));
    }
    EXPECT_TRUE(host.Saved().empty());
    EXPECT_EQ(GetFileAttributesW(File(L"missing").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(NotSaved, IntoAFileThatAnotherHandleHolds) {
    Configure(TWPT_RGB, false, 1);
    ASSERT_EQ(host.Acquire(Path(L"book.tif"), {ScnSaveAppend}), 1);
    ASSERT_EQ(host.Saved().size(), 1u);
    const std::string before = FileBytes(File(L"book.tif"));
    ASSERT_FALSE(before.empty());

    host.Forget();
    ASSERT_EQ(control->LoadSheets(2), TWRC_SUCCESS);
    {
        // Held with no sharing at all, as an editor that has it open might.
        pagorin::UniqueFile held(CreateFileW(File(L"book.tif").c_str(), GENERIC_READ, 0, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        EXPECT_EQ(host.Acquire(Path(L"book.tif"), {ScnSaveAppend}), 2);
    }
    // The library cannot read the held file either: page 0 is all it knows.
    ExpectFailures(ScnFailCannotOpen, File(L"book.tif"), {0, 0});
    EXPECT_EQ(FileBytes(File(L"book.tif")), before);
    EXPECT_EQ(FilesIn(folder), std::vector<std::wstring>{L"book.tif"});
}

// PDFs that qpdf wrote, each refused with its file left byte for byte: one
// encrypted (with an empty user password, so every reader opens it), and
// one with object streams cut short before its cross-reference stream.
struct RefusedPdfRow {
    const char* name;
    const wchar_t* fixture;
    int saveMode;
};

void PrintTo(const RefusedPdfRow& row, std::ostream* out) {
    *out << row.name;
}

class RefusedPdf : public NotSaved, public testing::WithParamInterface<RefusedPdfRow> {};

TEST_P(RefusedPdf, LeavesTheFileAsItWas) {
    const RefusedPdfRow& row = GetParam();
    const std::wstring path = CopyFixture(row.fixture);
    const std::string before = FileBytes(path);
    ASSERT_FALSE(before.empty());
    const TW_INT32 pages = PagesTheLibraryReads(path);

    Configure(TWPT_RGB, true, 1);
    EXPECT_EQ(host.Acquire(Path(row.fixture), {row.saveMode, 10}), 2);
    // Appending reports the pages the file held; inserting, the position.
    ExpectFailures(ScnFailCannotExtend, path,
                   row.saveMode == ScnSaveAppend ? std::vector<TW_INT32>{pages, pages}
                                                 : std::vector<TW_INT32>{0, 1});
    EXPECT_EQ(FileBytes(path), before);
    EXPECT_EQ(FilesIn(folder), std::vector<std::wstring>{row.fixture});
}

INSTANTIATE_TEST_SUITE_P(
    MadeByQpdf, RefusedPdf,
    testing::Values(RefusedPdfRow{"EncryptedAppend", L"encrypted.pdf", ScnSaveAppend},
                    RefusedPdfRow{"EncryptedInsert", L"encrypted.pdf", ScnSaveMultiPage},
                    RefusedPdfRow{"CutShortAppend", L"cut-short.pdf", ScnSaveAppend}),
    [](const testing::TestParamInfo<RefusedPdfRow>& info) { return std::string(info.param.name); });

TEST_F(NotSaved, WithANameLongerThanAPathMayBe) {
    Configure(TWPT_BW, false, 1);
    EXPECT_EQ(host.Acquire(Path(std::wstring(270, L'n') + L"#.bmp")), 1);
    ExpectFailures(ScnFailNoName, L"", {0});
    EXPECT_TRUE(FilesIn(folder).empty());
}

}  // namespace
}  // namespace endtoend
