// Formatting range copy: a stretch's formatting as a list of its own.
#include "FmtInfo.h"
#include "support/FmtTestUtil.h"

#include <gtest/gtest.h>

// Checks how GetRange copies the formatting of a stretch into another list. Lists are written as
// type@offset strings, built by FmtParse and compared through FmtDescribe, which shows only types
// and offsets, so colours, fonts and amounts are checked separately by index. Offsets in the copy
// count from the start of the range; a run already open there gets a begin tag at 0, and one still
// open at the end is closed at the range's length.
struct CopyCase {
    const char* name;
    const char* source;
    int start, length;
    const char* copy;
    // Expected return value of GetRange: the runs that were open before the start. Copying from 2
    // out of "1@0 2@10" gives 1, while the indent rows expect 0 although a begin tag is created
    // for them too.
    int opened;
};

class FmtCopyRange : public ::testing::TestWithParam<CopyCase>
{};

TEST_P(FmtCopyRange, RebasesAndClosesOpenRuns)
{
    const CopyCase& c = GetParam();
    FmtInfoList source = FmtParse(c.source);
    FmtInfoList before = source;
    FmtInfoList dest = FmtParse("9@1 10@2");  // emptied first
    EXPECT_EQ(source.GetRange(dest, c.start, c.length), c.opened) << c.name;
    EXPECT_EQ(FmtDescribe(dest), c.copy) << c.name;
    EXPECT_EQ(FmtDescribe(source), FmtDescribe(before)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FmtCopyRange,
    ::testing::Values(
        CopyCase{"inside a bold run", "1@0 2@10", 2, 4, "1@0 2@4", 1},
        CopyCase{"from the start", "1@0 2@2 3@3 4@9", 0, 5, "1@0 2@2 3@3 4@5", 0},
        CopyCase{"run begins at start", "1@2 2@9", 2, 4, "1@0 2@4", 0},
        CopyCase{"run ends at start", "1@0 2@2", 2, 4, "1@0 2@0", 1},
        CopyCase{"run begins at the end", "1@6 2@9", 2, 4, "1@4 2@4", 0},
        CopyCase{"several kinds open", "1@0 5@1 9@1 11@0 13@0 14@9 12@9 10@9 6@9 2@9", 3, 2,
                 "1@0 5@0 9@0 11@0 13@0 2@2 6@2 10@2 14@2 12@2", 5},
        CopyCase{"indent open before start is opened and closed", "33@0=40 34@20=40", 5, 5, "33@0 34@5", 0},
        CopyCase{"indent ending exactly at the end is closed once", "33@0=40 34@10=40", 5, 5, "33@0 34@5", 0},
        CopyCase{"line spacing inside", "31@6=150 32@8=150", 5, 5, "31@1 32@3", 0},
        CopyCase{"line spacing begins at the end", "31@10=150 32@12=150", 5, 5, "31@5 32@5", 0},
        CopyCase{"empty source", "", 5, 5, "", 0}),
    [](const ::testing::TestParamInfo<CopyCase>& info) {
        // gtest accepts only letters, digits and underscores in test names, so "from the start"
        // becomes "from_the_start". Names must still differ after this.
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum((unsigned char)ch))
                ch = '_';
        return n;
    });

TEST(FmtCopyRange, ColoursAndFontsCarryTheirAttributes)
{
    FmtInfoList source = FmtParse("7@0#ff0000 15@0#00ff00 17@0'Sans_9' 18@10'Sans_9' 16@10#00ff00 8@10#ff0000");
    FmtInfoList dest;
    EXPECT_EQ(source.GetRange(dest, 2, 3), 3);
    // All three runs are open at 2, and their begin tags are created font first, not in the
    // source's order. Their ends at 10 lie past the range's end at 5, so they close at 3.
    EXPECT_EQ(FmtDescribe(dest), "17@0 7@0 15@0 18@3 8@3 16@3");
    EXPECT_EQ(dest[0].strFont, "Sans 9");
    EXPECT_EQ(dest[1].color.red, 65535);
    EXPECT_EQ(dest[2].color.green, 65535);
    EXPECT_EQ(dest[3].strFont, "Sans 9");
    EXPECT_EQ(dest[4].color.red, 65535);
    EXPECT_EQ(dest[5].color.green, 65535);
    // Created tags carry only their own kind's attribute.
    EXPECT_TRUE(dest[1].strFont.empty());
}

TEST(FmtCopyRange, BlackTextAndWhiteBackgroundCreateNoTags)
{
    FmtInfoList source = FmtParse("7@0#000000 15@0#ffffff 16@10#ffffff 8@10#000000");
    FmtInfoList dest;
    EXPECT_EQ(source.GetRange(dest, 2, 3), 0);
    EXPECT_EQ(FmtDescribe(dest), "");
}

TEST(FmtCopyRange, IndentCopiesKeepTheirAmount)
{
    FmtInfoList source = FmtParse("33@0=40 34@20=40");
    FmtInfoList dest;
    source.GetRange(dest, 5, 5);
    ASSERT_EQ(dest.size(), 2u);
    EXPECT_EQ(dest[0].nValue, 40);
    EXPECT_EQ(dest[1].nValue, 40);
    EXPECT_EQ(dest.FindClosingTag(0), 1);
}

TEST(FmtCopyRange, HostileRangesAreClamped)
{
    FmtInfoList source = FmtParse("1@0 2@10");
    FmtInfoList dest;
    // The start is raised to 0 but the length stays 3, so the copy ends at 3 and not at -2.
    source.GetRange(dest, -5, 3);
    EXPECT_EQ(FmtDescribe(dest), "1@0 2@3");
    // Start plus length does not fit an int here; the copy must still end at the run's own end, 10
    // - 2 = 8.
    source.GetRange(dest, 2, 2147483647);
    EXPECT_EQ(FmtDescribe(dest), "1@0 2@8");
    source.GetRange(dest, 2, -4);
    EXPECT_EQ(FmtDescribe(dest), "1@0 2@0");
}

TEST(FmtCopyRange, AnyFormattingWithinRangeCountsCoveringRuns)
{
    FmtInfoList covering = FmtParse("1@0 2@10");
    EXPECT_TRUE(covering.AnyFormattingWithinRange(1, 3, 2));
    FmtInfoList later = FmtParse("1@6 2@10");
    // The arguments are type, start and length: 3 + 2 ends at 5, before the run begins at 6.
    EXPECT_FALSE(later.AnyFormattingWithinRange(1, 3, 2));
    EXPECT_TRUE(later.AnyFormattingWithinRange(1, 3, 3));  // begins exactly at the end
}
