/*
 * Turns epoch seconds into local calendar fields and back, and builds date comparison, month
 * arithmetic, formatting and parsing on that pair. LocalTimeOf leads from seconds to a tm and
 * MakeLocalTime leads back, both through zt::Env, which also supplies the clock. AddMonths and
 * AddYears make the whole round trip and change the fields in between, while SetDate, SetDateTime
 * and parse_date_string start from plain numbers in BrokenDown. These callers take a negative
 * result as failure, so a moment before the epoch does not come out of them as valid.
 */
#include "Timestamp.h"

#include "StopWatch.h"
#include "platform/Env.h"

#include <cstdio>
#include <cstring>

namespace {

const long long kSecondsPerDay = 86400;

// Seconds of a local broken-down time (out-of-range fields roll over, the
// zone decides daylight saving); -1 when it cannot be converted.
long long MakeLocalTime(const tm& t)
{
    // Only these six fields go into the conversion; tm_isdst, tm_wday and tm_yday of the argument
    // have no influence, so a tm filled by LocalTimeOf can be edited and passed in as it is.
    zt::CivilTime c;
    c.year = t.tm_year + 1900;
    c.month = t.tm_mon + 1;
    c.day = t.tm_mday;
    c.hour = t.tm_hour;
    c.minute = t.tm_min;
    c.second = t.tm_sec;
    int64_t seconds = -1;
    if (!zt::Env::Default()->MakeLocalTime(c, seconds))
        return -1;
    return (long long)seconds;
}

tm BrokenDown(int year, int month, int day, int hour, int minute, int second)
{
    tm t;
    memset(&t, 0, sizeof(t));
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return t;
}

// monthIndex counts from 0 and is not checked, so it must lie in 0-11; AddMonths ensures this by
// carrying whole years out first.
int DaysInMonth(int year, int monthIndex)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (monthIndex == 1 && Timestamp::IsLeapYear((unsigned)year))
        return 29;
    return days[monthIndex];
}

}  // namespace

bool LocalTimeOf(long long t, tm& out)
{
    zt::CivilTime c;
    if (!zt::Env::Default()->LocalTime((int64_t)t, c))
        return false;
    // Clears whatever further fields the platform's tm has, since only the standard ones are
    // assigned below.
    memset(&out, 0, sizeof(out));
    out.tm_year = c.year - 1900;
    out.tm_mon = c.month - 1;
    out.tm_mday = c.day;
    out.tm_hour = c.hour;
    out.tm_min = c.minute;
    out.tm_sec = c.second;
    out.tm_wday = c.weekday;
    out.tm_yday = c.yearday;
    out.tm_isdst = c.isDst ? 1 : 0;
    return true;
}

Timestamp::Timestamp(long long t, bool dateOnly) : m_nTime(t), m_bValid(true), m_bDateOnly(dateOnly)
{
}

Timestamp& Timestamp::operator=(long long t)
{
    m_nTime = t;
    m_bValid = true;
    m_bDateOnly = false;
    return *this;
}

int Timestamp::Compare(const Timestamp& other) const
{
    // One date-only side is enough: a bare May 1 equals both 09:00 and 15:00 of that day, although
    // those two differ from each other. Equality is therefore not transitive when both kinds are
    // mixed.
    if (m_bDateOnly || other.m_bDateOnly) {
        tm a, b;
        if (LocalTimeOf(m_nTime, a) && LocalTimeOf(other.m_nTime, b))
            return CompareDateOnly(&a, &b);
        // Times the calendar cannot hold still order by their seconds.
    }
    if (m_nTime == other.m_nTime)
        return 0;
    return m_nTime < other.m_nTime ? -1 : 1;
}

Timestamp Timestamp::GetCurrentTimestamp()
{
    // Plain division would round towards zero: -1 microsecond must give second -1, not 0.
    int64_t micros = zt::Env::Default()->NowMicros();
    // Whole seconds, rounded down also before the epoch.
    long long seconds = micros >= 0 ? micros / 1000000 : -((-micros + 999999) / 1000000);
    return Timestamp(seconds, false);
}

std::string Timestamp::GetSqlString() const
{
    if (!m_bValid)
        return "NULL";
    return std::to_string(m_nTime);
}

std::string Timestamp::GetString() const
{
    std::string out;
    if (!m_bValid)
        return out;
    if (m_bDateOnly)
        FormatDate(m_nTime, out);
    else
        FormatDateTime(m_nTime, out);
    return out;
}

void Timestamp::AddSeconds(int n)
{
    if (m_bValid)
        m_nTime += n;
}

void Timestamp::AddDays(int n)
{
    // The cast comes before the multiplication because an int product would overflow from 24856
    // days on. Across a daylight saving change the local time of day shifts.
    if (m_bValid)
        m_nTime += (long long)n * kSecondsPerDay;
}

void Timestamp::AddMonths(int n)
{
    if (!m_bValid)
        return;
    tm t;
    if (!LocalTimeOf(m_nTime, t))
        return;
    // Month index with the year carrying, downward too.
    long long months = (long long)t.tm_year * 12 + t.tm_mon + n;
    // Rounds down so that the month left over is always 0-11. January 2024 (124 * 12 + 0) minus
    // one month is 1487, giving year 123 and month 11, December 2023; a total of -1 gives year -1
    // and month 11.
    long long year = months >= 0 ? months / 12 : -((-months + 11) / 12);
    t.tm_year = (int)year;
    t.tm_mon = (int)(months - year * 12);
    // Without this limit, January 31, 2023 plus one month would roll over to March 3 instead of
    // stopping at February 28.
    int maxDay = DaysInMonth(t.tm_year + 1900, t.tm_mon);
    if (t.tm_mday > maxDay)
        t.tm_mday = maxDay;
    long long r = MakeLocalTime(t);
    // On failure m_nTime keeps its old seconds and only the flag changes; SetDate and SetDateTime
    // store the negative result as well.
    m_bValid = r >= 0;
    if (m_bValid)
        m_nTime = r;
}

void Timestamp::AddYears(int n)
{
    if (!m_bValid)
        return;
    tm t;
    if (!LocalTimeOf(m_nTime, t))
        return;
    // A February 29 that does not exist rolls over to March 1.
    t.tm_year += n;
    long long r = MakeLocalTime(t);
    m_bValid = r >= 0;
    if (m_bValid)
        m_nTime = r;
}

bool Timestamp::IsLeapYear(unsigned year)
{
    return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

void Timestamp::GetDate(int& year, int& month, int& day) const
{
    year = month = day = -1;
    tm t;
    if (!m_bValid || m_nTime <= 0 || !LocalTimeOf(m_nTime, t))
        return;
    year = t.tm_year + 1900;
    month = t.tm_mon + 1;
    day = t.tm_mday;
}

int Timestamp::CompareDateOnly(const tm* a, const tm* b)
{
    if (a->tm_year != b->tm_year)
        return a->tm_year < b->tm_year ? -1 : 1;
    if (a->tm_mon != b->tm_mon)
        return a->tm_mon < b->tm_mon ? -1 : 1;
    if (a->tm_mday != b->tm_mday)
        return a->tm_mday < b->tm_mday ? -1 : 1;
    return 0;
}

bool Timestamp::SetDate(int year, int month, int day)
{
    // The fields are not range-checked here, so February 30, 2024 rolls over to March 1 in the
    // conversion.
    tm t = BrokenDown(year, month, day, 0, 0, 0);
    m_nTime = MakeLocalTime(t);
    m_bValid = m_nTime >= 0;
    m_bDateOnly = true;
    return m_bValid;
}

bool Timestamp::SetDateTime(int year, int month, int day, int hour, int minute, int second)
{
    tm t = BrokenDown(year, month, day, hour, minute, second);
    m_nTime = MakeLocalTime(t);
    m_bValid = m_nTime >= 0;
    m_bDateOnly = false;
    return m_bValid;
}

void FormatDateTime(long long t, std::string& out)
{
    tm lt;
    if (!LocalTimeOf(t, lt))
        return;
    char buffer[80];
    snprintf(buffer, sizeof(buffer), "%d.%02d.%02d %02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
             lt.tm_hour, lt.tm_min, lt.tm_sec);
    out = buffer;
}

void FormatDate(long long t, std::string& out)
{
    tm lt;
    if (!LocalTimeOf(t, lt))
        return;
    char buffer[64];
    snprintf(buffer, sizeof(buffer), "%d.%02d.%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
    out = buffer;
}

void FormatTimeHMS(long long secs, std::string& out)
{
    char buffer[64];
    // Only the hours are left without a modulo: 3725 gives "1:02:05" and 90000 gives "25:00:00".
    snprintf(buffer, sizeof(buffer), "%lld:%02d:%02d", secs / 3600, int(secs / 60 % 60), int(secs % 60));
    out = buffer;
}

bool parse_date_string(long long& t, bool& dateOnly, const char* text)
{
    t = 0;
    if (!text)
        return false;
    struct Word {
        const char* text;
        long long offset;
    };
    static const Word words[] = {{"today", 0}, {"tomorrow", kSecondsPerDay}, {"yesterday", -kSecondsPerDay}};
    for (const Word& w : words) {
        if (strcmp(text, w.text) == 0) {
            // The time of day stays in t; it is the date-only flag that makes later comparisons
            // ignore it.
            t = Timestamp::GetCurrentTimestamp().m_nTime + w.offset;
            dateOnly = true;
            return true;
        }
    }
    size_t len = strlen(text);
    int year, month, day;
    if (len < 10 || sscanf(text, "%4d.%2d.%2d", &year, &month, &day) != 3)
        return false;
    // The length of the month is not considered, so "2023.02.30" passes and becomes March 2.
    if (day < 1 || day > 31 || month < 1 || month > 12)
        return false;
    dateOnly = true;
    int hour = 0, minute = 0, second = 0;
    // Text of 10 to 18 characters counts as a bare date and what follows the day is ignored:
    // "2024.05.01 12:30" gives local midnight.
    if (len >= 19) {
        // Offset 11 skips the ten-character date and one separator, whichever character that is.
        if (sscanf(text + 11, "%2d:%2d:%2d", &hour, &minute, &second) != 3)
            return false;
        if (hour > 23 || minute > 59 || second > 59)
            return false;
        dateOnly = false;
    }
    tm lt = BrokenDown(year, month, day, hour, minute, second);
    t = MakeLocalTime(lt);
    return t >= 0;
}
