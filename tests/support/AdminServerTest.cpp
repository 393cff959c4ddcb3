/*
 * Runs the server as a separate process for each test and supplies admin clients that talk to it.
 * The suite creates one certificate, and SetUp copies it beside a newly written configuration
 * before the server starts.
 */
#include "support/AdminServerTest.h"

#include "RestSession.h"
#include "net/RSA_Key.h"
#include "net/xHttpHeader.h"
#include "net/xSSLSocket.h"
#include "support/TempDir.h"

#include <signal.h>

#include <filesystem>

namespace {

// Start-up loads the shared certificate; sanitizer builds are slow at it.
const int kStartMs = 60000;
const int kStopMs = 10000;

}  // namespace

const char AdminServerTest::kAdminPassword[] = "admin-client-password";
TempDir* AdminServerTest::s_pCertDir = nullptr;

void AdminServerTest::SetUpTestSuite()
{
    xSSLSocket::InitSSLLib();
    xHttpHeader::InitLibrary();
    s_pCertDir = new TempDir();
    RSA_Key key;
    ASSERT_TRUE(key.CreateCertificate(s_pCertDir->File("server.pem").c_str(), "", 2048));
}

void AdminServerTest::TearDownTestSuite()
{
    delete s_pCertDir;
    s_pCertDir = nullptr;
}

void AdminServerTest::SetUp()
{
    // Chosen before the start, because the server gets it on its command line and the clients
    // connect to the same number.
    m_nPort = nettest::FreePort();
    ASSERT_GT(m_nPort, 0);
    std::filesystem::create_directories(ConfigDir());
    // The hash covers the user name, a colon and the password, so AdminClient must log in as
    // "admin".
    ASSERT_TRUE(TempDir::WriteFile(
        ConfigDir() + "/sync_server.ini",
        "[Security]\nAdminPasswordHash=" + Sha256Hex(std::string("admin:") + kAdminPassword) + "\n"));
    std::filesystem::copy_file(s_pCertDir->File("server.pem"), ConfigDir() + "/server.pem",
                               std::filesystem::copy_options::overwrite_existing);
    StartServer();
}

void AdminServerTest::TearDown()
{
    // A test may have stopped the server itself.
    if (m_objServer.IsRunning())
        StopServer();
}

void AdminServerTest::StartServer()
{
    ASSERT_TRUE(m_objServer.Start(m_objHome.path(), {"--port", std::to_string(m_nPort)}));
    ASSERT_TRUE(m_objServer.WaitReady(kStartMs)) << m_objServer.Output();
}

void AdminServerTest::StopServer()
{
    m_objServer.Signal(SIGINT);
    // SIGINT has to lead to an orderly exit with code 0 within the limit.
    EXPECT_EQ(m_objServer.Wait(kStopMs), 0) << m_objServer.Output();
}

std::unique_ptr<SyncClientAdmin> AdminServerTest::NewClient(const char* user, const char* password, const char* host)
{
    std::unique_ptr<SyncClientAdmin> client(new SyncClientAdmin(nullptr, nullptr));
    client->SetTrustedCertificate(ConfigDir() + "/server.pem");
    client->SetServer(host, m_nPort, user, password);
    client->SetReadTimeout(20000);
    return client;
}

std::unique_ptr<SyncClientAdmin> AdminServerTest::AdminClient()
{
    std::unique_ptr<SyncClientAdmin> client = NewClient("admin", kAdminPassword);
    std::string error;
    // A failed login is recorded, yet the client is still returned; fatal assertions need a void
    // function.
    EXPECT_TRUE(client->Login(error)) << error << "\n" << m_objServer.Output();
    return client;
}
