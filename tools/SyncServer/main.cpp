// ZtSyncServer: reads its command line and settings, brings the services up
// in a fixed order and serves on the main thread until SIGINT or SIGTERM.
// Exit status: 0 after a normal stop and for "--version" and "--help", 1 when
// start-up fails, 2 for an unknown option.
#include "RestRoutes.h"
#include "ServerConfig.h"
#include "ServerDocuments.h"
#include "ServerFormats.h"
#include "ServerInfo.h"
#include "ServerStorage.h"
#include "SyncServer.h"

#include "FilePath.h"
#include "File64.h"
#include "debug/CrashLog.h"
#include "logger.h"
#include "net/RSA_Key.h"
#include "net/xHttpHeader.h"
#include "net/xSSLSocket.h"
#include "platform/StopSignals.h"

#include <exception>
#include <string>

void int_signal_handler(int signal);

namespace {

// Step 6 of start-up: the default certificate is generated when missing; a
// configured one never is.
bool EnsureCertificate()
{
    if (!g_strCertificatePath.empty())
        return true;
    g_strCertificatePath = GetZtConfigDir() + "server.pem";
    if (File64::PathExists(g_strCertificatePath))
        return true;
    xLog(LOG_INFO, "> No certificate found at: %s!\n", g_strCertificatePath.c_str());
    int bits = GetCertificateKeySize();
    xLog(LOG_INFO, "> Generating new certificate(%d-bit RSA key) ...\n", bits);
    EnsureDirExists(GetZtConfigDir());
    RSA_Key key;
    if (!key.CreateCertificate(g_strCertificatePath.c_str(), g_strCertificatePass.c_str(), bits)) {
        xLog(LOG_ERROR, "Failed generating certificate: %s\n", g_strCertificatePath.c_str());
        return false;
    }
    return true;
}

// Brings every service up and serves; false when a start-up step failed.
bool StartServer()
{
    xLog_CreateBuffer();
    CrashLog::RegisterCrashLog("tarvolixplus_crash_", GetZtConfigDir().c_str(), GetCrashLogAdditonalInfo, nullptr);
    std::string err;
    if (!StopSignals_Install(int_signal_handler, err)) {
        xLog(LOG_ERROR, "Failed to install the stop signal handler: %s\n", err.c_str());
        return false;
    }

    xSSLSocket::InitSSLLib();
    xHttpHeader::InitLibrary();
    RegisterRestRoutes(dispatcher);

    if (!EnsureCertificate())
        return false;
    if (!serv.SetCertificate(g_strCertificatePath.c_str(), g_strCertificatePass.c_str())) {
        xLog(LOG_ERROR, "Error loading certificate from: %s!\nError:%s\n", g_strCertificatePath.c_str(),
             xSSLSocket::GetLastSSLError().c_str());
        return false;
    }
    if (!IsValidPort(g_nPort)) {
        xLog(LOG_ERROR, "Invalid port number: %d (allowed are 1 to 65535)\n", g_nPort);
        return false;
    }
    serv.SetHost("", (unsigned short)(g_nPort & 0xFFFF));

    storage.SetAdminPasswordHash(g_strAdminPasswordHash.c_str());
    if (!storage.Open()) {
        xLog(LOG_ERROR, "Error loading storage (%s)!\n", ServerStorage::GetDbPath().c_str());
        return false;
    }
    if (g_bResetAdminPassword) {
        xLog(LOG_INFO, "Reset admin password to default one\n");
        storage.ResetAdminPassword();
    }
    ServerStorage::EnsureDataDirs();
    storage.RemoveLeftoverFiles();
    serv.SetUploadDir(ServerStorage::GetUploadDir());
    storage.ListUsers(g_lstUsersCache);
    RegisterDocumentFormats();
    g_docs1.m_pGuiController = &g_gui_controller;
    InstallDurableWaitHook();

    const std::string banner = FormatServerBanner();
    return serv.StartServer(banner.c_str());
}

// Ends serving in order: listening socket and connections, connection
// threads, the open documents, the database, TLS, then the log targets.
void ShutdownServer()
{
    StopSignals_Uninstall();
    serv.StopServer();
    serv.WaitForConnections();
    CloseOpenDocuments();
    serv.ReleaseTls();
    storage.Close();
    xLog(LOG_INFO, "> Server stopped\n");
    xLog_CloseAllTargets();
    xSSLSocket::CleanupSSLLib();
}

}  // namespace

// Runs on the stop-signal watcher thread, not in signal context.
void int_signal_handler(int signal)
{
    xLog(LOG_INFO, "> Signal %d received, stopping the server\n", signal);
    serv.StopServer();
}

int main(int argc, char** argv)
{
    xLog_AddTarget(LOG_TARGET_SCREEN, LOG_INFO, nullptr);
    const CommandLineResult command = ParseCommandLine(argc, argv);
    if (command != CMDLINE_RUN) {
        xLog_CloseAllTargets();
        return command == CMDLINE_UNKNOWN ? 2 : 0;
    }
    LoadServerSettings();
    ApplyLogSettings();

    bool ok = false;
    try {
        ok = StartServer();
    } catch (const std::exception& e) {
        xLog(LOG_ERROR, "Critical error! Unhnadled exception: %s\n", e.what());
        ok = false;
    }
    ShutdownServer();
    return ok ? 0 : 1;
}
