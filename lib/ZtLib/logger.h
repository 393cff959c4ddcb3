// Levelled logging to three targets (in-memory ring, screen, log file).
// Every part of the system reports through xLog; the programs decide which
// targets are on and at which maximum level.
// Thread-safety: every function may be called from any thread at any time,
// including while another thread closes a target.
#pragma once

#include <cstdarg>
#include <string>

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

// Formats one timestamped line and hands it to every target whose maximum
// level is at least `level`. Never fails towards the caller.
void xLog(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Switches a target on with its maximum level; `path` is used by the file
// target only (and must then not be null).
void xLog_AddTarget(LogTarget target, LogLevel level, const char* path);
void xLog_CloseTarget(LogTarget target);
void xLog_CloseAllTargets();
bool xLog_AnyTarget();
bool xLog_HasTarget(LogTarget target);

// Time prefix "%02d:%02d:%02d.%03d " (13 characters); returns the count written.
int xLog_AddTimestamp(char* buffer);
// "%d.%02d.%02d %02d:%02d:%02d.%03d"; returns the count written.
int xLog_AddDateTimeMsec(char* buffer);

// Builds one line into buffer; returns its length in bytes.
int xLog_FormatMsg(LogLevel level, char* buffer, int bufferLen, const char* format, va_list args);
// The same line without the level rule, returned as a string; touches no target.
std::string xLog_FormatMsg(const char* format, ...) __attribute__((format(printf, 1, 2)));
