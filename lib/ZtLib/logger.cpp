#include "logger.h"

#include "BriefLock.h"
#include "ThreadGate.h"
#include "File64.h"
#include "Timestamp.h"
#include "debug/CircularBuffer.h"
#include "platform/Env.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <type_traits>

std::atomic<CircularBuffer*> g_objCrashLog{nullptr};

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

// Set while this thread runs a sync of the log file: a crash report made
// from inside that sync must not wait for it to end.
thread_local bool t_bInLogSync = false;

void ReportSyncFailure(int error, const std::string& name);

// Group commit of the log file. Lines go into the file under the logger
// lock, in their order; the call that wrote one then waits, outside the
// lock, until a sync that began after its write has ended. One sync covers
// every line written before it began, so threads that log while a sync runs
// share the next one instead of queueing for one each. Lines are counted
// over the process's life (every log file): line n is written once
// m_nWritten >= n and settled once m_nSettled >= n.
class LogFileSync
{
public:
    // Under the logger lock, after Detach: lines now go to the file that
    // `h` (a handle of the sync's own, owned from now on) refers to.
    void Attach(zt::FileHandle h, const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hSync = h;
        m_strName = name;
        m_bFailureReported = false;
    }

    // Under the logger lock: settles every line written, then closes the
    // handle.
    void Detach()
    {
        WaitSettled(m_nWritten.load());
        std::lock_guard<std::mutex> lock(m_mutex);
        // A sync still runs only under a crash report made from inside it;
        // its handle is left to it.
        if (m_hSync != zt::kInvalidHandle && !m_bSyncing)
            zt::Env::Default()->CloseFile(m_hSync);
        m_hSync = zt::kInvalidHandle;
    }

    // Under the logger lock, once a line's bytes are in the file: its number.
    uint64_t Written() { return m_nWritten.fetch_add(1) + 1; }

    // Returns once line `ticket` is settled: a sync that began after its
    // write has ended, well or not.
    void WaitSettled(uint64_t ticket)
    {
        if (t_bInLogSync)
            return;
        std::unique_lock<std::mutex> lock(m_mutex);
        while (m_nSettled < ticket) {
            if (!m_bSyncing) {
                // The sync begins after this line's write: it settles it.
                SyncWritten(lock);
                return;
            }
            m_cvSettled.wait(lock);
        }
    }

private:
    // One sync for every line written so far; runs with m_mutex released
    // (lines keep going into the file meanwhile) and releases it.
    void SyncWritten(std::unique_lock<std::mutex>& lock)
    {
        const uint64_t covered = m_nWritten.load();
        const zt::FileHandle h = m_hSync;
        m_bSyncing = true;
        lock.unlock();
        t_bInLogSync = true;
        const int rc = h == zt::kInvalidHandle ? zt::kErrInvalid : zt::Env::Default()->SyncHandle(h);
        t_bInLogSync = false;
        lock.lock();
        m_bSyncing = false;
        m_nSettled = std::max(m_nSettled, covered);
        const bool report = rc != 0 && !m_bFailureReported;
        m_bFailureReported = m_bFailureReported || report;
        const std::string name = report ? m_strName : std::string();
        // Released first: every waiter wakes to take it.
        lock.unlock();
        m_cvSettled.notify_all();
        if (report)
            ReportSyncFailure(rc, name);
    }

    std::mutex m_mutex;
    std::condition_variable m_cvSettled;
    // Changed under the logger lock only; read by syncs outside it.
    std::atomic<uint64_t> m_nWritten{0};
    // The rest under m_mutex.
    uint64_t m_nSettled = 0;
    bool m_bSyncing = false;
    zt::FileHandle m_hSync = zt::kInvalidHandle;
    std::string m_strName;
    bool m_bFailureReported = false;
};

// Never destroyed, like the log file.
LogFileSync& LogSync()
{
    static LogFileSync* sync = new LogFileSync;
    return *sync;
}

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
    case LOG_TARGET_BUFFER:
        return &nLogLevel_Buffer;
    case LOG_TARGET_SCREEN:
        return &nLogLevel_Screen;
    case LOG_TARGET_FILE:
        return &nLogLevel_File;
    default:
        return nullptr;
    }
}

void WriteToScreen(const char* line)
{
    // Flushed per line: tools read the console through a pipe.
    fputs(line, stdout);
    fflush(stdout);
}

// A line that only the ring takes goes in beside other threads' lines,
// without the lock. False when it needs the lock after all.
bool AddToRingShared(const char* line, int len)
{
    // Inside the gate the ring cannot be deleted (CloseTargetLocked waits).
    zt::ThreadGatePass pass(CircularBuffer::Writers());
    if (!pass)
        return false;
    CircularBuffer* ring = g_objCrashLog.load(std::memory_order_seq_cst);
    return ring == nullptr || ring->AddShared(line, len);
}

// The failure goes to the other targets only: in the file it would wait for
// a sync of its own. Once per log file, since every later line may fail too.
void ReportSyncFailure(int error, const std::string& name)
{
    t_nLogDepth++;
    xLog(LOG_ERROR, "Error %d (%s) syncing log file [%s]; its lines may not be on the disk\n", error,
         GetWinErrorText(static_cast<unsigned long>(error)).c_str(), name.c_str());
    t_nLogDepth--;
}

// Puts the line into the log file, through to the kernel at once (nothing
// is lost when the process dies); its number for LogSync(), 0 when the
// write failed (the file layer has reported it).
uint64_t WriteToLogFile(const char* line, int len)
{
    File64& file = LogFile();
    if (file.Write(line, (uint64_t)len) < 0 || !file.FlushWriteBuffer())
        return 0;
    return LogSync().Written();
}

// Hands the line to the targets under the lock; a line that went into the
// file is on the storage device when this returns.
void Dispatch(LogLevel level, const char* line, int len)
{
    // Most lines (debug lines of every request) go to the ring alone:
    // connection threads logging at once should not queue for them.
    if (t_nLogDepth == 0 && nLogLevel_File < level && nLogLevel_Screen < level && nLogLevel_Buffer >= level &&
        AddToRingShared(line, len))
        return;
    uint64_t written = 0;
    {
        std::recursive_mutex& mutex = xLog_Mutex();
        // A line is appended in well under a microsecond: connection threads
        // logging at once should not sleep for it.
        zt::LockBriefly(mutex);
        std::lock_guard<std::recursive_mutex> lock(mutex, std::adopt_lock);
        t_nLogDepth++;
        if (nLogLevel_File >= level && t_nLogDepth == 1 && LogFile().IsOpen())
            written = WriteToLogFile(line, len);
        if (CircularBuffer* ring = g_objCrashLog.load(); nLogLevel_Buffer >= level && ring)
            ring->Add(line, len);
        if (nLogLevel_Screen >= level)
            WriteToScreen(line);
        t_nLogDepth--;
    }
    // Outside the lock: other threads' lines go into the file meanwhile and
    // share the sync.
    if (written != 0)
        LogSync().WaitSettled(written);
}

// The message area of a line: keeps the first `room` bytes of what is put.
// Once something did not fit whole, nothing more is taken.
struct MessageOut {
    char* data;
    int room;
    int len = 0;
    bool full = false;

    int Left() const { return room - len; }
    void Put(const char* s, size_t n)
    {
        if (full)
            return;
        if (n > size_t(Left())) {
            n = size_t(Left());
            full = true;
        }
        memcpy(data + len, s, n);
        len += int(n);
    }
    void Pad(int n)
    {
        for (; n > 0 && !full; n--)
            Put(" ", 1);
    }
};

// Bytes below 0x20 and DEL: a value must not end the line or start a forged one.
inline bool IsControl(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

// A value's bytes with control bytes as \r, \n, \t or \xHH; an escape
// that does not fit whole ends the message.
void PutEscaped(MessageOut& out, const char* s, size_t n)
{
    size_t run = 0;
    for (size_t i = 0; i < n && !out.full; i++) {
        unsigned char c = (unsigned char)s[i];
        if (!IsControl(c))
            continue;
        out.Put(s + run, i - run);
        run = i + 1;
        char esc[4] = {'\\', 0, 0, 0};
        int k = 2;
        if (c == '\n')
            esc[1] = 'n';
        else if (c == '\r')
            esc[1] = 'r';
        else if (c == '\t')
            esc[1] = 't';
        else {
            static const char kHex[] = "0123456789abcdef";
            esc[1] = 'x';
            esc[2] = kHex[c >> 4];
            esc[3] = kHex[c & 15];
            k = 4;
        }
        if (out.Left() < k) {
            out.full = true;
            return;
        }
        out.Put(esc, size_t(k));
    }
    out.Put(s + run, n - run);
}

void PutText(MessageOut& out, const char* s, size_t n, bool escape)
{
    if (escape)
        PutEscaped(out, s, n);
    else
        out.Put(s, n);
}

void PutDecimal(MessageOut& out, unsigned long long v, bool negative)
{
    char digits[24];
    int i = int(sizeof(digits));
    do {
        digits[--i] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative)
        digits[--i] = '-';
    out.Put(digits + i, sizeof(digits) - size_t(i));
}

void PutSigned(MessageOut& out, long long v)
{
    PutDecimal(out, v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v, v < 0);
}

// One conversion through snprintf, written straight into the message area
// (the area keeps a byte behind `room` for the NUL snprintf adds).
template <typename T>
void PutFormatted(MessageOut& out, const char* directive, T value)
{
    if (out.full)
        return;
    int n = snprintf(out.data + out.len, size_t(out.Left()) + 1, directive, value);
    if (n < 0)
        return;
    if (n > out.Left()) {
        out.len = out.room;
        out.full = true;
    } else {
        out.len += n;
    }
}

enum class LengthMod { kNone, kChar, kShort, kLong, kLongLong, kMax, kSize, kPtrDiff, kLongDouble };

// One conversion directive as read from the format: its text for snprintf and
// what the conversions written here without snprintf need to know.
struct LogDirective {
    const char* start = nullptr;  // the '%' in the format
    const char* end = nullptr;    // just behind the conversion character
    char text[48];                // '%', flags, width, precision, length, conversion
    size_t len = 0;
    size_t baseLen = 0;  // text up to the length modifier
    bool leftAlign = false;
    bool plain = true;  // no flag, width or precision
    int width = -1;
    int precision = -1;
    LengthMod mod = LengthMod::kNone;
    char conv = '\0';

    // The directive with "ll" for its length modifier and `c` as conversion:
    // integers are passed on as (unsigned) long long.
    std::string Wide(char c) const { return std::string(text, baseLen) + "ll" + c; }
};

// "%<digits>$" only in formats whose conversions are all positional;
// `f` points behind the first '%'.
bool IsPositional(const char* f)
{
    const char* d = f;
    while (*d >= '0' && *d <= '9')
        d++;
    return d != f && *d == '$';
}

const char* ParseFlags(const char* f, LogDirective& d)
{
    while (*f != '\0' && strchr("-+ #0'I", *f) != nullptr) {
        d.leftAlign |= (*f == '-');
        d.plain = false;
        if (d.len < 8)
            d.text[d.len++] = *f;
        f++;
    }
    return f;
}

// Digits of a width or precision; kept below 10^8 so that no format overflows.
const char* ParseDigits(const char* f, int& value)
{
    for (; *f >= '0' && *f <= '9'; f++)
        value = (value < 0 ? 0 : value) * 10 % 100000000 + (*f - '0');
    return f;
}

// Width and precision, from the format or from "*" arguments, written into
// the directive's text as numbers.
const char* ParseWidthPrecision(const char* f, va_list* ap, LogDirective& d)
{
    const bool minusInSpec = d.leftAlign;
    if (*f == '*') {
        d.width = va_arg(*ap, int);
        if (d.width < 0) {
            d.leftAlign = true;
            d.width = -d.width;
        }
        f++;
    } else {
        f = ParseDigits(f, d.width);
    }
    if (*f == '.') {
        f++;
        d.precision = 0;
        if (*f == '*') {
            d.precision = va_arg(*ap, int);
            f++;
        } else {
            f = ParseDigits(f, d.precision);
        }
    }
    if (d.width >= 0 || d.precision >= 0)
        d.plain = false;
    if (d.leftAlign && !minusInSpec && d.len < 9)
        d.text[d.len++] = '-';
    if (d.width >= 0)
        d.len += size_t(snprintf(d.text + d.len, sizeof(d.text) - d.len, "%d", d.width));
    if (d.precision >= 0)
        d.len += size_t(snprintf(d.text + d.len, sizeof(d.text) - d.len, ".%d", d.precision));
    d.baseLen = d.len;
    return f;
}

const char* ParseLengthMod(const char* f, LengthMod& mod)
{
    if (f[0] == 'h' && f[1] == 'h') {
        mod = LengthMod::kChar;
        return f + 2;
    }
    if (f[0] == 'l' && f[1] == 'l') {
        mod = LengthMod::kLongLong;
        return f + 2;
    }
    static const struct {
        char c;
        LengthMod mod;
    } kSingle[] = {{'h', LengthMod::kShort},      {'l', LengthMod::kLong}, {'q', LengthMod::kLongLong},
                   {'L', LengthMod::kLongDouble}, {'j', LengthMod::kMax},  {'z', LengthMod::kSize},
                   {'t', LengthMod::kPtrDiff}};
    for (const auto& s : kSingle) {
        if (*f == s.c) {
            mod = s.mod;
            return f + 1;
        }
    }
    return f;
}

// Reads the directive at `pct` (a '%'), taking the "*" arguments it names.
// Returns false when the format ends before its conversion character.
bool ParseDirective(const char* pct, va_list* ap, LogDirective& d)
{
    d.start = pct;
    d.text[d.len++] = '%';
    const char* f = ParseFlags(pct + 1, d);
    f = ParseWidthPrecision(f, ap, d);
    const char* modStart = f;
    f = ParseLengthMod(f, d.mod);
    memcpy(d.text + d.len, modStart, size_t(f - modStart));
    d.len += size_t(f - modStart);
    d.conv = *f;
    if (d.conv == '\0')
        return false;
    d.end = f + 1;
    d.text[d.len++] = d.conv;
    d.text[d.len] = '\0';
    return true;
}

long long SignedArg(va_list* ap, LengthMod mod)
{
    switch (mod) {
    case LengthMod::kLong:
        return va_arg(*ap, long);
    case LengthMod::kLongLong:
        return va_arg(*ap, long long);
    case LengthMod::kMax:
        return (long long)va_arg(*ap, intmax_t);
    case LengthMod::kSize:
        return (long long)va_arg(*ap, std::make_signed_t<size_t>);
    case LengthMod::kPtrDiff:
        return (long long)va_arg(*ap, ptrdiff_t);
    case LengthMod::kChar:
        return (signed char)va_arg(*ap, int);
    case LengthMod::kShort:
        return (short)va_arg(*ap, int);
    default:
        return va_arg(*ap, int);
    }
}

unsigned long long UnsignedArg(va_list* ap, LengthMod mod)
{
    switch (mod) {
    case LengthMod::kLong:
        return va_arg(*ap, unsigned long);
    case LengthMod::kLongLong:
        return va_arg(*ap, unsigned long long);
    case LengthMod::kMax:
        return (unsigned long long)va_arg(*ap, uintmax_t);
    case LengthMod::kSize:
        return va_arg(*ap, size_t);
    case LengthMod::kPtrDiff:
        return (unsigned long long)va_arg(*ap, ptrdiff_t);
    case LengthMod::kChar:
        return (unsigned char)va_arg(*ap, unsigned);
    case LengthMod::kShort:
        return (unsigned short)va_arg(*ap, unsigned);
    default:
        return va_arg(*ap, unsigned);
    }
}

// %d and %i: plain ones without snprintf, the hottest case of the log.
void PutSignedConv(MessageOut& out, const LogDirective& d, va_list* ap)
{
    long long v = SignedArg(ap, d.mod);
    if (d.plain)
        PutSigned(out, v);
    else
        PutFormatted(out, d.Wide('d').c_str(), v);
}

// %o, %u, %x and %X.
void PutUnsignedConv(MessageOut& out, const LogDirective& d, va_list* ap)
{
    unsigned long long v = UnsignedArg(ap, d.mod);
    if (d.plain && d.conv == 'u')
        PutDecimal(out, v, false);
    else
        PutFormatted(out, d.Wide(d.conv).c_str(), v);
}

void PutFloatConv(MessageOut& out, const LogDirective& d, va_list* ap)
{
    if (d.mod == LengthMod::kLongDouble)
        PutFormatted(out, d.text, va_arg(*ap, long double));
    else
        PutFormatted(out, d.text, va_arg(*ap, double));
}

// A %s or %c value padded to the directive's width, its bytes escaped
// when `escape` is set.
void PutPadded(MessageOut& out, const LogDirective& d, const char* s, size_t n, bool escape)
{
    int pad = d.width > int(n) ? d.width - int(n) : 0;
    if (!d.leftAlign)
        out.Pad(pad);
    PutText(out, s, n, escape);
    if (d.leftAlign)
        out.Pad(pad);
}

void PutCharConv(MessageOut& out, const LogDirective& d, va_list* ap, bool escape)
{
    if (d.mod == LengthMod::kLong) {
        PutFormatted(out, d.text, va_arg(*ap, wint_t));
        return;
    }
    char c = (char)va_arg(*ap, int);
    PutPadded(out, d, &c, 1, escape);
}

void PutStringConv(MessageOut& out, const LogDirective& d, va_list* ap, bool escape)
{
    if (d.mod == LengthMod::kLong) {
        PutFormatted(out, d.text, va_arg(*ap, const wchar_t*));
        return;
    }
    const char* v = va_arg(*ap, const char*);
    if (v == nullptr)
        v = "(null)";
    size_t n = d.precision >= 0 ? strnlen(v, size_t(d.precision)) : strlen(v);
    PutPadded(out, d, v, n, escape);
}

// One directive's output, taking the argument its conversion names.
void PutConversion(MessageOut& out, const LogDirective& d, va_list* ap, bool escapeValues, int savedErrno)
{
    switch (d.conv) {
    case 'd':
    case 'i':
        PutSignedConv(out, d, ap);
        break;
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        PutUnsignedConv(out, d, ap);
        break;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        PutFloatConv(out, d, ap);
        break;
    case 'c':
        PutCharConv(out, d, ap, escapeValues);
        break;
    case 's':
        PutStringConv(out, d, ap, escapeValues);
        break;
    case 'p':
        PutFormatted(out, d.text, va_arg(*ap, void*));
        break;
    case 'n':
        // Never written through: a format cannot store into memory.
        (void)va_arg(*ap, void*);
        break;
    case 'm':
        errno = savedErrno;
        PutFormatted(out, d.text, 0);
        break;
    case '%':
        out.Put("%", 1);
        break;
    default:
        // Not a conversion: the text as it stands.
        out.Put(d.start, size_t(d.end - d.start));
        break;
    }
}

// Formats the message printf-style, except that the bytes a %s or %c argument
// brings are escaped when `escapeValues` is set: URIs, user names and stored
// values reach the log through arguments, the program's own line feeds come
// from the format. Returns false (nothing consumed) for a format with
// positional arguments, which is left to vsnprintf.
bool FormatMessage(MessageOut& out, const char* f, va_list* ap, bool escapeValues, int savedErrno)
{
    bool first = true;
    while (*f != '\0' && !out.full) {
        const char* pct = strchr(f, '%');
        if (pct == nullptr) {
            out.Put(f, strlen(f));
            break;
        }
        out.Put(f, size_t(pct - f));
        if (first && IsPositional(pct + 1))
            return false;
        first = false;
        LogDirective d;
        if (!ParseDirective(pct, ap, d)) {
            out.Put(pct, strlen(pct));
            break;
        }
        PutConversion(out, d, ap, escapeValues, savedErrno);
        f = d.end;
    }
    return true;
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
                // Syncs run outside the logger lock, on a handle of their own.
                LogSync().Attach(file.GetHandle(), name);
                xLog(LOG_INFO, "Added log file target:%s\n", name.c_str());
                return true;
            }
            file.Close();
        }
        nLogLevel_File = 0;
    }
    return false;
}

void CloseLogFile()
{
    LogSync().Detach();
    LogFile().Unlock();
    LogFile().Close();
}

void CloseTargetLocked(LogTarget target)
{
    std::atomic<LogLevel>* level = LevelOf(target);
    if (!level || *level == 0)
        return;
    *level = 0;
    if (target == LOG_TARGET_FILE) {
        CloseLogFile();
    } else if (target == LOG_TARGET_BUFFER) {
        CircularBuffer* ring = g_objCrashLog.exchange(nullptr, std::memory_order_seq_cst);
        // Lines being added without the lock may still hold it.
        CircularBuffer::Writers().WaitEmpty();
        delete ring;
    }
}

}  // namespace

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
    const int savedErrno = errno;
    if (format == nullptr)
        format = "";
    // A message given whole as one "%s" is the caller's own text (a crash
    // report, a backtrace) and keeps its lines; any other format escapes
    // the control bytes of its values, so one call makes one line.
    const bool escapeValues = strcmp(format, "%s") != 0;
    MessageOut out{buffer + offset, room};
    va_list ap;
    va_copy(ap, args);
    bool done = FormatMessage(out, format, &ap, escapeValues, savedErrno);
    va_end(ap);
    int m = out.len;
    if (!done) {
        m = vsnprintf(buffer + offset, size_t(room) + 1, format, args);
        if (m < 0)
            m = 0;
        if (m > room)
            m = room;
    }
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
        CloseLogFile();
    }
    if (OpenLogFile(path))
        nLogLevel_File = level;  // only now: the line above did not go into the new file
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

void xLog_CreateBuffer(int size)
{
    std::lock_guard<std::recursive_mutex> lock(xLog_Mutex());
    if (g_objCrashLog == nullptr)
        g_objCrashLog = new CircularBuffer(size);
}

void xLog_GetBufferString(std::string& out)
{
    std::lock_guard<std::recursive_mutex> lock(xLog_Mutex());
    out.clear();
    if (CircularBuffer* ring = g_objCrashLog.load())
        ring->GetLogString(out);
}

CrashLoggerBlock::CrashLoggerBlock(const char* name) : m_strName(name ? name : "")
{
    xLog(LOG_INFO, "%s BEGIN\n", m_strName.c_str());
}

CrashLoggerBlock::~CrashLoggerBlock()
{
    xLog(LOG_INFO, "%s END\n", m_strName.c_str());
}
