// A fixture for tests of the administration client against the real
// ZtSyncServer program: a settings home of the test's own (administrator
// digest configured, one certificate shared by the suite), the server started
// on a free loopback port, and a client that trusts that certificate.
// Thread-safety: one test thread.
#pragma once

#include "support/NetTestPeer.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "sync/SyncClientAdmin.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class AdminServerTest : public ::testing::Test
{
public:
    static const char kAdminPassword[];

protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // The server's settings folder ("<home>/.tarvolix").
    std::string ConfigDir() const { return m_objHome.path() + "/.tarvolix"; }
    // Starts (or restarts) the server on the test's port; fails the test when
    // it does not come up.
    void StartServer();
    // SIGINT and a wait for the exit.
    void StopServer();
    // A client for the test's server, trusting its certificate.
    std::unique_ptr<SyncClientAdmin> NewClient(const char* user, const char* password, const char* host = "127.0.0.1");
    // A client logged in as the administrator.
    std::unique_ptr<SyncClientAdmin> AdminClient();

    static TempDir* s_pCertDir;
    TempDir m_objHome;
    ServerProcess m_objServer;
    int m_nPort = -1;
};
