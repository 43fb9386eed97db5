// File-name patterns: expansion from a table of patterns, the limits of the
// 260-unit name buffer watched by a guard behind it, and the continuation
// scan on real folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "acquire/file_patterns.h"
#include "tests/support/temp_folder.h"

namespace pagorin::test {
namespace {

// Used to check that values past 32 bits stay whole and that parsing stops at the 64-bit ends.
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

// The name buffer with guard units behind it: an expansion that writes past
// the 260 units changes the guard.
struct GuardedName {
    // Filled with a non-zero unit, so a name that is not terminated cannot pass by running into
    // zeros left in the buffer.
    NameBuffer name;
    // Declared straight after name, so a write past the buffer's end lands in these units.
    wchar_t guard[16];
    GuardedName() {
        for (wchar_t& unit : name) unit = 0x5A5A;
        for (wchar_t& unit : guard) unit = 0xA5A5;
    }
    // True only while all 16 guard units still hold 0xA5A5.
    bool GuardIntact() const {
        for (wchar_t unit : guard) {
            if (unit != 0xA5A5) return false;
        }
        return true;
    }
};

// One expansion row: the name expected, whether a run of '#' was found, and that run's start and
// length in the pattern.
struct ExpansionCase {
    const wchar_t* pattern;
    PatternForm form;
    std::int64_t number;
    const wchar_t* expected;
    bool numbered;
    std::size_t runStart;
    std::size_t runLength;
};

class ExpandPatternTable : public testing::TestWithParam<ExpansionCase> {};

TEST_P(ExpandPatternTable, GivesTheNameTheFlagAndTheRun) {
    const ExpansionCase& row = GetParam();
    GuardedName result;
    const Expansion expansion = ExpandPattern(row.pattern, row.form, row.number, result.name);
    EXPECT_TRUE(expansion.fits);
    EXPECT_EQ(std::wstring(row.expected), std::wstring(result.name));
    EXPECT_EQ(row.numbered, expansion.numbered);
    EXPECT_EQ(row.runStart, expansion.field.runStart);
    EXPECT_EQ(row.runLength, expansion.field.runLength);
    // Checked on every row, including those whose number is wider than the run.
    EXPECT_TRUE(result.GuardIntact());
}

// Short names so the table rows stay on one line.
constexpr PatternForm N = PatternForm::Numbered;
constexpr PatternForm W = PatternForm::Wildcard;

// scan###.jpg with 7 pads to the run's width: scan007.jpg. With 1234 the number is written in
// full, scan1234.jpg, and the run is still reported as start 4, length 3. Only the first run is
// replaced: a#b#.tif with 5 gives a5b#.tif. Wildcard form writes one '?' per '#'. A pattern with
// no '#', or an empty one, comes back unchanged with numbered false.
INSTANTIATE_TEST_SUITE_P(
    Patterns, ExpandPatternTable,
    testing::Values(
        ExpansionCase{L"scan###.jpg", N, 7, L"scan007.jpg", true, 4, 3},
        ExpansionCase{L"scan###.jpg", N, 1234, L"scan1234.jpg", true, 4, 3},
        ExpansionCase{L"scan###.jpg", W, 99, L"scan???.jpg", true, 4, 3},
        ExpansionCase{L"a#b#.tif", N, 5, L"a5b#.tif", true, 1, 1},
        ExpansionCase{L"img.jpg", N, 3, L"img.jpg", false, 0, 0},
        ExpansionCase{L"img.jpg", W, 3, L"img.jpg", false, 0, 0},
        ExpansionCase{L"page#-##.tif", N, 12, L"page12-##.tif", true, 4, 1},
        ExpansionCase{L"page#-##.tif", W, 12, L"page?-##.tif", true, 4, 1},
        ExpansionCase{L"p#.tif", N, 10, L"p10.tif", true, 1, 1},
        ExpansionCase{L"D:\\out\\img###.png", N, 11, L"D:\\out\\img011.png", true, 10, 3},
        // The first run counts even inside a folder name.
        ExpansionCase{L"D:\\scan##\\img#.png", N, 3, L"D:\\scan03\\img#.png", true, 7, 2},
        // A negative number keeps its sign in front, inside the width.
        ExpansionCase{L"n###.bmp", N, -5, L"n-05.bmp", true, 1, 3},
        ExpansionCase{L"n###.bmp", N, -1234, L"n-1234.bmp", true, 1, 3},
        // Numbers go on past 32 bits, in full.
        ExpansionCase{L"img###.png", N, kInt32Max + 1, L"img2147483648.png", true, 3, 3},
        ExpansionCase{L"#", N, kInt64Min, L"-9223372036854775808", true, 0, 1},
        ExpansionCase{L"##########", N, 0, L"0000000000", true, 0, 10},
        ExpansionCase{L"", N, 1, L"", false, 0, 0}));

// A text of `count` copies of one unit.
std::wstring Repeat(wchar_t unit, std::size_t count) {
    return std::wstring(count, unit);
}

// expectedLength is checked only on rows that fit; refused rows must leave an empty name.
struct LimitCase {
    const char* what;
    std::wstring pattern;
    PatternForm form;
    std::int64_t number;
    bool fits;
    std::size_t expectedLength;  // when it fits
};

class ExpandPatternLimits : public testing::TestWithParam<LimitCase> {};

TEST_P(ExpandPatternLimits, RefusesWhatDoesNotFitAndNeverWritesPastTheBuffer) {
    const LimitCase& row = GetParam();
    GuardedName result;
    const Expansion expansion =
        ExpandPattern(row.pattern.c_str(), row.form, row.number, result.name);
    EXPECT_EQ(row.fits, expansion.fits) << row.what;
    // The guard is checked for refused rows too, so a refusal that had already written past the
    // buffer still fails.
    EXPECT_TRUE(result.GuardIntact()) << row.what;
    if (row.fits) {
        EXPECT_EQ(row.expectedLength, std::wstring(result.name).size()) << row.what;
    } else {
        // Refused: an empty name, never a shortened one.
        EXPECT_EQ(L'\0', result.name[0]) << row.what;
    }
}

// 259 units plus the terminator fill all 260, so 259 fits and 260 is refused. 255 'a' followed by
// ### and 1234: four digits replace three '#', giving 259 units, which fits; 12345 would need 260
// and is refused. A run of 256 '#' is refused even though it would expand to only 256 units, so
// runs are limited to 255 on their own. 60 plus 200 units reaches 260 and is refused.
INSTANTIATE_TEST_SUITE_P(
    Limits, ExpandPatternLimits,
    testing::Values(
        LimitCase{"plain name of 259 units", Repeat(L'a', 259), N, 1, true, 259},
        LimitCase{"plain name of 260 units", Repeat(L'a', 260), N, 1, false, 0},
        LimitCase{"plain name of 600 units", Repeat(L'a', 600), W, 1, false, 0},
        LimitCase{"numbered name of 259 units", Repeat(L'a', 256) + L"###", N, 7, true, 259},
        LimitCase{"numbered name of 260 units", Repeat(L'a', 257) + L"###", N, 7, false, 0},
        LimitCase{"number wider than the room", Repeat(L'a', 255) + L"###", N, 12345, false, 0},
        LimitCase{"number wider, just fitting", Repeat(L'a', 255) + L"###", N, 1234, true, 259},
        LimitCase{"run of 255", Repeat(L'#', 255), N, 1, true, 255},
        LimitCase{"run of 255, wildcard", Repeat(L'#', 255), W, 1, true, 255},
        LimitCase{"run of 256", Repeat(L'#', 256), N, 1, false, 0},
        LimitCase{"run of 256, wildcard", Repeat(L'#', 256), W, 1, false, 0},
        LimitCase{"run of 300", L"x" + Repeat(L'#', 300), N, 1, false, 0},
        LimitCase{"run of 200 in a long name", Repeat(L'a', 60) + Repeat(L'#', 200), N, 1, false,
                  0}));

TEST(ExpandPatternRun, OfTheLongestFieldPadsTheNumberToItsFullWidth) {
    GuardedName result;
    ASSERT_TRUE(ExpandPattern(Repeat(L'#', 255).c_str(), N, 42, result.name).fits);
    // The 255-unit field holds 253 zeros followed by the two digits of 42.
    EXPECT_EQ(Repeat(L'0', 253) + L"42", std::wstring(result.name));
}

struct DirectoryCase {
    const wchar_t* pattern;
    std::size_t length;
};

class DirectoryPart : public testing::TestWithParam<DirectoryCase> {};

TEST_P(DirectoryPart, EndsAtTheLastSeparatorOrAfterTheDrive) {
    EXPECT_EQ(GetParam().length, DirectoryPartLength(GetParam().pattern));
}

// The part runs up to and including the last '\' or '/': "D:\out\" is 7 units. Without a
// separator, a drive "D:" gives 2. "D" alone and the empty text give 0.
INSTANTIATE_TEST_SUITE_P(
    Patterns, DirectoryPart,
    testing::Values(DirectoryCase{L"D:\\out\\img###.png", 7}, DirectoryCase{L"img##.bmp", 0},
                    DirectoryCase{L"D:img##.bmp", 2}, DirectoryCase{L"a/b\\c##", 4},
                    DirectoryCase{L"a\\b/c##", 4}, DirectoryCase{L"/x#", 1},
                    DirectoryCase{L"D:", 2}, DirectoryCase{L"D", 0}, DirectoryCase{L"", 0}));

struct NumberCase {
    const wchar_t* text;
    std::size_t length;
    std::int64_t value;
};

class ParseNumberTable : public testing::TestWithParam<NumberCase> {};

TEST_P(ParseNumberTable, ReadsSignAndDigitsWithinTheLength) {
    EXPECT_EQ(GetParam().value, ParseNumber(GetParam().text, GetParam().length))
        << "text " << testing::PrintToString(std::wstring(GetParam().text));
}

// Leading spaces and tabs are skipped and one sign is allowed. Reading stops at the first
// non-digit ("1-2" gives 1) or after length units ("12345" with 2 gives 12). No digits gives 0.
// Values past the 64-bit limits are held at kInt64Max or kInt64Min.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseNumberTable,
    testing::Values(NumberCase{L"007", 3, 7}, NumberCase{L"010", 3, 10}, NumberCase{L"abc", 3, 0},
                    NumberCase{L"", 0, 0}, NumberCase{L"  +12", 5, 12}, NumberCase{L"\t-3x", 4, -3},
                    NumberCase{L"-", 1, 0}, NumberCase{L"1-2", 3, 1},
                    NumberCase{L"12345", 2, 12},  // only the field's units count
                    NumberCase{L"2147483647", 10, kInt32Max},
                    NumberCase{L"2147483648", 10, kInt32Max + 1},
                    NumberCase{L"9223372036854775807", 19, kInt64Max},
                    NumberCase{L"9223372036854775808", 19, kInt64Max},
                    NumberCase{L"99999999999999999999999", 23, kInt64Max},
                    NumberCase{L"-9223372036854775808", 20, kInt64Min},
                    NumberCase{L"-99999999999999999999999", 24, kInt64Min}));

TEST(NumberOfEntry, ReadsAcrossTheDirectoryPartAndTheFoundName) {
    const wchar_t* pattern = L"C:\\d#\\img###.png";
    const std::size_t directory = DirectoryPartLength(pattern);
    // "C:\d#\" is 6 units, so the only '#' lies in the directory part.
    ASSERT_EQ(6u, directory);
    // The folder's '#' is the number field: its characters are the
    // pattern's own, so the value is 0 whatever was found.
    EXPECT_EQ(0, NumberOfEntry(pattern, directory, L"img123.png", 260, FindNumberField(pattern)));
    // A field in the file name reads the found name at the same place.
    const wchar_t* inName = L"C:\\d\\img###.png";
    // "C:\d\" is 5 units, so the found name "img123.png" lines up with "img###.png" from its first
    // unit.
    EXPECT_EQ(123, NumberOfEntry(inName, 5, L"img123.png", 260, FindNumberField(inName)));
    // A found name shorter than the field ends the characters early.
    EXPECT_EQ(4, NumberOfEntry(inName, 5, L"img4", 260, FindNumberField(inName)));
    // The name is never read beyond its capacity.
    const wchar_t unterminated[5] = {L'i', L'm', L'g', L'5', L'6'};
    EXPECT_EQ(56, NumberOfEntry(inName, 5, unterminated, 5, FindNumberField(inName)));
}

// The continuation scan on real folders of the prefix.
class StartNumber : public testing::Test {
protected:
    TempFolder folder;
    // Prefixes a name with the temporary folder's path.
    std::wstring In(const std::wstring& name) const { return folder.Path() + name; }
};

TEST_F(StartNumber, FollowsTheLargestNumberOnDiskAndNamesContinueFromIt) {
    folder.AddFile(L"img001.png");
    folder.AddFile(L"img010.png");
    folder.AddFile(L"imgabc.png");  // no digits: counts as 0
    folder.AddFile(L"img999.jpg");  // another extension: not found
    const std::wstring pattern = In(L"img###.png");
    const std::int64_t start = FindStartNumber(pattern.c_str());
    // The largest number found is 10, from img010.png, so the scan starts at 11. imgabc.png counts
    // as 0, and img999.jpg never matches the .png pattern.
    EXPECT_EQ(11, start);

    NameBuffer name;
    ASSERT_TRUE(ExpandPattern(pattern.c_str(), N, start, name).fits);
    EXPECT_EQ(In(L"img011.png"), name);
    ASSERT_TRUE(ExpandPattern(pattern.c_str(), N, start + 1, name).fits);
    EXPECT_EQ(In(L"img012.png"), name);
}

TEST_F(StartNumber, IsOneWhenNothingMatchesOrThereIsNoField) {
    folder.AddFile(L"other.png");
    folder.AddFile(L"img.png");
    // Neither other.png nor img.png matches img###.png.
    EXPECT_EQ(1, FindStartNumber(In(L"img###.png").c_str()));
    // Without a field the scan gives 1, even though img.png exists.
    EXPECT_EQ(1, FindStartNumber(In(L"img.png").c_str()));
    EXPECT_EQ(1, FindStartNumber(In(L"missing\\img###.png").c_str()));
    // A search pattern that would not fit is not searched.
    EXPECT_EQ(1, FindStartNumber((In(L"") + Repeat(L'#', 256)).c_str()));
}

TEST_F(StartNumber, CountsAFolderLikeAFile) {
    folder.AddFile(L"img002.png");
    folder.AddFolder(L"img005.png");
    // The folder img005.png outweighs the file img002.png, so the start is 6.
    EXPECT_EQ(6, FindStartNumber(In(L"img###.png").c_str()));
}

TEST_F(StartNumber, ReadsOnlyTheFirstRun) {
    // The later '#' are ordinary characters of the name searched for.
    folder.AddFile(L"page3-##.tif");
    folder.AddFile(L"page1-##.tif");
    folder.AddFile(L"page8-17.tif");
    // Only the first '#' is read as the number. page3-##.tif and page1-##.tif match and give 3 as
    // the largest, so the start is 4; page8-17.tif does not match the literal "-##".
    EXPECT_EQ(4, FindStartNumber(In(L"page#-##.tif").c_str()));
}

TEST_F(StartNumber, OfARelativePatternReadsTheFoundNameDirectly) {
    folder.AddFile(L"img07.bmp");
    folder.AddFile(L"img12.bmp");
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    // The relative pattern resolves against the current directory, which is switched into the
    // folder for the call only and restored before the expectation.
    ASSERT_TRUE(SetCurrentDirectoryW(folder.Path().c_str()));
    const std::int64_t start = FindStartNumber(L"img##.bmp");
    SetCurrentDirectoryW(previous);
    // 12 is the largest number found, so the start is 13.
    EXPECT_EQ(13, start);
}

TEST_F(StartNumber, WithTheFieldInAFolderNameIsOne) {
    folder.AddFolder(L"scan07");
    folder.AddFile(L"scan07\\img.png");
    // A field inside a folder name is not scanned, so the start stays 1 even though scan07 exists.
    EXPECT_EQ(1, FindStartNumber(In(L"scan##\\img.png").c_str()));
}

TEST_F(StartNumber, AfterTheLargest32BitValueDoesNotWrap) {
    folder.AddFile(L"img2147483647.png");
    folder.AddFile(L"img0000000009.png");
    const std::wstring pattern = In(L"img##########.png");
    const std::int64_t start = FindStartNumber(pattern.c_str());
    // 2147483647 is larger than 9, and one more is kept as a 64-bit value instead of wrapping to a
    // negative number.
    EXPECT_EQ(kInt32Max + 1, start);
    NameBuffer name;
    ASSERT_TRUE(ExpandPattern(pattern.c_str(), N, start, name).fits);
    EXPECT_EQ(In(L"img2147483648.png"), name);

    // And a file beyond 32 bits is read in full, not cut to the limit.
    folder.AddFile(L"img2147483648.png");
    EXPECT_EQ(kInt32Max + 2, FindStartNumber(pattern.c_str()));
}

TEST_F(StartNumber, SaturatesAtTheLargest64BitValue) {
    folder.AddFile(L"n9223372036854775807");
    folder.AddFile(L"n9999999999999999999");
    // Both names read as kInt64Max, the second by saturation, and the start stays at kInt64Max
    // instead of going past it.
    EXPECT_EQ(kInt64Max, FindStartNumber(In(L"n###################").c_str()));
}

// A directory part over 255 units and a found path over 260 units are read
// in place: nothing is cut and nothing overflows.
TEST_F(StartNumber, HandlesLongDirectoryPartsAndLongFoundNames) {
    std::wstring relative;
    while (folder.Path().size() + relative.size() < 256) {
        const std::size_t room = 256 - folder.Path().size() - relative.size();
        const std::size_t part = room > 100 ? 90 : room - 1;
        relative += Repeat(L'd', part) + L"\\";
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + In(relative)).c_str(), nullptr))
            << GetLastError();
    }
    ASSERT_EQ(256u, In(relative).size());
    const std::wstring directory = In(relative);
    HANDLE file = CreateFileW((L"\\\\?\\" + directory + L"42-and-a-long-tail.dat").c_str(),
                              GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << GetLastError();
    CloseHandle(file);

    // The directory part alone is 256 units, and the file found makes the full path longer than
    // 260. Its "42" gives a start of 43.
    const std::wstring pattern = directory + L"##*";
    EXPECT_EQ(DirectoryPartLength(pattern.c_str()), 256u);
    EXPECT_EQ(43, FindStartNumber(pattern.c_str()));
}

}  // namespace
}  // namespace pagorin::test
