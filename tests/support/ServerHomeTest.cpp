/*
 * Prepares what a server process needs on disk: the suite set-up makes one 2048-bit key and
 * certificate, and PrepareHome copies it into each test's own home, which spares a key generation
 * per test.
 */
#include "support/ServerHomeTest.h"

#include "RestSession.h"
#include "ServerFormats.h"
#include "net/RSA_Key.h"
#include "net/xSSLSocket.h"
#include "support/TempDir.h"

#include <filesystem>

TempDir* ServerHomeTest::s_pCertDir = nullptr;

void ServerHomeTest::SetUpTestSuite()
{
    xSSLSocket::InitSSLLib();
    s_pCertDir = new TempDir();
    RSA_Key key;
    // A failed assertion returns from this function at once, leaving the formats unregistered.
    ASSERT_TRUE(key.CreateCertificate(s_pCertDir->File("server.pem").c_str(), "", 2048));
    RegisterDocumentFormats();
}

void ServerHomeTest::TearDownTestSuite()
{
    delete s_pCertDir;
    s_pCertDir = nullptr;
}

void ServerHomeTest::PrepareHome(const std::string& adminPassword)
{
    m_nPort = nettest::FreePort();
    ASSERT_GT(m_nPort, 0);
    const std::string config = m_objHome.path() + "/.tarvolix";
    std::filesystem::create_directories(config);
    ASSERT_TRUE(TempDir::WriteFile(config + "/sync_server.ini",
                                   "[Security]\nAdminPasswordHash=" + Sha256Hex("admin:" + adminPassword) + "\n"));
    // copy_file throws when the target exists, so call this once per home.
    std::filesystem::copy_file(s_pCertDir->File("server.pem"), config + "/server.pem");
}
