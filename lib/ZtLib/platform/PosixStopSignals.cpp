// POSIX implementation of the stop signals: a self-pipe and a watcher thread.
#include "platform/StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

const int kStopSignalInterrupt = SIGINT;
const int kStopSignalTerminate = SIGTERM;

namespace {

// The byte that tells the watcher to end; signal numbers are never 0.
constexpr unsigned char kQuitByte = 0;

// Opened before the handlers go in and closed after they come out. OnStopSignal reads it without
// g_lock, since a mutex may not be taken in a signal handler.
int g_aPipe[2] = {-1, -1};
std::mutex g_lock;  // guards the pipe set-up and the watcher thread object
std::thread g_objWatcher;
bool g_bInstalled = false;

// Async-signal-safe: one write of one byte; errno is kept for the code the
// signal interrupted.
void OnStopSignal(int signal)
{
    int saved = errno;
    unsigned char b = (unsigned char)signal;
    ssize_t n = write(g_aPipe[1], &b, 1);
    (void)n;
    errno = saved;
}

// Callbacks run here, on an ordinary thread, free of the limits of signal handlers. SIGTERM
// arrives as byte 15 and becomes callback(15). A callback must not call StopSignals_Uninstall,
// which would join this very thread.
void WatcherMain(int readFd, StopSignalCallback callback)
{
    for (;;) {
        unsigned char b = 0;
        ssize_t n = read(readFd, &b, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || b == kQuitByte)
            return;
        if (callback != nullptr)
            callback((int)b);
    }
}

std::string ErrnoText(const char* what)
{
    return std::string(what) + ": " + strerror(errno);
}

void ClosePipe()
{
    for (int& fd : g_aPipe) {
        if (fd >= 0)
            close(fd);
        // Keeps a later call from closing a number that the system has since given to another
        // file.
        fd = -1;
    }
}

bool SetHandler(int signal, void (*handler)(int))
{
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    // Lets many system calls that the signal interrupts go on instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    return sigaction(signal, &sa, nullptr) == 0;
}

}  // namespace

bool StopSignals_Install(StopSignalCallback callback, std::string& err)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_bInstalled) {
        err = "stop signals already installed";
        return false;
    }
    if (pipe2(g_aPipe, O_CLOEXEC) != 0) {
        err = ErrnoText("pipe");
        return false;
    }
    try {
        g_objWatcher = std::thread(WatcherMain, g_aPipe[0], callback);
    } catch (const std::exception& e) {
        err = std::string("watcher thread: ") + e.what();
        ClosePipe();
        return false;
    }
    // Handlers go in last, when the pipe and its reader already exist.
    if (!SetHandler(SIGINT, OnStopSignal) || !SetHandler(SIGTERM, OnStopSignal)) {
        // Taken first, as the calls below may change errno.
        err = ErrnoText("sigaction");
        SetHandler(SIGINT, SIG_DFL);
        SetHandler(SIGTERM, SIG_DFL);
        unsigned char quit = kQuitByte;
        ssize_t n = write(g_aPipe[1], &quit, 1);
        (void)n;
        g_objWatcher.join();
        ClosePipe();
        return false;
    }
    g_bInstalled = true;
    return true;
}

void StopSignals_Uninstall()
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_bInstalled)
        return;
    // Handlers first, then the quit byte, so signals already in the pipe still reach the callback.
    // The pipe closes only after the join, because the watcher reads from it until then.
    SetHandler(SIGINT, SIG_DFL);
    SetHandler(SIGTERM, SIG_DFL);
    unsigned char quit = kQuitByte;
    while (write(g_aPipe[1], &quit, 1) < 0 && errno == EINTR) {
    }
    if (g_objWatcher.joinable())
        g_objWatcher.join();
    ClosePipe();
    g_bInstalled = false;
}

void StopSignals_Raise(int signal)
{
    // Takes the same path as a signal from outside; when not installed, SIGINT and SIGTERM have
    // their default action and end the process.
    kill(getpid(), signal);
}
