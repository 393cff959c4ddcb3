// Placeholder logger: screen target only. Replaced by the full logger.
#include "logger.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <sys/time.h>

namespace {
LogLevel nLogLevel_Screen = 0;
LogLevel nLogLevel_Buffer = 0;
LogLevel nLogLevel_File = 0;
std::recursive_mutex g_logLock;
}

int xLog_AddTimestamp(char* buffer)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tmv;
    localtime_r(&tv.tv_sec, &tmv);
    return sprintf(buffer, "%02d:%02d:%02d.%03d ", tmv.tm_hour, tmv.tm_min, tmv.tm_sec, (int)(tv.tv_usec / 1000));
}

int xLog_AddDateTimeMsec(char* buffer)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tmv;
    localtime_r(&tv.tv_sec, &tmv);
    return sprintf(buffer, "%d.%02d.%02d %02d:%02d:%02d.%03d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
                   tmv.tm_hour, tmv.tm_min, tmv.tm_sec, (int)(tv.tv_usec / 1000));
}

int xLog_FormatMsg(LogLevel level, char* buffer, int bufferLen, const char* format, va_list args)
{
    int n = xLog_AddTimestamp(buffer);
    if (level < LOG_WARNING)
        n += snprintf(buffer + n, bufferLen - n, "Error: ");
    int m = vsnprintf(buffer + n, bufferLen - n, format, args);
    if (m < 0)
        m = 0;
    n += m;
    if (n >= bufferLen)
        n = bufferLen - 1;
    return n;
}

std::string xLog_FormatMsg(const char* format, ...)
{
    char buf[10024];
    va_list args;
    va_start(args, format);
    int n = xLog_FormatMsg(LOG_WARNING, buf, sizeof(buf), format, args);
    va_end(args);
    return std::string(buf, n);
}

void xLog(LogLevel level, const char* format, ...)
{
    if (level > nLogLevel_Screen)
        return;
    char buf[10024];
    va_list args;
    va_start(args, format);
    int n = xLog_FormatMsg(level, buf, sizeof(buf), format, args);
    va_end(args);
    std::lock_guard<std::recursive_mutex> lock(g_logLock);
    fwrite(buf, 1, n, stdout);
    fflush(stdout);
}

void xLog_AddTarget(LogTarget target, LogLevel level, const char*)
{
    if (target == LOG_TARGET_SCREEN)
        nLogLevel_Screen = level;
    else if (target == LOG_TARGET_BUFFER)
        nLogLevel_Buffer = level;
    else if (target == LOG_TARGET_FILE)
        nLogLevel_File = level;
}

void xLog_CloseTarget(LogTarget target)
{
    xLog_AddTarget(target, 0, nullptr);
}

void xLog_CloseAllTargets()
{
    nLogLevel_Screen = nLogLevel_Buffer = nLogLevel_File = 0;
}

bool xLog_AnyTarget()
{
    return nLogLevel_Screen || nLogLevel_Buffer || nLogLevel_File;
}

bool xLog_HasTarget(LogTarget target)
{
    switch (target) {
    case LOG_TARGET_SCREEN: return nLogLevel_Screen != 0;
    case LOG_TARGET_BUFFER: return nLogLevel_Buffer != 0;
    case LOG_TARGET_FILE: return nLogLevel_File != 0;
    default: return false;
    }
}
