// Formatting tags: the tag, the kinds, the tag order and the list queries.
#include "FmtInfo.h"
#include "support/FmtTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

// The default type -1 is no known kind: GetTagName(-1) answers "unknown". Code that builds a tag
// must set both type and offset, while the amount 100 and the empty font already count as neutral.
TEST(FmtInfo, DefaultTagHasDocumentedFields)
{
    FmtInfo tag;
    EXPECT_EQ(tag.nType, -1);
    EXPECT_EQ(tag.nOffset, -1);
    EXPECT_EQ(tag.color.pixel, 0u);
    EXPECT_EQ(tag.color.red, 0);
    EXPECT_EQ(tag.color.green, 0);
    EXPECT_EQ(tag.color.blue, 0);
    EXPECT_TRUE(tag.strFont.empty());
    EXPECT_FALSE(tag.bFlag);
    EXPECT_EQ(tag.nValue, 100);
}

TEST(FmtInfo, EqualityIgnoresPixelAndFlagButNotValueOrFont)
{
    FmtInfo a = FmtTag(7, 3), b = FmtTag(7, 3);
    a.color = FmtRgb(255, 0, 0);
    b.color = a.color;
    b.color.pixel = 42;
    b.bFlag = true;
    EXPECT_TRUE(a == b);
    b.nValue = 150;
    EXPECT_FALSE(a == b);
    // The amount goes back to its default so that the font is the only compared difference left.
    b.nValue = 100;
    b.strFont = "Sans 10";
    EXPECT_FALSE(a == b);
}

// 34 is the last code with a name, so 35 and -1 probe both sides of the range. A font tag adds its
// font in brackets; a bold end has nothing to add.
TEST(FmtInfo, TagNamesAndInfo)
{
    EXPECT_EQ(FmtInfoList::GetTagName(0), "remove formatting");
    EXPECT_EQ(FmtInfoList::GetTagName(15), "bkg color begin");
    EXPECT_EQ(FmtInfoList::GetTagName(34), "text indent end");
    EXPECT_EQ(FmtInfoList::GetTagName(35), "unknown");
    EXPECT_EQ(FmtInfoList::GetTagName(-1), "unknown");
    FmtInfo font = FmtTag(17, 0);
    font.strFont = "Sans 10";
    EXPECT_EQ(font.GetInfo(), "font begin[Sans 10]");
    EXPECT_EQ(FmtTag(2, 0).GetInfo(), "bold end");
}

// Parity alone does not decide: -1 and -3 are odd but no begins. The span kinds are a smaller set,
// each end being its begin plus one, and 33 with 34 is a pair outside it.
TEST(FmtInfo, BeginCodesAreOddPositive)
{
    EXPECT_TRUE(FmtInfo::IsBeginType(1));
    EXPECT_TRUE(FmtInfo::IsBeginType(33));
    EXPECT_FALSE(FmtInfo::IsBeginType(0));
    EXPECT_FALSE(FmtInfo::IsBeginType(-1));
    EXPECT_FALSE(FmtInfo::IsBeginType(-3));
    for (int t : {7, 15, 17, 31})
        EXPECT_TRUE(FmtInfo::IsEncodedAsSpanBegin(t)) << t;
    for (int t : {8, 16, 18, 32})
        EXPECT_TRUE(FmtInfo::IsEncodedAsSpanEnd(t)) << t;
    EXPECT_FALSE(FmtInfo::IsEncodedAsSpanBegin(33));
    EXPECT_FALSE(FmtInfo::IsEncodedAsSpanEnd(34));
}

// The type must agree first, and then only the attribute of that kind counts. The red colour tag
// matches with value 0 although its own amount is 100, and the bold tag matches whatever font and
// value are passed. For fonts, null and the empty string both mean no font.
TEST(FmtInfo, MatchTagComparesTheKindsAttribute)
{
    GdkColor red = FmtRgb(255, 0, 0), blue = FmtRgb(0, 0, 255);
    FmtInfo color = FmtTag(7, 0);
    color.color = red;
    EXPECT_TRUE(color.MatchTag(7, red, nullptr, 0));
    EXPECT_FALSE(color.MatchTag(7, blue, nullptr, 100));
    EXPECT_FALSE(color.MatchTag(8, red, nullptr, 100));

    FmtInfo emptyFont = FmtTag(17, 0), sans = FmtTag(17, 0);
    sans.strFont = "Sans 10";
    EXPECT_TRUE(emptyFont.MatchTag(17, red, nullptr, 100));
    EXPECT_TRUE(emptyFont.MatchTag(17, red, "", 100));
    EXPECT_FALSE(sans.MatchTag(17, red, nullptr, 100));
    EXPECT_TRUE(sans.MatchTag(17, red, "Sans 10", 100));
    EXPECT_FALSE(sans.MatchTag(17, red, "Sans 11", 100));

    FmtInfo spacing = FmtTag(31, 0);
    spacing.nValue = 150;
    EXPECT_TRUE(spacing.MatchTag(31, red, nullptr, 150));
    EXPECT_FALSE(spacing.MatchTag(31, red, nullptr, 100));

    EXPECT_TRUE(FmtTag(1, 0).MatchTag(1, red, "x", 7));  // other kinds: no attribute
}

// --- order ---

struct OrderCase {
    const char* input;     // tags at one offset (and around), in any order
    const char* expected;  // the comparator's order
};

class FmtOrder : public ::testing::TestWithParam<OrderCase>
{};

TEST_P(FmtOrder, SortGivesTheComparatorsOrderFromEveryStartingOrder)
{
    // The indices are permuted, not the tags. They start in ascending order because
    // next_permutation returns false after the last arrangement, so a later start would skip some.
    // Five tags already mean 120 sorts, which is why the inputs are kept short.
    FmtInfoList list = FmtParse(GetParam().input);
    std::vector<int> perm(list.size());
    for (size_t i = 0; i < perm.size(); ++i)
        perm[i] = (int)i;
    // Every permutation of the (small) input sorts to the same order.
    do {
        FmtInfoList shuffled;
        for (int i : perm)
            shuffled.Append(list[i]);
        shuffled.Sort();
        ASSERT_EQ(FmtDescribe(shuffled), GetParam().expected) << "from " << FmtDescribe(shuffled);
        ASSERT_TRUE(FmtIsOrdered(shuffled));
    } while (std::next_permutation(perm.begin(), perm.end()));
}

// The offset decides first. At one offset, codes that are no begins come first from high to low,
// then begins from low to high: 8, 2, 1, 3. The bullet tags break this twice: 13 goes before 12,
// and 11 before 14. A change to the comparator has to keep both exceptions.
INSTANTIATE_TEST_SUITE_P(
    Cases, FmtOrder,
    ::testing::Values(OrderCase{"2@0 1@0 8@0 3@0", "8@0 2@0 1@0 3@0"}, OrderCase{"12@0 13@0 14@0", "14@0 13@0 12@0"},
                      OrderCase{"13@0 11@0", "11@0 13@0"}, OrderCase{"11@0 12@0", "12@0 11@0"},
                      OrderCase{"1@5 2@3 3@4", "2@3 3@4 1@5"}, OrderCase{"34@2 0@2 -1@2 33@2", "34@2 0@2 -1@2 33@2"},
                      OrderCase{"11@0 14@0 13@0", "11@0 14@0 13@0"}, OrderCase{"15@1 13@1 11@1", "11@1 13@1 15@1"},
                      OrderCase{"12@4 14@4 16@4 13@4 15@4", "16@4 14@4 13@4 12@4 15@4"},
                      OrderCase{"1@0 11@0 13@0", "1@0 11@0 13@0"}, OrderCase{"14@3 1@3 13@3", "14@3 1@3 13@3"}));

// A comparison with such a cycle is no strict weak ordering, which std::sort requires. No single
// expected order can be written down, so the test checks what must hold anyway: the sort ends,
// loses no tag and keeps offset order.
TEST(FmtOrderCycle, InconsistentGroupSortFinishesAndKeepsEveryTag)
{
    // 13 before 12, 12 before 1, 1 before 13: no order satisfies all three.
    FmtInfoList list = FmtParse("1@0 12@0 13@0 2@5 11@0 14@0 10@0 1@0");
    FmtInfoList sorted = list;
    sorted.Sort();
    ASSERT_EQ(sorted.size(), list.size());
    // Comparing the type codes after sorting them shows that both lists hold the same tags,
    // duplicates such as the two 1@0 included, in whatever order they ended up.
    std::vector<int> a, b;
    for (const FmtInfo& t : list)
        a.push_back(t.nType);
    for (const FmtInfo& t : sorted)
        b.push_back(t.nType);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
    EXPECT_EQ(sorted.back().nOffset, 5);
    // Sorting again changes nothing: the result depends on the tags only.
    FmtInfoList again = sorted;
    again.Sort();
    EXPECT_EQ(FmtDescribe(again), FmtDescribe(sorted));
}

TEST(FmtOrderCycle, LargeHostileGroupsSortQuicklyAndStably)
{
    // The fixed seed gives the same list on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    FmtInfoList list;
    for (int i = 0; i < 200000; ++i) {
        // Types run from -10 to 69, so many have no name, and three offsets put roughly 67000 tags
        // in each group, enough to make a quadratic sort very slow. The cast comes before the
        // subtraction because 3 - 10 would wrap in unsigned arithmetic.
        FmtInfo tag = FmtTag((int)(rng() % 80) - 10, (int)(rng() % 3));
        tag.nValue = i;  // identifies the tag
        list.Append(tag);
    }
    FmtInfoList sorted = list;
    sorted.Sort();
    ASSERT_EQ(sorted.size(), list.size());
    for (size_t i = 1; i < sorted.size(); ++i) {
        ASSERT_LE(sorted[i - 1].nOffset, sorted[i].nOffset);
        // Tags of one type at one offset keep their relative order.
        if (sorted[i - 1].nOffset == sorted[i].nOffset && sorted[i - 1].nType == sorted[i].nType) {
            ASSERT_LT(sorted[i - 1].nValue, sorted[i].nValue);
        }
    }
}

// --- searches ---

TEST(FmtInfoList, FindTagStopsAtStopTypeAndRejectsNegativeStart)
{
    FmtInfoList list = FmtParse("1@0 3@1 4@2 2@3");
    EXPECT_EQ(list.FindTag(2, 0, -1), 3);
    EXPECT_EQ(list.FindTag(2, 0, 4), -1);
    EXPECT_EQ(list.FindTag(4, 0, 4), -1);  // both: a stop
    EXPECT_EQ(list.FindTag(2, -1, -1), -1);
    EXPECT_EQ(list.FindTag(2, 9, -1), -1);
}

// The arguments are type, offset and start index. Another tag at the same offset is passed over:
// 3@2 does not hide 1@2 at index 2. Looking for offset 1 ends at 3@2, so the answer can be relied
// on only in a list ordered by offset.
TEST(FmtInfoList, FindTagAtOffsetGivesUpAtGreaterOffset)
{
    FmtInfoList list = FmtParse("1@0 3@2 1@2 2@5");
    EXPECT_EQ(list.FindTagAtOffset(1, 2, 0), 2);
    EXPECT_EQ(list.FindTagAtOffset(1, 1, 0), -1);
    EXPECT_EQ(list.FindTagAtOffset(2, 5, 0), 3);
    EXPECT_EQ(list.FindTagAtOffset(1, 2, -1), -1);
}

// After the type and start index come the direction, a flag and a stop type. The flag makes a tag
// of the given type end the search: from index 5 back, the 14 at index 4 is passed without it and
// blocks with it. The start index itself is examined, so a search from index 3 finds the 13 there.
// As in FindTag, a stop type equal to the wanted type wins, and 0 has no opposite.
TEST(FmtInfoList, FindOppositeTagBothDirections)
{
    FmtInfoList list = FmtParse("11@0 13@0 14@4 13@4 14@8 12@8");
    EXPECT_EQ(list.FindOppositeTag(14, 5, false, false, -1), 3);  // last line begin
    EXPECT_EQ(list.FindOppositeTag(13, 1, true, false, -1), 2);
    EXPECT_EQ(list.FindOppositeTag(14, 3, false, true, -1), 3);
    EXPECT_EQ(list.FindOppositeTag(14, 5, false, true, -1), -1);  // the 14 at index 4 stops
    EXPECT_EQ(list.FindOppositeTag(13, 0, true, false, 14), -1);
    EXPECT_EQ(list.FindOppositeTag(0, 0, true, false, -1), -1);
    EXPECT_EQ(list.FindOppositeTag(13, 6, true, false, -1), -1);
}

// The blue end at 2 is skipped because it does not match the red begin. A second begin of the same
// colour ends the search, so the first one stays unpaired. Type 31 pairs by amount in the same
// way: 150 passes over the 100.
TEST(FmtInfoList, FindClosingTagPairsByColour)
{
    FmtInfoList list = FmtParse("7@0#ff0000 8@2#0000ff 8@4#ff0000");
    EXPECT_EQ(list.FindClosingTag(0), 2);
    EXPECT_EQ(list.FindOpeningTag(2), 0);
    FmtInfoList reopened = FmtParse("7@0#ff0000 7@2#ff0000 8@4#ff0000");
    EXPECT_EQ(reopened.FindClosingTag(0), -1);
    FmtInfoList spacing = FmtParse("31@0=150 32@3=100 32@5=150");
    EXPECT_EQ(spacing.FindClosingTag(0), 2);
    FmtInfoList mismatch = FmtParse("31@0=150 32@3=100");
    EXPECT_EQ(mismatch.FindClosingTag(0), -1);
    EXPECT_EQ(mismatch.FindClosingTag(7), -1);
    EXPECT_EQ(mismatch.FindOpeningTag(-1), -1);
}

// --- range queries ---

TEST(FmtInfoList, IsRangeFormattedTestsEachPairAlone)
{
    EXPECT_TRUE(FmtParse("1@0 2@10").IsRangeFormatted(3, 7, 1));
    EXPECT_FALSE(FmtParse("1@0 2@5 1@5 2@10").IsRangeFormatted(3, 7, 1));
    EXPECT_TRUE(FmtParse("1@0 2@2 1@3 2@10").IsRangeFormatted(3, 7, 1));
    EXPECT_FALSE(FmtParse("1@0 2@10").IsRangeFormatted(3, 7, 2));
    EXPECT_FALSE(FmtParse("1@0").IsRangeFormatted(0, 0, 1));

    FmtInfoList bkg = FmtParse("15@0#00ff00 16@10#00ff00");
    bkg[0].color.pixel = 9;
    GdkColor got = {0, 0, 0, 0};
    EXPECT_TRUE(bkg.IsRangeFormatted(1, 2, 15, nullptr, &got));
    EXPECT_EQ(got.green, 65535);
    EXPECT_EQ(got.pixel, 9u);

    std::string font;
    EXPECT_TRUE(FmtParse("17@0'Sans_Bold_10' 18@9'Sans_Bold_10'").IsRangeFormatted(1, 2, 17, &font));
    EXPECT_EQ(font, "Sans Bold 10");
}

// Bold counts here although the list has no tag of type 1: the font name contains it. The italic
// range has only plain 3 and 4 tags, so both sources are covered.
TEST(FmtInfoList, CompositeBoldAndItalicLookAtFonts)
{
    FmtInfoList list = FmtParse("17@0'Sans_Bold_10' 18@9'Sans_Bold_10' 3@20 4@30");
    EXPECT_TRUE(list.IsBoldFormattedComposite(1, 5));
    EXPECT_FALSE(list.IsItalicFormattedComposite(1, 5));
    EXPECT_TRUE(list.IsItalicFormattedComposite(21, 29));
    EXPECT_FALSE(list.IsBoldFormattedComposite(21, 29));
}

TEST(FmtInfoList, GetStateUntilHonoursInclusiveAndResumes)
{
    FmtInfoList list = FmtParse("1@5 2@8");
    std::string font;
    GdkColor color, bkg;
    // These are left unset on purpose of the call below: starting at index 0 resets the state to
    // the defaults, among them a white background, before any tag is applied.
    bool b, i, u, s, bl, bln;
    EXPECT_EQ(list.GetStateUntil(5, font, color, bkg, b, i, u, s, bl, bln, 0, false), -1);
    EXPECT_FALSE(b);
    EXPECT_EQ(bkg.red, 65535);
    EXPECT_EQ(list.GetStateUntil(5, font, color, bkg, b, i, u, s, bl, bln, 0, true), 0);
    EXPECT_TRUE(b);
    // Continuing from index 1 keeps the state passed in.
    EXPECT_EQ(list.GetStateUntil(7, font, color, bkg, b, i, u, s, bl, bln, 1, true), 0);
    EXPECT_TRUE(b);
    EXPECT_EQ(list.GetStateUntil(8, font, color, bkg, b, i, u, s, bl, bln, 1, true), 1);
    EXPECT_FALSE(b);
    // The result is the index of the last tag applied. With a start past the end nothing is
    // applied, and the answer is the start minus one, 4.
    EXPECT_EQ(list.GetStateUntil(8, font, color, bkg, b, i, u, s, bl, bln, 5, true), 4);

    FmtInfoList all = FmtParse("7@0#ff0000 15@0#00ff00 17@0'Mono_9' 3@0 5@0 9@0 11@0 13@0");
    all.GetStateUntil(1, font, color, bkg, b, i, u, s, bl, bln, 0, false);
    EXPECT_EQ(color.red, 65535);
    EXPECT_EQ(bkg.red, 0);
    EXPECT_EQ(font, "Mono 9");
    EXPECT_TRUE(i && u && s && bl && bln);
}

// Attributes are left out, so lists that differ only in colour count as equal. Tags sharing an
// offset may also stand in a different order, as 2@4 and 3@4 do.
TEST(FmtInfoList, EqualityComparesTypesAndOffsetsOnly)
{
    FmtInfoList black = FmtParse("1@0#000000"), red = FmtParse("1@0#ff0000");
    EXPECT_TRUE(black == red);
    EXPECT_FALSE(FmtParse("1@0 2@4") == FmtParse("1@0"));
    EXPECT_FALSE(FmtParse("1@0 2@4") == FmtParse("1@0 2@5"));
    EXPECT_TRUE(FmtParse("1@0 2@4 3@4") == FmtParse("1@0 3@4 2@4"));
    // The other list out of offset order: the scan gives up at a greater offset.
    EXPECT_FALSE(FmtParse("1@0 2@4") == FmtParse("2@9 1@0"));
}

TEST(FmtInfoList, ContainerOperations)
{
    FmtInfoList list = FmtParse("1@0 2@4 2@5");
    EXPECT_EQ(list.GetTagCount(2), 2);
    list.Remove(1);
    EXPECT_EQ(FmtDescribe(list), "1@0 2@5");
    list.Remove(7);  // ignored
    list.Remove(-1);
    EXPECT_EQ(list.size(), 2u);
    std::vector<FmtInfo> plain = {FmtTag(3, 1)};
    list = plain;
    EXPECT_EQ(FmtDescribe(list), "3@1");
    list.Clear();
    EXPECT_TRUE(list.IsEmpty());
}

// Among equal offsets PrependSorted goes in front: 4@7 gets index 1, before 3@7. The value
// returned by AppendSorted is not the place of the new tag, since index 3 holds offset 7 and the
// tag has 5. Plain Insert uses the index only, so 6@1 ends up last although its offset is small.
TEST(FmtInfoList, AppendAndPrependSortedPlaceByOffset)
{
    FmtInfoList list = FmtParse("1@0 3@7 5@7 2@9");
    EXPECT_EQ(list.AppendSorted(FmtTag(4, 5), 2), 3);
    EXPECT_EQ(list[3].nOffset, 7);
    FmtInfoList other = FmtParse("1@0 3@7 2@9");
    EXPECT_EQ(other.PrependSorted(FmtTag(4, 7)), 1);
    EXPECT_EQ(other.PrependSorted(FmtTag(4, 99)), 4);
    other.Insert(99, FmtTag(6, 1));  // clamped to the end
    EXPECT_EQ(other.back().nType, 6);
}

// The result counts the changed tags: -4, 50 and 90 lie outside 0 to 10, 2@3 does not. A second
// call finds nothing to change.
TEST(FmtInfoList, ClampOffsetsKeepsTagsInsideTheContent)
{
    FmtInfoList list = FmtParse("1@-4 2@3 3@50 4@90");
    EXPECT_EQ(list.ClampOffsets(10), 3);
    EXPECT_EQ(FmtCheckInRange(list, 10), "");
    EXPECT_TRUE(FmtIsOrdered(list));
    EXPECT_EQ(list.ClampOffsets(10), 0);
}
