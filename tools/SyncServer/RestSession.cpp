/*
 * Ties requests to the session table: login adds a session, the level check and the user lookups
 * read it, and logout removes it. All of them reach the table through GetRestSessions, which picks
 * the registered table or a local fallback. Login hands out the id in the "Auth" reply header with
 * the same prefix that later requests must send back. A server with its own table has to register
 * it before the first login, because sessions are not carried from one table to the other.
 */
#include "RestSession.h"

#include "RestCommon.h"
#include "ServerStorage.h"
#include "crypt/Sha256.h"
#include "logger.h"
#include "sync/xHttpRequest.h"
#include "sync/xHttpResponse.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <atomic>

namespace {

// Random bytes in a session id (written as twice as many hex digits).
constexpr int SESSION_ID_BYTES = 32;

// The local static is built on the first call, which C++ makes thread-safe, so it never exists if
// a table was registered beforehand.
UserSessions& OwnSessions()
{
    static UserSessions s_sessions;
    return s_sessions;
}

// Not owned. Null selects the fallback table.
std::atomic<UserSessions*> g_pRestSessions{nullptr};

// Equal length first, then every byte compared whatever the first difference,
// so the time taken tells nothing about how much of a guess was right.
bool ConstantTimeEquals(const std::string& a, const std::string& b)
{
    // Also keeps the comparison below within both strings, since it reads a.size() bytes from
    // each.
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

UserSessions& GetRestSessions()
{
    // Loaded once, so the null test and the dereference see the same pointer even if another
    // thread stores a new one.
    UserSessions* sessions = g_pRestSessions.load();
    return sessions != nullptr ? *sessions : OwnSessions();
}

void SetRestSessions(UserSessions* sessions)
{
    g_pRestSessions.store(sessions);
}

bool ExtractSession(xHttpRequest& request, std::string& id)
{
    return UserSessions::ExtractSessionId(request.GetHeader(), id);
}

bool VerifySession(xHttpRequest& request, int level)
{
    if (level == SESSION_LEVEL_NONE)
        return true;
    std::string id;
    if (!ExtractSession(request, id)) {
        // On failure the id may hold the whole header value, so only its ForLog form is written.
        xLog(LOG_WARNING, "Invalid or empty session [%s]\n", UserSessions::ForLog(id).c_str());
        return false;
    }
    // The second argument demands the administrator's session, the third refreshes the session.
    if (!GetRestSessions().CheckSession(id, level == SESSION_LEVEL_ADMIN, true)) {
        if (level == SESSION_LEVEL_ADMIN)
            xLog(LOG_ERROR, "Invalid admin credentials\n");
        else
            xLog(LOG_WARNING, "Invalid credentials\n");
        return false;
    }
    return true;
}

// Makes no level check of its own; a handler that needs one calls VerifySession.
int GetUserFromSession(xHttpRequest& request)
{
    std::string id;
    if (!ExtractSession(request, id))
        return -1;
    return GetRestSessions().UserFromSession(id);
}

std::string GetUserNameFromSession(xHttpRequest& request)
{
    std::string id;
    if (!ExtractSession(request, id))
        return std::string();
    return GetRestSessions().UserNameFromSession(id);
}

// For user "admin", stored digest D and nonce N the hashed text is "admin:D:N". Client and server
// must join the parts in this same order.
std::string MakeLoginDigest(const std::string& user, const std::string& storedDigest, const std::string& nonce)
{
    return Sha256Hex(user + ":" + storedDigest + ":" + nonce);
}

void REST_Login(xHttpRequest& request, xHttpResponse& response)
{
    rapidjson::Document doc;
    // Level 0, because the caller has no session yet. On failure the response is already filled
    // in.
    if (!GetJsonBody(request, response, doc, SESSION_LEVEL_NONE))
        return;

    std::string user, nonce, auth, protocol;
    if (!JsonGetString(doc, "user", user) || !JsonGetString(doc, "nonce", nonce) || !JsonGetString(doc, "auth", auth) ||
        !JsonGetString(doc, "protocol", protocol))
        return RestRefuse(response, 400, "Invalid parameters\n");
    if (protocol != REST_PROTOCOL_VERSION)
        return RestRefuse(response, 400, "invalid protocol version\n");

    auto it = g_lstUsersCache.find(user);
    if (it == g_lstUsersCache.end())
        return RestRefuse(response, 401, "invalid user ID\n");
    const UserInfo& info = it->second;
    // An empty stored digest is a secret everyone knows: such a row (from an
    // older database) must not let anyone in.
    if (info.hash.empty())
        return RestRefuse(response, 401, "user has no stored digest\n");
    // The comparison is by bytes, so a digest sent in uppercase hexadecimal is refused.
    if (!ConstantTimeEquals(MakeLoginDigest(user, info.hash, nonce), auth))
        return RestSetStatus(response, 401);

    unsigned char random[SESSION_ID_BYTES];
    // Without a cryptographic id a session could be guessed: refuse.
    if (RAND_bytes(random, SESSION_ID_BYTES) != 1)
        return RestRefuse(response, 500, "Failed generating a session id (random generator error %lu)\n",
                          ERR_peek_last_error());
    // 32 random bytes become an id of 64 hexadecimal digits.
    const std::string id = Bin2Hex(random, SESSION_ID_BYTES);
    OPENSSL_cleanse(random, sizeof(random));
    // The administrator flag comes from the exact, case-sensitive name and is what level 2 checks
    // ask for later.
    GetRestSessions().AddSession(id, (int)info.id, user, user == REST_ADMIN_USER);
    response.GetHeader().SetHeader("Auth", UserSessions::AUTH_SESSION_PREFIX + id);
}

void REST_Logout(xHttpRequest& request, xHttpResponse& response)
{
    std::string id;
    if (!ExtractSession(request, id))
        return RestRefuseAt(LOG_WARNING, response, 401, "Invalid or empty session [%s]\n",
                            UserSessions::ForLog(id).c_str());
    UserSessions& sessions = GetRestSessions();
    // False accepts any user's session. The check comes first so that an unknown id gets a 401
    // instead of a silent success.
    if (!sessions.CheckSession(id, false, true))
        return RestRefuseAt(LOG_WARNING, response, 401, "Invalid credentials\n");
    sessions.RemoveSession(id);
}
