// The server program's settings: the command line, the read-only settings
// file "sync_server.ini" and the values start-up takes from both. A value of
// 0 or more given on the command line wins over the file.
// Thread-safety: filled on the main thread before serving starts, only read
// afterwards.
#pragma once

#include "IniFile.h"

#include <string>

// The version line "--version" prints.
#define SYNC_SERVER_VERSION_LINE "ZtSyncServer v1.0.0\n"
// The listening port when neither the command line nor the file gives one.
enum { SYNC_SERVER_DEFAULT_PORT = 57201 };
// Smallest (and default) key size of a generated certificate.
enum { SYNC_SERVER_MIN_KEY_SIZE = 2048 };

extern int g_nPort;            // -1: the command line gave none
extern int g_nLogScreenLevel;  // -1: the command line gave none
extern int g_nLogFileLevel;    // -1: the command line gave none
extern std::string g_nLogFilePath;
extern int g_nLogBufferLevel;  // the in-memory log ("/log")
extern std::string g_strIniFile;
extern std::string g_strCertificatePath;
extern std::string g_strCertificatePass;
extern std::string g_strAdminPasswordHash;
extern bool g_bResetAdminPassword;
// The settings file; only read, never saved.
extern IniFile g_objIni;

// What the command line asks for.
enum CommandLineResult {
    CMDLINE_RUN = 0,      // start the server
    CMDLINE_VERSION = 1,  // "--version": print the version line and end
    CMDLINE_HELP = 2,     // "--help": the option list went to standard output; end
    CMDLINE_UNKNOWN = 3,  // an unknown argument: the option list went to standard error
};

// Reads the options left to right into the globals above. An option whose
// value is missing ends the parsing (for "--port" the text "Port number value
// missing" goes to standard output, for the others a warning is logged);
// "--version" and "--help" end at once, and so does an argument that is no
// option (the program then exits 2 without starting).
CommandLineResult ParseCommandLine(int argc, const char* const* argv);
// The option list "--help" prints.
extern const char kServerUsageText[];
// The default settings file: the settings folder (cached by GetZtConfigDir)
// + "sync_server.ini".
std::string get_config_file();
// Loads the settings file ("--config" path, else the default one) when it
// exists, then reads the settings the command line left open. No failure: a
// missing file leaves every setting at its default.
void LoadServerSettings();
// Reads "CertificateKeySize" (default and minimum SYNC_SERVER_MIN_KEY_SIZE).
int GetCertificateKeySize();
// True when the port is one a socket can listen on (1 to 65535).
bool IsValidPort(int port);
// Sets the log targets from the levels read: screen, file, in-memory ring.
void ApplyLogSettings();
// Back to the initial values (tests).
void ResetServerConfig();
