// StopWatch: elapsed wall-clock time for timing log lines, kept in the
// system-time unit (100 ns since 1601-01-01 UTC), and the duration formatter
// the log lines use.
// Thread-safety: a StopWatch is used by one thread at a time; the static
// functions are safe from any thread.
#pragma once

#include <string>

class StopWatch
{
public:
    // Starts measuring.
    StopWatch();
    // Restarts from now.
    void Start();

    // The current system time in 100-nanosecond units since 1601-01-01 UTC.
    static void GetCurTime(unsigned long long& out);

    // Time since the start; 0 when the clock has been set back before it.
    unsigned long long GetElapsedSeconds() const;
    unsigned long long GetElapsedMiliSeconds() const;

    // "%d:%02d:%02d.%03d": hours, minutes, seconds, milliseconds.
    static void FormatDiffMsec(unsigned long long ms, std::string& out);

    unsigned long long m_nStart = 0;

private:
    unsigned long long Elapsed100ns() const;
};
