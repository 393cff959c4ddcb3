// The administration client against the real ZtSyncServer program: login,
// the user routes, the server log, refused logins, a server that stops and
// comes back, and a changed host.
#include "support/AdminServerTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

typedef SyncClientAdmin::UserInfo UserInfo;

const UserInfo* FindUser(const std::vector<UserInfo>& users, const std::string& name)
{
    auto it = std::find_if(users.begin(), users.end(), [&](const UserInfo& u) { return u.name == name; });
    return it == users.end() ? nullptr : &*it;
}

bool CanLogin(SyncClientAdmin& client)
{
    std::string error;
    return client.Login(error);
}

class AdminRest : public AdminServerTest
{};

TEST_F(AdminRest, AdministratorManagesUsersOverOneConnection)
{
    std::unique_ptr<SyncClientAdmin> admin = AdminClient();
    EXPECT_EQ(admin->GetSessionToken().rfind("session=", 0), 0u);
    EXPECT_EQ(admin->GetSessionToken().size(), 8u + 64u);
    const int port = admin->GetConnectionPort();

    std::vector<UserInfo> users;
    std::string error;
    ASSERT_TRUE(admin->ListUsers(users, error)) << error;
    ASSERT_NE(FindUser(users, "admin"), nullptr);
    EXPECT_EQ(FindUser(users, "admin")->id, 1);

    const int bob = admin->CreateUser("bob", "bob-password", error);
    ASSERT_GT(bob, 1) << error;
    ASSERT_TRUE(admin->ListUsers(users, error)) << error;
    ASSERT_NE(FindUser(users, "bob"), nullptr);
    EXPECT_EQ(FindUser(users, "bob")->id, bob);
    EXPECT_EQ(FindUser(users, "bob")->traffic, 0);
    EXPECT_EQ(FindUser(users, "bob")->trafficQuota, -1);

    // The new user logs in with the digest the client made.
    std::unique_ptr<SyncClientAdmin> asBob = NewClient("bob", "bob-password");
    EXPECT_TRUE(CanLogin(*asBob));

    ASSERT_TRUE(admin->SetUserPassword(bob, "bob", "changed", error)) << error;
    EXPECT_FALSE(CanLogin(*NewClient("bob", "bob-password")));
    EXPECT_TRUE(CanLogin(*NewClient("bob", "changed")));

    // "admin" is refused by the server.
    EXPECT_EQ(admin->CreateUser("admin", "x", error), -1);
    EXPECT_EQ(error, "401 (Unauthorized)");
    error.clear();

    ASSERT_TRUE(admin->DeleteUser(bob, error)) << error;
    ASSERT_TRUE(admin->ListUsers(users, error)) << error;
    EXPECT_EQ(FindUser(users, "bob"), nullptr);
    EXPECT_FALSE(CanLogin(*NewClient("bob", "changed")));

    EXPECT_FALSE(admin->DeleteUser(1, error));
    EXPECT_EQ(error, "401 (Unauthorized)");
    error.clear();

    // Every call above used the one kept-alive connection.
    EXPECT_EQ(admin->GetConnectionPort(), port);

    ASSERT_TRUE(admin->Ping(error)) << error;
    ASSERT_TRUE(admin->Logout(error)) << error;
    EXPECT_FALSE(admin->HasConnection());
    EXPECT_FALSE(admin->Ping(error));
    EXPECT_EQ(error, "401 (Unauthorized)");
}

TEST_F(AdminRest, WrongPasswordIsRefusedAndClosesTheConnection)
{
    std::unique_ptr<SyncClientAdmin> client = NewClient("admin", "not-the-password");
    std::string error;
    EXPECT_FALSE(client->Login(error));
    EXPECT_EQ(error, "401 (Unauthorized)");
    EXPECT_EQ(client->GetSessionToken(), "");
    EXPECT_FALSE(client->HasConnection());

    // A non-administrator session is refused by the administrator routes.
    std::unique_ptr<SyncClientAdmin> admin = AdminClient();
    ASSERT_GT(admin->CreateUser("carol", "pw", error), 0) << error;
    std::unique_ptr<SyncClientAdmin> carol = NewClient("carol", "pw");
    ASSERT_TRUE(carol->Login(error)) << error;
    std::vector<UserInfo> users;
    EXPECT_FALSE(carol->ListUsers(users, error));
    EXPECT_EQ(error, "401 (Unauthorized)");
}

TEST_F(AdminRest, ServerLogComesBackInflated)
{
    std::unique_ptr<SyncClientAdmin> admin = AdminClient();
    std::string log, error;
    ASSERT_TRUE(admin->GetServerLog(log, error)) << error;
    EXPECT_NE(log.find("Server (TLS) started on port: " + std::to_string(m_nPort)), std::string::npos) << log;
}

TEST_F(AdminRest, ServerStoppedMidSessionThenBackTheClientReconnects)
{
    std::unique_ptr<SyncClientAdmin> admin = AdminClient();
    std::string error;
    ASSERT_TRUE(admin->Ping(error)) << error;

    StopServer();
    EXPECT_FALSE(admin->Ping(error));
    EXPECT_EQ(error, "Connection failed!");
    EXPECT_FALSE(admin->HasConnection());

    StartServer();
    // The restarted server knows no session: the kept token is refused on a
    // new connection, and a new login works at once.
    error.clear();
    EXPECT_FALSE(admin->Ping(error));
    EXPECT_EQ(error, "401 (Unauthorized)");
    error.clear();
    ASSERT_TRUE(admin->Login(error)) << error;
    EXPECT_TRUE(admin->Ping(error)) << error;
}

TEST_F(AdminRest, ChangedHostOpensANewVerifiedConnection)
{
    std::unique_ptr<SyncClientAdmin> admin = AdminClient();
    const int first = admin->GetConnectionPort();
    std::string error;

    // The same server under another name: the kept connection is closed and
    // the pinned self-signed certificate is accepted for either name.
    admin->SetServer("localhost", m_nPort, "admin", kAdminPassword);
    EXPECT_FALSE(admin->HasConnection());
    ASSERT_TRUE(admin->Login(error)) << error;
    EXPECT_NE(admin->GetConnectionPort(), first);

    // A host with nothing listening fails cleanly.
    admin->SetServer("127.0.0.1", nettest::FreePort(), "admin", kAdminPassword);
    EXPECT_FALSE(admin->Login(error));
    EXPECT_EQ(error, "Connection failed!");

    admin->SetServer("no-such-host.invalid", m_nPort, "admin", kAdminPassword);
    EXPECT_FALSE(admin->Login(error));
    EXPECT_EQ(error, "Connection failed!");
}

}  // namespace
