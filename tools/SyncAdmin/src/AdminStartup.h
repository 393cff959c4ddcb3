// Start-up and shutdown of ZtSyncAdmin: the process-wide objects, the command
// line with its three log options, the crash-log text, the settings file
// "userdb.ini" and the order in which the GUI, the network libraries and the
// main window come up and go down.
// Thread-safety: GUI thread only (main runs everything on it).
#pragma once

#include <ctime>
#include <memory>
#include <string>

class SyncClientAdmin;
class MainWindow;

// The REST client, made at the first login attempt (CreateSyncClient) and
// deleted at the end of the run, which wipes the password it holds. Its
// definition's file sees the complete type.
extern std::unique_ptr<SyncClientAdmin> g_sync;
extern MainWindow g_wnd;
extern unsigned int g_nRefreshTimerID;
extern time_t g_nTimeUserListLoaded;
extern time_t g_nTimeFileListLoaded;

// The program's version.
#define ZT_ADMIN_VERSION "4.8.5"

// The start-up helpers live in a namespace of their own: the server program
// has functions of the same names, and tests link both.
namespace syncadmin {

// Reads "--log_file LEVEL PATH", "--log_action LEVEL" and "--log_screen
// LEVEL" (consumed, no effect) from argv[1] on; other arguments are skipped.
// A missing value logs "Command line error: no file path parameter found!"
// and ends the parsing.
void ParseAdminCommandLine(int argc, char** argv);
// Steps 1 to 4 of start-up: the log ring, the crash log, the command line,
// and the in-memory log at level 8 when the command line left it off.
void SetUpLogging(int argc, char** argv);
// USERDB_INI when set, else the settings folder's "userdb.ini".
const std::string& GetIniFile();
// The extra lines of crash and debug logs (version, time, build, OS, GTK).
std::string GetCrashLogAdditonalInfo(int signal);
// [Sync] "TrustedCertificate" of the settings, or "server.pem" in the
// settings folder when the key is missing or empty.
std::string GetTrustedCertificatePath();
// g_sync, made on first use and given the trusted certificate path.
SyncClientAdmin* CreateSyncClient();

// The whole life of the program (main's body); returns 0.
int SyncAdminMain(int argc, char** argv);

}  // namespace syncadmin
