// Levelled logging to three targets (in-memory ring, screen, log file).
// Every part of the system reports through xLog; the programs decide which
// targets are on and at which maximum level (0 = off).
// Thread-safety: every function may be called from any thread at any time,
// including while another thread closes a target. A line is built on the
// caller's stack without any lock (the local time comes from a per-thread
// cache, not from the C library's zone lock); one process-wide recursive lock
// is held only to hand the finished line to the targets (and for the ring's
// operations), so lines never interleave and keep one order in every target;
// a thread may log again while it holds the lock.
// A line that goes to the log file is on the storage device when xLog
// returns: its bytes go into the file under the lock, then the call waits,
// without the lock, for a sync of the file that began after its write. One
// sync covers every line written before it began, so threads logging at once
// share syncs (group commit) and lines keep their order and bytes.
#pragma once

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string>

// A format that does not match its arguments is a compile error wherever the
// logger is used (the size estimates of -Wformat-truncation stay warnings).
#pragma GCC diagnostic error "-Wformat"
#if !defined(__clang__)
#pragma GCC diagnostic warning "-Wformat-truncation"
#pragma GCC diagnostic warning "-Wformat-overflow"
#endif

class CircularBuffer;

typedef unsigned char LogLevel;
typedef unsigned char LogTarget;

enum : LogLevel {
    LOG_ERROR = 2,
    LOG_WARNING = 3,
    LOG_INFO = 4,
    LOG_DEBUG = 5,
    LOG_TRACE = 6,
};

enum : LogTarget {
    LOG_TARGET_BUFFER = 1,
    LOG_TARGET_SCREEN = 2,
    LOG_TARGET_FILE = 3,
};

// Size of the line buffer: a line with its CR LF stays below this many bytes.
enum { LOG_LINE_BUFFER_SIZE = 10024 };

// The ring of the in-memory target; null until a program creates it (the
// logger frees it when the ring target is closed). Set under xLog_Mutex;
// atomic because lines that only the ring takes are added without the lock.
extern std::atomic<CircularBuffer*> g_objCrashLog;
// Bytes of the ring both programs create.
enum { LOG_RING_BUFFER_SIZE = 100000 };
// Creates the ring of the in-memory target (g_objCrashLog) with size bytes,
// under xLog_Mutex, unless one exists. Lines logged before are not in it.
void xLog_CreateBuffer(int size = LOG_RING_BUFFER_SIZE);

// Formats one timestamped line and hands it to every target whose maximum
// level is at least `level`. Nothing is formatted when no target takes it.
// Never fails towards the caller: when the log file's sync fails, the line
// stays in the file as written, the call returns, logging goes on (each
// later line asks for its sync again), and the failure is reported once per
// log file to the screen and the ring, not into the file. The bytes a %s or %c argument brings (URIs,
// user names, stored values) have their control bytes (below 0x20, and 0x7F)
// written as \r, \n, \t or \xHH, so one call makes one line; line feeds of
// the format itself stay, and a message given whole as "%s" is the caller's
// own text and is not touched.
void xLog(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Switches a target on with its maximum level. For the file target `path` is
// required: the open log file is closed, then path, path1 ... path9 are tried
// (deleted, created, locked exclusively) and the first that works is used;
// when none does, the failure is logged and the file target stays off.
void xLog_AddTarget(LogTarget target, LogLevel level, const char* path);
// Switches one target off (a target already off is not touched): the file is
// closed once every line written to it is synced, the ring deleted and
// g_objCrashLog set to null.
void xLog_CloseTarget(LogTarget target);
// Closes the file, screen and ring targets, in this order; harmless twice.
void xLog_CloseAllTargets();
// True when any target's level is non-zero.
bool xLog_AnyTarget();
// True when that target's level is non-zero (false for an unknown target).
bool xLog_HasTarget(LogTarget target);

// Copies the ring's text, oldest first, into out under the logger lock, so the
// ring cannot be deleted meanwhile; out is empty when there is no ring.
void xLog_GetBufferString(std::string& out);

// Writes the local time as "%02d:%02d:%02d.%03d " (13 characters and a NUL)
// into buffer (at least 14 bytes); returns 13.
int xLog_AddTimestamp(char* buffer);
// Writes the local "%d.%02d.%02d %02d:%02d:%02d.%03d" and a NUL into buffer (at
// least 32 bytes); returns the count written.
int xLog_AddDateTimeMsec(char* buffer);

// Builds one line into buffer: time prefix, "Error: " for levels below 3, the
// message (values escaped as for xLog) cut to fit (buffer length - offset - 2
// bytes; an escape is never cut in half), a final LF written as CR LF. Returns the line's length (at most bufferLen - 1); 0 when bufferLen
// cannot hold a NUL.
int xLog_FormatMsg(LogLevel level, char* buffer, int bufferLen, const char* format, va_list args)
    __attribute__((format(printf, 4, 0)));
// The same line without the level rule (never "Error: "), cut at 10008 message
// bytes, returned as a string; touches no target.
std::string xLog_FormatMsg(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The process-wide logger lock (recursive). The ring takes it for its own
// operations; others need it only to keep the ring alive while they use it.
std::recursive_mutex& xLog_Mutex();

// Logs "<name> BEGIN" when constructed and "<name> END" when destroyed (level 4).
class CrashLoggerBlock
{
public:
    // name must not be null (a null name is logged as empty).
    explicit CrashLoggerBlock(const char* name);
    ~CrashLoggerBlock();
    CrashLoggerBlock(const CrashLoggerBlock&) = delete;
    CrashLoggerBlock& operator=(const CrashLoggerBlock&) = delete;

private:
    std::string m_strName;
};
