/*
 * Exercises a back/forward history of string ids by pushing ids, stepping through them and
 * comparing the current id with the two lists around it. Each test builds its own history, mostly
 * through HistoryOf, so nothing carries over between tests. In both lists the entry nearest to the
 * current one stands last: the back list reads oldest first, the forward list in the order entries
 * were left. Pushes and moves shift ids between the lists and the current place, while Remove,
 * Replace and Clear edit what is already there.
 */
#include "BrowseHistoryList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Ids = std::vector<std::string>;

BrowseHistoryList HistoryOf(const Ids& ids)
{
    BrowseHistoryList h;
    for (const auto& id : ids)
        h.Push(id.c_str());
    return h;
}

}  // namespace

TEST(BrowseHistoryList, PushMakesCurrentAndRecordsPrevious)
{
    BrowseHistoryList h = HistoryOf({"a", "b", "c"});
    EXPECT_EQ(h.GetCurrent(), "c");
    EXPECT_EQ(h.GetBackList(), (Ids{"a", "b"}));
    EXPECT_TRUE(h.GetForwardList().empty());
    EXPECT_TRUE(h.CanMovePrev());
    EXPECT_FALSE(h.CanMoveNext());
}

TEST(BrowseHistoryList, BackListKeepsNewestTwenty)
{
    BrowseHistoryList h;
    Ids expected;
    // Twenty-five pushes leave n24 current and n0 to n23 behind it. Only i = 4 to 23 are expected,
    // which is twenty ids, so n0 to n3 must have dropped off the old end.
    for (int i = 0; i < 25; i++) {
        std::string id = "n" + std::to_string(i);
        h.Push(id.c_str());
        if (i >= 4 && i < 24)
            expected.push_back(id);
    }
    EXPECT_EQ(h.GetCurrent(), "n24");
    EXPECT_EQ(h.GetBackList(), expected);
}

TEST(BrowseHistoryList, PushOfCurrentOrEmptyChangesNothing)
{
    BrowseHistoryList h = HistoryOf({"a", "b", "c"});
    // One step back puts an entry in each list, so a push that wrongly recorded b again or emptied
    // the forward list would show.
    ASSERT_EQ(h.MovePrev(), "b");
    h.Push("b");
    h.Push("");
    h.Push(nullptr);
    EXPECT_EQ(h.GetCurrent(), "b");
    EXPECT_EQ(h.GetBackList(), (Ids{"a"}));
    EXPECT_EQ(h.GetForwardList(), (Ids{"c"}));
}

TEST(BrowseHistoryList, BackThenForwardReturnsToStart)
{
    BrowseHistoryList h = HistoryOf({"a", "b", "c"});
    EXPECT_EQ(h.MovePrev(), "b");
    EXPECT_EQ(h.MovePrev(), "a");
    // An empty result means that no step was possible; the current id stays a.
    EXPECT_EQ(h.MovePrev(), "");
    EXPECT_EQ(h.GetCurrent(), "a");
    EXPECT_EQ(h.GetForwardList(), (Ids{"c", "b"}));
    EXPECT_EQ(h.MoveNext(), "b");
    EXPECT_EQ(h.MoveNext(), "c");
    EXPECT_EQ(h.MoveNext(), "");
    EXPECT_EQ(h.GetCurrent(), "c");
}

TEST(BrowseHistoryList, PushAfterBackEmptiesForwardList)
{
    BrowseHistoryList h = HistoryOf({"a", "b", "c"});
    h.MovePrev();
    // The step back left b current with c ahead. Pushing d records b behind it and drops c.
    h.Push("d");
    EXPECT_FALSE(h.CanMoveNext());
    EXPECT_EQ(h.GetBackList(), (Ids{"a", "b"}));
    EXPECT_EQ(h.GetCurrent(), "d");
}

TEST(BrowseHistoryList, MoveTakesSeveralStepsAndStopsAtListEnd)
{
    // Each row starts afresh with d current. result is what Move returns and current is where it
    // ends; they differ when the steps run out, as four steps back return "" yet leave a current.
    struct Case {
        int steps;
        bool back;
        std::string result;
        std::string current;
    };
    const Case cases[] = {
        {2, true, "b", "b"},                                            // d -> c -> b
        {3, true, "a", "a"}, {4, true, "", "a"},                        // the fourth step finds the back list empty
        {0, true, "", "d"},  {-1, true, "", "d"}, {1, false, "", "d"},  // nothing to go forward to
    };
    for (const Case& c : cases) {
        BrowseHistoryList h = HistoryOf({"a", "b", "c", "d"});
        EXPECT_EQ(h.Move(c.steps, c.back), c.result) << c.steps << " " << c.back;
        EXPECT_EQ(h.GetCurrent(), c.current) << c.steps << " " << c.back;
    }
}

TEST(BrowseHistoryList, RemovingCurrentShowsPreviousWithoutForwardEntry)
{
    BrowseHistoryList h = HistoryOf({"a", "b", "a", "c"});
    // The nearest back entry takes over, so {a, b, a} gives up its last a and keeps the first.
    h.Remove("c");
    EXPECT_EQ(h.GetCurrent(), "a");
    EXPECT_EQ(h.GetBackList(), (Ids{"a", "b"}));
    EXPECT_TRUE(h.GetForwardList().empty());
}

TEST(BrowseHistoryList, RemoveDropsEveryEntryInBothLists)
{
    BrowseHistoryList h = HistoryOf({"x", "a", "x", "b", "x", "c"});
    h.MovePrev();  // current x, forward {c}
    h.MovePrev();  // current b, forward {c, x}
    h.Remove("x");
    EXPECT_EQ(h.GetBackList(), (Ids{"a"}));
    EXPECT_EQ(h.GetForwardList(), (Ids{"c"}));
    EXPECT_EQ(h.GetCurrent(), "b");
}

TEST(BrowseHistoryList, RemovingCurrentFallsBackToForwardList)
{
    BrowseHistoryList h = HistoryOf({"a", "b"});
    h.MovePrev();  // current a, forward {b}
    // With nothing behind, b is taken out of the forward list to become current, which leaves both
    // lists empty.
    h.Remove("a");
    EXPECT_EQ(h.GetCurrent(), "b");
    EXPECT_FALSE(h.CanMoveNext());
    EXPECT_FALSE(h.CanMovePrev());
}

TEST(BrowseHistoryList, RemovingOnlyEntryKeepsItCurrent)
{
    BrowseHistoryList h = HistoryOf({"a"});
    // No other entry can take over, so the id stays current even though its removal was asked for.
    h.Remove("a");
    h.Remove("");
    EXPECT_EQ(h.GetCurrent(), "a");
}

TEST(BrowseHistoryList, ReplaceRenamesEverywhere)
{
    BrowseHistoryList h = HistoryOf({"a", "b", "a", "c", "a"});
    h.MovePrev();  // current c, forward {a}
    h.Replace("a", "z");
    // An empty string on either side makes Replace do nothing, so c is still current below.
    h.Replace("", "q");
    h.Replace("c", "");
    EXPECT_EQ(h.GetBackList(), (Ids{"z", "b", "z"}));
    EXPECT_EQ(h.GetForwardList(), (Ids{"z"}));
    EXPECT_EQ(h.GetCurrent(), "c");
    h.Replace("c", "y");
    EXPECT_EQ(h.GetCurrent(), "y");
}

TEST(BrowseHistoryList, ClearEmptiesAll)
{
    BrowseHistoryList h = HistoryOf({"a", "b", "c"});
    // Stepping back first gives Clear something to empty in both lists as well as a current id.
    h.MovePrev();
    h.Clear();
    EXPECT_EQ(h.GetCurrent(), "");
    EXPECT_FALSE(h.CanMovePrev());
    EXPECT_FALSE(h.CanMoveNext());
}
