// End-to-end test of what reaches the server's log: the real binary with a
// log file, a client (Python's ssl, http.client and sqlite3) sending request
// lines and a stored user name that carry CR and LF. Every one of them must
// leave one well-formed line in the log file and in "/log", never a line of
// its own making.
#include "RestSession.h"
#include "support/NetTestPeer.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char kAdminPassword[] = "log-lines-admin-password";
const char kUserPassword[] = "log-lines-user-password";
// A user row as an older database or another tool may hold it.
const char kStoredName[] = "evil\r\n12:00:00.000 FORGED-USER";
const int kStartMs = 60000;
const int kStopMs = 5000;

// Three request lines whose URI holds a bare LF, a bare CR and LF CR (a
// CR LF pair would end the request line itself).
const char kClient[] = R"PY(
import gzip, hashlib, http.client, json, os, socket, sqlite3, ssl, sys

def sha(t):
    return hashlib.sha256(t.encode()).hexdigest()

def ctx():
    c = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    c.check_hostname = False
    c.verify_mode = ssl.CERT_NONE
    return c

def login(conn, user, password):
    nonce = os.urandom(16).hex()
    body = {"user": user, "nonce": nonce, "auth": sha(user + ":" + sha(user + ":" + password) + ":" + nonce),
            "protocol": "2"}
    conn.request("POST", "/login", body=json.dumps(body).encode())
    r = conn.getresponse()
    r.read()
    return r.status, r.getheader("Auth")

def raw_status(port, line):
    s = ctx().wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=10))
    s.sendall(line + b" HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    data = b""
    while b"\r\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    s.close()
    parts = data.split(b"\r\n", 1)[0].split()
    return int(parts[1]) if len(parts) > 1 else 0

mode = sys.argv[1]
if mode == "adduser":
    db = sqlite3.connect(sys.argv[2])
    db.execute("INSERT INTO USERS (NAME, HASH) VALUES (?, ?)", (sys.argv[3], sha(sys.argv[3] + ":" + sys.argv[4])))
    db.commit()
    db.close()
    print("added")
    sys.exit(0)

port, admin_password, name, password, out = int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6]
for tag, line in (("LF", b"POST /a\nFORGED-ONE x"), ("CR", b"POST /b\rFORGED-TWO"), ("LFCR", b"POST /c\n\rFORGED-THREE")):
    print("URI %s %d" % (tag, raw_status(port, line)))
c = http.client.HTTPSConnection("127.0.0.1", port, context=ctx(), timeout=10)
status, session = login(c, name, password)
print("LOGIN %d" % status)
if session:
    c.request("POST", "/ping", headers={"Auth": session})
    r = c.getresponse()
    r.read()
    print("PING %d" % r.status)
status, admin = login(c, "admin", admin_password)
if status != 200:
    print("FAIL: admin login answered %d" % status)
    sys.exit(1)
c.request("GET", "/log", headers={"Auth": admin})
r = c.getresponse()
body = r.read()
if r.getheader("Content-Encoding") == "gzip":
    body = gzip.decompress(body)
with open(out, "wb") as f:
    f.write(body)
print("LOG %d %d" % (r.status, len(body)))
)PY";

// "KEY value" lines of the client's output.
std::map<std::string, int> Results(const std::string& output)
{
    std::map<std::string, int> results;
    std::istringstream in(output);
    std::string word, tag;
    while (in >> word) {
        if (word == "URI") {
            int status = 0;
            in >> tag >> status;
            results["URI " + tag] = status;
        } else if (word == "LOGIN" || word == "PING") {
            int status = 0;
            in >> status;
            results[word] = status;
        }
    }
    return results;
}

// The log split at its LF bytes; each line keeps whatever else it holds.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

// Checks one log text: every line starts with its own time stamp (the
// start-up's certificate fingerprint is the one message of two lines), so
// a forged line can only look like one by holding a marker;
// the lines holding `marker` have the control bytes before it written out;
// there is at least one such line when `mustAppear`.
void ExpectWellFormedLines(const std::string& what, const std::string& log, const std::string& marker,
                           const std::string& escapedBefore, bool mustAppear)
{
    static const std::regex wellFormed(R"(\d\d:\d\d:\d\d\.\d\d\d [^\r]*\r?)");
    static const std::regex fingerprint(R"( {16}[0-9A-Fa-f:]+\r)");
    int count = 0;
    for (const std::string& line : Lines(log)) {
        EXPECT_TRUE(std::regex_match(line, wellFormed) || std::regex_match(line, fingerprint))
            << what << ": [" << line << "]";
        if (line.find(marker) == std::string::npos)
            continue;
        count++;
        EXPECT_NE(line.find(escapedBefore + marker), std::string::npos) << what << ": [" << line << "]";
    }
    if (mustAppear) {
        EXPECT_GE(count, 1) << what << ": " << marker;
    }
}

class ServerLogLines : public ::testing::Test
{
protected:
    std::string ConfigDir() const { return m_objHome.path() + "/.tarvolix"; }

    void StartServer(ServerProcess& server, int port)
    {
        ASSERT_TRUE(server.Start(m_objHome.path(), {"--port", std::to_string(port), "--log_file", "5", LogPath()}));
        ASSERT_TRUE(server.WaitReady(kStartMs)) << server.Output();
    }
    void StopServer(ServerProcess& server)
    {
        server.Signal(SIGINT);
        EXPECT_EQ(server.Wait(kStopMs), 0) << server.Output();
    }
    std::string LogPath() const { return m_objHome.File("server.log"); }
    std::string Run(const std::vector<std::string>& args, int* status)
    {
        std::vector<std::string> argv = {ZT_PYTHON, m_objHome.File("client.py")};
        argv.insert(argv.end(), args.begin(), args.end());
        return nettest::RunCommand(argv, status);
    }

    TempDir m_objHome;
};

TEST_F(ServerLogLines, CrLfInAUriAndInAStoredUserNameLeaveOneWellFormedLineEach)
{
    std::filesystem::create_directories(ConfigDir());
    std::string adminDigest = Sha256Hex(std::string("admin:") + kAdminPassword);
    ASSERT_EQ(adminDigest.size(), 64u);
    ASSERT_TRUE(
        TempDir::WriteFile(ConfigDir() + "/sync_server.ini", "[Security]\nAdminPasswordHash=" + adminDigest + "\n"));
    ASSERT_TRUE(TempDir::WriteFile(m_objHome.File("client.py"), kClient));

    // A first run makes the certificate and the database; the user row is
    // then added beside the server's own, as an older version or another
    // tool could have.
    {
        ServerProcess server;
        StartServer(server, nettest::FreePort());
        StopServer(server);
    }
    int status = -1;
    std::string out = Run({"adduser", ConfigDir() + "/SyncServer.db", kStoredName, kUserPassword}, &status);
    ASSERT_EQ(status, 0) << out;

    ServerProcess server;
    int port = nettest::FreePort();
    StartServer(server, port);
    std::string logFromRoute = m_objHome.File("route.log");
    out = Run({"run", std::to_string(port), kAdminPassword, kStoredName, kUserPassword, logFromRoute}, &status);
    ASSERT_EQ(status, 0) << out;
    StopServer(server);

    std::map<std::string, int> results = Results(out);
    const std::string fileLog = TempDir::ReadFile(LogPath());
    const std::string routeLog = TempDir::ReadFile(logFromRoute);
    ASSERT_FALSE(fileLog.empty());
    ASSERT_FALSE(routeLog.empty());
    struct Case {
        const char* key;
        const char* marker;
        const char* escapedBefore;
    };
    // A request the server refuses outright (400) need not be logged with
    // its URI; one it routes is, once.
    for (const Case& c : {Case{"URI LF", "FORGED-ONE", "/a\\n"}, Case{"URI CR", "FORGED-TWO", "/b\\r"},
                          Case{"URI LFCR", "FORGED-THREE", "/c\\n\\r"}}) {
        ASSERT_TRUE(results.count(c.key)) << out;
        bool logged = results[c.key] != 400;
        ExpectWellFormedLines("log file", fileLog, c.marker, c.escapedBefore, logged);
        ExpectWellFormedLines("/log", routeLog, c.marker, c.escapedBefore, logged);
    }
    // The stored name is logged with the request of its session.
    ASSERT_TRUE(results.count("LOGIN")) << out;
    bool loggedIn = results["LOGIN"] == 200;
    if (loggedIn) {
        EXPECT_EQ(results["PING"], 200) << out;
    }
    ExpectWellFormedLines("log file", fileLog, "FORGED-USER", "evil\\r\\n12:00:00.000 ", loggedIn);
    ExpectWellFormedLines("/log", routeLog, "FORGED-USER", "evil\\r\\n12:00:00.000 ", loggedIn);
}

}  // namespace
