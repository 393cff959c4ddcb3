// Formatting upkeep on text edits: insertion, deletion (bullet lists
// included), replacement, merging a piece and repairing a list.
#include "FmtInfo.h"
#include "support/FmtTestUtil.h"

#include <gtest/gtest.h>

// A tag exactly at the insertion point moves with the text, so the run 1@0 2@5 grows to end at 8
// and takes in the new characters. 4@9 goes to 9 + 3 = 12, while 1@0 lies before the insertion and
// stays.
TEST(FmtInsertText, TagsAtAndAfterTheOffsetMove)
{
    FmtInfoList list = FmtParse("1@0 2@5 3@5 4@9");
    list.OnTxtInsert(5, 3, "abc", false);
    EXPECT_EQ(FmtDescribe(list), "1@0 2@8 3@8 4@12");
}

// With the last argument true, 14 and 12 at the insertion point keep offset 5 while 2 and 1 beside
// them go to 8. The tags that stay must also be put ahead of 2@5, which stood before them, or the
// list would no longer be in offset order.
TEST(FmtInsertText, BulletEndsStayWhenAsked)
{
    FmtInfoList list = FmtParse("11@0 13@0 2@5 14@5 12@5 1@5 2@7");
    list.OnTxtInsert(5, 3, "abc", true);
    EXPECT_EQ(FmtDescribe(list), "11@0 13@0 14@5 12@5 2@8 1@8 2@10");
    EXPECT_TRUE(FmtIsOrdered(list));
    FmtInfoList moved = FmtParse("11@0 13@0 14@5 12@5");
    moved.OnTxtInsert(5, 3, "abc", false);
    EXPECT_EQ(FmtDescribe(moved), "11@0 13@0 14@8 12@8");
}

// 2000000000 + 2000000000 does not fit an int, so the second tag stops at the largest one,
// 2147483647. The first tag still fits, at 5 + 2000000000, and the refused negative length must
// leave it there.
TEST(FmtInsertText, HugeLengthDoesNotOverflow)
{
    FmtInfoList list = FmtParse("1@5 2@2000000000");
    list.OnTxtInsert(3, 2000000000, nullptr, false);
    EXPECT_EQ(list[1].nOffset, 2147483647);
    list.OnTxtInsert(3, -5, nullptr, false);  // refused
    EXPECT_EQ(list[0].nOffset, 2000000005);
}

// One deletion: the tags before it, the range as start and length, and the tags expected
// afterwards, in the notation FmtParse reads and FmtDescribe writes.
struct DeleteCase {
    const char* name;
    const char* before;
    int offset, length;
    const char* after;
};

class FmtDeleteText : public ::testing::TestWithParam<DeleteCase>
{};

TEST_P(FmtDeleteText, AdjustsTagsAndKeepsBulletsWellFormed)
{
    const DeleteCase& c = GetParam();
    FmtInfoList list = FmtParse(c.before);
    list.OnTxtDelete(c.offset, c.length);
    EXPECT_EQ(FmtDescribe(list), c.after) << c.name;
    EXPECT_TRUE(FmtIsOrdered(list)) << c.name;
}

// A three-line bullet list over "aaa\nbbb\nccc" (lines at 0, 4, 8).
#define LIST3 "11@0 13@0 14@4 13@4 14@8 13@8 14@11 12@11"

// Offsets inside the deleted range collapse to its start, and a pair left with no text disappears,
// but a begin without an end stays. A negative offset is cut to the text: -3 with length 5 removes
// only offsets 0 and 1, so 2@10 goes to 8. For the bullets, deleting the first character of the
// middle line splits the list: one part ends at 3, before the line feed, the other starts at 8 - 1
// = 7. Deleting the gap between two lists joins them into one.
INSTANTIATE_TEST_SUITE_P(
    Cases, FmtDeleteText,
    ::testing::Values(
        DeleteCase{"end inside", "1@0 2@4", 2, 4, "1@0 2@2"}, DeleteCase{"begin inside", "1@3 2@10", 2, 4, "1@2 2@6"},
        DeleteCase{"whole run inside", "1@3 2@5 3@7 4@9", 2, 4, "3@3 4@5"},
        DeleteCase{"run exactly the deleted text", "1@2 2@6", 2, 4, ""},
        DeleteCase{"zero length", "1@3 2@5", 2, 0, "1@3 2@5"}, DeleteCase{"empty list", "", 2, 4, ""},
        DeleteCase{"unterminated begin moves to the deletion point", "1@3", 2, 4, "1@2"},
        DeleteCase{"negative offset clamped", "1@0 2@10", -3, 5, "1@0 2@8"},
        DeleteCase{"negative length refused", "1@0 2@10", 2, -5, "1@0 2@10"},
        DeleteCase{"char inside a bullet line", LIST3, 1, 1, "11@0 13@0 14@3 13@3 14@7 13@7 14@10 12@10"},
        DeleteCase{"whole middle line", LIST3, 4, 4, "11@0 13@0 14@4 13@4 14@7 12@7"},
        DeleteCase{"bullet of the middle line", LIST3, 4, 1, "11@0 13@0 14@3 12@3 11@7 13@7 14@10 12@10"},
        DeleteCase{"bullet of the first line", "11@0 13@0 14@4 13@4 14@8 12@8", 0, 1, "11@3 13@3 14@7 12@7"},
        DeleteCase{"bullet of the last line", "11@0 13@0 14@4 13@4 14@8 12@8", 4, 1, "11@0 13@0 14@4 12@4"},
        DeleteCase{"bullet of the only line", "11@0 13@0 14@4 12@4", 0, 1, ""},
        DeleteCase{"gap between two lists", "11@0 13@0 14@3 12@3 11@5 13@5 14@8 12@8", 3, 1,
                   "11@0 13@0 14@4 13@4 14@7 12@7"},
        DeleteCase{"the whole list", LIST3, 0, 11, ""}));

// The second argument is an end offset, not a length: 4 to 7 covers three old characters. Only the
// difference in character count moves tags, so the six bytes of the UTF-8 case count as three and
// change nothing.
TEST(FmtReplaceText, CountsCharactersOfTheNewText)
{
    struct {
        const char* text;
        const char* after;
    } cases[] = {
        {"ab", "1@0 2@6 3@8 4@11"},      // one character less: deletion at 6
        {"abcde", "1@0 2@9 3@11 4@14"},  // two more: tags at 7 and after move
        {"abc", "1@0 2@7 3@9 4@12"},     // same length: nothing
        {"\xC3\xA9\xE2\x82\xAC"
         "x",
         "1@0 2@7 3@9 4@12"},          // three UTF-8 characters
        {nullptr, "1@0 2@4 3@6 4@9"},  // null is empty: deletion of 3 at 4
    };
    for (const auto& c : cases) {
        FmtInfoList list = FmtParse("1@0 2@7 3@9 4@12");
        list.OnTxtReplaced(4, 7, c.text);
        // A null char pointer must not be streamed, so the null case prints a word instead.
        EXPECT_EQ(FmtDescribe(list), c.after) << (c.text ? c.text : "(null)");
    }
}

// Piece offsets are relative to the piece: 3@0 4@2 lands at 5 and 7. The existing end at 10 first
// has to make room for the four inserted characters and goes to 14.
TEST(FmtMergePiece, PieceRunsAreAddedAtTheOffset)
{
    FmtInfoList list = FmtParse("1@0 2@10");
    list.Insert(FmtParse("3@0 4@2"), 5, 4);
    EXPECT_EQ(FmtDescribe(list), "1@0 3@5 4@7 2@14");
}

// The piece would land as 1@5 2@9 inside the run 0 to 14. Its inner tags have to go, since a 2
// left at 9 would end the outer run too early.
TEST(FmtMergePiece, EqualRunsJoin)
{
    FmtInfoList list = FmtParse("1@0 2@10");
    list.Insert(FmtParse("1@0 2@4"), 5, 4);
    EXPECT_EQ(FmtDescribe(list), "1@0 2@14");
}

TEST(FmtMergePiece, RunsKeepTheirAmount)
{
    FmtInfoList list;
    list.Insert(FmtParse("31@0=150 32@4=150"), 2, 4);
    // The description shows only types and offsets, so the amounts are compared separately below.
    EXPECT_EQ(FmtDescribe(list), "31@2 32@6");
    EXPECT_EQ(list[0].nValue, 150);
    EXPECT_EQ(list[1].nValue, 150);
}

// Piece offsets are limited to the inserted text, 2 to 2 + 4 = 6: -100 becomes 2 and 2000000000
// becomes 6. The final range check uses 7, the old length 3 plus 4.
TEST(FmtMergePiece, HostileOffsetsStayInsideTheInsertedText)
{
    FmtInfoList list = FmtParse("1@0 2@3");
    list.Insert(FmtParse("5@-100 6@2000000000"), 2, 4);
    EXPECT_EQ(FmtDescribe(list), "1@0 5@2 6@6 2@7");
    list.Sort();
    EXPECT_EQ(FmtCheckInRange(list, 7), "");
}

struct FixCase {
    const char* name;
    const char* before;
    const char* after;
};

class FmtFixList : public ::testing::TestWithParam<FixCase>
{};

TEST_P(FmtFixList, RemovesUnbalancedAndRedundantTags)
{
    FmtInfoList list = FmtParse(GetParam().before);
    list.FixFormattingList();
    EXPECT_EQ(FmtDescribe(list), GetParam().after) << GetParam().name;
}

// A begin that repeats the open state and an end that matches nothing open are dropped. In the
// second case 2@3 has no begin, and 4@8 comes after 4@6 has already closed the run. Colours pair
// by value, so the green end at 4 does not close red. Black text and white background are the
// default state, so their tags vanish as pairs.
INSTANTIATE_TEST_SUITE_P(
    Cases, FmtFixList,
    ::testing::Values(FixCase{"double bold begin", "1@0 1@3 2@5", "1@0 2@5"},
                      FixCase{"end without begin", "2@3 3@4 4@6 4@8", "3@4 4@6"},
                      FixCase{"colour switch closes the open colour", "7@0#ff0000 7@4#0000ff 8@8#0000ff",
                              "7@0 8@4 7@4 8@8"},
                      FixCase{"black colour begin", "7@0#000000 8@4#000000", ""},
                      FixCase{"colour end of another colour", "7@0#ff0000 8@4#00ff00 8@6#ff0000", "7@0 8@6"},
                      FixCase{"white background begin", "15@0#ffffff 16@4#ffffff", ""},
                      FixCase{"background switch", "15@0#ff0000 15@4#00ff00 16@8#00ff00", "15@0 16@4 15@4 16@8"},
                      FixCase{"same font twice", "17@0'Sans' 17@2'Sans' 18@5'Sans'", "17@0 18@5"},
                      FixCase{"font end without font", "18@2'Sans' 19@2 20@4", "19@2 20@4"},
                      FixCase{"sorts first", "2@5 1@0", "1@0 2@5"}),
    [](const ::testing::TestParamInfo<FixCase>& info) {
        std::string n = info.param.name;
        // Test names may hold only letters, digits and underscores, so "double bold begin" becomes
        // "double_bold_begin". The cast matters because isalnum is undefined for negative char
        // values.
        for (char& ch : n)
            if (!isalnum((unsigned char)ch))
                ch = '_';
        return n;
    });

TEST(FmtFixList, InsertedColourEndCarriesTheOpenColour)
{
    FmtInfoList list = FmtParse("7@0#ff0000 7@4#0000ff 8@8#0000ff");
    // The pixel marks the first tag, so the test can tell that the added end copies the whole
    // colour of the run it closes, not that of the one starting at 4.
    list[0].color.pixel = 77;
    list.FixFormattingList();
    // Index 1 is the added end only if the list grew from three tags to four, so the test stops
    // here otherwise.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[1].nType, 8);
    EXPECT_EQ(list[1].color.red, 65535);
    EXPECT_EQ(list[1].color.pixel, 77u);
    // Only the colour is carried over; the amount and font keep the defaults of a new tag.
    EXPECT_EQ(list[1].nValue, 100);
    EXPECT_TRUE(list[1].strFont.empty());
}
