// "/login", "/logout" and "/ping" called directly: the nonce digest, every
// status each route gives, expiry after 1200 s on a moved clock, one
// administrator session at a time, and logs without live secrets.
#include "RestCommon.h"
#include "RestSession.h"
#include "RestUser.h"
#include "ServerStorage.h"
#include "support/DocLogCapture.h"
#include "support/PythonCodecPeer.h"
#include "support/RestTestEnv.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

namespace {

// SHA-256 in lowercase hex through OpenSSL, independent of the server's code.
std::string OpenSslSha256Hex(const std::string& text)
{
    // EVP_MAX_MD_SIZE leaves room for the longest digest OpenSSL can give; for SHA-256 size comes
    // back as 32, so the loop writes 64 digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < size; i++) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// The values are pasted in without escaping, so they must hold no quote or backslash. protocolJson
// goes in as raw JSON, which is why the default carries its own quotes and a case can pass a bare
// 2 to send a number.
std::string Body(const std::string& user, const std::string& nonce, const std::string& auth,
                 const std::string& protocolJson = "\"2\"")
{
    return "{\"user\":\"" + user + "\",\"nonce\":\"" + nonce + "\",\"auth\":\"" + auth +
           "\",\"protocol\":" + protocolJson + "}";
}

// Auth is built on OpenSSL alone instead of on UserDigest and MakeLoginDigest, so an error shared
// by those two helpers would still make a login fail here.
class LoginTest : public RestServerTest
{
protected:
    // The digest as the Part defines it: SHA-256 over user ":" stored ":" nonce.
    std::string Auth(const std::string& user, const std::string& password, const std::string& nonce)
    {
        // The password enters only this inner hash. The outer one mixes in the nonce, so the same
        // password gives a different answer for "abc123" than for "n".
        const std::string stored = OpenSslSha256Hex(user + ":" + password);
        return OpenSslSha256Hex(user + ":" + stored + ":" + nonce);
    }
};

TEST_F(LoginTest, NonceDigestLoginGivesSessionHeader)
{
    RestReply reply =
        Call(REST_Login, "POST", "/login", "", Body("admin", "abc123", Auth("admin", kAdminPassword, "abc123")));
    ASSERT_EQ(200, reply.status);
    EXPECT_EQ("", reply.body);
    const std::string auth = reply.Header("Auth");
    // Eight characters of "session=" and 64 hex digits make 72. This is an ASSERT because
    // substr(8) below throws on a shorter string.
    ASSERT_EQ(8u + 64u, auth.size()) << auth;
    EXPECT_EQ("session=", auth.substr(0, 8));
    const std::string id = auth.substr(8);
    EXPECT_EQ(std::string::npos, id.find_first_not_of("0123456789abcdef"));
    EXPECT_EQ(1, m_sessions.UserFromSession(id));
    EXPECT_EQ("admin", m_sessions.UserNameFromSession(id));
    // The second argument asks for the administrator session; an ordinary user passes only with
    // false there, as NewUserCanLogInWithItsDigest shows.
    EXPECT_TRUE(m_sessions.CheckSession(id, true, false));
}

TEST_F(LoginTest, LoginDigestMatchesPythonHashlib)
{
    const std::string stored = UserDigest("admin", kAdminPassword);
    std::string python;
    // The script prints 64 digits, one space and 64 digits, with no newline at the end, so its
    // output can be compared as one string of 129 characters.
    ASSERT_TRUE(
        RunPython("import hashlib,sys\n"
                  "u,p,n=sys.argv[1:4]\n"
                  "s=hashlib.sha256((u+':'+p).encode()).hexdigest()\n"
                  "print(s+' '+hashlib.sha256((u+':'+s+':'+n).encode()).hexdigest(),end='')\n",
                  "", python, {"admin", kAdminPassword, "nonce-42"}));
    EXPECT_EQ(stored + " " + MakeLoginDigest("admin", stored, "nonce-42"), python);
    // Offset 65 skips the stored digest and the space, leaving the login digest, which must also
    // equal the one from OpenSSL.
    EXPECT_EQ(python.substr(65), Auth("admin", kAdminPassword, "nonce-42"));
}

TEST_F(LoginTest, EveryLoginGetsItsOwnSession)
{
    const std::string a = LoginAdmin();
    const std::string b = LoginAdmin();
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    // The second login does not remove the first session; both stay counted, although only the
    // later one keeps the administrator role.
    EXPECT_EQ(2u, m_sessions.GetCount());
}

// One refused request. The name becomes part of the test's name, so it must be unique and hold
// only letters and digits.
struct BadLogin {
    const char* name;
    std::string body;
    int status;
    const char* log;  // "" when nothing particular must be logged
};

// The parameter is an index into BadLogins(), not the row itself; the table is built anew on each
// call and always in the same order.
class LoginRefusal : public LoginTest, public ::testing::WithParamInterface<int>
{};

std::vector<BadLogin> BadLogins()
{
    // good is the correct answer for user "admin" and nonce "n". Rows that use it spoil one other
    // thing, so the status can be traced to that one change.
    const std::string stored = OpenSslSha256Hex(std::string("admin:") + RestServerTest::kAdminPassword);
    const std::string good = OpenSslSha256Hex("admin:" + stored + ":n");
    std::string upper = good;
    // Only a to f change. The cast to unsigned char keeps the argument within the range toupper
    // accepts.
    for (char& c : upper)
        c = (char)toupper((unsigned char)c);
    // WrongDigest sends the answer for nonce "n" together with nonce "m", and TruncatedDigest
    // drops the last of 64 digits. StoredDigestAsAuth sends the inner hash itself, which must not
    // pass without the nonce hashed in.
    return {
        {"EmptyBody", "", 400, "Request body is empty!"},
        {"NotJson", "{user:admin}", 400, "Failed parsing JSON"},
        {"ArrayBody", "[\"admin\"]", 400, "Invalid parameters"},
        {"MissingNonce", "{\"user\":\"admin\",\"auth\":\"" + good + "\",\"protocol\":\"2\"}", 400,
         "Invalid parameters"},
        {"NumberProtocol", Body("admin", "n", good, "2"), 400, "Invalid parameters"},
        {"OldProtocol", Body("admin", "n", good, "\"1\""), 400, "invalid protocol version"},
        {"UnknownUser", Body("nobody", "n", good), 401, "invalid user ID"},
        {"UserNameCase", Body("Admin", "n", good), 401, "invalid user ID"},
        {"WrongDigest", Body("admin", "m", good), 401, ""},
        {"UppercaseDigest", Body("admin", "n", upper), 401, ""},
        {"TruncatedDigest", Body("admin", "n", good.substr(0, 63)), 401, ""},
        {"StoredDigestAsAuth", Body("admin", "n", stored), 401, ""},
    };
}

TEST_P(LoginRefusal, AnswersItsStatusAndChangesNothing)
{
    // The row is copied because the vector it comes from is a temporary that ends with this
    // statement.
    const BadLogin c = BadLogins()[GetParam()];
    DocLogCapture log;
    RestReply reply = Call(REST_Login, "POST", "/login", "", c.body);
    EXPECT_EQ(c.status, reply.status) << c.name;
    EXPECT_EQ("", reply.Header("Auth")) << c.name;
    EXPECT_EQ("", reply.body) << c.name;
    // Nothing logs in before the call, so a session counted here could only come from the refused
    // request.
    EXPECT_EQ(0u, m_sessions.GetCount()) << c.name;
    if (c.log[0] != '\0') {
        EXPECT_TRUE(log.Has(c.log)) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginRefusal, ::testing::Range(0, (int)BadLogins().size()),
                         [](const ::testing::TestParamInfo<int>& info) { return BadLogins()[info.param].name; });

TEST_F(LoginTest, NewUserCanLogInWithItsDigest)
{
    // The administrator has id 1, so a new user must get a higher one.
    ASSERT_GT(storage.AddUser("bob", UserDigest("bob", "pw").c_str()), 1);
    const std::string id = Login("bob", "pw");
    ASSERT_FALSE(id.empty());
    EXPECT_FALSE(m_sessions.CheckSession(id, true, false));
    EXPECT_TRUE(m_sessions.CheckSession(id, false, false));
    EXPECT_TRUE(Login("bob", "wrong").empty());
}

TEST_F(LoginTest, UserWithEmptyStoredDigestCannotLogIn)
{
    // A row an older server may have stored; its digest would be known to all.
    UserInfo info;
    // The entry goes straight into the cache the login reads, with no digest set.
    info.id = 9;
    info.name = "old";
    g_lstUsersCache["old"] = info;
    DocLogCapture log;
    // "old::n" is the login formula with an empty stored part between the colons. The answer
    // therefore fits the formula, and the refusal has to come from the check for a missing digest.
    RestReply reply = Call(REST_Login, "POST", "/login", "", Body("old", "n", OpenSslSha256Hex("old::n")));
    EXPECT_EQ(401, reply.status);
    EXPECT_EQ(0u, m_sessions.GetCount());
    EXPECT_TRUE(log.Has("Error: user has no stored digest"));
}

TEST_F(LoginTest, LogsHoldNeitherSessionIdsNorDigests)
{
    // The capture starts before the login, so the id is watched from its creation through ping,
    // logout, a repeated logout and a header without its prefix.
    DocLogCapture log;
    const std::string id = LoginAdmin();
    ASSERT_FALSE(id.empty());
    Call(REST_Ping, "POST", "/ping", id, "");
    Call(REST_Logout, "POST", "/logout", id, "");
    Call(REST_Logout, "POST", "/logout", id, "");
    Call(REST_Ping, "POST", "/ping", "", "", {{"Auth", id}});
    // The stored digest is sent as the answer, so a log line quoting the refused value would be
    // caught below.
    Call(REST_Login, "POST", "/login", "", Body("admin", "n", UserDigest("admin", kAdminPassword)));
    EXPECT_TRUE(log.Lacks(id));
    // The first 8 digits in brackets may appear, which is enough to tell sessions apart in the
    // log; the full 64 may not.
    EXPECT_TRUE(log.Has("[" + id.substr(0, 8) + "]"));
    EXPECT_TRUE(log.Lacks(UserDigest("admin", kAdminPassword)));
}

class SessionRouteTest : public RestServerTest
{};

TEST_F(SessionRouteTest, LogoutEndsTheSessionOnce)
{
    const std::string id = LoginAdmin();
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(200, Call(REST_Logout, "POST", "/logout", id, "").status);
    EXPECT_EQ(0u, m_sessions.GetCount());
    EXPECT_EQ(401, Call(REST_Ping, "POST", "/ping", id, "").status);
    EXPECT_EQ(401, Call(REST_Logout, "POST", "/logout", id, "").status);
}

TEST_F(SessionRouteTest, MalformedAuthHeadersAreRefused)
{
    const std::string id = LoginAdmin();
    ASSERT_FALSE(id.empty());
    // The header name matches in any case, but the value must start with lowercase "session=" and
    // carry the whole id; 63 digits are refused.
    struct Case {
        RestHeaders headers;
        int status;
    } cases[] = {
        {{}, 401},
        {{{"Auth", "session="}}, 401},
        {{{"Auth", id}}, 401},
        {{{"Auth", "Session=" + id}}, 401},
        {{{"Auth", "session=" + id.substr(0, 63)}}, 401},
        {{{"auth", "session=" + id}}, 200},
        {{{"AUTH", "session=" + id}}, 200},
    };
    // Each header is tried on a second route with a valid body, so the session alone decides the
    // status there too.
    for (const Case& c : cases) {
        EXPECT_EQ(c.status, Call(REST_Ping, "POST", "/ping", "", "", c.headers).status);
        EXPECT_EQ(
            c.status == 200 ? 200 : 401,
            Call(REST_StatsGetUserTraffic, "POST", "/user/stats/traffic", "", "{\"user\":\"x\"}", c.headers).status);
    }
    EXPECT_EQ(401, Call(REST_Logout, "POST", "/logout", "", "", {{"Auth", "session="}}).status);
    // The refused requests, including a logout with an empty id, leave the one real session in
    // place.
    EXPECT_EQ(1u, m_sessions.GetCount());
}

TEST_F(SessionRouteTest, PingRefreshesAndExpiryAfter1201SecondsRemoves)
{
    DocLogCapture log;
    const std::string id = LoginAdmin();
    ASSERT_FALSE(id.empty());
    // Exactly 1200 s is still within the limit. The second ping comes 2400 s after the login and
    // passes only because the first one restarted the count.
    Advance(1200);
    EXPECT_EQ(200, Call(REST_Ping, "POST", "/ping", id, "").status);
    Advance(1200);
    EXPECT_EQ(200, Call(REST_Ping, "POST", "/ping", id, "").status);
    // One second past the limit ends the session, and the refused ping itself removes it, so the
    // count drops to 0.
    Advance(1201);
    EXPECT_EQ(401, Call(REST_Ping, "POST", "/ping", id, "").status);
    EXPECT_EQ(0u, m_sessions.GetCount());
    EXPECT_TRUE(log.Has("Session [" + id.substr(0, 8) + "] expired"));
    EXPECT_TRUE(log.Has("Invalid credentials"));
}

TEST_F(SessionRouteTest, ExpiredSessionCannotLogOut)
{
    const std::string id = LoginAdmin();
    Advance(1201);
    EXPECT_EQ(401, Call(REST_Logout, "POST", "/logout", id, "").status);
    EXPECT_EQ(0u, m_sessions.GetCount());
}

TEST_F(SessionRouteTest, OnlyTheLatestAdminLoginPassesAdminRoutes)
{
    const std::string first = LoginAdmin();
    const std::string second = LoginAdmin();
    ASSERT_FALSE(first.empty());
    DocLogCapture log;
    EXPECT_EQ(401, Call(REST_ServerLog, "GET", "/log", first, "").status);
    EXPECT_TRUE(log.Has("Session [" + first.substr(0, 8) + "] exists, but not an admin session"));
    EXPECT_TRUE(log.Has("Error: Invalid admin credentials"));
    // The first session loses only the administrator role; it goes on as an ordinary session.
    EXPECT_EQ(200, Call(REST_Ping, "POST", "/ping", first, "").status);
    EXPECT_EQ(200, Call(REST_ServerLog, "GET", "/log", second, "").status);
    // Logging the administrator out leaves no administrator session at all.
    EXPECT_EQ(200, Call(REST_Logout, "POST", "/logout", second, "").status);
    EXPECT_EQ(401, Call(REST_ServerLog, "GET", "/log", first, "").status);
}

TEST_F(SessionRouteTest, RequestHelpersReadTheSessionUser)
{
    const std::string id = LoginAdmin();
    xHttpRequest request;
    RestRequestBuild(request, "POST", "/ping", {RestAuthHeader(id)}, "");
    EXPECT_EQ(1, GetUserFromSession(request));
    EXPECT_EQ("admin", GetUserNameFromSession(request));
    xHttpRequest none;
    RestRequestBuild(none, "POST", "/ping", {}, "");
    EXPECT_EQ(-1, GetUserFromSession(none));
    EXPECT_EQ("", GetUserNameFromSession(none));
    // The non-empty start value shows that a failed extraction clears the output instead of
    // leaving it untouched.
    std::string out = "x";
    EXPECT_FALSE(ExtractSession(none, out));
    EXPECT_EQ("", out);
}

TEST(Bin2HexTest, WritesLowercaseHighHalfFirst)
{
    // 0x0f checks that the leading zero is kept, and 0xa5 that the halves are not swapped, which
    // would give "5a".
    const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ("000fa5ff", Bin2Hex(bytes, 4));
    EXPECT_EQ("", Bin2Hex(bytes, 0));
}

}  // namespace
