/*
 * Measures elapsed wall-clock time by storing one clock reading at the start and subtracting it
 * from a fresh reading on each query. Construction already takes the first reading, so Start is
 * needed only to measure again, and queries leave the start untouched.
 */
#include "StopWatch.h"

#include "platform/Env.h"

#include <cstdio>

// 100-ns intervals between 1601-01-01 and 1970-01-01 (the system time's epoch).
static const unsigned long long kEpochDelta100ns = 116444736000000000ULL;

void StopWatch::GetCurTime(unsigned long long& out)
{
    int64_t micros = zt::Env::Default()->NowMicros();
    out = kEpochDelta100ns + (unsigned long long)(micros * 10);
}

StopWatch::StopWatch()
{
    Start();
}

void StopWatch::Start()
{
    GetCurTime(m_nStart);
}

unsigned long long StopWatch::Elapsed100ns() const
{
    unsigned long long now;
    GetCurTime(now);
    // A clock set back must not turn into a huge unsigned duration.
    return now > m_nStart ? now - m_nStart : 0;
}

unsigned long long StopWatch::GetElapsedSeconds() const
{
    return Elapsed100ns() / 10000000ULL;
}

unsigned long long StopWatch::GetElapsedMiliSeconds() const
{
    return Elapsed100ns() / 10000ULL;
}

void StopWatch::FormatDiffMsec(unsigned long long ms, std::string& out)
{
    char buffer[64];
    // Hours are not wrapped at 24; 3723004 ms gives "1:02:03.004".
    snprintf(buffer, sizeof(buffer), "%llu:%02d:%02d.%03d", ms / 3600000ULL, int(ms / 60000ULL % 60),
             int(ms / 1000ULL % 60), int(ms % 1000ULL));
    out = buffer;
}
