#include "WorkCrew.h"

#include "support/ThreadTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs count items and returns how often each ran; members seen go to members.
std::vector<int> RunCounting(WorkCrew& crew, size_t count, std::set<int>* members = nullptr)
{
    std::vector<std::atomic<int>> runs(count);
    std::vector<std::atomic<bool>> seen(static_cast<size_t>(crew.GetHelperCount()) + 1);
    crew.Run(count, [&](size_t item, int member) {
        runs[item]++;
        seen.at(static_cast<size_t>(member)) = true;
    });
    std::vector<int> result;
    for (const auto& n : runs)
        result.push_back(n.load());
    if (members)
        for (size_t m = 0; m < seen.size(); ++m)
            if (seen[m])
                members->insert(static_cast<int>(m));
    return result;
}

TEST(WorkCrew, EveryItemRunsOnceInBatchAfterBatch)
{
    WorkCrew crew(3);
    EXPECT_EQ(crew.GetHelperCount(), 3);
    for (const size_t count : {size_t(0), size_t(1), size_t(7), size_t(5000)}) {
        std::set<int> members;
        const std::vector<int> runs = RunCounting(crew, count, &members);
        EXPECT_EQ(runs, std::vector<int>(count, 1)) << count;
        for (const int member : members)
            EXPECT_TRUE(member >= 0 && member <= 3) << member;
    }
}

// The owner does other work between Start and Wait; the helpers get on
// with the batch meanwhile, and Wait sees all their writes.
TEST(WorkCrew, HelpersWorkWhileTheOwnerDoesSomethingElse)
{
    WorkCrew crew(2);
    ASSERT_EQ(crew.GetHelperCount(), 2);
    std::atomic<int> done{0};
    std::vector<int> values(1000, 0);
    crew.Start(values.size(), [&](size_t item, int) {
        values[item] = static_cast<int>(item) * 2;
        done++;
    });
    // Only helpers can finish items before Wait.
    while (done.load() == 0)
        std::this_thread::yield();
    crew.Wait();
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(values[i], static_cast<int>(i) * 2) << i;
    crew.Wait();  // nothing started: returns at once
}

// A job that throws leaves the batch's other items to run; Wait rethrows
// the exception on the owner's thread, once, and the crew serves the next
// batch. A crew ended without a Wait drops it.
TEST(WorkCrew, AThrownJobReachesTheOwnersWait)
{
    WorkCrew crew(3);
    ASSERT_EQ(crew.GetHelperCount(), 3);
    std::vector<std::atomic<int>> runs(500);
    crew.Start(runs.size(), [&](size_t item, int) {
        runs[item]++;
        if (item % 100 == 7)
            throw std::runtime_error("item " + std::to_string(item));
    });
    EXPECT_THROW(crew.Wait(), std::runtime_error);
    for (size_t i = 0; i < runs.size(); ++i)
        ASSERT_EQ(runs[i].load(), 1) << i;
    EXPECT_NO_THROW(crew.Wait());
    EXPECT_EQ(RunCounting(crew, 50), std::vector<int>(50, 1));
    {
        WorkCrew ended(1);
        ended.Start(3, [](size_t, int) { throw std::runtime_error("nobody waits"); });
    }
}

TEST(WorkCrew, WithoutHelpersTheOwnerDoesEveryItem)
{
    FailingThreadEnv env;
    const ScopedThreadEnv scoped(&env);
    WorkCrew crew(4);
    EXPECT_EQ(crew.GetHelperCount(), 0);
    EXPECT_EQ(env.m_nStartCalls.load(), 1);  // the first failure ends the starts
    std::set<int> members;
    EXPECT_EQ(RunCounting(crew, 100, &members), std::vector<int>(100, 1));
    EXPECT_EQ(members, std::set<int>{0});
}

TEST(WorkCrew, SuggestedHelpersStayWithinTheCap)
{
    EXPECT_EQ(WorkCrew::SuggestedHelpers(0), 0);
    EXPECT_EQ(WorkCrew::SuggestedHelpers(-3), 0);
    const int helpers = WorkCrew::SuggestedHelpers(7);
    EXPECT_GE(helpers, 0);
    EXPECT_LE(helpers, 7);
    EXPECT_LE(helpers, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace
