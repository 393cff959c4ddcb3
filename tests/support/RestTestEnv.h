// A fixture for REST handler tests without a network: a temporary settings
// folder with a fresh server database (administrator digest configured), a
// session table of its own registered with the handlers, and a clock the test
// moves (FaultEnv). Helpers log in with the nonce digest and call handlers.
// Thread-safety: one test thread; it sets the process-wide storage, users
// cache, session table and Env for the life of the test.
#pragma once

#include "support/FaultEnv.h"
#include "support/RestRequest.h"
#include "support/TempDir.h"
#include "sync/UserSessions.h"

#include <gtest/gtest.h>

#include <string>

class RestServerTest : public ::testing::Test
{
public:
    // The administrator's password behind the configured digest.
    static const char kAdminPassword[];

    // SHA-256 of user, ":" and password in lowercase hexadecimal: the stored
    // digest a client sends.
    static std::string UserDigest(const std::string& user, const std::string& password);

protected:
    void SetUp() override;
    void TearDown() override;

    // The "/login" body for user with the stored digest and nonce.
    static std::string LoginBody(const std::string& user, const std::string& storedDigest,
                                 const std::string& nonce = "n0nce", const std::string& protocol = "2");
    // Logs in through REST_Login; the session id, empty when refused.
    std::string Login(const std::string& user, const std::string& password);
    std::string LoginAdmin() { return Login("admin", kAdminPassword); }
    // Calls the handler with method, path, the session's "Auth" header (none
    // when sessionId is empty) and body.
    RestReply Call(xRestHandler handler, const std::string& method, const std::string& path,
                   const std::string& sessionId, const std::string& body, RestHeaders extra = {});
    // Moves the clock.
    void Advance(int64_t seconds) { m_env.AdvanceClock(seconds * 1000000); }

    ScopedZtHome m_home;
    FaultEnv m_env;
    zt::ScopedDefaultEnv m_envScope{&m_env};
    UserSessions m_sessions;
};
