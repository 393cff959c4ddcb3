#include "AdminStartup.h"

#include "MainWindow.h"

#include "FilePath.h"
#include "Timestamp.h"
#include "debug/CircularBuffer.h"
#include "debug/CrashLog.h"
#include "gui/GuiGlobals.h"
#include "logger.h"
#include "net/xHttpHeader.h"
#include "net/xSSLSocket.h"
#include "net/xSocket.h"
#include "sync/SyncClientAdmin.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

std::unique_ptr<SyncClientAdmin> g_sync;
MainWindow g_wnd;
unsigned int g_nRefreshTimerID = 0;
time_t g_nTimeUserListLoaded = 0;
time_t g_nTimeFileListLoaded = 0;

namespace {

// Size of the in-memory log ring.
const int kLogBufferSize = 100000;

void CreateLogBuffer()
{
    std::lock_guard<std::recursive_mutex> lock(xLog_Mutex());
    if (g_objCrashLog == nullptr)
        g_objCrashLog = new CircularBuffer(kLogBufferSize);
}

LogLevel ParseLevel(const char* text)
{
    int level = atoi(text);
    return (LogLevel)(level < 0 ? 0 : level > 255 ? 255 : level);
}

}  // namespace

namespace syncadmin {

void ParseAdminCommandLine(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        int needed = 0;
        if (strcmp(arg, "--log_file") == 0)
            needed = 2;
        else if (strcmp(arg, "--log_action") == 0 || strcmp(arg, "--log_screen") == 0)
            needed = 1;
        else
            continue;
        if (i + needed >= argc) {
            xLog(LOG_WARNING, "Command line error: no file path parameter found!\n");
            return;
        }
        if (needed == 2)
            xLog_AddTarget(LOG_TARGET_FILE, ParseLevel(argv[i + 1]), argv[i + 2]);
        else if (strcmp(arg, "--log_action") == 0)
            xLog_AddTarget(LOG_TARGET_BUFFER, ParseLevel(argv[i + 1]), nullptr);
        // "--log_screen": a GUI program has no screen log; the value is only consumed.
        i += needed;
    }
}

const std::string& GetIniFile()
{
    static std::string path;
    const char* env = getenv("USERDB_INI");
    path = env ? std::string(env) : GetZtConfigDir() + "userdb.ini";
    return path;
}

std::string GetCrashLogAdditonalInfo(int signal)
{
    std::string out = xLog_FormatMsg("VERSION INFO: ZtSyncAdmin %s\n", ZT_ADMIN_VERSION);
    const std::string now = Timestamp::GetCurrentTimestamp().GetString();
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
    g_sync->SetTrustedCertificate(GetTrustedCertificatePath());
    return g_sync.get();
}

void SetUpLogging(int argc, char** argv)
{
    CreateLogBuffer();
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
    g_objIni.Load(GetIniFile());
    g_wnd.Create();
    xSSLSocket::InitSSLLib();
    xHttpHeader::InitLibrary();

    gtk_main();

    // The client holds the administrator's password: wiped on the way out.
    g_sync.reset();
    xSocket::CleanupSocketLib();
    g_objIni.SetValue("Settings", "AlwaysOnTop", g_bAlwaysOnTop);
    g_objIni.Save();
    xLog_CloseAllTargets();
    return 0;
}

}  // namespace syncadmin
