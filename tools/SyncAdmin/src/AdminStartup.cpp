/*
 * Keeps the process-wide objects of the administration program and runs its life from start to
 * end. SyncAdminMain sets up logging first, then loads the settings, builds the window and
 * prepares the network libraries before it enters the GTK loop. When the loop ends, it takes
 * things down, with the log targets closed last. The REST client is not part of that start:
 * CreateSyncClient makes it on demand and keeps it in g_sync.
 */
#include "AdminStartup.h"

#include "MainWindow.h"

#include "CommandLine.h"
#include "FilePath.h"
#include "Timestamp.h"
#include "debug/CrashLog.h"
#include "gui/GuiGlobals.h"
#include "logger.h"
#include "net/xHttpHeader.h"
#include "net/xSSLSocket.h"
#include "net/xSocket.h"
#include "sync/SyncClientAdmin.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <iterator>

std::unique_ptr<SyncClientAdmin> g_sync;
MainWindow g_wnd;
unsigned int g_nRefreshTimerID = 0;
time_t g_nTimeUserListLoaded = 0;
time_t g_nTimeFileListLoaded = 0;

namespace {

// Clamps the level to 0..255 before the cast: "300" gives 255 and "-5" gives 0. Text that is no
// number also gives 0, since atoi returns 0 for it.
LogLevel ParseLevel(const char* text)
{
    int level = atoi(text);
    return (LogLevel)(level < 0 ? 0 : level > 255 ? 255 : level);
}

}  // namespace

namespace syncadmin {

void ParseAdminCommandLine(int argc, char** argv)
{
    // The number is how many values follow the option, so "--log_file" takes a level as Value(0)
    // and a path as Value(1).
    static const tCmdOption kAdminOptions[] = {{"--log_file", 2}, {"--log_action", 1}, {"--log_screen", 1}};
    CommandLineReader reader(argc, argv);
    for (;;) {
        switch (reader.Next(kAdminOptions, std::size(kAdminOptions))) {
        case CommandLineReader::CMD_END:
            return;
        case CommandLineReader::CMD_MISSING_VALUE:
            LogMissingCmdValue();
            return;
        case CommandLineReader::CMD_OTHER:
            break;
        case CommandLineReader::CMD_OPTION:
            if (reader.Is("--log_file"))
                xLog_AddTarget(LOG_TARGET_FILE, ParseLevel(reader.Value(0)), reader.Value(1));
            else if (reader.Is("--log_action"))
                xLog_AddTarget(LOG_TARGET_BUFFER, ParseLevel(reader.Value(0)), nullptr);
            // "--log_screen": a GUI program has no screen log; the value is only consumed.
            break;
        }
    }
}

const std::string& GetIniFile()
{
    // Static only so that a reference can be returned. The environment is read again on each call,
    // so a later call can change the text behind a reference obtained earlier.
    static std::string path;
    const char* env = getenv("USERDB_INI");
    path = env ? std::string(env) : GetZtConfigDir() + "userdb.ini";
    return path;
}

std::string GetCrashLogAdditonalInfo(int signal)
{
    std::string out = xLog_FormatMsg("VERSION INFO: ZtSyncAdmin %s\n", ZT_ADMIN_VERSION);
    const std::string now = Timestamp::GetCurrentTimestamp().GetString();
    // A positive signal means a crash; zero or less marks a log written without one.
    if (signal > 0)
        out += xLog_FormatMsg("Crashed on: %s (signal: %d, %s)\n", now.c_str(), signal, get_signal_name(signal));
    else
        out += xLog_FormatMsg("Debug log created on: %s\n", now.c_str());
    out += xLog_FormatMsg("Build INFO: %s (%d-bit) [Built on: %s %s]\n", "Linux", (int)(sizeof(void*) * 8), __DATE__,
                          __TIME__);
    out += xLog_FormatMsg("OS: %s\n", GetOSInfo().c_str());
    out += xLog_FormatMsg("GTK version used: %d.%d.%d, compiled: %d.%d.%d\n", gtk_get_major_version(),
                          gtk_get_minor_version(), gtk_get_micro_version(), GTK_MAJOR_VERSION, GTK_MINOR_VERSION,
                          GTK_MICRO_VERSION);
    return out;
}

std::string GetTrustedCertificatePath()
{
    std::string path;
    g_objIni.GetValue("Sync", "TrustedCertificate", path, "");
    return path.empty() ? GetZtConfigDir() + "server.pem" : path;
}

SyncClientAdmin* CreateSyncClient()
{
    if (!g_sync)
        g_sync = std::make_unique<SyncClientAdmin>(nullptr, nullptr);
    // Set on each call, not just when the client is made, so a changed setting reaches an existing
    // client.
    g_sync->SetTrustedCertificate(GetTrustedCertificatePath());
    return g_sync.get();
}

void SetUpLogging(int argc, char** argv)
{
    xLog_CreateBuffer();
    CrashLog::RegisterCrashLog("tarvolixplus_crash_", GetZtConfigDir().c_str(), GetCrashLogAdditonalInfo, nullptr);
    ParseAdminCommandLine(argc, argv);
    // Nothing asked for: the ring takes every line, for crash files.
    if (!xLog_HasTarget(LOG_TARGET_BUFFER))
        xLog_AddTarget(LOG_TARGET_BUFFER, 8, nullptr);
}

int SyncAdminMain(int argc, char** argv)
{
    SetUpLogging(argc, argv);

    gtk_init(&argc, &argv);
    // Must come before g_wnd.Create(), which fills the login entries from these settings.
    g_objIni.Load(GetIniFile());
    g_wnd.Create();
    // Login runs from a button handler, so both libraries are ready before gtk_main can deliver
    // the first click.
    xSSLSocket::InitSSLLib();
    xHttpHeader::InitLibrary();

    gtk_main();

    // The client holds the administrator's password: wiped on the way out.
    g_sync.reset();
    // Comes after g_sync.reset(), so the client is gone before the socket library it works on is
    // cleaned up.
    xSocket::CleanupSocketLib();
    g_objIni.SetValue("Settings", "AlwaysOnTop", g_bAlwaysOnTop);
    g_objIni.Save();
    xLog_CloseAllTargets();
    return 0;
}

}  // namespace syncadmin
