// What the server program says about itself: the start-up banner and the
// extra text of crash and debug logs.
// Thread-safety: both functions only format; the crash text is also built
// on a crashing thread (no locks taken beyond the logger's formatting).
#pragma once

#include <string>

// "ZtSyncServer: 4.8.5 Linux (64-bit) [built on: <Mon D YYYY> <HH:MM:SS>]",
// cut to the 511 characters of the banner buffer.
std::string FormatServerBanner();
// The extra text for crash (signal > 0) and debug (signal <= 0) logs: the
// version, the time of the crash or dump, the build and the operating
// system, each line with the log time prefix and CR LF.
std::string GetCrashLogAdditonalInfo(int signal);
