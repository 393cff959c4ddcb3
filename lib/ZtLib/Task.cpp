/*
 * Decides from a task's dates whether it is active or due, and when it should next remind.
 * CalcNextDueDate picks one of two paths: stepping the due date forward by the repeat code, or
 * falling back to the expiry date alone. Both skip moments already covered by the caller's time or
 * the last acknowledgement, and an invalid Timestamp means there is no reminder.
 */
#include "Task.h"

#include "logger.h"

void Task::Clear()
{
    strScriptPath.clear();
    dtCreated.m_bValid = false;
    dtDue.m_bValid = false;
    dtCompleted.m_bValid = false;
    dtExpire.m_bValid = false;
    dtLastAck.m_bValid = false;
    nPriority = 1;
    nStatus = 0;
    nRepeating = TASK_REPEAT_NONE;
    nAlarmMode = 0;
    bEnabled = false;
}

bool Task::IsActive() const
{
    if (!bEnabled || IsSet(dtCompleted))
        return false;
    return !IsSet(dtExpire) || dtExpire <= Timestamp::GetCurrentTimestamp();
}

bool Task::IsDue() const
{
    if (!bEnabled || IsSet(dtCompleted) || !IsSet(dtDue))
        return false;
    return dtDue <= Timestamp::GetCurrentTimestamp();
}

bool Task::AdvanceByRepeat(Timestamp& t, int32_t repeatCode)
{
    const Timestamp before = t;
    switch (repeatCode) {
    case TASK_REPEAT_DAILY:
        t.AddDays(1);
        break;
    case TASK_REPEAT_WEEKLY:
        t.AddDays(7);
        break;
    case TASK_REPEAT_MONTHLY:
        t.AddMonths(1);
        break;
    case TASK_REPEAT_QUARTERLY:
        t.AddMonths(3);
        break;
    case TASK_REPEAT_YEARLY:
        t.AddYears(1);
        break;
    case TASK_REPEAT_BIWEEKLY:
        t.AddDays(14);
        break;
    default:
        return false;  // no repetition, or a code from a damaged or newer file
    }
    // A failed calendar conversion leaves the value or clears the valid flag;
    // either way the date did not move forward.
    return t.m_bValid && t > before;
}

Timestamp Task::CalcNextDueDate(const Timestamp& after, bool& due) const
{
    if (bEnabled) {
        if (IsSet(dtCompleted))
            return Timestamp();
        // While the expiry date is still ahead, the due date is left out and only the expiry date
        // can remind, in line with IsActive, which is false until that date is reached.
        const bool expiryAhead = IsSet(dtExpire) && !(dtExpire <= Timestamp::GetCurrentTimestamp());
        if (!expiryAhead && IsSet(dtDue))
            return CalcRepeatedDueDate(after, due);
    }
    return CalcExpiryReminder(after, due);
}

Timestamp Task::CalcRepeatedDueDate(const Timestamp& after, bool& due) const
{
    const bool afterSet = IsSet(after);
    const bool ackSet = IsSet(dtLastAck);
    const bool expireSet = IsSet(dtExpire);
    // Set before the search because the loop has several exits; those decided by the expiry date
    // put it back to false.
    due = true;
    Timestamp next = dtDue;
    for (int step = 0; step <= kMaxRepeatSteps; step++) {
        if (expireSet) {
            if ((afterSet && dtExpire < after) || (ackSet && dtExpire < dtLastAck)) {
                due = false;
                return Timestamp();
            }
            // The expiry date takes over once it comes before the candidate, provided it hasn't
            // itself been passed or acknowledged.
            if ((!afterSet || dtExpire > after) && (!ackSet || dtExpire > dtLastAck) && dtExpire < next) {
                due = false;
                return dtExpire;
            }
        }
        // For a daily task due on the 1st at 09:00 and after = the 3rd at 12:00, the candidates of
        // the 1st, 2nd and 3rd fail and the 4th at 09:00 is returned.
        if ((!ackSet || next > dtLastAck) && (!afterSet || next > after))
            return next;
        // A task without repetition ends here once its only due date has been passed or
        // acknowledged.
        if (!AdvanceByRepeat(next, nRepeating))
            return Timestamp();
    }
    xLog(LOG_WARNING, "Task: next due date not found within %d repeats (due %lld, repeat %d)\n", kMaxRepeatSteps,
         dtDue.m_nTime, nRepeating);
    return Timestamp();
}

Timestamp Task::CalcExpiryReminder(const Timestamp& after, bool& due) const
{
    if (IsSet(dtCompleted))
        return Timestamp();
    if (IsSet(dtExpire) && (!IsSet(after) || dtExpire > after) && (!IsSet(dtLastAck) || dtExpire > dtLastAck)) {
        due = false;
        return dtExpire;
    }
    return Timestamp();
}
