// The task part of a note's data record: a reminder with a due date that may
// repeat, an expiry date, completion and acknowledgement dates, priority,
// status and a script. The formats store the fields; the queries below decide
// whether a task is active or due and when it reminds next.
// A Task is a plain value used by one thread at a time.
#pragma once

#include "Timestamp.h"

#include <cstdint>
#include <string>

// Repeat codes of Task::nRepeating, as stored in the document files.
enum TaskRepeat : int32_t {
    TASK_REPEAT_NONE = 0,
    TASK_REPEAT_DAILY = 1,
    TASK_REPEAT_WEEKLY = 2,
    TASK_REPEAT_MONTHLY = 3,
    TASK_REPEAT_QUARTERLY = 4,
    TASK_REPEAT_YEARLY = 5,
    TASK_REPEAT_BIWEEKLY = 6,
};

class Task
{
public:
    // Most repeat steps CalcNextDueDate takes before it gives up (a daily
    // task is followed for about 270 years).
    static constexpr int kMaxRepeatSteps = 100000;

    Task() { Clear(); }

    // Resets to "no task": empty script, priority 1, everything else 0 or
    // false. Only the valid flags of the five dates are cleared; their times
    // and date-only flags keep what they held.
    void Clear();

    // Enabled, not completed, and either no expiry date or one that is
    // reached (at or before now).
    bool IsActive() const;
    // Enabled, not completed, and a due date that is reached.
    bool IsDue() const;

    // The next reminder time later than `after` and later than the last
    // acknowledgement: a (repeated) due date with due = true, or the expiry
    // date with due = false. Not valid when there is none; in particular when
    // the repetition cannot move the date forward (repeat code 0, a code
    // outside 0-6, a failed calendar step) or does not pass `after` within
    // kMaxRepeatSteps steps. `due` is left unchanged when neither date is in
    // play.
    Timestamp CalcNextDueDate(const Timestamp& after, bool& due) const;

    // A date counts as set when it is valid and its time is above 0.
    static bool IsSet(const Timestamp& t) { return t.m_bValid && t.m_nTime > 0; }
    // Moves t on by one step of the repeat code; false (t unchanged or no
    // longer valid) for code 0, a code outside 0-6 or a failed step.
    static bool AdvanceByRepeat(Timestamp& t, int32_t repeatCode);

    std::string strScriptPath;
    Timestamp dtCreated;
    Timestamp dtDue;
    Timestamp dtCompleted;
    Timestamp dtExpire;
    Timestamp dtLastAck;
    int32_t nPriority;
    int32_t nStatus;
    int32_t nRepeating;
    int32_t nAlarmMode;
    bool bEnabled;

private:
    // Step 4: the due date (repeated as needed) or an earlier expiry date.
    Timestamp CalcRepeatedDueDate(const Timestamp& after, bool& due) const;
    // Step 5: the expiry date when it still lies ahead of after and the last
    // acknowledgement.
    Timestamp CalcExpiryReminder(const Timestamp& after, bool& due) const;
};
