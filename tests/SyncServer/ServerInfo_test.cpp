// The server's banner and the extra text of its crash logs name this platform.
#include "ServerInfo.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

// regex_match has to cover the whole banner, so extra text before or after it fails; the date and
// time are matched by shape, as they change with the build.
TEST(ServerInfoTest, BannerNamesVersionPlatformAndBuild)
{
    const std::string banner = FormatServerBanner();
    EXPECT_TRUE(std::regex_match(
        banner,
        std::regex(
            R"(ZtSyncServer: 4\.8\.5 Linux \(64-bit\) \[built on: [A-Z][a-z]{2} \d{1,2} \d{4} \d\d:\d\d:\d\d\])")))
        << banner;
}

TEST(ServerInfoTest, CrashTextNamesTheSignal)
{
    // 11 is SIGSEGV on Linux, and the text must give both the number and the name.
    const std::string text = GetCrashLogAdditonalInfo(11);
    EXPECT_NE(text.find("VERSION INFO: ZtSyncServer 4.8.5\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("(signal: 11, SIGSEGV)\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Build INFO: Linux (64-bit) [Built on: "), std::string::npos) << text;
    EXPECT_NE(text.find("OS: "), std::string::npos) << text;
    EXPECT_EQ(text.find("Windows"), std::string::npos) << text;
}

TEST(ServerInfoTest, DebugDumpTextHasNoSignal)
{
    // Signal 0 stands for a dump without a crash: the same function then writes a "Debug log"
    // heading instead of the crash one.
    const std::string text = GetCrashLogAdditonalInfo(0);
    EXPECT_NE(text.find("Debug log created on: "), std::string::npos) << text;
    EXPECT_EQ(text.find("Crashed on"), std::string::npos) << text;
}

}  // namespace
