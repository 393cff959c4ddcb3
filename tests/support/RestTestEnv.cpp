/*
 * Gives each test a fresh server state and calls the REST handlers in the test's own process.
 * SetUp clears the process-wide storage and users cache, opens the storage with a known
 * administrator digest and registers the fixture's session table. Login turns a password into the
 * stored digest, mixes in the nonce and posts the result; the session id it returns is then passed
 * to Call, which sends it as the "Auth" header.
 */
#include "support/RestTestEnv.h"

#include "FilePath.h"
#include "RestSession.h"
#include "ServerStorage.h"
#include "net/xHttpHeader.h"

const char RestServerTest::kAdminPassword[] = "s3cret-admin";

void RestServerTest::SetUp()
{
    xHttpHeader::InitLibrary();
    ServerStorage::ResetPathsForTests();
    ASSERT_TRUE(EnsureDirExists(GetZtConfigDir()));
    storage.Close();
    g_lstUsersCache.clear();
    storage.SetAdminPasswordHash(UserDigest("admin", kAdminPassword).c_str());
    ASSERT_TRUE(storage.Open());
    SetRestSessions(&m_sessions);
}

void RestServerTest::TearDown()
{
    // The table is a member of the fixture and dies with it, so the handlers must let go of the
    // pointer first.
    SetRestSessions(nullptr);
    storage.Close();
    g_lstUsersCache.clear();
    ServerStorage::ResetPathsForTests();
}

std::string RestServerTest::UserDigest(const std::string& user, const std::string& password)
{
    return Sha256Hex(user + ":" + password);
}

std::string RestServerTest::LoginBody(const std::string& user, const std::string& storedDigest,
                                      const std::string& nonce, const std::string& protocol)
{
    // The values are inserted without JSON escaping, so they must not contain quotes or
    // backslashes.
    return "{\"user\":\"" + user + "\",\"nonce\":\"" + nonce + "\",\"auth\":\"" +
           MakeLoginDigest(user, storedDigest, nonce) + "\",\"protocol\":\"" + protocol + "\"}";
}

std::string RestServerTest::Login(const std::string& user, const std::string& password)
{
    RestReply reply = Call(REST_Login, "POST", "/login", "", LoginBody(user, UserDigest(user, password)));
    const std::string auth = reply.Header("Auth");
    // "session=" is 8 characters long, so "session=ab12" yields the id "ab12".
    if (reply.status != 200 || auth.compare(0, 8, "session=") != 0)
        return std::string();
    return auth.substr(8);
}

RestReply RestServerTest::Call(xRestHandler handler, const std::string& method, const std::string& path,
                               const std::string& sessionId, const std::string& body, RestHeaders extra)
{
    if (!sessionId.empty())
        extra.push_back(RestAuthHeader(sessionId));
    return RestCall(handler, method, path, extra, body);
}
