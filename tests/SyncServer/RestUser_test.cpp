// The user administration routes called directly against a fresh server
// database: every status each route gives, the users cache the login reads,
// digests of exactly 64 hex digits, and sessions ended with their user.
#include "RestCommon.h"
#include "RestSession.h"
#include "RestUser.h"
#include "ServerStorage.h"
#include "support/DocLogCapture.h"
#include "support/RestTestEnv.h"

#include <gtest/gtest.h>

namespace {

// Each test starts with the administrator logged in and m_admin holding that session. A test that
// logs the administrator in again must store the new id in m_admin, because the older session no
// longer passes the administrator routes.
class UserRouteTest : public RestServerTest
{
protected:
    void SetUp() override
    {
        RestServerTest::SetUp();
        m_admin = LoginAdmin();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with an
        // empty administrator session.
        ASSERT_FALSE(m_admin.empty());
    }

    // Takes the body as it stands and any session, so the refusal tests can send broken JSON or
    // another user's session. Create uses it for well-formed requests.
    RestReply CreateRaw(const std::string& body, const std::string& session)
    {
        return Call(REST_UserCreate, "POST", "/user/create", session, body);
    }
    RestReply Create(const std::string& user, const std::string& password)
    {
        // The name is part of the digest, so the same password gives different digests for "bob"
        // and "carl". The name is not escaped and must hold no quote or backslash.
        return CreateRaw("{\"user\":\"" + user + "\",\"hash\":\"" + UserDigest(user, password) + "\"}", m_admin);
    }
    // Creates a user and returns its id.
    int CreateUser(const std::string& user, const std::string& password)
    {
        RestReply reply = Create(user, password);
        rapidjson::Document doc;
        doc.Parse(reply.body.c_str());
        // The id stays -1 when the reply has none. The checks are EXPECT because ASSERT cannot be
        // used in a function that returns a value.
        int id = -1;
        EXPECT_EQ(200, reply.status) << user;
        EXPECT_TRUE(JsonGetInt(doc, "id", id)) << reply.body;
        return id;
    }
    // The users of "/user/list" as "id:name:traffic" sorted by id.
    std::vector<std::string> ListUsers(int& status)
    {
        // Asking for gzip here also sends the list through the compressed path; the reply's body
        // is parsed as plain JSON afterwards.
        RestReply reply = Call(REST_UserList, "GET", "/user/list", m_admin, "", {{"Accept-Encoding", "gzip"}});
        status = reply.status;
        std::vector<std::pair<int, std::string>> users;
        rapidjson::Document doc;
        doc.Parse(reply.body.c_str());
        const rapidjson::Value* list = JsonGetArray(doc, "users");
        // A reply without "users" gives an empty vector, so the caller should check status as well
        // to tell a failure from an empty list.
        if (list != nullptr) {
            for (const auto& item : list->GetArray()) {
                // traffic starts at -1, so a value that was never read cannot pass for the
                // expected 0.
                int id = 0, traffic = -1;
                std::string name;
                EXPECT_TRUE(JsonGetInt(item, "id", id) && JsonGetString(item, "name", name) &&
                            JsonGetInt(item, "traffic", traffic));
                // Members in the documented order.
                EXPECT_STREQ("id", item.MemberBegin()->name.GetString());
                // The numeric id is kept beside the text so that sorting goes by number: id 10
                // comes after 2, whereas the text "10:" would sort before "2:".
                users.push_back({id, std::to_string(id) + ":" + name + ":" + std::to_string(traffic)});
            }
        }
        std::sort(users.begin(), users.end());
        std::vector<std::string> out;
        for (auto& u : users)
            out.push_back(u.second);
        return out;
    }

    std::string m_admin;
};

TEST_F(UserRouteTest, ListShowsUsersWithTrafficZero)
{
    const int bob = CreateUser("bob", "pw");
    int status = 0;
    // ListUsers fills status as a side effect, so it is checked only after this line. The id of
    // bob is taken from the reply to the create call, not assumed.
    EXPECT_EQ((std::vector<std::string>{"1:admin:0", std::to_string(bob) + ":bob:0"}), ListUsers(status));
    EXPECT_EQ(200, status);
}

TEST_F(UserRouteTest, ListRepliesJsonGzipWhenAsked)
{
    RestReply reply = Call(REST_UserList, "GET", "/user/list", m_admin, "", {{"Accept-Encoding", "gzip"}});
    EXPECT_TRUE(reply.gzipped);
    EXPECT_EQ("application/json", reply.contentType);
    // Comparing the whole text also fixes the order of the members and the absence of spaces.
    EXPECT_EQ("{\"users\":[{\"id\":1,\"name\":\"admin\",\"traffic\":0}]}", reply.body);
}

TEST_F(UserRouteTest, ListRefusesOtherSessionsAndFailsWithoutDatabase)
{
    CreateUser("bob", "pw");
    const std::string bob = Login("bob", "pw");
    DocLogCapture log;
    // bob's session is valid but not an administrator session, and it gets the same 401 as a
    // request with no session.
    EXPECT_EQ(401, Call(REST_UserList, "GET", "/user/list", bob, "").status);
    EXPECT_EQ(401, Call(REST_UserList, "GET", "/user/list", "", "").status);
    EXPECT_TRUE(log.Has("Error: invalid admin credentials"));
    // The list comes from the cache once filled; an empty cache and a closed
    // database cannot give one.
    g_lstUsersCache.clear();
    storage.Close();
    // The status is 500 and not 401: the administrator session still passes with the database
    // closed, and only fetching the users fails.
    EXPECT_EQ(500, Call(REST_UserList, "GET", "/user/list", m_admin, "").status);
    EXPECT_TRUE(log.Has("Error: failed fetching user list"));
}

TEST_F(UserRouteTest, CreatedUserCanLogInAtOnce)
{
    const int id = CreateUser("bob", "pw");
    EXPECT_GT(id, 1);
    const std::string session = Login("bob", "pw");
    ASSERT_FALSE(session.empty());
    EXPECT_EQ(id, m_sessions.UserFromSession(session));
    // operator[] adds a default entry when the name is missing, so it is the comparison of the id
    // that shows the route filled the cache. A new user's quota is -1.
    EXPECT_EQ(id, g_lstUsersCache["bob"].id);
    EXPECT_EQ(-1, g_lstUsersCache["bob"].traffic_quota);
}

TEST_F(UserRouteTest, UppercaseDigestIsStoredLowercase)
{
    std::string digest = UserDigest("carl", "pw");
    for (char& c : digest)
        c = (char)toupper((unsigned char)c);
    // The route must lower the digest before storing it. The login hashes the stored text itself,
    // so "AB" and "ab" would lead to different answers and carl could not log in.
    EXPECT_EQ(200, CreateRaw("{\"user\":\"carl\",\"hash\":\"" + digest + "\"}", m_admin).status);
    EXPECT_EQ(UserDigest("carl", "pw"), g_lstUsersCache["carl"].hash);
    EXPECT_FALSE(Login("carl", "pw").empty());
}

TEST_F(UserRouteTest, CreateNameComparisonIsExact)
{
    DocLogCapture log;
    // Creating "admin" is refused with 401, not with the 400 that another existing name gets, and
    // the cached digest must stay that of the real password.
    EXPECT_EQ(401, Create("admin", "x").status);
    EXPECT_TRUE(log.Has("Error: can not recreate admin user"));
    EXPECT_EQ(UserDigest("admin", kAdminPassword), g_lstUsersCache["admin"].hash);
    // "Admin" differs in one letter's case and counts as another name, so it can be created.
    EXPECT_EQ(200, Create("Admin", "x").status);
}

// One refused create request. The name becomes part of the test's name, so it must be unique and
// hold only letters and digits.
struct CreateCase {
    const char* name;
    std::string body;
    int status;
    const char* log;
};

std::vector<CreateCase> CreateCases()
{
    // A well-formed digest for "dan", so that rows about the name are not refused because of the
    // hash.
    const std::string digest = RestServerTest::UserDigest("dan", "pw");
    // Bytes that are not valid UTF-8 already fail in the parser, while control characters, escaped
    // or as the raw byte 0x7f, parse well and are refused by the check of the name. The hashes
    // have 63, 65 or 64 wrong characters, and the name of 256 bytes is one over the limit.
    // ExistingName depends on the "bob" the test creates first.
    return {
        {"UserIsNumber", "{\"user\":5,\"hash\":\"" + digest + "\"}", 400, "invalid parameters"},
        {"HashMissing", "{\"user\":\"dan\"}", 400, "invalid parameters"},
        {"HashIsNumber", "{\"user\":\"dan\",\"hash\":12}", 400, "invalid parameters"},
        {"EmptyName", "{\"user\":\"\",\"hash\":\"" + digest + "\"}", 400, "invalid parameters"},
        {"NulInName", "{\"user\":\"da\\u0000n\",\"hash\":\"" + digest + "\"}", 400, "invalid parameters"},
        {"EmptyHash", "{\"user\":\"dan\",\"hash\":\"\"}", 400, "invalid parameters"},
        {"ShortHash", "{\"user\":\"dan\",\"hash\":\"" + digest.substr(1) + "\"}", 400, "invalid parameters"},
        {"LongHash", "{\"user\":\"dan\",\"hash\":\"" + digest + "0\"}", 400, "invalid parameters"},
        {"NotHex", "{\"user\":\"dan\",\"hash\":\"" + std::string(64, 'g') + "\"}", 400, "invalid parameters"},
        {"ArrayBody", "[\"dan\"]", 400, "invalid parameters"},
        {"EmptyBody", "", 400, "Request body is empty!"},
        {"BadJson", "{\"user\":", 400, "Failed parsing JSON"},
        {"ExistingName", "{\"user\":\"bob\",\"hash\":\"" + digest + "\"}", 400, "user already exists"},
        {"InvalidUtf8Name", "{\"user\":\"d\xff\xfen\",\"hash\":\"" + digest + "\"}", 400, "Failed parsing JSON"},
        {"Utf8SurrogateName", "{\"user\":\"d\xed\xa0\x80n\",\"hash\":\"" + digest + "\"}", 400, "Failed parsing JSON"},
        {"NewlineInName", "{\"user\":\"da\\nn\",\"hash\":\"" + digest + "\"}", 400, "invalid parameters"},
        {"EscapeInName", "{\"user\":\"da\\u001bn\",\"hash\":\"" + digest + "\"}", 400, "invalid parameters"},
        {"DeleteInName", "{\"user\":\"da\x7fn\",\"hash\":\"" + digest + "\"}", 400, "invalid parameters"},
        {"C1ControlInName", "{\"user\":\"da\\u0085n\",\"hash\":\"" + digest + "\"}", 400, "invalid parameters"},
        {"NameOf256Bytes", "{\"user\":\"" + std::string(256, 'n') + "\",\"hash\":\"" + digest + "\"}", 400,
         "invalid parameters"},
    };
}

// The parameter is an index into CreateCases(), which is built anew on each call in the same
// order.
class CreateRefusal : public UserRouteTest, public ::testing::WithParamInterface<int>
{};

TEST_P(CreateRefusal, AnswersItsStatusAndAddsNoUser)
{
    CreateUser("bob", "pw");
    const CreateCase c = CreateCases()[GetParam()];
    // The capture starts after the administrator's login and bob's creation, so their messages
    // cannot satisfy the check below.
    DocLogCapture log;
    RestReply reply = CreateRaw(c.body, m_admin);
    EXPECT_EQ(c.status, reply.status) << c.name;
    EXPECT_EQ("", reply.body);
    EXPECT_TRUE(log.Has(c.log)) << c.name;
    // The two entries are admin and bob; a refused name must not reach the cache.
    EXPECT_EQ(2u, g_lstUsersCache.size());
    // The ExistingName row carries dan's digest, so a create that overwrote bob would make this
    // login fail.
    EXPECT_FALSE(Login("bob", "pw").empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, CreateRefusal, ::testing::Range(0, (int)CreateCases().size()),
                         [](const ::testing::TestParamInfo<int>& info) { return CreateCases()[info.param].name; });

TEST_F(UserRouteTest, NamesUpTo255BytesOfUtf8AreAccepted)
{
    std::string longest;
    // The sign takes 3 bytes and 85 of them make exactly 255, so the loop ends at the limit and
    // the filler below adds nothing. It would be needed if the limit were no multiple of 3.
    while (longest.size() + 3 <= 255)
        longest += "\xe2\x82\xac";  // the euro sign
    longest += std::string(255 - longest.size(), 'x');
    ASSERT_EQ(255u, longest.size());
    // Together the names hold UTF-8 sequences of one to four bytes. Each must be stored unchanged,
    // because the login looks the name up and hashes it again.
    for (const std::string& name : {std::string("z"), std::string("J\xc3\xbcrg \xf0\x9f\x98\x80"), longest}) {
        EXPECT_EQ(200, Create(name, "pw").status) << name;
        EXPECT_FALSE(Login(name, "pw").empty()) << name;
    }
}

TEST_F(UserRouteTest, ListStaysValidUtf8WithAStoredInvalidName)
{
    // A name stored before names were checked.
    ASSERT_GT(storage.AddUser("old\xff\xc3name", UserDigest("x", "y").c_str()), 0);
    int status = 0;
    RestReply reply = Call(REST_UserList, "GET", "/user/list", m_admin, "");
    status = reply.status;
    EXPECT_EQ(200, status);
    EXPECT_TRUE(IsValidJsonText(reply.body)) << reply.body;
    // Each bad byte becomes its own U+FFFD, written ef bf bd: 0xff never occurs in UTF-8, and 0xc3
    // needs a following byte that "n" cannot be. The "n" itself must survive.
    EXPECT_NE(std::string::npos, reply.body.find("old\xef\xbf\xbd\xef\xbf\xbdname")) << reply.body;
}

TEST(JsonTextTest, Utf8ValidationFollowsRfc3629)
{
    // The valid rows reach up to f4 8f bf bf, the last code point U+10FFFF, and f4 90 80 80 is one
    // past it. The other invalid rows are sequences cut short, overlong forms such as c0 af for
    // "/", the surrogate ed a0 80, a five-byte form and a continuation byte on its own.
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"\xc3\xa4", true},
        {"\xe2\x82\xac", true},
        {"\xf0\x9f\x98\x80", true},
        {"\xf4\x8f\xbf\xbf", true},
        {"\xc3", false},
        {"\xc0\xaf", false},
        {"\xe0\x80\xaf", false},
        {"\xed\xa0\x80", false},
        {"\xf4\x90\x80\x80", false},
        {"\xf8\x88\x80\x80\x80", false},
        {"\x80", false},
        {"a\xe2\x82", false},
        {"\xf0\x9f\x98", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.valid, IsValidJsonText(c.text)) << c.text;
        // A repaired text must pass the validator itself, and a text that was valid must come back
        // unchanged, the empty one included.
        EXPECT_TRUE(IsValidJsonText(ToValidJsonText(c.text))) << c.text;
        if (c.valid) {
            EXPECT_EQ(c.text, ToValidJsonText(c.text));
        }
    }
}

TEST_F(UserRouteTest, CreateNeedsTheAdminSessionAndTheDatabase)
{
    CreateUser("bob", "pw");
    const std::string bob = Login("bob", "pw");
    // The same body is used for the three calls, so only the session and the state of the database
    // decide the status.
    const std::string body = "{\"user\":\"eve\",\"hash\":\"" + UserDigest("eve", "pw") + "\"}";
    EXPECT_EQ(401, CreateRaw(body, bob).status);
    EXPECT_EQ(401, CreateRaw(body, "").status);
    storage.Close();
    EXPECT_EQ(500, CreateRaw(body, m_admin).status);
    // A failed write must leave the cache alone, or eve could log in although the database does
    // not hold her. count is used because operator[] would add the entry.
    EXPECT_EQ(0u, g_lstUsersCache.count("eve"));
}

TEST_F(UserRouteTest, DeleteRemovesUserAndEndsItsSessions)
{
    const int bob = CreateUser("bob", "pw");
    // Two sessions are opened to show that the delete ends both and not just the latest one.
    const std::string s1 = Login("bob", "pw");
    const std::string s2 = Login("bob", "pw");
    ASSERT_FALSE(s2.empty());
    EXPECT_EQ(200, Call(REST_Ping, "POST", "/ping", s1, "").status);
    RestReply reply = Call(REST_UserDelete, "POST", "/user/delete", m_admin, "{\"id\":" + std::to_string(bob) + "}");
    EXPECT_EQ(200, reply.status);
    EXPECT_EQ("", reply.body);
    EXPECT_EQ(401, Call(REST_Ping, "POST", "/ping", s1, "").status);
    EXPECT_EQ(401, Call(REST_Ping, "POST", "/ping", s2, "").status);
    // The administrator's session must outlive the removal of another user's.
    EXPECT_EQ(200, Call(REST_Ping, "POST", "/ping", m_admin, "").status);
    EXPECT_TRUE(Login("bob", "pw").empty());
    int status = 0;
    EXPECT_EQ((std::vector<std::string>{"1:admin:0"}), ListUsers(status));
    // The name is free again.
    EXPECT_GT(CreateUser("bob", "pw2"), bob);
}

TEST_F(UserRouteTest, DeleteRefusals)
{
    const int bob = CreateUser("bob", "pw");
    const std::string bobSession = Login("bob", "pw");
    // The id must be a JSON integer that fits an int: "2" is a string, 2.0 a floating-point
    // number, and 4294967298 is 2^32 + 2, which would turn into 2 if cut to 32 bits. Id 1 is
    // refused with 401 even for the administrator, while an unknown id gives 400.
    struct Case {
        std::string body;
        std::string session;
        int status;
        const char* log;
    } cases[] = {
        {"{\"id\":1}", m_admin, 401, "Error: can note delete admin user"},
        {"{\"id\":999}", m_admin, 400, "Error: unknown user"},
        {"{\"id\":\"2\"}", m_admin, 400, "Error: invalid parameters"},
        {"{\"id\":2.0}", m_admin, 400, "Error: invalid parameters"},
        {"{\"id\":4294967298}", m_admin, 400, "Error: invalid parameters"},
        {"{}", m_admin, 400, "Error: invalid parameters"},
        {"", m_admin, 400, "Request body is empty!"},
        {"{\"id\":" + std::to_string(bob) + "}", bobSession, 401, "Invalid admin credentials"},
    };
    for (const Case& c : cases) {
        // A new capture for each row keeps a message from an earlier row from satisfying a later
        // one.
        DocLogCapture log;
        EXPECT_EQ(c.status, Call(REST_UserDelete, "POST", "/user/delete", c.session, c.body).status) << c.body;
        EXPECT_TRUE(log.Has(c.log)) << c.body;
    }
    EXPECT_EQ(2u, g_lstUsersCache.size());
    // A new administrator login takes the role over.
    m_admin = LoginAdmin();
    ASSERT_FALSE(m_admin.empty());
    storage.Close();
    EXPECT_EQ(500,
              Call(REST_UserDelete, "POST", "/user/delete", m_admin, "{\"id\":" + std::to_string(bob) + "}").status);
    // When the database cannot delete the row, bob must also stay in the cache, so the two do not
    // drift apart.
    EXPECT_EQ(1u, g_lstUsersCache.count("bob"));
}

TEST_F(UserRouteTest, PasswordChangeReplacesTheDigestAndEndsTheUsersSessions)
{
    const int bob = CreateUser("bob", "old");
    const int carol = CreateUser("carol", "pw");
    const std::string before = Login("bob", "old");
    // The second session shows that the change ends both of bob's; carol's session is there to
    // show that another user's stays.
    const std::string second = Login("bob", "old");
    const std::string other = Login("carol", "pw");
    RestReply reply = Call(REST_UserSetPassword, "POST", "/user/password", m_admin,
                           "{\"id\":" + std::to_string(bob) + ",\"hash\":\"" + UserDigest("bob", "new") + "\"}");
    EXPECT_EQ(200, reply.status);
    EXPECT_EQ("", reply.body);
    EXPECT_TRUE(Login("bob", "old").empty());
    // This session is opened after the change and must last, so the route ends only those that
    // exist when it runs.
    const std::string after = Login("bob", "new");
    EXPECT_FALSE(after.empty());
    // Sessions opened with the old password end; others stay.
    EXPECT_EQ(401, Call(REST_Ping, "POST", "/ping", before, "").status);
    EXPECT_EQ(401, Call(REST_Ping, "POST", "/ping", second, "").status);
    EXPECT_EQ(200, Call(REST_Ping, "POST", "/ping", after, "").status);
    EXPECT_EQ(200, Call(REST_Ping, "POST", "/ping", other, "").status);
    EXPECT_EQ(200, Call(REST_Ping, "POST", "/ping", m_admin, "").status);
    (void)carol;
    // Also after a restart: the database holds the new digest.
    storage.Close();
    // With the cache emptied, the login can get the digest only from the reopened database; a
    // filled cache would hide a change that was never written.
    g_lstUsersCache.clear();
    ASSERT_TRUE(storage.Open());
    EXPECT_FALSE(Login("bob", "new").empty());
}

TEST_F(UserRouteTest, AdminCanChangeItsOwnDigest)
{
    // Id 1 may not be deleted, but its password can be changed through the same route as any other
    // user's.
    EXPECT_EQ(200, Call(REST_UserSetPassword, "POST", "/user/password", m_admin,
                        "{\"id\":1,\"hash\":\"" + UserDigest("admin", "next") + "\"}")
                       .status);
    // The change ends the administrator's own session too.
    EXPECT_EQ(401, Call(REST_Ping, "POST", "/ping", m_admin, "").status);
    // The administrator gets back in with the new password, and the new session works at once.
    const std::string next = Login("admin", "next");
    EXPECT_FALSE(next.empty());
    EXPECT_EQ(200, Call(REST_Ping, "POST", "/ping", next, "").status);
}

TEST_F(UserRouteTest, PasswordRefusals)
{
    const int bob = CreateUser("bob", "pw");
    const std::string id = std::to_string(bob);
    const std::string digest = UserDigest("bob", "x");
    // Each row spoils the id or the hash: an empty or short digest, a missing member, the id in
    // quotes, or an id that no user has.
    struct Case {
        std::string body;
        int status;
        const char* log;
    } cases[] = {
        {"{\"id\":" + id + ",\"hash\":\"\"}", 400, "Error: invalid parameters"},
        {"{\"id\":" + id + ",\"hash\":\"abc\"}", 400, "Error: invalid parameters"},
        {"{\"id\":" + id + "}", 400, "Error: invalid parameters"},
        {"{\"id\":\"" + id + "\",\"hash\":\"" + digest + "\"}", 400, "Error: invalid parameters"},
        {"{\"id\":999,\"hash\":\"" + digest + "\"}", 400, "Error: unknown user"},
        {"{\"hash\":\"" + digest + "\"}", 400, "Error: invalid parameters"},
    };
    for (const Case& c : cases) {
        DocLogCapture log;
        EXPECT_EQ(c.status, Call(REST_UserSetPassword, "POST", "/user/password", m_admin, c.body).status) << c.body;
        EXPECT_TRUE(log.Has(c.log)) << c.body;
    }
    // bob's session is valid, yet it does not let him change even his own password here; the route
    // takes the administrator session only.
    EXPECT_EQ(401, Call(REST_UserSetPassword, "POST", "/user/password", Login("bob", "pw"),
                        "{\"id\":" + id + ",\"hash\":\"" + digest + "\"}")
                       .status);
    // The old password still works, so none of the refused requests touched the stored digest.
    EXPECT_FALSE(Login("bob", "pw").empty());
    storage.Close();
    // The digest sent in the failing request must not show up in the log, which is checked at the
    // end with this capture.
    DocLogCapture log;
    EXPECT_EQ(500, Call(REST_UserSetPassword, "POST", "/user/password", m_admin,
                        "{\"id\":" + id + ",\"hash\":\"" + digest + "\"}")
                       .status);
    EXPECT_TRUE(log.Has("Error: failed storing the password"));
    // As with create and delete, a failed write leaves the cached entry as it was.
    EXPECT_EQ(UserDigest("bob", "pw"), g_lstUsersCache["bob"].hash);
    EXPECT_TRUE(log.Lacks(digest));
}

TEST_F(UserRouteTest, TrafficRoutesOnlyValidate)
{
    CreateUser("bob", "pw");
    const std::string bob = Login("bob", "pw");
    // No user "x" exists, yet the status is 200: the route checks the session and that "user" is a
    // string, but does not look the name up.
    EXPECT_EQ(200, Call(REST_StatsGetUserTraffic, "POST", "/user/stats/traffic", bob, "{\"user\":\"x\"}").status);
    EXPECT_EQ(400, Call(REST_StatsGetUserTraffic, "POST", "/user/stats/traffic", bob, "{\"user\":5}").status);
    EXPECT_EQ(400, Call(REST_StatsGetUserTraffic, "POST", "/user/stats/traffic", bob, "").status);
    EXPECT_EQ(401, Call(REST_StatsGetUserTraffic, "POST", "/user/stats/traffic", "", "{\"user\":\"x\"}").status);
    // Reading traffic needs just a valid session, while the reset needs the administrator's, so
    // the same body gives bob 401 here and the administrator 200 below.
    EXPECT_EQ(401,
              Call(REST_StatsResetUserTraffic, "POST", "/user/stats/traffic/reset", bob, "{\"user\":\"x\"}").status);
    EXPECT_EQ(
        200, Call(REST_StatsResetUserTraffic, "POST", "/user/stats/traffic/reset", m_admin, "{\"user\":\"x\"}").status);
    EXPECT_EQ(400,
              Call(REST_StatsResetUserTraffic, "POST", "/user/stats/traffic/reset", m_admin, "{\"user\":[]}").status);
    RestReply reply = Call(REST_StatsGetUserTraffic, "POST", "/user/stats/traffic", m_admin, "{\"user\":\"bob\"}");
    // Even for an existing user the reply carries no figures, and the cached traffic is still 0
    // after these calls.
    EXPECT_EQ("", reply.body);
    EXPECT_EQ(0, g_lstUsersCache["bob"].traffic);
}

}  // namespace
