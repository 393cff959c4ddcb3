// End-to-end tests of the ZtSyncServer program: the real binary on a free port
// with a settings folder of its own, driven by an independent client (Python's
// ssl and http.client, tests/SyncServer/e2e_client.py).
#include "RestSession.h"
#include "net/RSA_Key.h"
#include "net/xSSLSocket.h"
#include "net/xSocket.h"
#include "support/NetTestPeer.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

const char kAdminPassword[] = "e2e-admin-password";
// Start-up makes a 2048-bit key when the home has none; sanitizer builds
// are slow at that.
const int kStartMs = 60000;
const int kStopMs = 5000;

std::string Script()
{
    return std::string(ZT_TESTS_DIR) + "/SyncServer/e2e_client.py";
}

// Runs one client scenario; its output, with the exit status in `status`.
std::string Client(const std::vector<std::string>& args, int* status)
{
    std::vector<std::string> argv = {ZT_PYTHON, Script()};
    argv.insert(argv.end(), args.begin(), args.end());
    return nettest::RunCommand(argv, status);
}

class ServerE2E : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // One certificate for the tests that do not test its generation.
        xSSLSocket::InitSSLLib();
        s_pCertDir = new nettest::ScratchDir();
        RSA_Key key;
        ASSERT_TRUE(key.CreateCertificate(s_pCertDir->File("server.pem").c_str(), "", 2048));
    }
    static void TearDownTestSuite()
    {
        delete s_pCertDir;
        s_pCertDir = nullptr;
    }

    void SetUp() override
    {
        m_nPort = nettest::FreePort();
        ASSERT_GT(m_nPort, 0);
        std::filesystem::create_directories(ConfigDir());
        WriteSettings(Sha256Hex(std::string("admin:") + kAdminPassword), "");
    }

    std::string ConfigDir() const { return m_objHome.Path() + "/.tarvolix"; }
    std::string Port() const { return std::to_string(m_nPort); }

    void WriteSettings(const std::string& adminDigest, const std::string& extra)
    {
        ASSERT_TRUE(TempDir::WriteFile(ConfigDir() + "/sync_server.ini",
                                       "[Security]\nAdminPasswordHash=" + adminDigest + "\n" + extra));
    }
    void CopyCertificate()
    {
        std::filesystem::copy_file(s_pCertDir->File("server.pem"), ConfigDir() + "/server.pem",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // Starts the server on the test's port and waits until it accepts.
    void StartServer(ServerProcess& server, std::vector<std::string> args = {})
    {
        args.insert(args.begin(), {"--port", Port()});
        ASSERT_TRUE(server.Start(m_objHome.Path(), args));
        ASSERT_TRUE(server.WaitReady(kStartMs)) << server.Output();
    }
    void StopServer(ServerProcess& server)
    {
        server.Signal(SIGINT);
        EXPECT_EQ(server.Wait(kStopMs), 0) << server.Output();
    }
    void ExpectScenario(const std::vector<std::string>& args)
    {
        int status = -1;
        std::string out = Client(args, &status);
        EXPECT_EQ(status, 0) << out;
    }
    std::string Fingerprint()
    {
        int status = -1;
        std::string out = Client({"fingerprint", Port()}, &status);
        EXPECT_EQ(status, 0) << out;
        size_t at = out.find("FINGERPRINT ");
        return at == std::string::npos ? std::string() : out.substr(at + 12, 40);
    }

    static nettest::ScratchDir* s_pCertDir;
    nettest::ScratchDir m_objHome;
    int m_nPort = -1;
};

nettest::ScratchDir* ServerE2E::s_pCertDir = nullptr;

TEST_F(ServerE2E, ServesEveryUserRouteAndTheLog)
{
    CopyCertificate();
    ServerProcess server;
    StartServer(server);
    ExpectScenario({"routes", Port(), kAdminPassword});
    StopServer(server);
    // Output is a file, not a terminal: no title escape in it.
    EXPECT_EQ(server.Output().find("\033]0;"), std::string::npos);
}

TEST_F(ServerE2E, KeepAliveAndConnectionCloseFollowTheHeader)
{
    CopyCertificate();
    ServerProcess server;
    StartServer(server);
    ExpectScenario({"keepalive", Port()});
    StopServer(server);
}

TEST_F(ServerE2E, PipelinedRequestsAreAnsweredInOrder)
{
    CopyCertificate();
    ServerProcess server;
    StartServer(server);
    ExpectScenario({"pipeline", Port()});
    StopServer(server);
}

TEST_F(ServerE2E, SixteenthConnectionIsRefusedWhileFifteenAreHeld)
{
    CopyCertificate();
    ServerProcess server;
    StartServer(server);
    ExpectScenario({"pool", Port()});
    EXPECT_NE(server.Output().find("> Failed to create a job for a new connection"), std::string::npos);
    StopServer(server);
}

TEST_F(ServerE2E, SigintStopsTheServerWhileAnIdleConnectionIsOpen)
{
    CopyCertificate();
    ServerProcess server;
    StartServer(server);
    nettest::ChildProcess holder;
    ASSERT_TRUE(holder.Start({ZT_PYTHON, Script(), "hold", Port()}));
    ASSERT_TRUE(holder.WaitForOutput("HELD", 10000)) << holder.Output();

    server.Signal(SIGINT);
    EXPECT_EQ(server.Wait(kStopMs), 0) << server.Output();
    EXPECT_TRUE(holder.WaitForOutput("EOF", kStopMs)) << holder.Output();
    EXPECT_NE(server.Output().find("> Server stopped"), std::string::npos) << server.Output();
}

TEST_F(ServerE2E, SigtermStopsTheServerWithStatusZero)
{
    CopyCertificate();
    ServerProcess server;
    const std::string logFile = m_objHome.Path() + "/server.log";
    StartServer(server, {"--log_file", "4", logFile});
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(kStopMs), 0) << server.Output();
    const std::string log = TempDir::ReadFile(logFile);
    EXPECT_NE(log.find("> Server (TLS) started on port: " + Port() + " (API v2)"), std::string::npos) << log;
    EXPECT_NE(log.find("> Server stopped"), std::string::npos) << log;
}

TEST_F(ServerE2E, RestartKeepsCertificateAndUsers)
{
    ServerProcess first;
    StartServer(first);
    EXPECT_NE(first.Output().find("> Generating new certificate(2048-bit RSA key) ..."), std::string::npos);
    const std::string certificate = TempDir::ReadFile(ConfigDir() + "/server.pem");
    ASSERT_FALSE(certificate.empty());
    const std::string fingerprint = Fingerprint();
    ASSERT_EQ(fingerprint.size(), 40u);
    ExpectScenario({"create-user", Port(), kAdminPassword, "bob", "bob-password"});
    StopServer(first);

    ServerProcess second;
    StartServer(second);
    EXPECT_EQ(second.Output().find("No certificate found"), std::string::npos) << second.Output();
    EXPECT_EQ(TempDir::ReadFile(ConfigDir() + "/server.pem"), certificate);
    EXPECT_EQ(Fingerprint(), fingerprint);
    ExpectScenario({"login", Port(), "bob", "bob-password", "200"});
    StopServer(second);
}

TEST_F(ServerE2E, ResetAdminPasswordTakesTheDigestOfTheSettings)
{
    CopyCertificate();
    WriteSettings(Sha256Hex("admin:first"), "");
    ServerProcess first;
    StartServer(first);
    ExpectScenario({"login", Port(), "admin", "first", "200"});
    StopServer(first);

    // The database keeps the digest it was made with...
    WriteSettings(Sha256Hex("admin:second"), "");
    ServerProcess second;
    StartServer(second);
    ExpectScenario({"login", Port(), "admin", "second", "401"});
    StopServer(second);

    // ...until the reset takes the configured one.
    ServerProcess third;
    StartServer(third, {"--reset-admin-password"});
    EXPECT_NE(third.Output().find("Reset admin password to default one"), std::string::npos);
    ExpectScenario({"login", Port(), "admin", "second", "200"});
    ExpectScenario({"login", Port(), "admin", "first", "401"});
    StopServer(third);
}

TEST_F(ServerE2E, VersionPrintsOnlyTheVersionLineAndExitsZero)
{
    std::string output;
    EXPECT_EQ(ServerProcess::Run(m_objHome.Path(), {"--log_screen", "5", "--version", "--port", "1"}, kStopMs,
                                 output),
              0);
    EXPECT_EQ(output, "ZtSyncServer v1.0.0\n");
    EXPECT_FALSE(TempDir::Exists(ConfigDir() + "/server.pem"));
    EXPECT_FALSE(TempDir::Exists(ConfigDir() + "/SyncServer.db"));
}

struct BadStart {
    const char* name;
    std::vector<std::string> args;
    const char* settings;  // extra settings lines
    const char* logLine;
};

void PrintTo(const BadStart& bad, std::ostream* os)
{
    *os << bad.name;
}

class ServerE2EBadStart : public ServerE2E, public ::testing::WithParamInterface<BadStart>
{
};

TEST_P(ServerE2EBadStart, StartupFailureExitsWithStatusOne)
{
    CopyCertificate();
    const BadStart& bad = GetParam();
    WriteSettings(Sha256Hex(std::string("admin:") + kAdminPassword), bad.settings);
    std::string output;
    EXPECT_EQ(ServerProcess::Run(m_objHome.Path(), bad.args, kStartMs, output), 1) << output;
    EXPECT_NE(output.find(bad.logLine), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerE2EBadStart,
    ::testing::Values(BadStart{"PortZero", {"--port", "0"}, "", "Invalid port number: 0"},
                      BadStart{"PortTooLarge", {"--port", "70000"}, "", "Invalid port number: 70000"},
                      BadStart{"PortNotANumber", {"--port", "abc"}, "", "Invalid port number: 0"},
                      BadStart{"SettingsPortTooLarge", {}, "[Service]\nPort=65536\n", "Invalid port number: 65536"},
                      BadStart{"MissingConfiguredCertificate",
                               {"--port", "1"},
                               "CertificatePath=/nonexistent/zt-server.pem\n",
                               "Error loading certificate from: /nonexistent/zt-server.pem!"}),
    [](const ::testing::TestParamInfo<BadStart>& info) { return std::string(info.param.name); });

TEST_F(ServerE2E, StorageThatCannotOpenExitsWithStatusOne)
{
    CopyCertificate();
    std::filesystem::create_directories(ConfigDir() + "/SyncServer.db/x");
    std::string output;
    EXPECT_EQ(ServerProcess::Run(m_objHome.Path(), {"--port", Port()}, kStartMs, output), 1) << output;
    EXPECT_NE(output.find("Error loading storage ("), std::string::npos) << output;
}

TEST_F(ServerE2E, PortInUseExitsWithStatusOne)
{
    CopyCertificate();
    xSocket taken;
    ASSERT_TRUE(taken.Open("", (unsigned short)m_nPort));
    ASSERT_TRUE(taken.Listen(5));
    std::string output;
    EXPECT_EQ(ServerProcess::Run(m_objHome.Path(), {"--port", Port()}, kStartMs, output), 1) << output;
    EXPECT_NE(output.find("Failed to create socket!"), std::string::npos) << output;
}

}  // namespace
