/*
 * Drives lists of links and anchors, each tied to a text offset, through text edits and compares
 * the result with hand-computed positions. Links are built from plain offset and length pairs by
 * MakeLinks, put through a list operation and flattened again by Spans, so one comparison covers
 * positions, count and order; MakeAnchors and Offsets do the same for anchors. The upkeep tests
 * are tables: each row gets a new list, so rows do not affect each other, and the row name is
 * printed on failure. Ranges are half-open, so a link at 2 with length 3 covers 2 to 4.
 */
#include "LinkInfo.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

namespace {

using Span = std::pair<int, int>;  // offset, length

// Links built without an explicit URL share the same one, so comparisons between them depend on
// offset and length alone.
LinkInfo LinkAt(int offset, int length, const char* url = "http://x/")
{
    LinkInfo link;
    link.strURL = url;
    link.nOffset = offset;
    link.nLength = length;
    return link;
}

// Appends with a shift of 0 to keep the given offsets. Spans may overlap, as {0, 10} and {1, 8} do
// in the link creation test.
LinkInfoList MakeLinks(const std::vector<Span>& spans)
{
    LinkInfoList list;
    for (auto [offset, length] : spans)
        list.Append(LinkAt(offset, length), 0);
    return list;
}

std::vector<Span> Spans(const LinkInfoList& list)
{
    std::vector<Span> spans;
    for (const LinkInfo& link : list)
        spans.emplace_back(link.nOffset, link.nLength);
    return spans;
}

// The name carries the starting offset, such as "a4" for 4, so a test can still tell which anchor
// it is looking at after the offset has moved.
AnchorInfoList MakeAnchors(const std::vector<int>& offsets)
{
    AnchorInfoList list;
    for (int offset : offsets)
        list.Push(AnchorInfo{"a" + std::to_string(offset), offset});
    return list;
}

std::vector<int> Offsets(const AnchorInfoList& list)
{
    std::vector<int> offsets;
    for (const AnchorInfo& anchor : list)
        offsets.push_back(anchor.nOffset);
    return offsets;
}

}  // namespace

TEST(LinkInfoTest, ValidityAndKind)
{
    LinkInfo link;
    EXPECT_FALSE(link.IsValid());
    // Unset positions are -1 because 0 is a real text offset.
    EXPECT_EQ(link.nOffset, -1);
    EXPECT_EQ(link.nLength, -1);
    link.strNoteID = "abc";
    EXPECT_TRUE(link.IsValid());
    EXPECT_TRUE(link.IsInternal());
    // The URL takes precedence: strNoteID still holds "abc", yet the link no longer counts as
    // internal.
    link.strURL = "http://example.org/";
    EXPECT_TRUE(link.IsValid());
    EXPECT_FALSE(link.IsInternal());
    link.nOffset = 3;
    link.bRelative = true;
    // Clear has to drop both targets, or IsValid would stay true, and put the offset back from 3
    // to -1.
    link.Clear();
    EXPECT_FALSE(link.IsValid());
    EXPECT_EQ(link.nOffset, -1);
    EXPECT_FALSE(link.bRelative);
}

TEST(LinkInfoTest, RecalcRelativeTellsLocalPathUrls)
{
    struct Case {
        const char* url;
        bool relative;
    } cases[] = {
        {"file:///home/a.txt", false}, {"lua:///script", false}, {"lua:///", true},
        {"http://example.org/", true}, {"docs/a.txt", true},     {"", true},
    };
    for (const Case& c : cases) {
        LinkInfo link = LinkAt(0, 1, c.url);
        link.RecalcRelative();
        EXPECT_EQ(link.bRelative, c.relative) << c.url;
    }
}

TEST(LinkInfoTest, EqualityWithAndWithoutOffset)
{
    LinkInfo a = LinkAt(1, 2), b = LinkAt(5, 2);
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a.EqualIgnoreOffset(b));
    b.nLength = 3;
    EXPECT_FALSE(a.EqualIgnoreOffset(b));
    // Comparing lists ignores offsets too: the starts 0 and 4 differ from 3 and 9, but the lengths
    // 2 and 1 agree pair by pair.
    EXPECT_TRUE(MakeLinks({{0, 2}, {4, 1}}).AreLinksEqual(MakeLinks({{3, 2}, {9, 1}})));
    EXPECT_FALSE(MakeLinks({{0, 2}}).AreLinksEqual(MakeLinks({{0, 2}, {4, 1}})));
}

TEST(LinkInfoTest, FindAndFindNext)
{
    // Covers 2 to 4, nothing at 7, and 9 to 10. Find answers with the index in the list, so offset
    // 4 gives 0, while 5, one past the first link, gives -1.
    LinkInfoList list = MakeLinks({{2, 3}, {7, 0}, {9, 2}});
    EXPECT_EQ(list.Find(1), -1);
    EXPECT_EQ(list.Find(2), 0);
    EXPECT_EQ(list.Find(4), 0);
    EXPECT_EQ(list.Find(5), -1);
    EXPECT_EQ(list.Find(7), 1);  // zero-length link at its own offset
    EXPECT_EQ(list.Find(10), 2);
    // Offset 3 lies inside link 0, but the answer is the link that starts later, at 7.
    EXPECT_EQ(list.FindNext(3), 1);
    EXPECT_EQ(list.FindNext(12), -1);
}

TEST(LinkInfoTest, IsRangeOccupied)
{
    LinkInfoList list = MakeLinks({{4, 3}});  // [4, 7)
    EXPECT_TRUE(list.IsRangeOccupied(5, 1));
    EXPECT_TRUE(list.IsRangeOccupied(0, 5));
    EXPECT_TRUE(list.IsRangeOccupied(6, 4));
    EXPECT_TRUE(list.IsRangeOccupied(0, 20));
    EXPECT_FALSE(list.IsRangeOccupied(0, 3));
    EXPECT_FALSE(list.IsRangeOccupied(8, 3));
    // Offset plus length does not fit in an int here, and signed overflow is undefined in C++, so
    // the range end cannot be had by plain addition.
    EXPECT_FALSE(list.IsRangeOccupied(INT_MAX, INT_MAX));
}

TEST(LinkInfoTest, InsertUpkeep)
{
    // moveAtStart matters when the insertion point equals the link's start: 3 characters at 2 turn
    // {2, 4} into {5, 4} with it and {2, 7} without. Offset 6 is one past the link's last
    // character, so text put there stays outside even with the flag set.
    struct Case {
        const char* name;
        std::vector<Span> before;
        int offset, length;
        bool moveAtStart;
        std::vector<Span> after;
    } cases[] = {
        {"at start moves", {{2, 4}}, 2, 3, true, {{5, 4}}},
        {"at start grows", {{2, 4}}, 2, 3, false, {{2, 7}}},
        {"at end unchanged", {{2, 4}}, 6, 3, true, {{2, 4}}},
        {"inside grows", {{2, 4}}, 4, 3, true, {{2, 7}}},
        {"before moves", {{2, 4}}, 0, 3, false, {{5, 4}}},
        {"nothing inserted", {{2, 4}}, 0, 0, false, {{2, 4}}},
        {"negative length ignored", {{2, 4}}, 0, -7, false, {{2, 4}}},
        {"saturates", {{2, 4}}, 0, INT_MAX, true, {{INT_MAX, 4}}},
    };
    for (const Case& c : cases) {
        LinkInfoList list = MakeLinks(c.before);
        // Shifting 2 by INT_MAX has to stop at INT_MAX rather than wrap, and the length stays 4.
        list.OnTxtInsert(c.offset, c.length, c.moveAtStart);
        EXPECT_EQ(Spans(list), c.after) << c.name;
    }
}

TEST(LinkInfoTest, DeleteUpkeep)
{
    // The first row deletes 2 to 5. {0, 4} loses its last two characters, {3, 2} lies wholly
    // inside and disappears, and {5, 4} loses one character and closes up to the start of the
    // deletion, giving {2, 3}.
    struct Case {
        const char* name;
        std::vector<Span> before;
        int offset, length;
        std::vector<Span> after;
    } cases[] = {
        {"example", {{0, 4}, {3, 2}, {5, 4}}, 2, 4, {{0, 2}, {2, 3}}},
        {"after moves back", {{8, 2}}, 2, 3, {{5, 2}}},
        {"around shrinks", {{0, 10}}, 2, 3, {{0, 7}}},
        {"ending at start unchanged", {{0, 2}}, 2, 3, {{0, 2}}},
        {"starting at end moves", {{5, 2}}, 2, 3, {{2, 2}}},
        {"zero length at start removed", {{2, 0}}, 2, 3, {}},
        {"length 0 changes nothing", {{0, 4}}, 1, 0, {{0, 4}}},
        {"huge length", {{0, 4}, {6, 2}}, 2, INT_MAX, {{0, 2}}},
    };
    for (const Case& c : cases) {
        LinkInfoList list = MakeLinks(c.before);
        list.OnTxtDelete(c.offset, c.length);
        EXPECT_EQ(Spans(list), c.after) << c.name;
    }
}

TEST(LinkInfoTest, ReplaceUpkeep)
{
    // Links beyond the stretch move by the new length minus the old: replacing 2 to 4 with "ab"
    // takes 10 to 9. A link with just one end inside the stretch is removed, where OnTxtDelete
    // would shorten it. The four-byte text in the insertion row adds only 2, so lengths count
    // characters, not bytes.
    struct Case {
        const char* name;
        std::vector<Span> before;
        int start, end;
        const char* text;
        std::vector<Span> after;
    } cases[] = {
        {"after moves by the difference", {{10, 2}}, 2, 5, "ab", {{9, 2}}},
        {"ending inside removed", {{0, 4}}, 2, 6, "x", {}},
        {"starting inside removed", {{3, 5}}, 2, 6, "x", {}},
        {"holding the start adapts", {{1, 9}}, 2, 6, "xyz", {{1, 8}}},
        {"exactly the stretch takes the new length", {{2, 4}}, 2, 6, "xy", {{2, 2}}},
        {"insertion inside lengthens", {{1, 4}}, 3, 3, "\xC3\xA9\xC3\xA9", {{1, 6}}},
        {"insertion at start lengthens", {{3, 4}}, 3, 3, "ab", {{3, 6}}},
        {"ending at the start unchanged", {{0, 2}}, 2, 6, "x", {{0, 2}}},
        {"starting at the end moves", {{6, 2}}, 2, 6, "x", {{3, 2}}},
        {"zero length at the end moves", {{6, 0}}, 2, 6, "xyz", {{5, 0}}},
        {"null text counts as empty", {{8, 1}}, 2, 6, nullptr, {{4, 1}}},
        {"reversed range is an insertion", {{8, 1}}, 6, 2, "ab", {{10, 1}}},
    };
    for (const Case& c : cases) {
        LinkInfoList list = MakeLinks(c.before);
        list.OnTxtReplaced(c.start, c.end, c.text);
        EXPECT_EQ(Spans(list), c.after) << c.name;
    }
}

TEST(LinkInfoTest, LinkCreationTakesTheStretch)
{
    // A new link claims its stretch and older ones give way. Claiming 4 to 5 inside {2, 8} leaves
    // 2 to 3 and 6 to 9, with the tail listed before the head. With two splits both tails come
    // first, so code that needs offset order has to sort afterwards. The new link itself is not
    // added here.
    struct Case {
        const char* name;
        std::vector<Span> before;
        int start, length;
        std::vector<Span> after;
    } cases[] = {
        {"split around", {{2, 8}}, 4, 2, {{6, 4}, {2, 2}}},
        {"inside removed", {{4, 2}}, 3, 5, {}},
        {"reaching in cut", {{0, 5}}, 3, 5, {{0, 3}}},
        {"reaching out keeps the rest", {{4, 6}}, 3, 5, {{8, 2}}},
        {"elsewhere unchanged", {{0, 2}, {9, 1}}, 3, 5, {{0, 2}, {9, 1}}},
        {"nothing for an empty stretch", {{0, 9}}, 3, 0, {{0, 9}}},
        {"two splits", {{0, 10}, {1, 8}}, 4, 2, {{6, 4}, {6, 3}, {0, 4}, {1, 3}}},
    };
    for (const Case& c : cases) {
        LinkInfoList list = MakeLinks(c.before);
        list.OnLinkCreated(c.start, c.length);
        EXPECT_EQ(Spans(list), c.after) << c.name;
    }
}

TEST(LinkInfoTest, AppendRemoveAndSort)
{
    LinkInfoList list;
    // The second argument shifts the link as it is added, so 5 becomes 7 in the sorted result.
    list.Append(LinkAt(5, 1), 2);
    list.Append(LinkAt(1, 1), 0);
    EXPECT_EQ(list.GetSize(), 2);
    list.Sort();
    EXPECT_EQ(Spans(list), (std::vector<Span>{{1, 1}, {7, 1}}));
    list.Remove(5);  // ignored
    list.Remove(0);
    EXPECT_EQ(Spans(list), (std::vector<Span>{{7, 1}}));
    list.Clear();
    EXPECT_EQ(list.GetSize(), 0);
}

TEST(AnchorInfoTest, DeleteRemovesCoveredAnchors)
{
    AnchorInfoList list = MakeAnchors({1, 2, 3, 4});
    list.OnTxtDelete(2, 2);
    EXPECT_EQ(Offsets(list), (std::vector<int>{1, 2}));
    // The deletion covers 2 and 3, so the anchor now at 2 must be the one from 4. The name proves
    // that, as the offset alone would also match the anchor that should be gone.
    EXPECT_EQ(list[1].strName, "a4");
    list.OnTxtDelete(0, 0);
    list.OnTxtDelete(0, INT_MAX);
    EXPECT_TRUE(list.empty());
}

TEST(AnchorInfoTest, InsertMovesAnchorsAtAndAfter)
{
    AnchorInfoList list = MakeAnchors({1, 2, 3});
    // An anchor exactly at the insertion point moves along, from 2 to 7; unlike links, this call
    // takes no flag for that case.
    list.OnTxtInsert(2, 5);
    EXPECT_EQ(Offsets(list), (std::vector<int>{1, 7, 8}));
    list.OnTxtInsert(0, -5);
    EXPECT_EQ(Offsets(list), (std::vector<int>{1, 7, 8}));
}

TEST(AnchorInfoTest, QueriesAndOrdering)
{
    AnchorInfoList list = MakeAnchors({1, 3, 5});
    EXPECT_EQ(list.FindAtOffset(3), 1);
    EXPECT_EQ(list.FindAtOffset(4), -1);
    EXPECT_EQ(list.PicsBeforeOffset(4), 2);
    EXPECT_EQ(list.PicsInsideRange(2, 6), 0);
    EXPECT_EQ(list.PicsInsideRange(1, 4), 2);
    // Insert finds the place by offset, putting 2 between 1 and 3, whereas Append adds at the end.
    list.Insert(AnchorInfo{"mid", 2});
    EXPECT_EQ(Offsets(list), (std::vector<int>{1, 2, 3, 5}));
    AnchorInfoList other = list;
    EXPECT_FALSE(other != list);
    other[0].strName = "renamed";
    EXPECT_TRUE(other != list);
    other.Append(AnchorInfo{"x", 1}, 9);
    EXPECT_EQ(other.back().nOffset, 10);
    // Source and target are the same list, so the copy must take the five entries present at the
    // start and not chase the ones it is adding.
    other.Append(other);
    EXPECT_EQ(other.size(), 10u);
    // An index below zero is ignored, so only the next call shortens the list from ten to nine.
    other.Remove(-1);
    other.Remove(0);
    EXPECT_EQ(other.size(), 9u);
}
