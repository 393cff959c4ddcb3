/*
 * Builds the one-line start-up banner and the text added to crash and debug logs. Both take
 * version, platform and build date from the same constants and BuildDate, so the two outputs
 * agree. The banner passes through a fixed local buffer, while the log text grows line by line
 * through the logger's formatter.
 */
#include "ServerInfo.h"

#include "Timestamp.h"
#include "debug/CrashLog.h"
#include "logger.h"

#include <cstdio>

namespace {

constexpr const char* kProgramVersion = "4.8.5";
constexpr const char* kPlatformName = "Linux";
constexpr int kPlatformBits = 64;
constexpr int kBannerSize = 512;

// __DATE__ pads a one-digit day with a space ("Dec  1 2026"); one space
// between month, day and year reads better.
std::string BuildDate()
{
    std::string out;
    for (char c : std::string(__DATE__)) {
        // The emptiness test must come before back(), which is undefined on an empty string. "Dec
        // 1 2026" loses its second space and becomes "Dec 1 2026".
        if (c == ' ' && !out.empty() && out.back() == ' ')
            continue;
        out += c;
    }
    return out;
}

}  // namespace

std::string FormatServerBanner()
{
    char banner[kBannerSize];
    snprintf(banner, sizeof(banner), "ZtSyncServer: %s %s (%d-bit) [built on: %s %s]", kProgramVersion, kPlatformName,
             kPlatformBits, BuildDate().c_str(), __TIME__);
    return banner;
}

std::string GetCrashLogAdditonalInfo(int signal)
{
    std::string text = xLog_FormatMsg("VERSION INFO: ZtSyncServer %s\n", kProgramVersion);
    const std::string now = Timestamp::GetCurrentTimestamp().GetString();
    if (signal <= 0)
        text += xLog_FormatMsg("Debug log created on: %s\n", now.c_str());
    else
        text += xLog_FormatMsg("Crashed on: %s (signal: %d, %s)\n", now.c_str(), signal, get_signal_name(signal));
    text += xLog_FormatMsg("Build INFO: %s (%d-bit) [Built on: %s %s]\n", kPlatformName, kPlatformBits,
                           BuildDate().c_str(), __TIME__);
    text += xLog_FormatMsg("OS: %s\n", GetOSInfo().c_str());
    return text;
}
