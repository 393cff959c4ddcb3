// The administration client against a scripted TLS server: the exact
// requests it writes, and what it does with malformed, refused, truncated
// and missing replies, trust failures and time-outs.
#include "RestSession.h"
#include "support/HttpsTestServer.h"
#include "support/ScriptedTlsServer.h"
#include "support/TempDir.h"
#include "sync/SyncClientAdmin.h"
#include "sync/xHttpMessage.h"

#include "ProgressInfo.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace {

typedef ScriptedTlsServer::Step Step;

std::string Ok(const std::string& body, const std::vector<std::string>& headers = {})
{
    return ScriptedTlsServer::Reply(200, "OK", headers, body);
}

std::string Gzip(const std::string& text)
{
    // The program's own response class does the compressing; its encoded body is all that is used,
    // and the reply around it is built by the scripted server.
    xHttpResponse r;
    r.SetBodyEncoded(text, "gzip");
    return r.GetBody();
}

// The body of a recorded request (after the empty line).
std::string BodyOf(const std::string& request)
{
    // The 4 skips the two line ends that close the header. A request without them counts as having
    // no body.
    size_t at = request.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : request.substr(at + 4);
}

std::string HeaderOf(const std::string& request)
{
    // The 2 keeps the line end of the last header line, so a search for "Name: value\r\n" also
    // finds a header that stands last.
    return request.substr(0, request.find("\r\n\r\n") + 2);
}

// Each test queues replies with Push, calls the client, and then compares its result, its error
// text and the requests the server recorded. A reply has to be queued before the call that reads
// it. The certificate is shared by the whole suite, while server, client and folder are new for
// each test, so connection counts and request lists start empty.
class AdminRestReplies : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_pCerts = new TempDir();
        // The slash matters because the argument is used as a prefix for the file names; cert.pem
        // and key.pem are then found inside the folder.
        ASSERT_TRUE(HttpsTestServer::MakeCertificate(s_pCerts->path() + "/"));
    }
    static void TearDownTestSuite()
    {
        delete s_pCerts;
        s_pCerts = nullptr;
    }
    void SetUp() override
    {
        // The server has to run first, since its port is known only after the start and is handed
        // to the client below.
        ASSERT_TRUE(m_server.Start(s_pCerts->File("cert.pem"), s_pCerts->File("key.pem")));
        m_client.SetTrustedCertificate(s_pCerts->File("cert.pem"));
        m_client.SetServer("127.0.0.1", m_server.GetPort(), "admin", "secret");
        m_client.SetReadTimeout(2000);
    }
    // The random source is static and would outlast the test that replaced it, making the logins
    // of later tests fail.
    void TearDown() override { SyncClientAdmin::SetRandomSource(nullptr); }

    // Logs in against a scripted 200 reply carrying a session token.
    void LoginWithToken(const std::string& token)
    {
        // The client keeps the whole header value, name part included, and sends it back unchanged
        // in its own Auth header.
        m_server.Push(Ok("", {"Auth: " + token}));
        std::string error;
        ASSERT_TRUE(m_client.Login(error)) << error;
    }

    static TempDir* s_pCerts;
    TempDir m_dir;
    ScriptedTlsServer m_server;
    SyncClientAdmin m_client{nullptr, nullptr};
};

TempDir* AdminRestReplies::s_pCerts = nullptr;

TEST_F(AdminRestReplies, LoginBodyIsOneCompactLineWithFreshNonceOnOneConnection)
{
    LoginWithToken("session=aa");
    // An unchanged port after the second login, together with a connection count of 1, shows that
    // the connection was reused and not reopened.
    const int port = m_client.GetConnectionPort();
    LoginWithToken("session=bb");
    EXPECT_EQ(m_client.GetConnectionPort(), port);
    EXPECT_EQ(m_server.Connections(), 1);
    EXPECT_EQ(m_client.GetSessionToken(), "session=bb");

    std::vector<std::string> requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    std::string nonces[2];
    for (int i = 0; i < 2; i++) {
        const std::string header = HeaderOf(requests[i]);
        // rfind with position 0 can match only at the very start, so this is a "starts with" test.
        EXPECT_EQ(header.rfind("POST /login HTTP/1.1\r\n", 0), 0u) << header;
        // The second login is sent while the client already holds session=aa, and even then no
        // token goes with it.
        EXPECT_EQ(header.find("Auth:"), std::string::npos) << header;
        EXPECT_NE(header.find("Accept-Encoding: gzip\r\n"), std::string::npos);
        EXPECT_NE(header.find("Connection: Keep-Alive\r\n"), std::string::npos);
        EXPECT_NE(header.find("Content-Type: application/json\r\n"), std::string::npos);
        const std::string body = BodyOf(requests[i]);
        std::smatch m;
        // regex_match has to cover the whole body, so extra white space, another member order or a
        // trailing line end would fail. Nonce and digest are 64 lower-case hex digits each, and
        // the protocol is a string, not a number.
        ASSERT_TRUE(std::regex_match(
            body, m,
            std::regex(R"re(\{"user":"admin","nonce":"([0-9a-f]{64})","auth":"([0-9a-f]{64})","protocol":"2"\})re")))
            << body;
        nonces[i] = m[1];
        // The digest the server computes from its stored one.
        const std::string stored = Sha256Hex("admin:secret");
        // The login digest is taken over the user name, the stored digest and the nonce, so it
        // changes with each login although the password stays the same.
        EXPECT_EQ(m[2].str(), Sha256Hex("admin:" + stored + ":" + nonces[i]));
    }
    // A repeated nonce would give the same digest twice, and a recorded login could be sent again.
    EXPECT_NE(nonces[0], nonces[1]);
}

TEST_F(AdminRestReplies, RefusedLoginKeepsTokenClosesAndNextCallReconnects)
{
    LoginWithToken("session=first");
    m_server.Push(ScriptedTlsServer::Reply(401, "Unauthorized", {}, ""));
    std::string error;
    EXPECT_FALSE(m_client.Login(error));
    EXPECT_EQ(error, "401 (Unauthorized)");
    // The refusal drops the connection but not the token of the earlier login, so the two must be
    // treated as separate state.
    EXPECT_FALSE(m_client.HasConnection());
    EXPECT_EQ(m_client.GetSessionToken(), "session=first");

    m_server.Push(Ok(""));
    error.clear();
    EXPECT_TRUE(m_client.Ping(error)) << error;
    // One connection for the two logins and a second one that Ping opened by itself.
    EXPECT_EQ(m_server.Connections(), 2);
    std::vector<std::string> requests = m_server.Requests();
    EXPECT_NE(requests.back().find("Auth: session=first\r\n"), std::string::npos);
}

// Success depends on the status alone. The token is replaced when the reply brings an Auth header
// and is otherwise left as it was.
TEST_F(AdminRestReplies, LoginReplyWithoutAuthSucceedsAndKeepsToken)
{
    LoginWithToken("session=kept");
    m_server.Push(Ok(""));
    std::string error;
    EXPECT_TRUE(m_client.Login(error));
    EXPECT_EQ(m_client.GetSessionToken(), "session=kept");
}

TEST_F(AdminRestReplies, FailingRandomGeneratorSendsNoLogin)
{
    // Returning 0 reports failure, as OpenSSL's own generator functions do. The client must then
    // give up, since a login without a random nonce would be predictable.
    SyncClientAdmin::SetRandomSource([](unsigned char*, int) { return 0; });
    std::string error;
    EXPECT_FALSE(m_client.Login(error));
    EXPECT_EQ(error, "Random generator failure");
    EXPECT_TRUE(m_server.Requests().empty());
}

TEST_F(AdminRestReplies, StatusOtherThan200FailsWithCodeAndReason)
{
    struct Case {
        int code;
        const char* reason;
        // Other codes of the 2xx group fail as well. In the last case the server sends "Odd" but
        // the error has empty brackets, so the text in the error is not copied from the status
        // line.
        const char* expected;
    } cases[] = {{201, "Created", "201 (Created)"}, {404, "Not Found", "404 (Not Found)"}, {299, "Odd", "299 ()"}};
    for (const Case& c : cases) {
        m_server.Push(ScriptedTlsServer::Reply(c.code, c.reason, {}, ""));
        std::string error;
        EXPECT_FALSE(m_client.Ping(error));
        EXPECT_EQ(error, c.expected);
    }
    // The connection survives refused calls.
    EXPECT_EQ(m_server.Connections(), 1);
}

TEST_F(AdminRestReplies, EmptyOrMissingReplyIsAReadError)
{
    // The second argument makes the server close the connection after the reply, here without
    // having sent a byte.
    m_server.Push("", true);
    std::string error;
    EXPECT_FALSE(m_client.Ping(error));
    EXPECT_EQ(error, "Read error");
    EXPECT_FALSE(m_client.HasConnection());
}

TEST_F(AdminRestReplies, SilentServerEndsTheReadWithinTheTimeout)
{
    m_client.SetReadTimeout(300);
    Step silent;
    silent.silent = true;
    // The server takes the request and then neither answers nor closes, so the client's own
    // time-out is what ends the call.
    m_server.Push(silent);
    std::string error;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(m_client.Ping(error));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(error, "Read error");
    // The limit is far above the 300 set as time-out, so that a slow machine does not fail the
    // test while an endless wait still does.
    EXPECT_LT(ms, 10000);
    EXPECT_FALSE(m_client.HasConnection());
}

TEST_F(AdminRestReplies, ServerThatNeverHandshakesFailsWithinTheTimeout)
{
    ScriptedTlsServer mute;
    // The last argument keeps the server from doing its part of the TLS handshake, so the client
    // is stuck before any request can be sent.
    ASSERT_TRUE(mute.Start(s_pCerts->File("cert.pem"), s_pCerts->File("key.pem"), false));
    m_client.SetServer("127.0.0.1", mute.GetPort(), "admin", "secret");
    // The read time-out has to cover the handshake too, not just the reply.
    m_client.SetReadTimeout(300);
    std::string error;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(m_client.Ping(error));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(error, "SSL handshake failed!");
    EXPECT_LT(ms, 10000);
}

TEST_F(AdminRestReplies, WrongContentLengthNeverLeaksIntoTheNextReply)
{
    // Longer than declared: the extra bytes are no reply of ours, so the next
    // call takes a new connection instead of reading them.
    m_server.Push(ScriptedTlsServer::Reply(200, "OK", {}, "{\"id\":7}HTTP/1.1 200 OK\r\n\r\n", 8));
    std::string error;
    // The declared 8 bytes are exactly {"id":7}. What follows looks like a complete 200 reply with
    // an empty body; if the next call read it, that call would return -1 instead of 8.
    EXPECT_EQ(m_client.CreateUser("bob", "pw", error), 7) << error;
    m_server.Push(ScriptedTlsServer::Reply(200, "OK", {}, "{\"id\":8}"));
    EXPECT_EQ(m_client.CreateUser("eve", "pw", error), 8) << error;
    EXPECT_EQ(m_server.Connections(), 2);

    // Shorter than declared and then closed: a read error.
    m_server.Push(Step{ScriptedTlsServer::Reply(200, "OK", {}, "{\"id\":9}", 100), true});
    // The 8 bytes that arrive are valid JSON with an id, but 100 were declared. The client must
    // not use a body that is known to be incomplete.
    EXPECT_EQ(m_client.CreateUser("amy", "pw", error), -1);
    EXPECT_EQ(error, "Read error");

    // Shorter than declared and held open: the time-out ends it.
    m_client.SetReadTimeout(300);
    // Emptied because the next failure has the same text, which could otherwise be left over from
    // this one.
    error.clear();
    m_server.Push(ScriptedTlsServer::Reply(200, "OK", {}, "{\"id\":9}", 100));
    EXPECT_EQ(m_client.CreateUser("amy", "pw", error), -1);
    EXPECT_EQ(error, "Read error");
}

TEST_F(AdminRestReplies, UserListShapes)
{
    struct Case {
        const char* body;
        bool ok;
        // The ids are read as int, so 3000000000 (above 2147483647) spoils the whole list, while
        // the traffic value of 5000000000 is accepted as a 64-bit number.
        size_t count;
    } cases[] = {
        {R"({"users":[]})", true, 0},
        {R"({"users":[{"id":1,"name":"admin","traffic":0},{"id":2,"name":"bob","traffic":5000000000}]})", true, 2},
        {R"({"users":{}})", false, 0},
        {R"({"users":[{"id":3000000000,"name":"x","traffic":0}]})", false, 0},
        {R"({"users":[{"id":1,"name":2,"traffic":0}]})", false, 0},
        {R"({"users":[1]})", false, 0},
        {R"([])", false, 0},
        {R"({"other":[]})", false, 0},
    };
    for (const Case& c : cases) {
        m_server.Push(Ok(c.body));
        // Starts with one stale entry. A count of 0 therefore proves that the list was emptied,
        // also for valid JSON of the wrong shape.
        std::vector<SyncClientAdmin::UserInfo> users(1);
        std::string error;
        EXPECT_EQ(m_client.ListUsers(users, error), c.ok) << c.body;
        EXPECT_EQ(users.size(), c.count) << c.body;
        // A reply of the wrong shape sets no error text, so callers have to go by the return
        // value.
        EXPECT_EQ(error, "") << c.body;
        if (c.count == 2) {
            EXPECT_EQ(users[1].name, "bob");
            EXPECT_EQ(users[1].traffic, 5000000000LL);
            // The reply has no quota member, and -1 stands for that.
            EXPECT_EQ(users[1].trafficQuota, -1);
        }
    }
    const std::string request = HeaderOf(m_server.Requests().front());
    EXPECT_EQ(request.rfind("GET /user/list HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(request.find("Content-Type: application/json\r\n"), std::string::npos);
    // A GET has no body and so declares no length, though it still names a content type.
    EXPECT_EQ(request.find("Content-Length"), std::string::npos);
}

TEST_F(AdminRestReplies, ReplyThatIsNoJsonLeavesTheListAsPassed)
{
    // The fourth text needs its explicit length of 14: 12 characters of JSON, a zero byte and an
    // x. Built from the bare pointer it would end at the zero byte and be a valid empty list.
    // Together with the third text it checks that nothing may follow the JSON.
    const std::string bodies[] = {"<html>error page</html>", "", "{\"users\":[]} trailing",
                                  std::string("{\"users\":[]}\0x", 14), "{\"users\":["};
    for (const std::string& text : bodies) {
        const std::string body = text;
        m_server.Push(Ok(text));
        std::vector<SyncClientAdmin::UserInfo> users(3);
        std::string error;
        EXPECT_FALSE(m_client.ListUsers(users, error)) << body;
        // Text that cannot be parsed leaves the three old entries alone, while JSON of the wrong
        // shape empties the list (see UserListShapes).
        EXPECT_EQ(users.size(), 3u) << body;
        EXPECT_EQ(error, "");
    }
}

TEST_F(AdminRestReplies, GzipRepliesAreInflatedAndTruncatedOnesFail)
{
    const std::string list = R"({"users":[{"id":1,"name":"admin","traffic":0}]})";
    m_server.Push(Ok(Gzip(list), {"Content-Encoding: gzip"}));
    std::vector<SyncClientAdmin::UserInfo> users;
    std::string error;
    EXPECT_TRUE(m_client.ListUsers(users, error)) << error;
    EXPECT_EQ(users.size(), 1u);

    const std::string gz = Gzip(list);
    // A gzip stream ends with 8 bytes of checksum and length. Cutting 6 of them leaves the
    // compressed data whole, so this fails only if the client also insists on a complete end of
    // the stream.
    m_server.Push(Ok(gz.substr(0, gz.size() - 6), {"Content-Encoding: gzip"}));
    users.assign(2, SyncClientAdmin::UserInfo());
    EXPECT_FALSE(m_client.ListUsers(users, error));
    // A body that cannot be inflated is handled like one that is no JSON: the list stays as
    // passed.
    EXPECT_EQ(users.size(), 2u);
}

TEST_F(AdminRestReplies, DocumentListReadsEveryMember)
{
    m_server.Push(Ok(R"({"documents":[{"id":4,"uid":"U1","name":"a.ztd","title":"T","size":12,"modified":"2026"}]})"));
    std::vector<SyncClientAdmin::DocumentInfo> docs;
    std::string error;
    ASSERT_TRUE(m_client.ListDocuments(docs, error)) << error;
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].id, 4);
    EXPECT_EQ(docs[0].uid, "U1");
    EXPECT_EQ(docs[0].name, "a.ztd");
    EXPECT_EQ(docs[0].title, "T");
    EXPECT_EQ(docs[0].size, 12);
    EXPECT_EQ(docs[0].modified, "2026");

    // The size is an int too, so 3000000000 is refused and not cut down to a wrong number.
    m_server.Push(Ok(R"({"documents":[{"id":4,"uid":"U","name":"a","title":"T","size":3000000000,"modified":""}]})"));
    EXPECT_FALSE(m_client.ListDocuments(docs, error));
    // The entry from the first call is gone, so a failed call can also cost the caller the old
    // list.
    EXPECT_TRUE(docs.empty());
}

TEST_F(AdminRestReplies, CreateUserTakesOnlyAnIntegerId)
{
    struct Case {
        const char* body;
        // An id in quotes is not converted, and -1 stands for every kind of failure.
        int id;
    } cases[] = {{R"({"id":7})", 7}, {R"({"id":"7"})", -1}, {R"({})", -1}, {R"([7])", -1}, {"seven", -1}};
    for (const Case& c : cases) {
        m_server.Push(Ok(c.body));
        std::string error;
        EXPECT_EQ(m_client.CreateUser("bob", "pw", error), c.id) << c.body;
        // The server did answer 200 here, so the user may exist although the call returned -1. The
        // empty error text tells this from a refusal, which sets one.
        EXPECT_EQ(error, "");
    }
    m_server.Push(ScriptedTlsServer::Reply(401, "Unauthorized", {}, ""));
    std::string error;
    EXPECT_EQ(m_client.CreateUser("bob", "pw", error), -1);
    EXPECT_EQ(error, "401 (Unauthorized)");

    const std::string body = BodyOf(m_server.Requests().front());
    // The password leaves the client only as the digest of "name:password", the same form the
    // login digest is built on.
    EXPECT_EQ(body, "{\"user\":\"bob\",\"hash\":\"" + Sha256Hex("bob:pw") + "\"}");
}

TEST_F(AdminRestReplies, SetPasswordSendsIdAndDigestOfNameNotTheName)
{
    m_server.Push(Ok(""));
    std::string error;
    ASSERT_TRUE(m_client.SetUserPassword(3, "bob", "new-pw", error)) << error;
    const std::string request = m_server.Requests().front();
    EXPECT_EQ(HeaderOf(request).rfind("POST /user/password HTTP/1.1\r\n", 0), 0u);
    // The name goes into the digest but not into the request, so the server cannot notice a
    // mismatch. A wrong name passed with id 3 would store a digest that bob's login does not
    // match.
    EXPECT_EQ(BodyOf(request), "{\"id\":3,\"hash\":\"" + Sha256Hex("bob:new-pw") + "\"}");
}

TEST_F(AdminRestReplies, LogoutClosesAlsoWhenRefusedAndTokenIsSentAgain)
{
    LoginWithToken("session=t1");
    m_server.Push(ScriptedTlsServer::Reply(401, "Unauthorized", {}, ""));
    std::string error;
    EXPECT_FALSE(m_client.Logout(error));
    EXPECT_FALSE(m_client.HasConnection());
    const std::string logout = HeaderOf(m_server.Requests().back());
    // Logout does not ask for Keep-Alive as the login does, which fits the connection being closed
    // afterwards.
    EXPECT_EQ(logout.find("Connection:"), std::string::npos);
    m_server.Push(Ok(""));
    EXPECT_TRUE(m_client.Ping(error));
    // The token outlives the logout, and the next call sends it over a new connection.
    EXPECT_NE(m_server.Requests().back().find("Auth: session=t1\r\n"), std::string::npos);
}

TEST_F(AdminRestReplies, ServerLogIsInflatedWhenGzipAndTakenAsIsOtherwise)
{
    m_server.Push(Ok(Gzip("line one\n"), {"Content-Encoding: gzip"}));
    // Both replies are queued up front; the server hands them out in the order they were pushed.
    m_server.Push(Ok("plain log\n"));
    std::string log, error;
    ASSERT_TRUE(m_client.GetServerLog(log, error)) << error;
    EXPECT_EQ(log, "line one\n");
    ASSERT_TRUE(m_client.GetServerLog(log, error)) << error;
    // The text of the first call is replaced, not added to.
    EXPECT_EQ(log, "plain log\n");
    EXPECT_EQ(HeaderOf(m_server.Requests().front()).rfind("GET /log HTTP/1.1\r\n", 0), 0u);
}

TEST_F(AdminRestReplies, DownloadReplacesTheTargetWhole)
{
    const std::string target = m_dir.File("doc.ztd");
    // 5000 old bytes against 12 new ones: any remainder of the old file would show in the
    // comparison.
    ASSERT_TRUE(TempDir::WriteFile(target, std::string(5000, 'o')));
    m_server.Push(Ok(Gzip("new contents"), {"Content-Encoding: gzip"}));
    std::string error;
    ASSERT_TRUE(m_client.DownloadDocument(5, target.c_str(), error, false)) << error;
    EXPECT_EQ(TempDir::ReadFile(target), "new contents");
    EXPECT_FALSE(TempDir::Exists(target + ".part"));
    EXPECT_EQ(BodyOf(m_server.Requests().front()), "{\"id\":5}");

    // An empty 200 reply is a valid download and leaves an empty file, where an empty JSON reply
    // counts as a failure.
    m_server.Push(Ok(""));
    ASSERT_TRUE(m_client.DownloadDocument(5, target.c_str(), error, false)) << error;
    EXPECT_TRUE(TempDir::Exists(target));
    EXPECT_EQ(TempDir::ReadFile(target), "");
}

TEST_F(AdminRestReplies, FailedDownloadWritesNothing)
{
    const std::string target = m_dir.File("kept.ztd");
    ASSERT_TRUE(TempDir::WriteFile(target, "old"));
    // Long enough that half of the compressed bytes is a real stream broken off in the middle.
    const std::string gz = Gzip(std::string(100000, 'x'));
    struct Case {
        std::string reply;
        // The last two replies arrive complete as HTTP; it is the inflating that fails, and it is
        // reported as a read error as well.
        const char* error;
    } cases[] = {
        {ScriptedTlsServer::Reply(404, "Not Found", {}, ""), "404 (Not Found)"},
        {Ok(gz.substr(0, gz.size() / 2), {"Content-Encoding: gzip"}), "Read error"},
        {Ok("not gzip at all", {"Content-Encoding: gzip"}), "Read error"},
    };
    for (const Case& c : cases) {
        m_server.Push(c.reply);
        std::string error;
        EXPECT_FALSE(m_client.DownloadDocument(1, target.c_str(), error, false));
        EXPECT_EQ(error, c.error);
        // The old file may be replaced only after the whole body has been inflated, or a broken
        // reply would destroy it.
        EXPECT_EQ(TempDir::ReadFile(target), "old");
        EXPECT_FALSE(TempDir::Exists(target + ".part"));
    }
    const std::string fresh = m_dir.File("never.ztd");
    m_server.Push(ScriptedTlsServer::Reply(404, "Not Found", {}, ""));
    std::string error;
    EXPECT_FALSE(m_client.DownloadDocument(1, fresh.c_str(), error, false));
    // Without an old file, a refused download must not leave an empty one either.
    EXPECT_FALSE(TempDir::Exists(fresh));

    m_server.Push(Ok("data"));
    error.clear();
    const std::string nowhere = m_dir.File("missing-folder/doc.ztd");
    // The reply itself is good here; the failure comes from the folder that does not exist.
    EXPECT_FALSE(m_client.DownloadDocument(1, nowhere.c_str(), error, false));
    EXPECT_EQ(error, "Failed to create file!");
    EXPECT_FALSE(TempDir::Exists(nowhere + ".part"));
}

TEST_F(AdminRestReplies, UploadStreamsTheFileAndWants201)
{
    struct Case {
        size_t size;
        int code;
        const char* reason;
        // 16385 is one byte more than a single TLS record can carry, so the body cannot go out in
        // one record. Size 0 checks that an empty file is still sent, with a length of 0. The last
        // case shows that 200, which is success for the other calls, is a failure for an upload.
        bool ok;
    } cases[] = {{0, 201, "Created", true}, {16385, 201, "Created", true}, {10, 200, "OK", false}};
    for (const Case& c : cases) {
        std::string data;
        // A running alphabet, unlike one repeated letter, lets the comparison at the end notice
        // pieces that were swapped or sent twice.
        for (size_t i = 0; i < c.size; i++)
            data += (char)('a' + i % 26);
        const std::string path = m_dir.File("up.bin");
        ASSERT_TRUE(TempDir::WriteFile(path, data));
        m_server.Push(ScriptedTlsServer::Reply(c.code, c.reason, {}, ""));
        std::string error;
        EXPECT_EQ(m_client.UploadDocument(path.c_str(), 42, error), c.ok) << error;
        if (!c.ok) {
            EXPECT_EQ(error, "200 (OK)");
        }
        const std::string request = m_server.Requests().back();
        const std::string header = HeaderOf(request);
        EXPECT_EQ(header.rfind("PUT /document/upload/42 HTTP/1.1\r\n", 0), 0u) << header;
        EXPECT_NE(header.find("Content-Type: application/octet-stream\r\n"), std::string::npos);
        EXPECT_NE(header.find("Content-Length: " + std::to_string(c.size) + "\r\n"), std::string::npos);
        // The whole body has to arrive byte for byte, not just the right number of bytes.
        EXPECT_EQ(BodyOf(request), data);
    }
}

TEST_F(AdminRestReplies, UploadOfMissingFileSendsNothing)
{
    std::string error;
    EXPECT_FALSE(m_client.UploadDocument(m_dir.File("absent").c_str(), 1, error));
    EXPECT_EQ(error, "Failed to open file for reading!");
    // The file is opened before anything is sent, so a wrong path costs the server no
    // half-finished request.
    EXPECT_TRUE(m_server.Requests().empty());
}

TEST_F(AdminRestReplies, UploadOf2GiBIsRefusedBeforeSending)
{
    const std::string path = m_dir.File("huge.bin");
    ASSERT_TRUE(TempDir::WriteFile(path, ""));
    // Extends the empty file to 2147483648 bytes, one more than an int can hold, without writing
    // that much data.
    ASSERT_EQ(truncate(path.c_str(), (off_t)2147483648LL), 0);
    std::string error;
    EXPECT_FALSE(m_client.UploadDocument(path.c_str(), 1, error));
    EXPECT_EQ(error, "File too large (2 GiB or more)!");
    // The size is checked before connecting, so not even a handshake takes place.
    EXPECT_EQ(m_server.Connections(), 0);
}

TEST_F(AdminRestReplies, UploadCutOffByTheServerIsAWriteError)
{
    const std::string path = m_dir.File("big.bin");
    // 64 MiB is more than the socket buffers are expected to take. A small file could be handed
    // over completely before the close is noticed, and the failure would then show up while
    // reading the reply.
    ASSERT_TRUE(TempDir::WriteFile(path, std::string(64 << 20, 'z')));
    Step cut;
    // The server hangs up once it has the header, while the client is still sending the body.
    cut.closeAfterHeader = true;
    m_server.Push(cut);
    std::string error;
    EXPECT_FALSE(m_client.UploadDocument(path.c_str(), 1, error));
    EXPECT_EQ(error, "Write error");
    EXPECT_FALSE(m_client.HasConnection());
}

TEST_F(AdminRestReplies, CancelledUploadClosesAndSucceeds)
{
    const std::string path = m_dir.File("c.bin");
    ASSERT_TRUE(TempDir::WriteFile(path, std::string(40000, 'c')));
    // A 200 makes a completed upload fail, so the success expected below can come only from the
    // cancelling.
    m_server.Push(Ok(""));
    // The flag is static and shared by the whole process. It is set before the call, so the upload
    // finds it set from the start, and is reset right after so that later uploads are not
    // cancelled.
    ProgressInfo::_bCanceled = true;
    std::string error;
    bool ok = m_client.UploadDocument(path.c_str(), 1, error);
    ProgressInfo::_bCanceled = false;
    // Cancelling counts as success with no error text; a caller who needs to know whether the file
    // arrived has to look at the flag.
    EXPECT_TRUE(ok);
    EXPECT_EQ(error, "");
    // The header promised 40000 bytes that were not all sent. Another request on this connection
    // would be taken for the rest of the body.
    EXPECT_FALSE(m_client.HasConnection());
}

TEST_F(AdminRestReplies, InvalidPortIsRefusedWithoutConnecting)
{
    // Valid ports are 1 to 65535, and 0 and 65536 lie just outside. Cut to 16 bits, 70000 would
    // become 4464 and reach some other service, so the range must be checked first.
    for (int port : {0, -1, 65536, 70000}) {
        m_client.SetServer("127.0.0.1", port, "admin", "secret");
        std::string error;
        EXPECT_FALSE(m_client.Ping(error));
        EXPECT_EQ(error, "Invalid port!");
    }
    EXPECT_EQ(m_server.Connections(), 0);
}

TEST_F(AdminRestReplies, ChangingHostOrPortClosesTheKeptConnection)
{
    LoginWithToken("session=x");
    EXPECT_TRUE(m_client.HasConnection());
    // Only the password changes here, and the connection is kept.
    m_client.SetServer("127.0.0.1", m_server.GetPort(), "admin", "other");
    EXPECT_TRUE(m_client.HasConnection());
    // Hosts are compared as given: localhost closes the connection even though it leads to the
    // same machine as 127.0.0.1.
    m_client.SetServer("localhost", m_server.GetPort(), "admin", "other");
    EXPECT_FALSE(m_client.HasConnection());
    m_server.Push(Ok(""));
    std::string error;
    EXPECT_TRUE(m_client.Ping(error)) << error;
    EXPECT_EQ(m_server.Connections(), 2);
}

TEST_F(AdminRestReplies, UntrustedOrMissingCertificateNeverConnectsUnverified)
{
    TempDir other;
    ASSERT_TRUE(HttpsTestServer::MakeCertificate(other.path() + "/"));
    // The server still presents the suite's certificate, while the client now trusts a different
    // one made the same way.
    m_client.SetTrustedCertificate(other.File("cert.pem"));
    std::string error;
    EXPECT_FALSE(m_client.Ping(error));
    EXPECT_EQ(error, "SSL handshake failed!");

    m_client.SetTrustedCertificate(other.File("absent.pem"));
    error.clear();
    EXPECT_FALSE(m_client.Ping(error));
    // A certificate file that cannot be loaded ends the call with its own error; the client does
    // not go on without verification.
    EXPECT_EQ(error, "Failed to load the trusted server certificate!");
    // Neither attempt got as far as sending a request, so no token or user data left the client.
    EXPECT_TRUE(m_server.Requests().empty());

    // Back to the right file: the context is rebuilt and trusts it.
    m_client.SetTrustedCertificate(s_pCerts->File("cert.pem"));
    m_server.Push(Ok(""));
    EXPECT_TRUE(m_client.Ping(error)) << error;
}

// A server certificate issued by a trusted CA must name the host.
TEST_F(AdminRestReplies, CaIssuedCertificateMustNameTheHost)
{
    TempDir ca;
    const std::string d = ca.path() + "/";
    int status = -1;
    // Makes a test CA, a key and signing request for the server, and a certificate signed by that
    // CA whose only alternative name is the DNS name localhost. The steps are joined with &&, so
    // one status covers them all.
    RunShell(
        "cd '" + d +
            "' && openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj /CN=TestCA "
            "-keyout ca.key -out ca.pem 2>/dev/null && "
            "openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout leaf.key -out leaf.csr 2>/dev/null && "
            "printf 'subjectAltName=DNS:localhost\\n' > ext.cnf && "
            "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -sha256 "
            "-extfile ext.cnf -out leaf.pem 2>/dev/null",
        &status);
    ASSERT_EQ(status, 0);
    ScriptedTlsServer issued;
    ASSERT_TRUE(issued.Start(d + "leaf.pem", d + "leaf.key"));
    // The client is given the CA's certificate and not the server's own, so trust comes through
    // the signature and the host name has to decide the rest.
    m_client.SetTrustedCertificate(d + "ca.pem");

    issued.Push(Ok(""));
    m_client.SetServer("localhost", issued.GetPort(), "admin", "secret");
    std::string error;
    EXPECT_TRUE(m_client.Ping(error)) << error;

    m_client.SetServer("127.0.0.1", issued.GetPort(), "admin", "secret");
    error.clear();
    EXPECT_FALSE(m_client.Ping(error));
    EXPECT_EQ(error, "SSL handshake failed!");
    // The one recorded request is the first Ping.
    EXPECT_EQ(issued.Requests().size(), 1u);
}

TEST(AdminClientProcess, SigpipeIsIgnoredOnceAClientExists)
{
    // Creating the object is enough; no connection is needed. By default SIGPIPE ends the process
    // when it writes to a connection the other side has closed, and the client could not report a
    // write error.
    SyncClientAdmin client(nullptr, nullptr);
    struct sigaction current;
    // With a null new action, sigaction just reads the current setting and changes nothing.
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_IGN);
}

TEST(AdminClientSecrets, PasswordIsWipedWhenTheClientIsDestroyed)
{
    // The object is built in the test's own buffer, so its bytes can still be searched after the
    // destructor has run. The alignment is needed for placing an object there.
    alignas(SyncClientAdmin) unsigned char storage[sizeof(SyncClientAdmin)];
    SyncClientAdmin* client = new (storage) SyncClientAdmin(nullptr, nullptr);
    // Short enough to live inside the object (no heap buffer to look at).
    const char password[] = "Pw-Secret-42";
    client->SetServer("127.0.0.1", 1, "admin", password);
    // Proves that the password can be found this way at all; without it the last check could pass
    // for the wrong reason.
    ASSERT_NE(memmem(storage, sizeof(storage), password, strlen(password)), nullptr);
    // An object made with placement new is destroyed by calling the destructor directly; delete
    // would try to free the local buffer.
    client->~SyncClientAdmin();
    EXPECT_EQ(memmem(storage, sizeof(storage), password, strlen(password)), nullptr);
}

}  // namespace
