// The marked-ancestor index against the plain walk it replaces: follow the
// parent links at most as many steps as there are nodes and stop at the
// first marked node. Random parent links (cycles, self-parents, links to
// nothing) and random marks must give the same answers.
#include "AncestorMarks.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

bool WalkFindsMark(const std::vector<int>& parents, const std::vector<bool>& marked, int v)
{
    const int n = static_cast<int>(parents.size());
    for (int steps = 0; v >= 0 && v < n && steps <= n; ++steps) {
        if (marked[static_cast<size_t>(v)])
            return true;
        v = parents[static_cast<size_t>(v)];
    }
    return false;
}

TEST(AncestorMarksTest, AgreesWithABoundedWalkOnRandomParentLinks)
{
    std::mt19937 rng(17);
    for (int round = 0; round < 400; ++round) {
        const int n = 1 + static_cast<int>(rng() % 40);
        std::vector<int> parents(static_cast<size_t>(n));
        for (int& p : parents) {
            const unsigned kind = rng() % 10;
            p = kind == 0 ? -1 : kind == 1 ? n + static_cast<int>(rng() % 3) : static_cast<int>(rng() % n);
        }
        AncestorMarks marks(parents);
        std::vector<bool> marked(static_cast<size_t>(n), false);
        for (int step = 0; step < 3 * n; ++step) {
            const int v = static_cast<int>(rng() % n);
            if (rng() % 3 == 0) {
                marks.Mark(v);
                marked[static_cast<size_t>(v)] = true;
            }
            const int q = static_cast<int>(rng() % n);
            ASSERT_EQ(marks.ChainMarked(q), WalkFindsMark(parents, marked, q)) << "round " << round << " node " << q;
        }
    }
}

TEST(AncestorMarksTest, IndexesOutsideTheNodesAreNeitherMarkedNorMarkable)
{
    AncestorMarks marks({-1, 0, 7});
    marks.Mark(-1);
    marks.Mark(3);
    EXPECT_FALSE(marks.ChainMarked(-1));
    EXPECT_FALSE(marks.ChainMarked(3));
    EXPECT_FALSE(marks.ChainMarked(1));
    marks.Mark(0);
    EXPECT_TRUE(marks.ChainMarked(1));
    EXPECT_FALSE(marks.ChainMarked(2));  // its parent link names no node
}

TEST(AncestorMarksTest, AMarkOnACycleReachesTheWholeCycleAndWhatHangsBelow)
{
    // 0 -> 1 -> 2 -> 0 is a cycle; 3 hangs below 2, 4 below 3; 5 is alone.
    AncestorMarks marks({1, 2, 0, 2, 3, -1});
    marks.Mark(1);
    for (int v : {0, 1, 2, 3, 4})
        EXPECT_TRUE(marks.ChainMarked(v)) << v;
    EXPECT_FALSE(marks.ChainMarked(5));
}

}  // namespace
