#include "ServerConfig.h"

#include "File64.h"
#include "FilePath.h"
#include "logger.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int g_nPort = -1;
int g_nLogScreenLevel = -1;
int g_nLogFileLevel = -1;
std::string g_nLogFilePath;
int g_nLogBufferLevel = 5;
std::string g_strIniFile;
std::string g_strCertificatePath;
std::string g_strCertificatePass;
std::string g_strAdminPasswordHash;
bool g_bResetAdminPassword = false;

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

void LogMissingValue()
{
    xLog(LOG_WARNING, "Command line error: no file path parameter found!\n");
}

}  // namespace

CommandLineResult ParseCommandLine(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (arg == nullptr)
            continue;
        const bool hasValue = i + 1 < argc && argv[i + 1] != nullptr;
        if (strcmp(arg, "--reset-admin-password") == 0) {
            g_bResetAdminPassword = true;
        } else if (strcmp(arg, "--version") == 0) {
            fputs(SYNC_SERVER_VERSION_LINE, stdout);
            fflush(stdout);
            return CMDLINE_VERSION;
        } else if (strcmp(arg, "--port") == 0) {
            if (!hasValue) {
                fputs("Port number value missing\n", stdout);
                break;
            }
            g_nPort = atoi(argv[++i]);
        } else if (strcmp(arg, "--log_screen") == 0) {
            if (!hasValue) {
                LogMissingValue();
                break;
            }
            g_nLogScreenLevel = atoi(argv[++i]);
        } else if (strcmp(arg, "--log_file") == 0) {
            if (!(hasValue && i + 2 < argc && argv[i + 2] != nullptr)) {
                LogMissingValue();
                break;
            }
            g_nLogFileLevel = atoi(argv[++i]);
            g_nLogFilePath = argv[++i];
        } else if (strcmp(arg, "--log_action") == 0) {
            if (!hasValue) {
                LogMissingValue();
                break;
            }
            g_nLogBufferLevel = atoi(argv[++i]);
        } else if (strcmp(arg, "--config") == 0) {
            if (!hasValue) {
                LogMissingValue();
                break;
            }
            g_strIniFile = argv[++i];
        } else if (strcmp(arg, "--help") == 0) {
            fputs(kServerUsageText, stdout);
            fflush(stdout);
            return CMDLINE_HELP;
        } else {
            // Starting with a typo'd option would serve on defaults the
            // operator did not ask for.
            fprintf(stderr, "Unknown option: %s\n%s", arg, kServerUsageText);
            return CMDLINE_UNKNOWN;
        }
    }
    return CMDLINE_RUN;
}

std::string get_config_file()
{
    return GetZtConfigDir() + "sync_server.ini";
}

void LoadServerSettings()
{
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
    if (g_nLogFileLevel > 0 && !g_nLogFilePath.empty())
        xLog_AddTarget(LOG_TARGET_FILE, (LogLevel)g_nLogFileLevel, g_nLogFilePath.c_str());
    if (g_nLogBufferLevel < 0)
        g_nLogBufferLevel = 5;
    if (g_nLogBufferLevel > 0)
        xLog_AddTarget(LOG_TARGET_BUFFER, (LogLevel)g_nLogBufferLevel, nullptr);
}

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
