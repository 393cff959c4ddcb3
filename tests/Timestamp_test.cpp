/*
 * Checks Timestamp, the date parser and formatters, StopWatch and the local time conversion of
 * zt::Env. The fixture sets a fixed time zone before each test, so expected local times do not
 * depend on the machine. Expected seconds mostly come from Local, which goes through SetDateTime,
 * while the daylight-saving tests compare with the C library as an independent source. Tests that
 * need the current time install a FixedClockEnv as the default environment for their own scope and
 * move its clock by hand.
 */
#include "StopWatch.h"
#include "Timestamp.h"
#include "platform/Env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

namespace {

// A clock the test sets; everything else is the real system.
class FixedClockEnv : public zt::EnvWrapper
{
public:
    FixedClockEnv() : zt::EnvWrapper(zt::Env::Posix()) {}
    int64_t NowMicros() override { return m_nNow; }
    // In microseconds, so tests multiply seconds by 1000000.
    int64_t m_nNow = 0;
};

// Central European time with its daylight-saving rule, as a POSIX TZ string so
// no zone database is needed.
const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

class TimestampTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Repeated before each test because one of them changes TZ. tzset makes the C library take
        // the new value.
        setenv("TZ", kZone, 1);
        tzset();
    }

    static long long Local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
    {
        Timestamp t;
        EXPECT_TRUE(t.SetDateTime(y, mo, d, h, mi, s));
        return t.m_nTime;
    }
};

}  // namespace

TEST_F(TimestampTest, DefaultIsInvalidAndSqlNull)
{
    Timestamp t;
    EXPECT_FALSE(t.IsValid());
    EXPECT_EQ(t.GetSqlString(), "NULL");
    EXPECT_EQ(t.GetString(), "");
    // A valid time of 0 is written as a number; only a value that is not valid becomes NULL.
    EXPECT_EQ(Timestamp(0, false).GetSqlString(), "0");
    EXPECT_EQ(Timestamp(-5, false).GetSqlString(), "-5");
    EXPECT_EQ(Timestamp(1700000000, false).GetSqlString(), "1700000000");
}

TEST_F(TimestampTest, AssignFromSecondsClearsDateOnly)
{
    Timestamp t(100, true);
    // Assigning plain seconds gives a valid moment and drops the date-only flag set above, since
    // the number says nothing about being a whole day.
    t = 200LL;
    EXPECT_TRUE(t.IsValid());
    EXPECT_FALSE(t.IsDateOnly());
    EXPECT_EQ(t.m_nTime, 200);
    Timestamp c(t);
    EXPECT_EQ(c.m_nTime, 200);
    c = c;
    EXPECT_EQ(c.m_nTime, 200);
}

TEST_F(TimestampTest, DateOnlyComparesByLocalDay)
{
    Timestamp dateOnly;
    ASSERT_TRUE(dateOnly.SetDate(2024, 3, 5));
    Timestamp lastSecond(Local(2024, 3, 5, 23, 59, 59), false);
    Timestamp nextDay(Local(2024, 3, 6), false);
    // One date-only side is enough to compare by local day: the two are 86399 seconds apart and
    // still equal.
    EXPECT_TRUE(dateOnly == lastSecond);
    EXPECT_TRUE(dateOnly <= lastSecond);
    EXPECT_TRUE(dateOnly >= lastSecond);
    EXPECT_TRUE(dateOnly < nextDay);
    EXPECT_TRUE(nextDay > dateOnly);
    // Without date-only the seconds decide.
    Timestamp midnight(dateOnly.m_nTime, false);
    EXPECT_TRUE(midnight < lastSecond);
    // Valid flags play no part.
    Timestamp invalid;
    // Code that must tell an unset date from a real one has to check the valid flag itself, as
    // equality ignores it.
    invalid.m_nTime = lastSecond.m_nTime;
    EXPECT_TRUE(invalid == lastSecond);
}

TEST_F(TimestampTest, GetStringFormatsLocalTime)
{
    Timestamp t(Local(2024, 7, 4, 9, 5, 7), false);
    EXPECT_EQ(t.GetString(), "2024.07.04 09:05:07");
    // The stored seconds still hold 09:05:07; the flag only changes how they are shown.
    t.m_bDateOnly = true;
    EXPECT_EQ(t.GetString(), "2024.07.04");
    // 2024-01-01 00:00:00 UTC is 01:00 in winter time.
    std::string s = "unchanged";
    FormatDateTime(1704067200, s);
    EXPECT_EQ(s, "2024.01.01 01:00:00");
    FormatDate(1704067200, s);
    EXPECT_EQ(s, "2024.01.01");
}

TEST_F(TimestampTest, FormattersLeaveOutputWhenConversionFails)
{
    std::string s = "unchanged";
    // The largest 64-bit number of seconds lies in a year that does not fit an int, so no calendar
    // date can be made from it. Callers keep their old text and get no error.
    FormatDateTime(0x7fffffffffffffffLL, s);
    EXPECT_EQ(s, "unchanged");
    FormatDate(0x7fffffffffffffffLL, s);
    EXPECT_EQ(s, "unchanged");
    Timestamp t(0x7fffffffffffffffLL, false);
    EXPECT_EQ(t.GetString(), "");
}

// There is no expected hour, because adding months has to keep the hour of the start.
struct MonthCase {
    int y, mo, d, h;
    int add;
    int ey, emo, ed;
};

// googletest finds this by argument type, so it must stay in the same namespace as MonthCase.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const MonthCase& c, std::ostream* os)
{
    *os << c.y << '-' << c.mo << '-' << c.d << " + " << c.add << " months";
}

// Takes the time zone setup from TimestampTest and adds the parameter.
class TimestampAddMonths : public TimestampTest, public ::testing::WithParamInterface<MonthCase>
{};

TEST_P(TimestampAddMonths, ClampsDayAndCarriesYear)
{
    const MonthCase& c = GetParam();
    Timestamp t(Local(c.y, c.mo, c.d, c.h, 0, 0), false);
    t.AddMonths(c.add);
    ASSERT_TRUE(t.IsValid());
    EXPECT_EQ(t.m_nTime, Local(c.ey, c.emo, c.ed, c.h, 0, 0));
}

// For -13 from January 2024, one month back is December 2023 and twelve more give December 2022.
// Adding 3 to 30 November 2024 crosses the year and clamps to 28 February 2025.
INSTANTIATE_TEST_SUITE_P(Cases, TimestampAddMonths,
                         ::testing::Values(MonthCase{2023, 1, 31, 10, 1, 2023, 2, 28},
                                           MonthCase{2024, 1, 31, 10, 1, 2024, 2, 29},
                                           MonthCase{2024, 1, 15, 10, -1, 2023, 12, 15},
                                           MonthCase{2024, 1, 15, 10, -13, 2022, 12, 15},
                                           MonthCase{2024, 11, 30, 10, 3, 2025, 2, 28},
                                           // Across the daylight-saving change the hour stays.
                                           MonthCase{2024, 3, 1, 10, 1, 2024, 4, 1}));

TEST_F(TimestampTest, AddYearsRollsMissingLeapDay)
{
    Timestamp t(Local(2024, 2, 29, 12), false);
    t.AddYears(1);
    // Unlike AddMonths, a missing 29 February is not clamped but rolls on to 1 March. Going back a
    // year then gives 1 March 2024, so the two calls do not undo each other.
    EXPECT_EQ(t.m_nTime, Local(2025, 3, 1, 12));
    t.AddYears(-1);
    EXPECT_EQ(t.m_nTime, Local(2024, 3, 1, 12));
}

TEST_F(TimestampTest, ArithmeticSkipsInvalidValues)
{
    Timestamp t;
    t.AddSeconds(5);
    t.AddDays(1);
    t.AddMonths(1);
    t.AddYears(1);
    // All four calls leave a value that is not valid untouched, so the seconds cannot drift while
    // the date is unset.
    EXPECT_EQ(t.m_nTime, 0);
    EXPECT_FALSE(t.IsValid());
    Timestamp v(1000, false);
    v.AddSeconds(5);
    EXPECT_EQ(v.m_nTime, 1005);
    v.AddDays(-1);
    // A day is always 86400 seconds here, whatever the clocks do. Only the month and year steps go
    // through the calendar.
    EXPECT_EQ(v.m_nTime, 1005 - 86400);
}

TEST_F(TimestampTest, AddMonthsBelowEpochClearsValid)
{
    // One month back is December 1969, which gives negative seconds. The result is marked not
    // valid instead of being kept as a date before 1970.
    Timestamp t(Local(1970, 1, 15, 12), false);
    t.AddMonths(-1);
    EXPECT_FALSE(t.IsValid());
}

TEST_F(TimestampTest, LeapYears)
{
    // 2000 is divisible by 400 and so a leap year; 1900 is divisible by 100 only and is not.
    EXPECT_TRUE(Timestamp::IsLeapYear(2000));
    EXPECT_TRUE(Timestamp::IsLeapYear(2024));
    EXPECT_FALSE(Timestamp::IsLeapYear(1900));
    EXPECT_FALSE(Timestamp::IsLeapYear(2023));
}

TEST_F(TimestampTest, GetDateOfTimeZeroIsMinusOne)
{
    int y, m, d;
    // Valid, but 0 still counts as no date, just like the default value below. Each part is set to
    // -1, so callers can test any of them.
    Timestamp(0, false).GetDate(y, m, d);
    EXPECT_EQ(y, -1);
    EXPECT_EQ(m, -1);
    EXPECT_EQ(d, -1);
    Timestamp().GetDate(y, m, d);
    EXPECT_EQ(y, -1);
    Timestamp(Local(2024, 12, 31, 23, 30), false).GetDate(y, m, d);
    EXPECT_EQ(y, 2024);
    EXPECT_EQ(m, 12);
    EXPECT_EQ(d, 31);
}

TEST_F(TimestampTest, SetDateBeforeEpochIsInvalid)
{
    Timestamp t;
    EXPECT_FALSE(t.SetDate(1960, 1, 1));
    EXPECT_FALSE(t.IsValid());
    // The flag is set even when the date is refused, so it says nothing about success. The same
    // object can be given a good date afterwards.
    EXPECT_TRUE(t.IsDateOnly());
    EXPECT_TRUE(t.SetDate(2024, 5, 6));
    EXPECT_EQ(t.GetString(), "2024.05.06");
}

struct ParseCase {
    const char* text;
    bool ok;
    bool dateOnly = false;
    // The defaults let a refused text be listed with just the text and false.
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
};

void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class ParseDateString : public TimestampTest, public ::testing::WithParamInterface<ParseCase>
{};

TEST_P(ParseDateString, ReadsNotation)
{
    const ParseCase& c = GetParam();
    long long t = -7;
    bool dateOnly = false;
    EXPECT_EQ(parse_date_string(t, dateOnly, c.text), c.ok) << c.text;
    // Results are compared only on success. After a refusal nothing is promised about them here,
    // so callers must look at the return value first.
    if (c.ok) {
        EXPECT_EQ(dateOnly, c.dateOnly);
        EXPECT_EQ(t, Local(c.y, c.mo, c.d, c.h, c.mi, c.s));
    }
}

// The day is checked against 1 to 31 and not against its month, so 30 February passes and rolls
// over while 32 is refused. Each part needs its full width, which is why "2024.1.1" fails, and a
// date before 1970 is refused even when well formed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseDateString,
    ::testing::Values(ParseCase{"2024.01.01", true, true, 2024, 1, 1, 0, 0, 0},
                      ParseCase{"2024.06.15 13:14:15", true, false, 2024, 6, 15, 13, 14, 15},
                      // The calendar conversion rolls February 30 into March.
                      ParseCase{"2024.02.30", true, true, 2024, 3, 1, 0, 0, 0},
                      // Shorter than 19 characters: a date only.
                      ParseCase{"2024.01.01 23:59", true, true, 2024, 1, 1, 0, 0, 0}, ParseCase{"2024.13.01", false},
                      ParseCase{"2024.00.01", false}, ParseCase{"2024.01.32", false}, ParseCase{"2024.01.00", false},
                      ParseCase{"2024.01.01 24:00:00", false}, ParseCase{"2024.01.01 23:60:00", false},
                      ParseCase{"2024.01.01 23:00:60", false}, ParseCase{"2024.01.01 xx:00:00", false},
                      ParseCase{"2024.1.1", false}, ParseCase{"nonsense!!", false}, ParseCase{"", false},
                      ParseCase{"1960.01.01", false}));

TEST_F(TimestampTest, ParseRelativeWordsUseTheClock)
{
    // Declared before the scope object, so the clock still exists when the old default is put
    // back.
    FixedClockEnv clock;
    zt::ScopedDefaultEnv scoped(&clock);
    clock.m_nNow = 1717171717LL * 1000000 + 123456;
    long long t = 0;
    bool dateOnly = false;
    EXPECT_FALSE(parse_date_string(t, dateOnly, nullptr));
    ASSERT_TRUE(parse_date_string(t, dateOnly, "today"));
    EXPECT_TRUE(dateOnly);
    // The fraction of a second is dropped. The word gives the current moment marked date-only, not
    // midnight, which works because such values compare by day.
    EXPECT_EQ(t, 1717171717LL);
    dateOnly = false;
    ASSERT_TRUE(parse_date_string(t, dateOnly, "tomorrow"));
    EXPECT_TRUE(dateOnly);
    EXPECT_EQ(t, 1717171717LL + 86400);
    ASSERT_TRUE(parse_date_string(t, dateOnly, "yesterday"));
    EXPECT_EQ(t, 1717171717LL - 86400);
    // The words are matched with their case, so a capital letter makes the text unknown.
    EXPECT_FALSE(parse_date_string(t, dateOnly, "Today"));
    EXPECT_EQ(Timestamp::GetCurrentTimestamp().m_nTime, 1717171717LL);
    EXPECT_TRUE(Timestamp::GetCurrentTimestamp().IsValid());
}

TEST(TimeFormat, DurationTexts)
{
    std::string s;
    // 1 h 2 min is 62 min, and with 3 s that makes 3723 s, so 3723004 ms go in and come back as
    // 1:02:03.004. Minutes, seconds and milliseconds are padded, hours are not.
    StopWatch::FormatDiffMsec(((1 * 60 + 2) * 60 + 3) * 1000ULL + 4, s);
    EXPECT_EQ(s, "1:02:03.004");
    StopWatch::FormatDiffMsec(0, s);
    EXPECT_EQ(s, "0:00:00.000");
    FormatTimeHMS(25 * 3600, s);
    // Hours go on past 24, as this is a length of time and not a time of day.
    EXPECT_EQ(s, "25:00:00");
    FormatTimeHMS(3661, s);
    EXPECT_EQ(s, "1:01:01");
}

TEST(StopWatchTest, MeasuresTheClockIn100nsSince1601)
{
    FixedClockEnv clock;
    zt::ScopedDefaultEnv scoped(&clock);
    clock.m_nNow = 0;
    unsigned long long now;
    StopWatch::GetCurTime(now);
    EXPECT_EQ(now, 116444736000000000ULL);  // the epoch in 100-ns units since 1601
    // Measuring begins with construction; Start is only needed to begin again.
    StopWatch w;
    clock.m_nNow += 1201 * 1000000LL + 999000;  // 1201.999 s later
    // Whole seconds are cut off, not rounded: 1201.999 s gives 1201.
    EXPECT_EQ(w.GetElapsedSeconds(), 1201u);
    EXPECT_EQ(w.GetElapsedMiliSeconds(), 1201999u);
    w.Start();
    EXPECT_EQ(w.GetElapsedMiliSeconds(), 0u);
}

TEST(StopWatchTest, ClockSetBackGivesZeroNotHuge)
{
    FixedClockEnv clock;
    zt::ScopedDefaultEnv scoped(&clock);
    clock.m_nNow = 1000000000LL * 1000000;
    StopWatch w;
    // One hour back. The results are unsigned, so a plain subtraction would wrap round to an
    // enormous time.
    clock.m_nNow -= 3600LL * 1000000;
    EXPECT_EQ(w.GetElapsedMiliSeconds(), 0u);
    EXPECT_EQ(w.GetElapsedSeconds(), 0u);
}

namespace {

// What the C library says for t in the current zone, "Y.M.D h:m:s dst".
std::string LibcLocal(long long t)
{
    time_t v = (time_t)t;
    tm b;
    localtime_r(&v, &b);
    char text[64];
    // The C library counts years from 1900 and months from 0, hence the additions. Its
    // daylight-saving field can be negative for unknown, which is shown as 0 like winter time.
    snprintf(text, sizeof(text), "%d.%02d.%02d %02d:%02d:%02d %d", b.tm_year + 1900, b.tm_mon + 1, b.tm_mday, b.tm_hour,
             b.tm_min, b.tm_sec, b.tm_isdst > 0);
    return text;
}

std::string EnvLocal(long long t)
{
    zt::CivilTime c;
    if (!zt::Env::Posix()->LocalTime(t, c))
        return "failed";
    char text[64];
    snprintf(text, sizeof(text), "%d.%02d.%02d %02d:%02d:%02d %d", c.year, c.month, c.day, c.hour, c.minute, c.second,
             c.isDst ? 1 : 0);
    return text;
}

}  // namespace

TEST_F(TimestampTest, LocalTimeIsRightOnBothSidesOfEveryDaylightSavingChange)
{
    // 2024-03-31 01:00:00 UTC (to summer time) and 2024-10-27 01:00:00 UTC
    // (back), each second around them asked twice, in both directions.
    for (long long change : {1711846800LL, 1729990800LL}) {
        // Asking twice and then backwards would expose an answer remembered from a neighbouring
        // second and reused on the wrong side of the change.
        for (long long d = -3; d <= 3; d++) {
            EXPECT_EQ(EnvLocal(change + d), LibcLocal(change + d)) << change + d;
            EXPECT_EQ(EnvLocal(change + d), LibcLocal(change + d)) << change + d;
        }
        for (long long d = 3; d >= -3; d--)
            EXPECT_EQ(EnvLocal(change + d), LibcLocal(change + d)) << change + d;
    }
    // The first is 00:59:59 UTC plus two hours, the next second is 01:00:00 UTC plus one. The hour
    // from 02:00 thus happens twice and only the daylight-saving flag tells which one is meant.
    EXPECT_EQ(EnvLocal(1729990799), "2024.10.27 02:59:59 1");
    EXPECT_EQ(EnvLocal(1729990800), "2024.10.27 02:00:00 0");
}

TEST_F(TimestampTest, LocalTimeFollowsAZoneChangeWithinTheSameSecond)
{
    const long long t = 1704164645;  // 2024-01-02 03:04:05 UTC
    EXPECT_EQ(EnvLocal(t), "2024.01.02 04:04:05 0");
    // POSIX counts the offset westwards, so -9 means nine hours ahead of UTC: 03:04:05 becomes
    // 12:04:05.
    setenv("TZ", "JST-9", 1);
    tzset();
    EXPECT_EQ(EnvLocal(t), "2024.01.02 12:04:05 0");
    std::string onThread;
    // A new thread must see the changed zone as well. It is joined at once, so onThread can be
    // read without a lock.
    std::thread([&] { onThread = EnvLocal(t); }).join();
    EXPECT_EQ(onThread, "2024.01.02 12:04:05 0");
    // Without tzset too: a new TZ value is read again, as localtime() does.
    setenv("TZ", "UTC0", 1);
    EXPECT_EQ(EnvLocal(t), "2024.01.02 03:04:05 0");
    unsetenv("TZ");
    tzset();
    // Without TZ the zone is that of the machine, so no fixed text can be expected and the C
    // library gives the answer.
    EXPECT_EQ(EnvLocal(t), LibcLocal(t));
    std::string formatted;
    FormatDateTime(t, formatted);
    // The first 19 characters are the date and time; what is cut off is the daylight-saving digit
    // that LibcLocal adds.
    EXPECT_EQ(formatted, LibcLocal(t).substr(0, 19));
}
