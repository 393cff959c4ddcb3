// The stop requests a server gets from outside: SIGINT (Ctrl+C) and SIGTERM
// (service managers). The signal handler itself only writes the signal number
// into a pipe; a watcher thread reads it and calls the program's callback
// there, so the callback may lock, log and close sockets freely.
// Thread-safety: Install and Uninstall on the main thread, once each; the
// callback runs on the watcher thread, once per signal received.
#pragma once

#include <string>

typedef void (*StopSignalCallback)(int signal);

// Signal numbers of this platform, for the callback's caller.
extern const int kStopSignalInterrupt, kStopSignalTerminate;

// Points SIGINT and SIGTERM at the pipe and starts the watcher thread that
// calls `callback` for each one. False (err filled, nothing installed) when the
// pipe, a handler or the thread cannot be set up, or when already installed.
bool StopSignals_Install(StopSignalCallback callback, std::string& err);
// Gives both signals back their default action, stops the watcher thread and
// waits for it (a callback in progress finishes first), closes the pipe.
// Harmless when nothing is installed.
void StopSignals_Uninstall();
// Sends `signal` to the own process (tests, and a programmatic stop).
void StopSignals_Raise(int signal);
