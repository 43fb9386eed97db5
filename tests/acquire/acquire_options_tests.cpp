// ScnAcquire's option words and the split of the host's path into front and
// back patterns, from tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acquire/acquire.h"

namespace pagorin::test {
namespace {

// One table row. words is everything after the count; the three fields after it are the expected
// options; wordsRead is how many words the parser may pull.
struct OptionsCase {
    const char* what;
    int optionCount;
    std::vector<std::int32_t> words;  // every word the caller passed
    std::int32_t saveMode;
    std::int32_t fileFormat;
    std::int32_t quality;
    std::size_t wordsRead;
};

class Options : public testing::TestWithParam<OptionsCase> {};

TEST_P(Options, AreReadKeyByKey) {
    const OptionsCase& row = GetParam();
    std::size_t read = 0;
    // ParseOptions pulls each word through this lambda, so the test can count reads, including
    // reads past the caller's words.
    const AcquireOptions options = ParseOptions(row.optionCount, [&] {
        // Past the caller's words the test reads a value that shows.
        return read < row.words.size() ? row.words[read++] : (++read, -999);
    });
    EXPECT_EQ(row.saveMode, options.saveMode) << row.what;
    EXPECT_EQ(row.fileFormat, options.fileFormat) << row.what;
    EXPECT_EQ(row.quality, options.quality) << row.what;
    // Checks that the parser stops at the count: a count of 0 or below reads nothing.
    EXPECT_EQ(row.wordsRead, read) << row.what;
}

// Keys 0, 1 and 2 set save mode, format and quality and each take one value word; the defaults are
// 0, 0 and 85. An unknown key uses only its own word but still counts as an option: {7, 1, 2, 90}
// with count 2 reads 3 words and sets format 2.
INSTANTIATE_TEST_SUITE_P(
    Words, Options,
    testing::Values(OptionsCase{"no options", 0, {0, 3, 2, 10}, 0, 0, 85, 0},
                    OptionsCase{"negative count", -3, {0, 3}, 0, 0, 85, 0},
                    OptionsCase{"format and quality", 2, {1, 3, 2, 90}, 0, 3, 90, 4},
                    OptionsCase{"unknown key stands alone", 2, {7, 1, 2, 90}, 0, 2, 85, 3},
                    OptionsCase{"same key twice keeps the later", 2, {2, 50, 2, 60}, 0, 0, 60, 4},
                    OptionsCase{"save mode", 1, {0, 3}, 3, 0, 85, 2},
                    OptionsCase{"values pass unchecked", 3, {0, -1, 1, 99, 2, 500}, -1, 99, 500, 6},
                    OptionsCase{"only unknown keys", 3, {5, -1, 1000, 2, 1}, 0, 0, 85, 3},
                    OptionsCase{"count beyond the keys given", 1, {}, 0, 0, 85, 1}));

// front and back are the expected UTF-16 halves.
struct SplitCase {
    const char* path;  // UTF-8
    const wchar_t* front;
    const wchar_t* back;  // null: no back pattern
};

class PathSplit : public testing::TestWithParam<SplitCase> {};

// Only the first semicolon splits; any later ones stay in the back pattern.
TEST_P(PathSplit, CutsAtTheFirstSemicolon) {
    const SplitCase& row = GetParam();
    PathPatterns patterns;
    ASSERT_TRUE(SplitPath(row.path, &patterns));
    ASSERT_NE(nullptr, patterns.front.get());
    EXPECT_EQ(std::wstring(row.front), std::wstring(patterns.front.get()));
    if (row.back) {
        ASSERT_NE(nullptr, patterns.back.get()) << "a back pattern, even an empty one";
        EXPECT_EQ(std::wstring(row.back), std::wstring(patterns.back.get()));
    } else {
        EXPECT_EQ(nullptr, patterns.back.get());
    }
}

// A path with a semicolon always yields a back pattern, even an empty one. The last row checks
// that multibyte UTF-8 turns into the given wide text, with the four-byte sequence becoming a
// surrogate pair.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathSplit,
    testing::Values(SplitCase{"C:\\scans\\page###.tif", L"C:\\scans\\page###.tif", nullptr},
                    SplitCase{"front##.png;back##.png", L"front##.png", L"back##.png"},
                    SplitCase{"a;b;c", L"a", L"b;c"}, SplitCase{"front#;", L"front#", L""},
                    SplitCase{";back#", L"", L"back#"}, SplitCase{";", L"", L""},
                    SplitCase{"", L"", nullptr},
                    SplitCase{"C:\\\xc3\x9c\\s#.jpg;C:\\\xe6\x97\xa5\\r#.jpg\xf0\x9f\x93\x84",
                              L"C:\\\u00dc\\s#.jpg", L"C:\\\u65e5\\r#.jpg\U0001F4C4"}));

}  // namespace
}  // namespace pagorin::test
