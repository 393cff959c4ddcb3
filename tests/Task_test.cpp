/*
 * Checks what Task answers about itself: what Clear resets, when IsActive and IsDue hold, and
 * which date CalcNextDueDate gives next. The tests build a Task from a few fields and compare the
 * answer as text through Show, so a date that is not valid can never match a valid one.
 * CalcNextDueDate also reports through its `due` argument, which the tests often preset to the
 * opposite value to prove that it was written. IsActive and IsDue read the real clock, as does the
 * check for a reached expiry date; the other comparisons use the `after` argument or the last
 * acknowledgement.
 */
#include "Task.h"

#include <gtest/gtest.h>

#include <string>

namespace {

Timestamp At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    Timestamp t;
    // A helper that returns a value cannot use ASSERT, so a refused date is recorded as a failure
    // and the test goes on with whatever t holds.
    EXPECT_TRUE(t.SetDateTime(y, mo, d, h, mi, s));
    return t;
}

Timestamp DateOnly(int y, int mo, int d)
{
    Timestamp t;
    EXPECT_TRUE(t.SetDate(y, mo, d));
    return t;
}

// Date-only values print without a time, so comparing two Show texts also compares the date-only
// flag: "2025.01.17" does not equal "2025.01.17 00:00:00".
std::string Show(const Timestamp& t)
{
    return t.m_bValid ? t.GetString() : std::string("(not valid)");
}

// Expiry dates relative to the real clock: far enough away that the test
// never depends on when it runs.
Timestamp LongAgo(int month = 1, int day = 1)
{
    return At(2001, month, day, 12);
}
Timestamp FarAhead()
{
    return At(2090, 6, 1, 12);
}

Task EnabledTask()
{
    Task t;
    t.bEnabled = true;
    return t;
}

}  // namespace

TEST(Task, ClearResetsValuesButKeepsDateTimes)
{
    Task t;
    t.strScriptPath = "run.sh";
    // The second argument is the date-only flag. Both dates get seconds that are easy to
    // recognise, so what Clear leaves behind can be told from a default value.
    t.dtDue = Timestamp(12345, true);
    t.dtExpire = 777;
    t.nPriority = 5;
    t.nStatus = 2;
    t.nRepeating = 3;
    t.nAlarmMode = 1;
    t.bEnabled = true;
    t.Clear();
    EXPECT_TRUE(t.strScriptPath.empty());
    // Clear drops only the valid flag of a date; the seconds and the date-only flag stay. Code
    // that reads m_nTime without looking at m_bValid first would therefore see the old date.
    EXPECT_FALSE(t.dtDue.m_bValid);
    EXPECT_EQ(t.dtDue.m_nTime, 12345);
    EXPECT_TRUE(t.dtDue.m_bDateOnly);
    EXPECT_FALSE(t.dtExpire.m_bValid);
    EXPECT_EQ(t.dtExpire.m_nTime, 777);
    // Priority goes back to 1, not to 0 like the other numbers.
    EXPECT_EQ(t.nPriority, 1);
    EXPECT_EQ(t.nStatus, 0);
    EXPECT_EQ(t.nRepeating, 0);
    EXPECT_EQ(t.nAlarmMode, 0);
    EXPECT_FALSE(t.bEnabled);
    EXPECT_FALSE(Task().dtCreated.m_bValid);
}

TEST(Task, ActiveAndDueFollowFlagsAndDates)
{
    struct Case {
        const char* what;
        bool enabled;
        bool completed;
        int due;     // 0 none, -1 long ago, 1 far ahead
        int expire;  // the same
        bool active;
        bool isDue;
    };
    const Case cases[] = {
        {"plain enabled task", true, false, 0, 0, true, false}, {"disabled", false, false, -1, 0, false, false},
        {"completed", true, true, -1, 0, false, false},         {"due date reached", true, false, -1, 0, true, true},
        {"due date ahead", true, false, 1, 0, true, false},     {"expiry reached", true, false, 0, -1, true, false},
        {"expiry ahead", true, false, -1, 1, false, true},
    };
    // Only called for a code other than 0. A 0 would come out as the far date, so the callers
    // below must keep their checks to leave a date unset.
    auto date = [](int when) { return when < 0 ? LongAgo() : FarAhead(); };
    for (const Case& c : cases) {
        Task t;
        t.bEnabled = c.enabled;
        if (c.completed)
            t.dtCompleted = LongAgo();
        if (c.due != 0)
            t.dtDue = date(c.due);
        if (c.expire != 0)
            t.dtExpire = date(c.expire);
        // Both answers are checked in each row because neither follows from the other: the last
        // row is not active and still due.
        EXPECT_EQ(t.IsActive(), c.active) << c.what;
        EXPECT_EQ(t.IsDue(), c.isDue) << c.what;
    }
}

TEST(Task, DateAtTimeZeroOrNotValidCountsAsUnset)
{
    Task t = EnabledTask();
    // A completion date counts only when it is valid and also not 0. This half has the flag
    // without the seconds, the second half further down has the seconds without the flag, and the
    // task stays due in both.
    t.dtCompleted = Timestamp(0);  // valid but 0
    t.dtDue = LongAgo();
    EXPECT_TRUE(t.IsDue());
    t.dtCompleted = LongAgo();
    t.dtCompleted.m_bValid = false;
    EXPECT_TRUE(t.IsDue());
}

TEST(Task, NextDueDateAdvancesByRepeatCode)
{
    struct Case {
        int32_t code;
        Timestamp expected;
    };
    // Due 2025-01-31 10:00, asked after 2025-02-01 00:00.
    const Case cases[] = {
        {TASK_REPEAT_DAILY, At(2025, 2, 1, 10)},    {TASK_REPEAT_WEEKLY, At(2025, 2, 7, 10)},
        {TASK_REPEAT_MONTHLY, At(2025, 2, 28, 10)}, {TASK_REPEAT_QUARTERLY, At(2025, 4, 30, 10)},
        {TASK_REPEAT_YEARLY, At(2026, 1, 31, 10)},  {TASK_REPEAT_BIWEEKLY, At(2025, 2, 14, 10)},
    };
    for (const Case& c : cases) {
        Task t = EnabledTask();
        // One step is enough in each row: even the daily one goes from 01-31 10:00 to 02-01 10:00,
        // which is past 02-01 00:00. Starting on the 31st shows the clamping to shorter months, to
        // 28 February for one month and 30 April for three.
        t.dtDue = At(2025, 1, 31, 10);
        t.nRepeating = c.code;
        // Starts false, so the true expected below must have been written by the call.
        bool due = false;
        Timestamp next = t.CalcNextDueDate(At(2025, 2, 1), due);
        EXPECT_TRUE(next.m_bValid) << "code " << c.code;
        EXPECT_EQ(Show(next), Show(c.expected)) << "code " << c.code;
        EXPECT_TRUE(due) << "code " << c.code;
    }
}

TEST(Task, NextDueDateOfWeeklyTask)
{
    Task t = EnabledTask();
    t.dtDue = At(2025, 1, 10, 9);
    t.nRepeating = TASK_REPEAT_WEEKLY;
    bool due = false;
    Timestamp next = t.CalcNextDueDate(At(2025, 1, 20, 12), due);
    // Steps run from the due date and not from `after`: 01-10 becomes 01-17, still before 01-20
    // 12:00, then 01-24. The hour stays that of the due date.
    EXPECT_EQ(Show(next), Show(At(2025, 1, 24, 9)));
    EXPECT_TRUE(due);
}

TEST(Task, NoOrUnknownRepeatCodeAnswersNotValid)
{
    // Codes outside 0-6 come from damaged or newer files: treated as no
    // repetition instead of looping without advancing.
    for (int32_t code : {0, 7, 8, -1, 1000, INT32_MIN, INT32_MAX}) {
        Task t = EnabledTask();
        t.dtDue = At(2025, 1, 10, 9);
        t.nRepeating = code;
        bool due = false;
        Timestamp next = t.CalcNextDueDate(At(2025, 1, 20, 12), due);
        EXPECT_FALSE(next.m_bValid) << "code " << code;
        // The due date has passed, so `due` is reported even though there is no next date to go
        // with it. Callers must not take a date that is not valid to mean that nothing is due.
        EXPECT_TRUE(due) << "code " << code;

        // A due date still ahead is answered whatever the code.
        due = false;
        next = t.CalcNextDueDate(At(2025, 1, 1), due);
        EXPECT_EQ(Show(next), Show(At(2025, 1, 10, 9))) << "code " << code;
    }
}

TEST(Task, AdvanceRefusesDatesThatDoNotMoveForward)
{
    // Runs one past each end of the accepted codes 1 to 6 on both sides, so a shifted limit fails
    // here.
    for (int32_t code = -1; code <= 8; code++) {
        // Without a valid start there is nothing to advance, so even an accepted code is refused.
        // The return value tells a loop of repeats when to stop.
        Timestamp notValid;
        EXPECT_FALSE(Task::AdvanceByRepeat(notValid, code)) << code;
        Timestamp t = At(2025, 3, 1);
        EXPECT_EQ(Task::AdvanceByRepeat(t, code), code >= 1 && code <= 6) << code;
    }
}

TEST(Task, RepetitionIsBounded)
{
    Task t = EnabledTask();
    // Daily steps from 1971 to 2500 would number about 193,200, and to 2200 about 83,600. The step
    // limit has to lie between the two for both halves of this test to hold.
    t.dtDue = At(1971, 1, 1, 9);
    t.nRepeating = TASK_REPEAT_DAILY;
    bool due = false;
    // More than kMaxRepeatSteps days ahead of the due date.
    Timestamp next = t.CalcNextDueDate(At(2500, 1, 1), due);
    EXPECT_FALSE(next.m_bValid);
    EXPECT_TRUE(due);
    // Within the bound the answer is found: the first whole-day step past
    // `after` (days are fixed 86400-second steps, so compare seconds).
    const Timestamp after = At(2200, 1, 1);
    next = t.CalcNextDueDate(after, due);
    ASSERT_TRUE(next.m_bValid);
    EXPECT_EQ((next.m_nTime - t.dtDue.m_nTime) % 86400, 0);
    // Strictly later: a step that lands exactly on `after` is not an answer yet. With the next
    // check this pins the result to the first step past it, at most one day later.
    EXPECT_GT(next.m_nTime, after.m_nTime);
    EXPECT_LE(next.m_nTime - 86400, after.m_nTime);
}

TEST(Task, LastAcknowledgementPushesNextDateOn)
{
    Task t = EnabledTask();
    t.dtDue = At(2025, 1, 10, 9);
    // With no valid `after` given, the acknowledgement is the moment to get past. Daily steps from
    // 01-10 09:00 reach 01-15 09:00, three hours too early, so the answer is 01-16 09:00.
    t.dtLastAck = At(2025, 1, 15, 12);
    t.nRepeating = TASK_REPEAT_DAILY;
    bool due = false;
    EXPECT_EQ(Show(t.CalcNextDueDate(Timestamp(), due)), Show(At(2025, 1, 16, 9)));
    EXPECT_TRUE(due);
}

TEST(Task, DateOnlyDueDateComparesByCalendarDay)
{
    Task t = EnabledTask();
    t.dtDue = DateOnly(2025, 1, 10);
    t.nRepeating = TASK_REPEAT_WEEKLY;
    bool due = false;
    // By calendar day the due date equals any moment of 10 January, so at 15:00 it is no longer
    // ahead and one week is added.
    Timestamp next = t.CalcNextDueDate(At(2025, 1, 10, 15), due);
    // A repeat step must keep the date-only flag, or the next date would turn into midnight of
    // that day and compare by seconds from then on.
    EXPECT_TRUE(next.m_bDateOnly);
    EXPECT_EQ(Show(next), Show(DateOnly(2025, 1, 17)));
}

TEST(Task, CompletedTaskHasNoNextDate)
{
    Task t = EnabledTask();
    t.dtDue = At(2025, 1, 10, 9);
    // An expiry date ahead would normally be the answer here. Setting it shows that completion
    // suppresses it too, not just the repetition of the due date.
    t.dtExpire = FarAhead();
    t.dtCompleted = At(2025, 1, 11);
    t.nRepeating = TASK_REPEAT_DAILY;
    bool due = false;
    EXPECT_FALSE(t.CalcNextDueDate(At(2025, 1, 20), due).m_bValid);
    EXPECT_FALSE(t.IsActive());
    EXPECT_FALSE(t.IsDue());
    t.bEnabled = false;  // step 5 looks at completion too
    EXPECT_FALSE(t.CalcNextDueDate(At(2025, 1, 20), due).m_bValid);
}

TEST(Task, ExpiryDateAnswersWhenNoDueDateInPlay)
{
    struct Case {
        const char* what;
        bool enabled;
        bool withDue;
    };
    // The expiry date lies ahead: step 3 skips the due date, step 5 answers
    // the expiry date whether or not the task is enabled.
    const Case cases[] = {
        {"enabled, no due date", true, false},
        {"disabled", false, false},
        {"enabled, expiry not yet reached", true, true},
    };
    for (const Case& c : cases) {
        Task t;
        t.bEnabled = c.enabled;
        t.dtExpire = FarAhead();
        if (c.withDue)
            t.dtDue = At(2025, 1, 10, 9);
        // Starts true, so the false expected below proves that answering the expiry date clears
        // it.
        bool due = true;
        Timestamp next = t.CalcNextDueDate(At(2025, 1, 20), due);
        EXPECT_EQ(Show(next), Show(FarAhead())) << c.what;
        EXPECT_FALSE(due) << c.what;
    }
}

TEST(Task, NothingInPlayLeavesDueUnchanged)
{
    Task t = EnabledTask();
    t.dtExpire = At(2025, 1, 5);  // before after
    // Tried with both start values, since one alone could not tell an untouched flag from one
    // overwritten with the same value. Callers must therefore set `due` themselves before the
    // call.
    for (bool start : {true, false}) {
        bool due = start;
        EXPECT_FALSE(t.CalcNextDueDate(At(2025, 1, 20), due).m_bValid);
        EXPECT_EQ(due, start);
    }
}

TEST(Task, ReachedExpiryCutsRepetitionShort)
{
    Task t = EnabledTask();
    // Weekly steps give 01-08, 01-15 and 01-22, so asked after 01-18 the first two are already
    // past.
    t.dtDue = At(2001, 1, 1, 9);
    // It must be past by the real clock: while the expiry date is still ahead, the due date is
    // skipped and no repetition is worked out at all.
    t.dtExpire = LongAgo(1, 20);  // 2001-01-20 12:00, reached
    t.nRepeating = TASK_REPEAT_WEEKLY;
    bool due = true;
    // Next repeat would be 01-22, after the expiry date: the expiry answers.
    Timestamp next = t.CalcNextDueDate(At(2001, 1, 18), due);
    EXPECT_EQ(Show(next), Show(LongAgo(1, 20)));
    EXPECT_FALSE(due);
    // Asked after the expiry date: nothing more.
    due = true;
    EXPECT_FALSE(t.CalcNextDueDate(At(2001, 1, 21), due).m_bValid);
    EXPECT_FALSE(due);
}

TEST(Task, ExpiryBeforeLastAcknowledgementAnswersNotValid)
{
    Task t = EnabledTask();
    t.dtDue = At(2001, 1, 1, 9);
    // The expiry date is reached but lies a month before the acknowledgement, which stands in for
    // the missing `after`. Neither the expiry date nor a daily repeat past 1 March, which would
    // come after expiry, can be answered.
    t.dtExpire = LongAgo(2, 1);
    t.dtLastAck = LongAgo(3, 1);
    t.nRepeating = TASK_REPEAT_DAILY;
    bool due = true;
    EXPECT_FALSE(t.CalcNextDueDate(Timestamp(), due).m_bValid);
    EXPECT_FALSE(due);
}
