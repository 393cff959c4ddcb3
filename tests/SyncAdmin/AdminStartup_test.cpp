// Start-up of ZtSyncAdmin: the command line's log options, the settings file
// path, the crash-log text, and the whole life of the program (window up,
// closed, settings saved) under an Xvfb of the test's own.
#include "AdminStartup.h"
#include "MainWindow.h"
#include "gui/GuiGlobals.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"

#include "FilePath.h"
#include "IniFile.h"
#include "logger.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace syncadmin;

// Fetches the ring's whole text through an out parameter. The tests search it for a substring, so
// a line counts as kept wherever it stands in the ring.
std::string RingText()
{
    std::string out;
    xLog_GetBufferString(out);
    return out;
}

// Runs the logging steps of start-up with `args` after the program name.
void StartLogging(std::vector<std::string> args)
{
    // Targets left by an earlier call are closed first, so the cases of a loop cannot pass on each
    // other's ring or log file.
    xLog_CloseAllTargets();
    args.insert(args.begin(), "ZtSyncAdmin");
    // The pointers refer to the strings inside `args`, so `args` must not change once this vector
    // is being filled.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // The list ends in a null pointer as main's does, but the count leaves it out: two options
    // give a count of 3 and four pointers.
    argv.push_back(nullptr);
    SetUpLogging((int)args.size(), argv.data());
}

class AdminStartup : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Runs before m_home is destroyed, so a log file under that folder is no longer open when
        // the member goes.
        xLog_CloseAllTargets();
        unsetenv("USERDB_INI");
    }
    ScopedZtHome m_home;
};

TEST_F(AdminStartup, RingTakesEveryLevelUnlessTheCommandLineSetsIt)
{
    // `traceKept` says whether a LOG_TRACE line reaches the ring. In the third case `--log_screen`
    // stands right before `--log_action 3`, and the level 3 then takes no effect: the trace line
    // is kept.
    struct Case {
        std::vector<std::string> args;
        bool traceKept;
    } cases[] = {
        {{}, true},
        {{"--log_action", "0"}, true},
        {{"--log_screen", "--log_action", "3"}, true},
        {{"--unknown", "x"}, true},
        {{"--log_action", "3"}, false},
        {{"--log_action", "5", "--log_action", "2"}, false},
    };
    for (const Case& c : cases) {
        StartLogging(c.args);
        ASSERT_TRUE(xLog_HasTarget(LOG_TARGET_BUFFER));
        xLog(LOG_TRACE, "trace line\n");
        // Compares found with expected, so one check covers both the kept and the dropped cases.
        EXPECT_EQ(RingText().find("trace line") != std::string::npos, c.traceKept) << c.args.size();
        EXPECT_FALSE(xLog_HasTarget(LOG_TARGET_FILE));
        EXPECT_FALSE(xLog_HasTarget(LOG_TARGET_SCREEN));
    }
}

TEST_F(AdminStartup, LogFileOptionNeedsBothValues)
{
    const std::string path = m_home.home() + "/admin.log";
    StartLogging({"--log_file", "4"});
    EXPECT_FALSE(xLog_HasTarget(LOG_TARGET_FILE));
    // The ring came after the parsing: the warning reached no target.
    EXPECT_EQ(RingText().find("Command line error"), std::string::npos);
    // Finding a trace line shows that the ring was still added, and at its full level, after the
    // incomplete option.
    xLog(LOG_TRACE, "still at eight\n");
    EXPECT_NE(RingText().find("still at eight"), std::string::npos);

    // A file target opened before the faulty option gets the warning; the
    // parsing stops there, so the ring is still added at level 8.
    const std::string early = m_home.home() + "/early.log";
    StartLogging({"--log_file", "4", early, "--log_action"});
    EXPECT_TRUE(xLog_HasTarget(LOG_TARGET_FILE));
    xLog(LOG_TRACE, "ring at eight\n");
    EXPECT_NE(RingText().find("ring at eight"), std::string::npos);
    // The file is read once its target is closed, so text still held in a buffer cannot be missed.
    xLog_CloseAllTargets();
    EXPECT_NE(TempDir::ReadFile(early).find("Command line error: no file path parameter found!"), std::string::npos);

    StartLogging({"--log_file", "4", path, "--log_action", "2"});
    EXPECT_TRUE(xLog_HasTarget(LOG_TARGET_FILE));
    // The file has its own level: 4 lets this line through although `--log_action` is 2, and drops
    // the debug line after it.
    xLog(LOG_INFO, "into the file\n");
    xLog(LOG_DEBUG, "not into the file\n");
    xLog_CloseAllTargets();
    const std::string text = TempDir::ReadFile(path);
    EXPECT_NE(text.find("into the file"), std::string::npos);
    // Needed beside the check above, because "into the file" is also part of the debug line's text
    // and would be found there too.
    EXPECT_EQ(text.find("not into the file"), std::string::npos);
}

TEST_F(AdminStartup, SettingsPathFromEnvironmentOrSettingsFolder)
{
    // A value inherited from the shell that runs the test would otherwise win over the settings
    // folder.
    unsetenv("USERDB_INI");
    EXPECT_EQ(GetIniFile(), GetZtConfigDir() + "userdb.ini");
    setenv("USERDB_INI", "/some/where/else.ini", 1);
    EXPECT_EQ(GetIniFile(), "/some/where/else.ini");
}

TEST_F(AdminStartup, TrustedCertificateDefaultsToTheLocalServers)
{
    g_objIni.ClearAll();
    EXPECT_EQ(GetTrustedCertificatePath(), GetZtConfigDir() + "server.pem");
    // An empty value counts as not set and gives the default path again.
    g_objIni.SetValue("Sync", "TrustedCertificate", "");
    EXPECT_EQ(GetTrustedCertificatePath(), GetZtConfigDir() + "server.pem");
    g_objIni.SetValue("Sync", "TrustedCertificate", "/etc/admin/server-cert.pem");
    EXPECT_EQ(GetTrustedCertificatePath(), "/etc/admin/server-cert.pem");
    g_objIni.ClearAll();
}

TEST_F(AdminStartup, CrashTextNamesVersionTimeBuildSystemAndGtk)
{
    const std::string crash = GetCrashLogAdditonalInfo(11);
    EXPECT_NE(crash.find("VERSION INFO: ZtSyncAdmin 4.8.5\r\n"), std::string::npos) << crash;
    EXPECT_NE(crash.find("(signal: 11, SIGSEGV)\r\n"), std::string::npos) << crash;
    EXPECT_NE(crash.find("Build INFO: Linux (64-bit) [Built on: "), std::string::npos) << crash;
    EXPECT_NE(crash.find("OS: "), std::string::npos);
    // The numbers come from the GTK library in use at run time, so the check holds for any
    // installed version. It stops before the compiled version, which is not compared.
    const std::string gtk = "GTK version used: " + std::to_string(gtk_get_major_version()) + "." +
                            std::to_string(gtk_get_minor_version()) + "." + std::to_string(gtk_get_micro_version()) +
                            ", compiled: ";
    EXPECT_NE(crash.find(gtk), std::string::npos) << crash;
    // Signal 0 selects the other heading: a debug log's creation line in place of the crash line.
    const std::string debug = GetCrashLogAdditonalInfo(0);
    EXPECT_NE(debug.find("Debug log created on: "), std::string::npos);
    EXPECT_EQ(debug.find("Crashed on"), std::string::npos);
}

// The whole run: the window comes up with the settings' host and port,
// closing it ends the program, and the settings file is written at exit.
TEST_F(AdminStartup, ProgramRunsUntilTheWindowClosesAndSavesItsSettings)
{
    XvfbDisplay display;
    ASSERT_TRUE(display.Start(1280, 1024)) << "Xvfb did not start";
    const std::string ini = m_home.home() + "/admin-settings/userdb.ini";
    setenv("USERDB_INI", ini.c_str(), 1);

    struct Seen {
        std::string title, host, port;
        bool shown = false;
    } seen;
    // Queued before the program has a main loop, so it runs once that loop is idle with the window
    // built. Destroying the window there is what lets SyncAdminMain return; `seen` outlives the
    // call.
    g_idle_add(
        [](gpointer data) -> gboolean {
            Seen* s = static_cast<Seen*>(data);
            s->title = gtk_window_get_title(GTK_WINDOW(window1));
            s->shown = gtk_widget_get_visible(window1);
            s->host = g_wnd.GetHostSetting();
            s->port = g_wnd.GetPortSetting();
            gtk_widget_destroy(window1);
            return G_SOURCE_REMOVE;
        },
        &seen);
    char name[] = "ZtSyncAdmin";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(SyncAdminMain(1, argv), 0);

    EXPECT_EQ(seen.title, "Tarvolix Plus Sync Admin");
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.host, "localhost");
    EXPECT_EQ(seen.port, "57201");
    EXPECT_EQ(window1, nullptr);
    // A fresh object reads the file, so the value cannot come from the settings still in memory.
    // The default of -1 differs from the expected 0.
    IniFile saved;
    ASSERT_TRUE(saved.Load(ini)) << "settings not written at exit";
    int onTop = -1;
    EXPECT_TRUE(saved.GetValue("Settings", "AlwaysOnTop", onTop, -1));
    EXPECT_EQ(onTop, 0);
}

}  // namespace
