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

#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Only the SHA-256 digest of "admin:" plus this text goes into the settings file; the client
// scenarios are given the plain text and must log in with it.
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

// Gives each test its own home folder and port, so tests do not see each other's settings,
// database or certificate and can run side by side. The shared certificate reaches a home only
// through CopyCertificate; a test that leaves that call out makes the server generate its own.
class ServerE2E : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // One certificate for the tests that do not test its generation.
        xSSLSocket::InitSSLLib();
        s_pCertDir = new TempDir();
        RSA_Key key;
        ASSERT_TRUE(key.CreateCertificate(s_pCertDir->File("server.pem").c_str(), "", 2048));
    }
    // gtest runs the suite set-up and tear-down once for ServerE2E and once more for the derived
    // ServerE2EBadStart, so the folder is freed here and the pointer reset before the next suite
    // allocates its own.
    static void TearDownTestSuite()
    {
        delete s_pCertDir;
        s_pCertDir = nullptr;
    }

    // The folder has to exist before WriteSettings writes into it. A fatal failure here, also one
    // raised inside WriteSettings, makes gtest skip the test body.
    void SetUp() override
    {
        m_nPort = nettest::FreePort();
        ASSERT_GT(m_nPort, 0);
        std::filesystem::create_directories(ConfigDir());
        WriteSettings(Sha256Hex(std::string("admin:") + kAdminPassword), "");
    }

    std::string ConfigDir() const { return m_objHome.path() + "/.tarvolix"; }
    std::string Port() const { return std::to_string(m_nPort); }

    // Replaces the whole file, so a later call drops earlier extra lines. The extra text follows
    // the AdminPasswordHash line and therefore still belongs to [Security], unless it opens a
    // section of its own, as "[Service]\nPort=65536\n" does.
    void WriteSettings(const std::string& adminDigest, const std::string& extra)
    {
        ASSERT_TRUE(TempDir::WriteFile(ConfigDir() + "/sync_server.ini",
                                       "[Security]\nAdminPasswordHash=" + adminDigest + "\n" + extra));
    }
    // Has to run before StartServer: with no server.pem in the settings folder the server spends
    // its start-up making a new key. Overwriting lets a repeated call succeed.
    void CopyCertificate()
    {
        std::filesystem::copy_file(s_pCertDir->File("server.pem"), ConfigDir() + "/server.pem",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // Starts the server on the test's port and waits until it accepts.
    void StartServer(ServerProcess& server, std::vector<std::string> args = {})
    {
        // The port goes in front and the test's own options follow: {"--log_file", "4", path} is
        // passed as --port N --log_file 4 path.
        args.insert(args.begin(), {"--port", Port()});
        ASSERT_TRUE(server.Start(m_objHome.path(), args));
        ASSERT_TRUE(server.WaitReady(kStartMs)) << server.Output();
    }
    void StopServer(ServerProcess& server)
    {
        // Status 0 within kStopMs is part of what each caller tests, so a server that hangs or
        // crashes on the way out fails a test whose scenario passed.
        server.Signal(SIGINT);
        EXPECT_EQ(server.Wait(kStopMs), 0) << server.Output();
    }
    void ExpectScenario(const std::vector<std::string>& args)
    {
        int status = -1;
        std::string out = Client(args, &status);
        EXPECT_EQ(status, 0) << out;
    }
    // One client scenario against a fresh server with the shared certificate.
    void ScenarioOnFreshServer(const std::vector<std::string>& args)
    {
        CopyCertificate();
        ServerProcess server;
        StartServer(server);
        std::vector<std::string> full = args;
        // The client expects the scenario name first and the port second, so {"names", password}
        // becomes {"names", port, password}. The list must hold at least the name: begin() + 1 on
        // an empty vector is undefined.
        full.insert(full.begin() + 1, Port());
        ExpectScenario(full);
        StopServer(server);
    }
    // A restart binds its port at once, however the previous run ended
    // (start-up itself, certificate and database, is part of the figure).
    void ExpectQuickRestart()
    {
        ServerProcess server;
        // The clock runs until the server accepts, because StartServer includes WaitReady. The
        // home must already hold a certificate, since making a key would count towards the 1000
        // ms.
        const auto begin = std::chrono::steady_clock::now();
        StartServer(server);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
        EXPECT_EQ(server.Output().find("error binding socket"), std::string::npos) << server.Output();
        EXPECT_LT(took, 1000) << server.Output();
        ExpectScenario({"login", Port(), "admin", kAdminPassword, "200"});
        StopServer(server);
    }
    std::string Fingerprint()
    {
        int status = -1;
        std::string out = Client({"fingerprint", Port()}, &status);
        EXPECT_EQ(status, 0) << out;
        size_t at = out.find("FINGERPRINT ");
        // "FINGERPRINT " is 12 characters long, so the value starts at at + 12, and 40 characters
        // are taken. A missing marker gives an empty string, which the caller has to rule out
        // before comparing.
        return at == std::string::npos ? std::string() : out.substr(at + 12, 40);
    }

    static TempDir* s_pCertDir;
    TempDir m_objHome;
    int m_nPort = -1;
};

TempDir* ServerE2E::s_pCertDir = nullptr;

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
    ScenarioOnFreshServer({"keepalive"});
}

TEST_F(ServerE2E, PipelinedRequestsAreAnsweredInOrder)
{
    ScenarioOnFreshServer({"pipeline"});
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
    // Without this wait the signal could arrive before the connection is open, and the test would
    // pass without an idle client.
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
    const std::string logFile = m_objHome.path() + "/server.log";
    StartServer(server, {"--log_file", "4", logFile});
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(kStopMs), 0) << server.Output();
    const std::string log = TempDir::ReadFile(logFile);
    EXPECT_NE(log.find("> Server (TLS) started on port: " + Port() + " (API v2)"), std::string::npos) << log;
    EXPECT_NE(log.find("> Server stopped"), std::string::npos) << log;
}

TEST_F(ServerE2E, RestartKeepsCertificateAndUsers)
{
    // No certificate was copied in, so this start has to generate one; the second start must then
    // find it.
    ServerProcess first;
    StartServer(first);
    EXPECT_NE(first.Output().find("> Generating new certificate(2048-bit RSA key) ..."), std::string::npos);
    const std::string certificate = TempDir::ReadFile(ConfigDir() + "/server.pem");
    ASSERT_FALSE(certificate.empty());
    const std::string fingerprint = Fingerprint();
    // Fingerprint returns an empty string on failure; without this check two failed lookups would
    // compare equal below.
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
    // The other options are given as well, yet neither log lines nor a start-up may follow from
    // them: the output is compared as a whole.
    EXPECT_EQ(ServerProcess::Run(m_objHome.path(), {"--log_screen", "5", "--version", "--port", "1"}, kStopMs, output),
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

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of BadStart.
// Without it gtest would print the struct as raw bytes.
void PrintTo(const BadStart& bad, std::ostream* os)
{
    *os << bad.name;
}

class ServerE2EBadStart : public ServerE2E, public ::testing::WithParamInterface<BadStart>
{};

TEST_P(ServerE2EBadStart, StartupFailureExitsWithStatusOne)
{
    CopyCertificate();
    const BadStart& bad = GetParam();
    WriteSettings(Sha256Hex(std::string("admin:") + kAdminPassword), bad.settings);
    std::string output;
    // Run gets the case's arguments as they are; StartServer would add a --port, and the case that
    // reads its port from the settings could not be tested.
    EXPECT_EQ(ServerProcess::Run(m_objHome.path(), bad.args, kStartMs, output), 1) << output;
    EXPECT_NE(output.find(bad.logLine), std::string::npos) << output;
}

// 65536 is the first value beyond the 16-bit port range, and "abc" is reported as port 0. The
// certificate case passes port 1, which the range check lets through, so start-up gets as far as
// the certificate; its CertificatePath line lands in [Security]. A server.pem is present in that
// home too, so the server must not fall back to it. The names become part of the test names, where
// gtest accepts only letters, digits and underscores.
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
    // Makes SyncServer.db itself a folder with an entry in it, so there is no file SQLite could
    // open or create under that name.
    std::filesystem::create_directories(ConfigDir() + "/SyncServer.db/x");
    std::string output;
    EXPECT_EQ(ServerProcess::Run(m_objHome.path(), {"--port", Port()}, kStartMs, output), 1) << output;
    EXPECT_NE(output.find("Error loading storage ("), std::string::npos) << output;
}

TEST_F(ServerE2E, PortInUseExitsWithStatusOne)
{
    CopyCertificate();
    // Held by the test process until the end of the test, so the port stays taken for the whole
    // run. It also listens: on Linux, sockets that allow address reuse can share a bound port
    // while none of them listens.
    xSocket taken;
    ASSERT_TRUE(taken.Open("", (unsigned short)m_nPort));
    ASSERT_TRUE(taken.Listen(5));
    std::string output;
    EXPECT_EQ(ServerProcess::Run(m_objHome.path(), {"--port", Port()}, kStartMs, output), 1) << output;
    EXPECT_NE(output.find("Failed to create socket!"), std::string::npos) << output;
}

// ---- Restart, time limits, limits and protocol checks --------------------------

TEST_F(ServerE2E, RestartBindsAtOnceAfterSigintWithAnIdleClient)
{
    CopyCertificate();
    ServerProcess first;
    StartServer(first);
    nettest::ChildProcess holder;
    ASSERT_TRUE(holder.Start({ZT_PYTHON, Script(), "hold", Port()}));
    ASSERT_TRUE(holder.WaitForOutput("HELD", 10000)) << holder.Output();
    first.Signal(SIGINT);
    ASSERT_EQ(first.Wait(kStopMs), 0) << first.Output();
    ASSERT_TRUE(holder.WaitForOutput("EOF", kStopMs)) << holder.Output();
    // The holder's exit closes its end too. The server closed first, so on the server's port the
    // connection may linger in TIME_WAIT, which refuses a plain bind; the restart has to cope with
    // that.
    holder.Wait(kStopMs);

    ExpectQuickRestart();
}

TEST_F(ServerE2E, RestartBindsAtOnceAfterSigkillWithClientsConnected)
{
    CopyCertificate();
    ServerProcess first;
    StartServer(first);
    std::vector<std::unique_ptr<nettest::ChildProcess>> holders;
    for (int i = 0; i < 3; i++) {
        holders.push_back(std::make_unique<nettest::ChildProcess>());
        ASSERT_TRUE(holders.back()->Start({ZT_PYTHON, Script(), "hold", Port()}));
        ASSERT_TRUE(holders.back()->WaitForOutput("HELD", 10000)) << holders.back()->Output();
    }
    first.Signal(SIGKILL);
    EXPECT_EQ(first.Wait(kStopMs), -1);
    for (auto& holder : holders) {
        EXPECT_TRUE(holder->WaitForOutput("EOF", kStopMs)) << holder->Output();
        holder->Wait(kStopMs);
    }

    ExpectQuickRestart();
}

// Each runs up to the real limit (10 s, 30 s); ctest runs them side by side.
TEST_F(ServerE2E, FifteenSilentConnectionsDoNotStopASixteenthClient)
{
    ScenarioOnFreshServer({"silent"});
}

TEST_F(ServerE2E, FifteenSlowHeaderConnectionsDoNotStopASixteenthClient)
{
    ScenarioOnFreshServer({"slowheader"});
}

TEST_F(ServerE2E, UserNamesAreCheckedAndTheUserListStaysUtf8)
{
    ScenarioOnFreshServer({"names", kAdminPassword});
}

TEST_F(ServerE2E, ANulByteInTheUriOrAHeaderAnswers400)
{
    ScenarioOnFreshServer({"nul"});
}

TEST_F(ServerE2E, TheFirstRequestOnANewConnectionIsAsFastAsLaterOnes)
{
    ScenarioOnFreshServer({"latency"});
}

TEST_F(ServerE2E, OnlyTls12AndTls13WithForwardSecrecyAreNegotiated)
{
    ScenarioOnFreshServer({"tls"});
}

TEST_F(ServerE2E, HelpExitsZeroAndAnUnknownOptionExitsTwoWithoutStarting)
{
    CopyCertificate();
    std::string output;
    EXPECT_EQ(ServerProcess::Run(m_objHome.path(), {"--help", "--port", Port()}, kStopMs, output), 0);
    // Position 0: nothing, not even a log line, may come before the usage text.
    EXPECT_EQ(output.find("Usage: ZtSyncServer [options]"), 0u) << output;
    for (const char* option : {"--port", "--config", "--log_screen", "--log_file", "--log_action",
                               "--reset-admin-password", "--version", "--help"})
        EXPECT_NE(output.find(option), std::string::npos) << option;

    // Status 2 keeps a wrong command line apart from a failed start, which exits with 1. The short
    // "-h" counts as unknown although --help exists, and a bare word is refused like an option.
    for (const char* bad : {"--bogus", "-h", "stray"}) {
        std::string bad_output;
        EXPECT_EQ(ServerProcess::Run(m_objHome.path(), {"--port", Port(), bad}, kStopMs, bad_output), 2) << bad;
        EXPECT_NE(bad_output.find(std::string("Unknown option: ") + bad), std::string::npos) << bad_output;
        EXPECT_NE(bad_output.find("Usage: ZtSyncServer [options]"), std::string::npos) << bad_output;
        // Nothing listened and nothing was set up.
        xSocket connect;
        ASSERT_TRUE(connect.Open(nullptr, 0));
        EXPECT_FALSE(connect.Connect("127.0.0.1", m_nPort, 1)) << bad;
    }
    EXPECT_FALSE(TempDir::Exists(ConfigDir() + "/SyncServer.db"));
}

TEST_F(ServerE2E, OversizedBodiesAreRefusedWithoutGrowingTheServer)
{
    CopyCertificate();
    ServerProcess server;
    StartServer(server);
    ExpectScenario({"memory", Port(), std::to_string(server.Pid()), kAdminPassword});
    StopServer(server);
}

TEST_F(ServerE2E, StartRemovesTheTemporaryFilesAKilledRunLeftAndKeepsTheStoredDocuments)
{
    CopyCertificate();
    {
        ServerProcess first;  // makes the database and the data folders
        StartServer(first);
        StopServer(first);
    }
    // Two stored documents (rows written by Python's sqlite3).
    int status = -1;
    const std::string out = nettest::RunCommand(
        {ZT_PYTHON, "-c",
         "import sqlite3,sys\nc=sqlite3.connect(sys.argv[1])\n"
         "c.execute(\"INSERT INTO DOCUMENTS (NAME, UID, FILE) VALUES ('a.ztd', 'UA', '0123456789abcdef.ztd')\")\n"
         "c.execute(\"INSERT INTO DOCUMENTS (NAME, UID, FILE) VALUES ('b.ztdb', 'UB', '1111111111111111.ztdb')\")\n"
         "c.commit()\n",
         ConfigDir() + "/SyncServer.db"},
        &status);
    ASSERT_EQ(status, 0) << out;
    const std::string data = ConfigDir() + "/sync/";
    // The first two are named by the rows above; the journal belongs to the second, and SQLite
    // would need it to roll back. The last two do not follow the server's naming.
    const std::vector<std::string> kept = {"0123456789abcdef.ztd", "1111111111111111.ztdb",
                                           "1111111111111111.ztdb-journal", "notes.txt", "temp/keep.me"};
    // Three files, hence the "Removed 3" below: a ".part" beside a stored document, a file no row
    // names, and an upload still in the temp folder.
    const std::vector<std::string> left = {"0123456789abcdef.ztd.part", "2222222222222222.ztz",
                                           "temp/3333333333333333"};
    // What a run killed at work has beside its stored files: an upload not
    // moved in, one moved in but never recorded, a save's ".part" file.
    ServerProcess killed;
    // The files are planted after this start, as its own clean-up would otherwise remove them
    // before the kill.
    StartServer(killed);
    // Each file holds its own name, so a kept file can be checked for content as well as presence.
    for (const std::vector<std::string>* names : {&kept, &left})
        for (const std::string& name : *names)
            ASSERT_TRUE(TempDir::WriteFile(data + name, name));
    killed.Signal(SIGKILL);
    killed.Wait(kStopMs);

    ServerProcess next;
    StartServer(next);
    EXPECT_NE(next.Output().find("Removed 3 temporary files an earlier run left"), std::string::npos) << next.Output();
    for (const std::string& name : kept)
        EXPECT_EQ(TempDir::ReadFile(data + name), name);
    for (const std::string& name : left)
        EXPECT_FALSE(TempDir::Exists(data + name)) << name;
    StopServer(next);
}

// The sanitizer runtime reserves terabytes of address space at start, so no
// address-space limit can be applied there: this test is built only without
// it.
#if !defined(__SANITIZE_ADDRESS__)
TEST_F(ServerE2E, UnderA1GiBAddressSpaceLimitTheServerSurvivesOversizedBodies)
{
    CopyCertificate();
    ServerProcess server;
    StartServer(server);
    int status = -1;
    const std::string pid = std::to_string(server.Pid());
    // Set on the running process, so start-up itself is not limited; 1073741824 is 1024 * 1024 *
    // 1024 bytes. The limit is then read back, because without it the scenarios would prove
    // nothing.
    std::string out = nettest::RunCommand({"prlimit", "--pid", pid, "--as=1073741824"}, &status);
    ASSERT_EQ(status, 0) << out;
    out = nettest::RunCommand({"prlimit", "--pid", pid, "--as", "--noheadings", "--raw"}, &status);
    EXPECT_NE(out.find("1073741824"), std::string::npos) << out;
    ExpectScenario({"memory", Port(), pid, kAdminPassword});
    // Every connection slot still works under the limit.
    ExpectScenario({"pool", Port()});
    ExpectScenario({"ping", Port(), kAdminPassword});
    StopServer(server);
}
#endif

}  // namespace
