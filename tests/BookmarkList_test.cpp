/*
 * Checks the bookmark list: how titles are cleaned, where entries are placed, how they are found,
 * removed, renamed and swapped, and how they are sorted. Tests build a small list through Insert,
 * change it, and compare the remaining titles or paths in order. Operations that find no match or
 * get a bad index must return false, and several tests also check that the list is then unchanged.
 */
#include "BookmarkList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Titles(const BookmarkList& list)
{
    std::vector<std::string> out;
    for (const auto& b : list)
        out.push_back(b.strTitle);
    return out;
}

std::vector<std::string> Paths(const BookmarkList& list)
{
    std::vector<std::string> out;
    for (const auto& b : list)
        out.push_back(b.strPath);
    return out;
}

BookmarkList ListOf(const std::vector<std::pair<const char*, const char*>>& entries)
{
    BookmarkList list;
    for (const auto& [title, path] : entries)
        list.Insert(title, path, -1);
    // Position -1 appends, so the list keeps the order of the braces and the tests can refer to
    // entries by index.
    return list;
}

}  // namespace

TEST(BookmarkList, InsertCleansTitleAndKeepsPath)
{
    BookmarkList list;
    EXPECT_EQ(list.Insert("a\r\nb", "id\r\n1", -1), 1);
    ASSERT_EQ(list.size(), 1u);
    // The carriage return is dropped and the line feed becomes a space, so "\r\n" leaves one
    // space, not two. The path is an identifier to match exactly and stays as given.
    EXPECT_EQ(list[0].strTitle, "a b");
    EXPECT_EQ(list[0].strPath, "id\r\n1");
}

TEST(BookmarkList, InsertPositionDecidesPlace)
{
    struct Case {
        int position;
        std::vector<std::string> titles;
    };
    // A negative position, or one at or past the size of 3, appends. Positions 0 to 2 put the new
    // entry before the one now at that index, so 2 places it between "b" and "c".
    const Case cases[] = {
        {-1, {"a", "b", "c", "new"}}, {-7, {"a", "b", "c", "new"}}, {3, {"a", "b", "c", "new"}},
        {10, {"a", "b", "c", "new"}}, {0, {"new", "a", "b", "c"}},  {2, {"a", "b", "new", "c"}},
    };
    for (const Case& c : cases) {
        BookmarkList list = ListOf({{"a", "1"}, {"b", "2"}, {"c", "3"}});
        list.Insert("new", "9", c.position);
        EXPECT_EQ(Titles(list), c.titles) << "position " << c.position;
    }
}

TEST(BookmarkList, SetBookTitleCleansAndRejectsBadIndex)
{
    BookmarkList list = ListOf({{"a", "1"}});
    EXPECT_TRUE(list.SetBookTitle(0, "x\ry\nz"));
    EXPECT_EQ(list[0].strTitle, "xy z");
    EXPECT_FALSE(list.SetBookTitle(1, "no"));
    EXPECT_FALSE(list.SetBookTitle(-1, "no"));
    EXPECT_EQ(list[0].strTitle, "xy z");
}

TEST(BookmarkList, FindIsExactAndCaseSensitive)
{
    BookmarkList list = ListOf({{"Notes", "p1"}, {"notes", "p2"}, {"Notes", "p3"}});
    // "Notes" is also the title at index 2; the first match wins.
    EXPECT_EQ(list.FindBookByTitle("Notes"), 0);
    EXPECT_EQ(list.FindBookByTitle("notes"), 1);
    EXPECT_EQ(list.FindBookByTitle("NOTES"), -1);
    EXPECT_EQ(list.FindBookByPath("p3"), 2);
    EXPECT_EQ(list.FindBookByPath("P3"), -1);
    EXPECT_EQ(BookmarkList().FindBookByPath("p1"), -1);
}

TEST(BookmarkList, RemoveByPathRemovesAllMatches)
{
    // The two matches are not adjacent, so a removal that stopped at the first would leave "c"
    // behind.
    BookmarkList list = ListOf({{"a", "n1"}, {"b", "n2"}, {"c", "n1"}});
    EXPECT_TRUE(list.Remove("n1"));
    EXPECT_EQ(Titles(list), (std::vector<std::string>{"b"}));
    EXPECT_FALSE(list.Remove("n1"));
    EXPECT_FALSE(BookmarkList().Remove("n1"));
}

TEST(BookmarkList, RemoveByIndexShiftsLaterEntries)
{
    BookmarkList list = ListOf({{"a", "1"}, {"b", "2"}, {"c", "3"}});
    EXPECT_TRUE(list.Remove(1));
    EXPECT_EQ(Titles(list), (std::vector<std::string>{"a", "c"}));
    // Index 2 was valid before the removal; with two entries left it is one past the end.
    EXPECT_FALSE(list.Remove(2));
    EXPECT_FALSE(list.Remove(-1));
    EXPECT_EQ(list.size(), 2u);
}

TEST(BookmarkList, ReplacePathRenamesEveryMatch)
{
    BookmarkList list = ListOf({{"a", "old"}, {"b", "other"}, {"c", "old"}});
    EXPECT_TRUE(list.ReplacePath("old", "new"));
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"new", "other", "new"}));
    EXPECT_FALSE(list.ReplacePath("missing", "x"));
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"new", "other", "new"}));
    EXPECT_FALSE(BookmarkList().ReplacePath("old", "new"));
}

TEST(BookmarkList, SwapExchangesAndRejectsBadIndex)
{
    BookmarkList list = ListOf({{"a", "1"}, {"b", "2"}});
    EXPECT_TRUE(list.Swap(0, 1));
    EXPECT_EQ(Titles(list), (std::vector<std::string>{"b", "a"}));
    // An index equal to the size is out of range, and the valid first index must not cause a
    // partial change.
    EXPECT_FALSE(list.Swap(0, 2));
    EXPECT_EQ(Titles(list), (std::vector<std::string>{"b", "a"}));
}

TEST(BookmarkList, SortIgnoresUnderscoresAndCase)
{
    BookmarkList list = ListOf({{"my_notes", "1"}, {"Alpha", "2"}, {"beta", "3"}});
    list.Sort(true);
    EXPECT_EQ(Titles(list), (std::vector<std::string>{"Alpha", "beta", "my_notes"}));
    list.Sort(false);
    EXPECT_EQ(Titles(list), (std::vector<std::string>{"my_notes", "beta", "Alpha"}));
}

TEST(BookmarkList, SortComparatorFollowsCaseInsensitiveRules)
{
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    // Plain byte order would give the opposite sign for "B" against "a" (66 < 97) and for "Z"
    // against "_a" (90 < 95). "[" sorts before "a" only when folding goes to lower case, since "A"
    // is 65. The last pair needs unsigned bytes: 195 is above 101, but as a signed char it would
    // be negative.
    const Case cases[] = {
        {"abc", "ABC", 0},    {"a_b", "ab", 0}, {"_", "", 0},   {"a", "ab", -1},
        {"B", "a", 1},        {"Z", "_a", 1},   {"[", "a", -1},  // '[' (91) < 'a' (97) once folded
        {"\xc3\xa9", "e", 1},                                    // bytes above 127 compare by value
    };
    for (const Case& c : cases) {
        int r = BookmarkSortComparator::CompareTitles(c.a, c.b);
        // Reduces the result to -1, 0 or 1, because the table fixes only the sign and not the size
        // of the difference.
        int sign = (r > 0) - (r < 0);
        EXPECT_EQ(sign, c.sign) << c.a << " vs " << c.b;
    }
}

TEST(BookmarkList, ClearEmpties)
{
    BookmarkList list = ListOf({{"a", "1"}});
    list.Clear();
    EXPECT_TRUE(list.empty());
    // Both ways of asking for the size must agree that the list is empty.
    EXPECT_EQ(list.GetSize(), 0);
}
