/*
 * Builds the server's settings in two passes over one set of globals. ParseCommandLine runs first
 * and stores what the options give; LoadServerSettings then takes the port, the log file and the
 * screen level from the settings file only where the level or port is still negative.
 * ApplyLogSettings turns the final levels into log targets, so it belongs after both.
 * GetCertificateKeySize asks g_objIni directly and sees the file's value only once that has been
 * loaded.
 */
#include "ServerConfig.h"

#include "CommandLine.h"
#include "File64.h"
#include "FilePath.h"
#include "logger.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

int g_nPort = -1;
int g_nLogScreenLevel = -1;
int g_nLogFileLevel = -1;
std::string g_nLogFilePath;
// Starts at a working level instead of -1 because no file key exists for it: only "--log_action"
// changes it.
int g_nLogBufferLevel = 5;
std::string g_strIniFile;
std::string g_strCertificatePath;
std::string g_strCertificatePass;
std::string g_strAdminPasswordHash;
bool g_bResetAdminPassword = false;

// The default port is spelled out in this text, so it has to change together with
// SYNC_SERVER_DEFAULT_PORT.
const char kServerUsageText[] =
    "Usage: ZtSyncServer [options]\n"
    "Options:\n"
    "  --port N                 listen on TCP port N (1-65535; default 57201)\n"
    "  --config FILE            read settings from FILE instead of ~/.tarvolix/sync_server.ini\n"
    "  --log_screen LEVEL       log level on the screen (0 = off, 2 = errors .. 6 = trace)\n"
    "  --log_file LEVEL PATH    log level and path of the log file\n"
    "  --log_action LEVEL       log level of the in-memory log that \"/log\" serves\n"
    "  --reset-admin-password   set the administrator password back to the configured one\n"
    "  --version                print the version and exit\n"
    "  --help                   print this text and exit\n";

namespace {

// The number is how many values follow the option: "--log_file" takes 2, a level and a path. A new
// option needs a row here and a branch in ApplyServerOption; with the row alone it is accepted and
// does nothing.
const tCmdOption kServerOptions[] = {
    {"--reset-admin-password", 0}, {"--version", 0},  {"--help", 0},       {"--port", 1},
    {"--log_screen", 1},           {"--log_file", 2}, {"--log_action", 1}, {"--config", 1},
};

// An option of the table with its values; true when it ends the parsing
// with result.
bool ApplyServerOption(const CommandLineReader& reader, CommandLineResult& result)
{
    if (reader.Is("--reset-admin-password")) {
        g_bResetAdminPassword = true;
    } else if (reader.Is("--version")) {
        fputs(SYNC_SERVER_VERSION_LINE, stdout);
        fflush(stdout);
        result = CMDLINE_VERSION;
        return true;
    } else if (reader.Is("--help")) {
        fputs(kServerUsageText, stdout);
        fflush(stdout);
        result = CMDLINE_HELP;
        return true;
    } else if (reader.Is("--port")) {
        // atoi turns text without leading digits into 0, which still counts as given: the file's
        // port is not read and IsValidPort refuses the 0.
        g_nPort = atoi(reader.Value(0));
    } else if (reader.Is("--log_screen")) {
        g_nLogScreenLevel = atoi(reader.Value(0));
    } else if (reader.Is("--log_file")) {
        g_nLogFileLevel = atoi(reader.Value(0));
        g_nLogFilePath = reader.Value(1);
    } else if (reader.Is("--log_action")) {
        g_nLogBufferLevel = atoi(reader.Value(0));
    } else if (reader.Is("--config")) {
        g_strIniFile = reader.Value(0);
    }
    return false;
}

}  // namespace

CommandLineResult ParseCommandLine(int argc, const char* const* argv)
{
    CommandLineReader reader(argc, argv);
    for (;;) {
        switch (reader.Next(kServerOptions, std::size(kServerOptions))) {
        case CommandLineReader::CMD_END:
            return CMDLINE_RUN;
        case CommandLineReader::CMD_MISSING_VALUE:
            if (reader.Is("--port"))
                fputs("Port number value missing\n", stdout);
            else
                LogMissingCmdValue();
            // Options already read stay in force and later ones are not looked at: "--port 8000
            // --log_screen" still runs on port 8000.
            return CMDLINE_RUN;
        case CommandLineReader::CMD_OTHER:
            // Starting with a typo'd option would serve on defaults the
            // operator did not ask for.
            fprintf(stderr, "Unknown option: %s\n%s", reader.Arg(), kServerUsageText);
            return CMDLINE_UNKNOWN;
        case CommandLineReader::CMD_OPTION: {
            CommandLineResult result = CMDLINE_RUN;
            if (ApplyServerOption(reader, result))
                return result;
            break;
        }
        }
    }
}

std::string get_config_file()
{
    return GetZtConfigDir() + "sync_server.ini";
}

void LoadServerSettings()
{
    // The chosen path is stored back, so g_strIniFile afterwards names the file that was looked
    // for.
    if (g_strIniFile.empty())
        g_strIniFile = get_config_file();
    // A named file that does not exist means defaults only: the default
    // file is deliberately not tried in its place.
    if (File64::PathExists(g_strIniFile))
        g_objIni.Load(g_strIniFile);

    if (g_nPort < 0)
        g_objIni.GetValue("Service", "Port", g_nPort, SYNC_SERVER_DEFAULT_PORT);
    g_objIni.GetValue("Security", "CertificatePath", g_strCertificatePath, "");
    g_objIni.GetValue("Security", "CertificatePassword", g_strCertificatePass, "");
    g_objIni.GetValue("Security", "AdminPasswordHash", g_strAdminPasswordHash, "");
    // The level decides for the path too: a level from "--log_file" keeps both file keys from
    // replacing that pair.
    if (g_nLogFileLevel < 0) {
        g_objIni.GetValue("Logging", "LogFilePath", g_nLogFilePath, "");
        g_objIni.GetValue("Logging", "LogFileLevel", g_nLogFileLevel, 5);
    }
    if (g_nLogScreenLevel < 0)
        g_objIni.GetValue("Logging", "LogScreenLevel", g_nLogScreenLevel, 4);
}

int GetCertificateKeySize()
{
    int bits = SYNC_SERVER_MIN_KEY_SIZE;
    g_objIni.GetValue("Security", "CertificateKeySize", bits, SYNC_SERVER_MIN_KEY_SIZE);
    // A smaller configured size is raised, not refused: 1024 gives 2048, while 4096 stays.
    return bits < SYNC_SERVER_MIN_KEY_SIZE ? (int)SYNC_SERVER_MIN_KEY_SIZE : bits;
}

bool IsValidPort(int port)
{
    return port >= 1 && port <= 65535;
}

void ApplyLogSettings()
{
    if (g_nLogScreenLevel > 0)
        xLog_AddTarget(LOG_TARGET_SCREEN, (LogLevel)g_nLogScreenLevel, nullptr);
    else if (g_nLogScreenLevel == 0)
        xLog_CloseTarget(LOG_TARGET_SCREEN);
    // Both parts are needed: the default level 5 with an empty path opens no log file.
    if (g_nLogFileLevel > 0 && !g_nLogFilePath.empty())
        xLog_AddTarget(LOG_TARGET_FILE, (LogLevel)g_nLogFileLevel, g_nLogFilePath.c_str());
    // A negative level falls back to 5, whereas 0 is kept and adds no in-memory target.
    if (g_nLogBufferLevel < 0)
        g_nLogBufferLevel = 5;
    if (g_nLogBufferLevel > 0)
        xLog_AddTarget(LOG_TARGET_BUFFER, (LogLevel)g_nLogBufferLevel, nullptr);
}

// Repeats the initial values from the definitions above, so a new setting must be added in both
// places or it carries over into the next test. Log targets already added stay as they are.
void ResetServerConfig()
{
    g_nPort = -1;
    g_nLogScreenLevel = -1;
    g_nLogFileLevel = -1;
    g_nLogFilePath.clear();
    g_nLogBufferLevel = 5;
    g_strIniFile.clear();
    g_strCertificatePath.clear();
    g_strCertificatePass.clear();
    g_strAdminPasswordHash.clear();
    g_bResetAdminPassword = false;
    g_objIni = IniFile();
}
