// The server's command line and settings file: which source wins, what a
// missing value does, and the limits on port and key size.
#include "ServerConfig.h"
#include "support/ScreenCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Parsed options and loaded settings land in globals such as g_nPort, so the fixture resets them
// before and after each test. Without that, a port parsed in one test would still be set in the
// next.
class ServerConfigTest : public ::testing::Test
{
protected:
    void SetUp() override { ResetServerConfig(); }
    void TearDown() override { ResetServerConfig(); }

    // Runs the parser on args as if typed in a shell. The program name goes in front because
    // argv[0] is the program, not an option.
    CommandLineResult Parse(std::vector<std::string> args)
    {
        args.insert(args.begin(), "ZtSyncServer");
        std::vector<const char*> argv;
        // Pointers are collected only after the insert, which moves the strings. They stay valid
        // for the call because args lives until the return.
        for (const std::string& a : args)
            argv.push_back(a.c_str());
        return ParseCommandLine((int)argv.size(), argv.data());
    }
    void WriteDefaultSettings(const std::string& text)
    {
        std::filesystem::create_directories(m_objHome.configDir());
        // The file name is appended with no slash, so configDir() has to end in one.
        ASSERT_TRUE(TempDir::WriteFile(m_objHome.configDir() + "sync_server.ini", text));
    }

    ScopedZtHome m_objHome;
};

TEST_F(ServerConfigTest, CommandLineValuesWinOverTheSettingsFile)
{
    WriteDefaultSettings("[Service]\nPort=1111\n[Logging]\nLogScreenLevel=6\nLogFileLevel=3\nLogFilePath=/tmp/f\n");
    // --log_file takes two values, a level and then a path. The 0 for --log_screen counts as
    // given: 0 is expected, not the file's 6.
    ASSERT_EQ(Parse({"--port", "2222", "--log_screen", "0", "--log_file", "5", "/tmp/g"}), CMDLINE_RUN);
    LoadServerSettings();
    EXPECT_EQ(g_nPort, 2222);
    EXPECT_EQ(g_nLogScreenLevel, 0);
    EXPECT_EQ(g_nLogFileLevel, 5);
    EXPECT_EQ(g_nLogFilePath, "/tmp/g");
}

TEST_F(ServerConfigTest, NegativeCommandLineValuesLeaveTheSettingsFileInCharge)
{
    WriteDefaultSettings("[Service]\nPort=1111\n[Logging]\nLogScreenLevel=6\nLogFileLevel=3\nLogFilePath=/tmp/f\n");
    // A negative log file level also discards the path beside it, so /tmp/f from the settings file
    // is expected, not /tmp/g.
    Parse({"--port", "-1", "--log_file", "-1", "/tmp/g"});
    LoadServerSettings();
    EXPECT_EQ(g_nPort, 1111);
    EXPECT_EQ(g_nLogScreenLevel, 6);
    EXPECT_EQ(g_nLogFileLevel, 3);
    EXPECT_EQ(g_nLogFilePath, "/tmp/f");
}

TEST_F(ServerConfigTest, DefaultsApplyWithoutASettingsFile)
{
    Parse({});
    LoadServerSettings();
    EXPECT_EQ(g_nPort, 57201);
    EXPECT_EQ(g_nLogScreenLevel, 4);
    EXPECT_EQ(g_nLogFileLevel, 5);
    EXPECT_EQ(g_nLogFilePath, "");
    EXPECT_EQ(g_nLogBufferLevel, 5);
    EXPECT_EQ(g_strCertificatePath, "");
    EXPECT_EQ(g_strAdminPasswordHash, "");
    EXPECT_EQ(GetCertificateKeySize(), 2048);
}

TEST_F(ServerConfigTest, MissingConfigFileDoesNotFallBackToTheDefaultFile)
{
    WriteDefaultSettings("[Service]\nPort=1111\n");
    // The default file holds 1111, so reading it by mistake would show up as 1111 in place of the
    // built-in 57201.
    Parse({"--config", m_objHome.home() + "/missing.ini"});
    LoadServerSettings();
    EXPECT_EQ(g_nPort, 57201);
}

TEST_F(ServerConfigTest, ConfigFileGivesSecuritySettings)
{
    const std::string path = m_objHome.home() + "/other.ini";
    // Asks for a key size of 1024, yet 2048 is expected below, the same as with no setting at all.
    ASSERT_TRUE(TempDir::WriteFile(path,
                                   "[Security]\nCertificatePath=/c.pem\nCertificatePassword=pw\n"
                                   "AdminPasswordHash=abc\nCertificateKeySize=1024\n"));
    Parse({"--config", path});
    LoadServerSettings();
    EXPECT_EQ(g_strCertificatePath, "/c.pem");
    EXPECT_EQ(g_strCertificatePass, "pw");
    EXPECT_EQ(g_strAdminPasswordHash, "abc");
    EXPECT_EQ(GetCertificateKeySize(), 2048);
}

TEST_F(ServerConfigTest, PortWithoutValueIsReportedAndEndsParsing)
{
    ScreenCapture capture;
    // The flag before the faulty option keeps its effect, while the port stays at -1, which means
    // not given.
    Parse({"--reset-admin-password", "--port"});
    fflush(stdout);
    EXPECT_NE(capture.Text().find("Port number value missing\n"), std::string::npos) << capture.Text();
    EXPECT_TRUE(g_bResetAdminPassword);
    EXPECT_EQ(g_nPort, -1);
}

TEST_F(ServerConfigTest, LogFileWithoutPathIgnoresTheRest)
{
    // With "4" but no path after it, the level is not taken either and stays -1.
    Parse({"--log_action", "3", "--log_file", "4"});
    EXPECT_EQ(g_nLogBufferLevel, 3);
    EXPECT_EQ(g_nLogFileLevel, -1);
    Parse({"--config"});
    EXPECT_EQ(g_strIniFile, "");
}

TEST_F(ServerConfigTest, VersionEndsParsingAtOnce)
{
    ScreenCapture capture;
    // The port before --version is kept as 5; the 6 after it is never read.
    EXPECT_EQ(Parse({"--port", "5", "--version", "--port", "6"}), CMDLINE_VERSION);
    fflush(stdout);
    EXPECT_EQ(capture.Text(), "ZtSyncServer v1.0.0\n");
    EXPECT_EQ(g_nPort, 5);
}

TEST_F(ServerConfigTest, NumbersAreReadAsAtoi)
{
    // "12ab" gives its leading digits, 12, and "x" gives 0.
    EXPECT_EQ(Parse({"--port", "12ab", "--log_screen", "x"}), CMDLINE_RUN);
    EXPECT_EQ(g_nPort, 12);
    EXPECT_EQ(g_nLogScreenLevel, 0);
}

TEST_F(ServerConfigTest, HelpPrintsEveryOptionToStandardOutput)
{
    ScreenCapture capture;
    // --bogus would give CMDLINE_UNKNOWN if it were reached, so CMDLINE_HELP shows that parsing
    // stopped at --help.
    EXPECT_EQ(Parse({"--help", "--bogus"}), CMDLINE_HELP);
    fflush(stdout);
    const std::string text = capture.Text();
    EXPECT_EQ(text, kServerUsageText);
    for (const char* option : {"--port", "--config", "--log_screen", "--log_file", "--log_action",
                               "--reset-admin-password", "--version", "--help"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
}

TEST_F(ServerConfigTest, AnUnknownArgumentEndsParsing)
{
    for (const char* bad : {"--bogus", "extra", "-p", "--Port"}) {
        // Clears the 5 left by the previous round, which would otherwise satisfy the port check by
        // itself.
        ResetServerConfig();
        EXPECT_EQ(Parse({"--port", "5", bad, "--port", "6"}), CMDLINE_UNKNOWN) << bad;
        EXPECT_EQ(g_nPort, 5) << bad;
    }
}

TEST(ServerPortTest, OnlyOneTo65535IsAValidPort)
{
    // The cases sit on both sides of each limit: 0 and 1, 65535 and 65536.
    const struct {
        int port;
        bool valid;
    } cases[] = {{-1, false}, {0, false}, {1, true}, {57201, true}, {65535, true}, {65536, false}, {1 << 20, false}};
    for (const auto& c : cases)
        EXPECT_EQ(IsValidPort(c.port), c.valid) << c.port;
}

}  // namespace
