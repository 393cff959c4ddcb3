// Timestamp: the point-in-time value of the document model (note, task and
// document times): seconds since 1970-01-01 00:00:00 UTC, a valid flag and a
// date-only flag. Calendar work (strings, month arithmetic, date-only
// comparison) uses the machine's local time zone. Also the free date and
// duration formatters and the parser of the program's date notation.
// Thread-safety: a Timestamp is a plain value used by one thread at a time;
// the free functions are safe from any thread.
#pragma once

#include <ctime>
#include <string>

class Timestamp
{
public:
    // Time 0, not valid, not date-only.
    Timestamp() = default;
    // Time t, valid; date-only from the flag.
    Timestamp(long long t, bool dateOnly = false);
    Timestamp(const Timestamp& other) = default;
    Timestamp& operator=(const Timestamp& other) = default;
    // Time t, valid, not date-only.
    Timestamp& operator=(long long t);

    // When either side is date-only the local calendar dates are compared (time
    // of day ignored), otherwise the seconds; the valid flags play no part.
    bool operator==(const Timestamp& other) const { return Compare(other) == 0; }
    bool operator!=(const Timestamp& other) const { return Compare(other) != 0; }
    bool operator<(const Timestamp& other) const { return Compare(other) < 0; }
    bool operator<=(const Timestamp& other) const { return Compare(other) <= 0; }
    bool operator>(const Timestamp& other) const { return Compare(other) > 0; }
    bool operator>=(const Timestamp& other) const { return Compare(other) >= 0; }

    // The current time, valid, not date-only.
    static Timestamp GetCurrentTimestamp();

    // Decimal seconds ("-" for negative values), or "NULL" when not valid.
    std::string GetSqlString() const;
    // Local "%d.%02d.%02d %02d:%02d:%02d" ("%d.%02d.%02d" when date-only); empty
    // when not valid or when the local conversion fails.
    std::string GetString() const;

    // Only when valid: add n seconds, or n fixed 86400-second days.
    void AddSeconds(int n);
    void AddDays(int n);
    // Only when valid: calendar arithmetic in local time; the day is lowered to
    // the length of the target month. A failed local conversion leaves the value;
    // a negative result clears the valid flag.
    void AddMonths(int n);
    void AddYears(int n);

    static bool IsLeapYear(unsigned year);
    // The local date (month 1-12) when valid and the time is above 0; otherwise
    // all three are -1.
    void GetDate(int& year, int& month, int& day) const;
    // -1, 0 or 1 comparing year, then month, then day.
    static int CompareDateOnly(const tm* a, const tm* b);

    // Local midnight of that date, date-only; returns the valid flag (false when
    // the conversion gives a negative time).
    bool SetDate(int year, int month, int day);
    // That local time, not date-only; returns the valid flag.
    bool SetDateTime(int year, int month, int day, int hour, int minute, int second);

    long long GetTime() const { return m_nTime; }
    bool IsValid() const { return m_bValid; }
    bool IsDateOnly() const { return m_bDateOnly; }

    long long m_nTime = 0;
    bool m_bValid = false;
    bool m_bDateOnly = false;

private:
    int Compare(const Timestamp& other) const;
};

// Local "%d.%02d.%02d %02d:%02d:%02d"; out unchanged when the conversion fails.
void FormatDateTime(long long t, std::string& out);
// Local "%d.%02d.%02d"; out unchanged when the conversion fails.
void FormatDate(long long t, std::string& out);
// "%d:%02d:%02d": hours (not limited to 24), minutes, seconds.
void FormatTimeHMS(long long secs, std::string& out);
// Reads "today", "tomorrow", "yesterday" (current time +- one day, date-only),
// "YYYY.MM.DD" (date-only) or "YYYY.MM.DD hh:mm:ss" as local time into t;
// false for null or malformed text or a negative result (t is then 0 or the
// negative conversion result).
bool parse_date_string(long long& t, bool& dateOnly, const char* text);

// Local broken-down time of t (through the Env, so tests can set the zone and
// clock); false when it cannot be converted.
bool LocalTimeOf(long long t, tm& out);
