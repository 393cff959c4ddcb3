#include "logger.h"

#include "File64.h"
#include "Timestamp.h"
#include "debug/CircularBuffer.h"
#include "platform/Env.h"

#include <atomic>
#include <cstdio>
#include <cstring>

CircularBuffer* g_objCrashLog = nullptr;

namespace {

// Levels are read without the lock (a message no target takes costs three
// byte loads); every target is used only under the lock.
std::atomic<LogLevel> nLogLevel_Buffer{0};
std::atomic<LogLevel> nLogLevel_Screen{0};
std::atomic<LogLevel> nLogLevel_File{0};

// Never destroyed: threads and static destructors may still log at exit.
File64& LogFile()
{
    static File64* file = new File64;
    return *file;
}

// Depth of xLog calls on this thread. A nested call comes from inside a
// target (the log file reporting its own write error), so it skips the file
// target: the report cannot feed itself.
thread_local int t_nLogDepth = 0;

const char kErrorPrefix[] = "Error: ";
const int kTimestampLen = 13;

void SplitNow(int64_t& seconds, int& millis)
{
    int64_t micros = zt::Env::Default()->NowMicros();
    if (micros < 0)
        micros = 0;
    seconds = micros / 1000000;
    millis = int(micros / 1000 % 1000);
}

std::atomic<LogLevel>* LevelOf(LogTarget target)
{
    switch (target) {
    case LOG_TARGET_BUFFER: return &nLogLevel_Buffer;
    case LOG_TARGET_SCREEN: return &nLogLevel_Screen;
    case LOG_TARGET_FILE: return &nLogLevel_File;
    default: return nullptr;
    }
}

void WriteToScreen(const char* line)
{
    // Flushed per line: tools read the console through a pipe.
    fputs(line, stdout);
    fflush(stdout);
}

void Dispatch(LogLevel level, const char* line, int len)
{
    std::lock_guard<std::recursive_mutex> lock(xLog_Mutex());
    t_nLogDepth++;
    if (nLogLevel_File >= level && t_nLogDepth == 1 && LogFile().IsOpen()) {
        // Into the kernel at once (nothing lost when the process dies), no fsync.
        LogFile().Write(line, (uint64_t)len);
        LogFile().FlushWriteBuffer();
    }
    if (nLogLevel_Buffer >= level && g_objCrashLog)
        g_objCrashLog->Add(line, len);
    if (nLogLevel_Screen >= level)
        WriteToScreen(line);
    t_nLogDepth--;
}

bool OpenLogFile(const char* path)
{
    File64& file = LogFile();
    for (int i = 0; i <= 9; i++) {
        std::string name = path;
        if (i > 0)
            name += char('0' + i);
        // Every start begins with an empty file; a file another instance holds
        // is not deleted and cannot be opened, so the next name is tried.
        File64::DeleteFileA(name);
        if (file.Open(name, F64_WRITE | F64_SHARE_READ | F64_CREATE)) {
            if (file.Lock(true)) {
                xLog(LOG_INFO, "Added log file target:%s\n", name.c_str());
                return true;
            }
            file.Close();
        }
        nLogLevel_File = 0;
    }
    return false;
}

void CloseTargetLocked(LogTarget target)
{
    std::atomic<LogLevel>* level = LevelOf(target);
    if (!level || *level == 0)
        return;
    *level = 0;
    if (target == LOG_TARGET_FILE) {
        LogFile().Unlock();
        LogFile().Close();
    } else if (target == LOG_TARGET_BUFFER) {
        delete g_objCrashLog;
        g_objCrashLog = nullptr;
    }
}

} // namespace

std::recursive_mutex& xLog_Mutex()
{
    // Never destroyed, like the log file.
    static std::recursive_mutex* mutex = new std::recursive_mutex;
    return *mutex;
}

int xLog_AddTimestamp(char* buffer)
{
    int64_t seconds;
    int millis;
    SplitNow(seconds, millis);
    zt::CivilTime t;
    if (!zt::Env::Default()->LocalTime(seconds, t))
        t = zt::CivilTime();
    // "%02d:%02d:%02d.%03d " by hand: printf costs more than the rest of a line.
    auto two = [](char* p, int v) {
        unsigned u = unsigned(v) % 100u;
        p[0] = char('0' + u / 10);
        p[1] = char('0' + u % 10);
    };
    two(buffer, t.hour);
    buffer[2] = ':';
    two(buffer + 3, t.minute);
    buffer[5] = ':';
    two(buffer + 6, t.second);
    buffer[8] = '.';
    unsigned ms = unsigned(millis) % 1000u;
    buffer[9] = char('0' + ms / 100);
    two(buffer + 10, int(ms % 100));
    buffer[12] = ' ';
    buffer[13] = '\0';
    return kTimestampLen;
}

int xLog_AddDateTimeMsec(char* buffer)
{
    int64_t seconds;
    int millis;
    SplitNow(seconds, millis);
    zt::CivilTime t;
    if (!zt::Env::Default()->LocalTime(seconds, t))
        t = zt::CivilTime();
    return snprintf(buffer, 32, "%d.%02u.%02u %02u:%02u:%02u.%03u", t.year % 100000, unsigned(t.month) % 100u,
                    unsigned(t.day) % 100u, unsigned(t.hour) % 100u, unsigned(t.minute) % 100u,
                    unsigned(t.second) % 100u, unsigned(millis) % 1000u);
}

int xLog_FormatMsg(LogLevel level, char* buffer, int bufferLen, const char* format, va_list args)
{
    if (!buffer || bufferLen < 1)
        return 0;
    char prefix[kTimestampLen + sizeof(kErrorPrefix)];
    int offset = xLog_AddTimestamp(prefix);
    if (level < LOG_WARNING) {
        memcpy(prefix + offset, kErrorPrefix, sizeof(kErrorPrefix));
        offset += int(sizeof(kErrorPrefix) - 1);
    }
    // Room for the message: one byte stays for the CR, one for the NUL.
    int room = bufferLen - offset - 2;
    if (room < 0) {
        int n = bufferLen - 1;
        memcpy(buffer, prefix, n);
        buffer[n] = '\0';
        return n;
    }
    memcpy(buffer, prefix, offset);
    int m = vsnprintf(buffer + offset, size_t(room) + 1, format, args);
    if (m < 0)
        m = 0;
    if (m > room)
        m = room;
    int len = offset + m;
    buffer[bufferLen - 1] = '\0';
    if (m > 0 && buffer[len - 1] == '\n') {
        buffer[len - 1] = '\r';
        buffer[len] = '\n';
        len++;
    }
    buffer[len] = '\0';
    return len;
}

std::string xLog_FormatMsg(const char* format, ...)
{
    char buffer[LOG_LINE_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    // One byte shorter than xLog's buffer: the message is cut at 10008 bytes.
    int n = xLog_FormatMsg(LOG_WARNING, buffer, LOG_LINE_BUFFER_SIZE - 1, format, args);
    va_end(args);
    return std::string(buffer, n);
}

void xLog(LogLevel level, const char* format, ...)
{
    if (level > nLogLevel_File && level > nLogLevel_Buffer && level > nLogLevel_Screen)
        return;
    char buffer[LOG_LINE_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    int n = xLog_FormatMsg(level, buffer, LOG_LINE_BUFFER_SIZE, format, args);
    va_end(args);
    Dispatch(level, buffer, n);
}

void xLog_AddTarget(LogTarget target, LogLevel level, const char* path)
{
    std::lock_guard<std::recursive_mutex> lock(xLog_Mutex());
    if (target == LOG_TARGET_BUFFER || target == LOG_TARGET_SCREEN) {
        *LevelOf(target) = level;
        return;
    }
    if (target != LOG_TARGET_FILE)
        return;
    if (!path) {
        xLog(LOG_ERROR, "Failed to open log file target:%s\n", "(null)");
        return;
    }
    if (LogFile().IsOpen()) {
        nLogLevel_File = 0;
        LogFile().Unlock();
        LogFile().Close();
    }
    if (OpenLogFile(path))
        nLogLevel_File = level; // only now: the line above did not go into the new file
    else
        xLog(LOG_ERROR, "Failed to open log file target:%s\n", path);
}

void xLog_CloseTarget(LogTarget target)
{
    std::lock_guard<std::recursive_mutex> lock(xLog_Mutex());
    CloseTargetLocked(target);
}

void xLog_CloseAllTargets()
{
    std::lock_guard<std::recursive_mutex> lock(xLog_Mutex());
    CloseTargetLocked(LOG_TARGET_FILE);
    CloseTargetLocked(LOG_TARGET_SCREEN);
    CloseTargetLocked(LOG_TARGET_BUFFER);
}

bool xLog_AnyTarget()
{
    return nLogLevel_Buffer != 0 || nLogLevel_Screen != 0 || nLogLevel_File != 0;
}

bool xLog_HasTarget(LogTarget target)
{
    std::atomic<LogLevel>* level = LevelOf(target);
    return level && *level != 0;
}

void xLog_GetBufferString(std::string& out)
{
    std::lock_guard<std::recursive_mutex> lock(xLog_Mutex());
    out.clear();
    if (g_objCrashLog)
        g_objCrashLog->GetLogString(out);
}

CrashLoggerBlock::CrashLoggerBlock(const char* name)
    : m_strName(name ? name : "")
{
    xLog(LOG_INFO, "%s BEGIN\n", m_strName.c_str());
}

CrashLoggerBlock::~CrashLoggerBlock()
{
    xLog(LOG_INFO, "%s END\n", m_strName.c_str());
}
