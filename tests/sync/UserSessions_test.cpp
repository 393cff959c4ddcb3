// The session table: expiry after 1200 s of disuse (clock from the platform
// Env, moved by the test), one administrator session at a time, removal of a
// user's sessions, logs that never hold a whole session id, the "Auth"
// header's session id, and checks running at once with each other and with
// logouts and logins.
#include "sync/UserSessions.h"

#include "net/xHttpHeader.h"
#include "platform/Env.h"
#include "support/DocLogCapture.h"
#include "support/FaultEnv.h"
#include "support/ThreadTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Three distinct 64-character IDs. Logs are expected to show the first eight characters, so kIdA
// appears there as "aaaaaaaa".
const std::string kIdA(64, 'a');
const std::string kIdB(64, 'b');
const std::string kIdC(64, 'c');

// Member order matters: m_env must exist before m_scope takes its address, and m_sessions is
// destroyed before both.
class UserSessionsTest : public ::testing::Test
{
protected:
    // The clock counts in microseconds, so 1200 s becomes 1,200,000,000.
    void Advance(int64_t seconds) { m_env.AdvanceClock(seconds * 1000000); }

    FaultEnv m_env;
    zt::ScopedDefaultEnv m_scope{&m_env};
    UserSessions m_sessions;
};

// The limit is inclusive: exactly 1200 s of disuse still passes. The second check comes 2400 s
// after the login and succeeds because the first one, with its last flag true, renewed the
// session.
TEST_F(UserSessionsTest, SessionUsedAfter1200SecondsIsStillValid)
{
    m_sessions.AddSession(kIdA, 3, "bob", false);
    Advance(1200);
    EXPECT_TRUE(m_sessions.CheckSession(kIdA, false, true));
    // The check refreshed it: another 1200 s are allowed from now.
    Advance(1200);
    EXPECT_TRUE(m_sessions.CheckSession(kIdA, false, true));
}

// One second past the limit. The check itself removes the expired session, even with the touch
// flag false, so the count falls to 0 and both lookups give their values for an unknown session:
// -1 and an empty name.
TEST_F(UserSessionsTest, SessionUnusedFor1201SecondsIsRemoved)
{
    DocLogCapture log;
    m_sessions.AddSession(kIdA, 3, "bob", false);
    Advance(1201);
    EXPECT_FALSE(m_sessions.CheckSession(kIdA, false, false));
    EXPECT_EQ(0u, m_sessions.GetCount());
    EXPECT_EQ(-1, m_sessions.UserFromSession(kIdA));
    EXPECT_EQ("", m_sessions.UserNameFromSession(kIdA));
    EXPECT_TRUE(log.Has("Session [aaaaaaaa] expired"));
}

// The 1000 s and 201 s add up to 1201 s since the login. Had the first check refreshed the
// session, only 201 s would count and the second would pass.
TEST_F(UserSessionsTest, CheckWithoutTouchDoesNotRefresh)
{
    m_sessions.AddSession(kIdA, 3, "bob", false);
    Advance(1000);
    EXPECT_TRUE(m_sessions.CheckSession(kIdA, false, false));
    Advance(201);
    EXPECT_FALSE(m_sessions.CheckSession(kIdA, false, true));
}

// The newer administrator login takes the role away without ending the older session: kIdA fails a
// check that demands an administrator but still passes as an ordinary session.
TEST_F(UserSessionsTest, LaterAdminLoginTakesTheAdminRole)
{
    DocLogCapture log;
    m_sessions.AddSession(kIdA, 1, "admin", true);
    EXPECT_TRUE(m_sessions.CheckSession(kIdA, true, true));
    m_sessions.AddSession(kIdB, 1, "admin", true);
    EXPECT_FALSE(m_sessions.CheckSession(kIdA, true, true));
    EXPECT_TRUE(log.Has("Session [aaaaaaaa] exists, but not an admin session"));
    EXPECT_TRUE(m_sessions.CheckSession(kIdA, false, true));
    EXPECT_TRUE(m_sessions.CheckSession(kIdB, true, true));
}

// Removing kIdB, an ordinary session of the same user, must leave the role with kIdA. Once kIdA is
// gone the role is vacant, and a later ordinary login must not inherit it.
TEST_F(UserSessionsTest, RemovingTheAdminSessionLeavesNoAdmin)
{
    m_sessions.AddSession(kIdA, 1, "admin", true);
    m_sessions.AddSession(kIdB, 1, "admin", false);
    m_sessions.RemoveSession(kIdB);
    EXPECT_TRUE(m_sessions.CheckSession(kIdA, true, false));
    m_sessions.RemoveSession(kIdA);
    EXPECT_FALSE(m_sessions.CheckSession(kIdA, true, false));
    m_sessions.AddSession(kIdC, 4, "carol", false);
    EXPECT_FALSE(m_sessions.CheckSession(kIdC, true, false));
}

// The return value is the number of sessions ended, so a repeated call for the same user gives 0.
TEST_F(UserSessionsTest, RemoveUserSessionsEndsOnlyThatUsersSessions)
{
    m_sessions.AddSession(kIdA, 5, "eve", false);
    m_sessions.AddSession(kIdB, 5, "eve", false);
    m_sessions.AddSession(kIdC, 6, "fay", false);
    EXPECT_EQ(2, m_sessions.RemoveUserSessions(5));
    EXPECT_FALSE(m_sessions.CheckSession(kIdA, false, false));
    EXPECT_FALSE(m_sessions.CheckSession(kIdB, false, false));
    EXPECT_TRUE(m_sessions.CheckSession(kIdC, false, false));
    EXPECT_EQ(0, m_sessions.RemoveUserSessions(5));
}

// A check that does not touch stays silent about an unknown ID; the same check with touch writes
// one line holding the shortened ID.
TEST_F(UserSessionsTest, UnknownSessionIsLoggedOnlyWhenTouchedAndOnlyItsStart)
{
    DocLogCapture log;
    EXPECT_FALSE(m_sessions.CheckSession(kIdA, false, false));
    EXPECT_TRUE(log.IsEmpty());
    EXPECT_FALSE(m_sessions.CheckSession(kIdA, false, true));
    EXPECT_TRUE(log.Has("Failed to find session [aaaaaaaa]\r\n"));
    EXPECT_TRUE(log.Lacks(kIdA));
}

TEST_F(UserSessionsTest, LookupsGiveUserOfKnownSessions)
{
    m_sessions.AddSession(kIdA, 7, "gus", false);
    EXPECT_EQ(7, m_sessions.UserFromSession(kIdA));
    EXPECT_EQ("gus", m_sessions.UserNameFromSession(kIdA));
    EXPECT_EQ(-1, m_sessions.UserFromSession(kIdB));
}

// The cap applies per user: carol's single session survives a thousand logins by bob, and the
// total stays at 64 + 1 = 65.
TEST_F(UserSessionsTest, ALoginBeyond64SessionsEndsThatUsersOldest)
{
    // The run of x after the number keeps IDs distinct: without it one ID could be the beginning
    // of another, as with 1 and 10.
    auto id = [](const char* user, int n) { return std::string(user) + std::to_string(n) + std::string(60, 'x'); };
    m_sessions.AddSession(id("carol", 0), 4, "carol", false);
    for (int i = 0; i < UserSessions::MAX_SESSIONS_PER_USER; i++)
        m_sessions.AddSession(id("bob", i), 3, "bob", false);
    EXPECT_EQ(65u, m_sessions.GetCount());
    for (int i = 0; i < 1000; i++) {
        // Round i adds number 64 + i and pushes out number i. Round 0 thus ends bob0 and leaves
        // bob1 to bob64. The checks below do not touch, so they leave the times of last use alone.
        m_sessions.AddSession(id("bob", 64 + i), 3, "bob", false);
        // The oldest goes, the one just made and the one before stay.
        EXPECT_FALSE(m_sessions.CheckSession(id("bob", i), false, false)) << i;
        EXPECT_TRUE(m_sessions.CheckSession(id("bob", i + 1), false, false)) << i;
        EXPECT_TRUE(m_sessions.CheckSession(id("bob", 64 + i), false, false)) << i;
    }
    EXPECT_EQ(65u, m_sessions.GetCount());
    EXPECT_TRUE(m_sessions.CheckSession(id("carol", 0), false, false));
    // A session ended otherwise frees its place.
    m_sessions.RemoveSession(id("bob", 1063));
    // After the loop bob holds 1000 to 1063. Removing 1063 leaves 63 sessions, so this login
    // brings him back to 64 without pushing out number 1000.
    m_sessions.AddSession(id("bob", 5000), 3, "bob", false);
    EXPECT_TRUE(m_sessions.CheckSession(id("bob", 1000), false, false));
    EXPECT_EQ(64, m_sessions.RemoveUserSessions(3));
    EXPECT_EQ(1u, m_sessions.GetCount());
}

// Re-adding must also detach the ID from its former user. If it stayed listed under user 3, ending
// that user's sessions would log carol out.
TEST_F(UserSessionsTest, ReaddingAnIdMovesItToTheNewUser)
{
    m_sessions.AddSession(kIdA, 3, "bob", false);
    m_sessions.AddSession(kIdA, 4, "carol", false);
    EXPECT_EQ(0, m_sessions.RemoveUserSessions(3));
    EXPECT_EQ("carol", m_sessions.UserNameFromSession(kIdA));
    EXPECT_EQ(1, m_sessions.RemoveUserSessions(4));
}

// The name starts as "stale" to show that a failed check empties it, whether the session lacks the
// role, is unknown or has expired.
TEST_F(UserSessionsTest, CheckGivesTheUserNameOfAValidSessionOnly)
{
    m_sessions.AddSession(kIdA, 3, "bob", false);
    m_sessions.AddSession(kIdB, 4, "carol", false);
    std::string name = "stale";
    EXPECT_TRUE(m_sessions.CheckSession(kIdA, false, false, &name));
    EXPECT_EQ("bob", name);
    EXPECT_FALSE(m_sessions.CheckSession(kIdB, true, false, &name));
    EXPECT_EQ("", name);
    EXPECT_FALSE(m_sessions.CheckSession(kIdC, false, false, &name));
    EXPECT_EQ("", name);
    Advance(1201);
    name = "stale";
    EXPECT_FALSE(m_sessions.CheckSession(kIdA, false, false, &name));
    EXPECT_EQ("", name);
    // Both sessions are past the limit, but just kIdA was checked and removed. kIdB stays in the
    // table because expiry is applied when a session is checked.
    EXPECT_EQ(1u, m_sessions.GetCount());
}

// The id is overwritten on failure as well: without the prefix it receives the raw header value,
// and without the header it becomes empty. Callers must go by the returned flag, since "abc" comes
// back from both a good and a bad header.
TEST(UserSessionsAuth, TheSessionIdIsTheAuthValueAfterSessionPrefix)
{
    struct Case {
        const char* header;  // null: no "Auth" line
        bool ok;
        const char* id;
    };
    const Case cases[] = {
        {"Auth: session=abc", true, "abc"},
        {"auth: session=abc", true, "abc"},           // the name in any letter case
        {"Auth: session=", true, ""},                 // an empty id, which no session has
        {"Auth: Session=abc", false, "Session=abc"},  // the prefix is case-sensitive
        {"Auth: abc", false, "abc"},
        {"Auth: ", false, ""},
        {nullptr, false, ""},
    };
    for (const Case& c : cases) {
        std::string text = "POST /ping HTTP/1.1\r\nHost: x\r\n";
        if (c.header)
            text += std::string(c.header) + "\r\n";
        xHttpHeader header;
        header.ParseRequest(text + "\r\n");
        std::string id = "stale";
        EXPECT_EQ(c.ok, UserSessions::ExtractSessionId(header, id)) << (c.header ? c.header : "(none)");
        EXPECT_EQ(c.id, id) << (c.header ? c.header : "(none)");
    }
}

// All eight threads wait at the gate so that their checks start close together. Finding the expiry
// and removing the session must be one step: one thread logs the expiry and the other seven find
// nothing, which accounts for all eight.
TEST_F(UserSessionsTest, ChecksOfAnExpiredSessionAtOnceRemoveItOnceAndLogItOnce)
{
    DocLogCapture log;
    m_sessions.AddSession(kIdA, 3, "bob", false);
    Advance(1201);
    TestGate start;
    std::atomic<int> valid{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&] {
            start.Wait();
            if (m_sessions.CheckSession(kIdA, false, true))
                valid++;
        });
    }
    start.Open();
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, valid.load());
    EXPECT_EQ(0u, m_sessions.GetCount());
    // One check found it expired; each other one came after the removal.
    EXPECT_TRUE(log.Has("Session [aaaaaaaa] expired", 1));
    EXPECT_TRUE(log.Has("Failed to find session [aaaaaaaa]", 7));
}

TEST_F(UserSessionsTest, ChecksRacingLogoutsAndLoginsSeeWholeSessionsOnly)
{
    // Readers check and look up bob's session while a writer logs it out and
    // in again and other users log in and out (so the table rehashes). The
    // writer is not kept out by the readers that never pause.
    constexpr int kRounds = 2000;
    m_sessions.AddSession(kIdA, 3, "bob", false);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::atomic<long> seen{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 6; t++) {
        readers.emplace_back([&] {
            while (!done.load()) {
                // A fresh string each time, so a name left from an earlier pass cannot hide a
                // wrong answer.
                std::string name;
                if (m_sessions.CheckSession(kIdA, false, true, &name)) {
                    seen++;
                    if (name != "bob")
                        wrong++;
                }
                const int user = m_sessions.UserFromSession(kIdA);
                // Between logout and login the session may be absent, so -1 is as valid as 3. Any
                // other value would mean a reader saw a half-changed or foreign entry.
                if (user != -1 && user != 3)
                    wrong++;
                const std::string other = m_sessions.UserNameFromSession(kIdA);
                if (!other.empty() && other != "bob")
                    wrong++;
            }
        });
    }
    for (int i = 0; i < kRounds; i++) {
        m_sessions.RemoveSession(kIdA);
        // This must fail despite the readers, because no other thread adds kIdA; a refresh by a
        // racing check must not bring a removed session back.
        EXPECT_FALSE(m_sessions.CheckSession(kIdA, false, false));
        // Each round uses a new ID, spread over users 10 to 14. Each of these users is cleared
        // once in 35 rounds, during which it logs in seven times, so the per-user cap of 64 never
        // comes into play.
        m_sessions.AddSession(std::to_string(i) + kIdB, 10 + i % 5, "other", false);
        m_sessions.AddSession(kIdA, 3, "bob", false);
        EXPECT_TRUE(m_sessions.CheckSession(kIdA, false, false));
        if (i % 7 == 0)
            m_sessions.RemoveUserSessions(10 + i % 5);
    }
    // The session is there again: every reader gets to see it.
    for (int i = 0; i < 10000 && seen.load() == 0; i++)
        std::this_thread::yield();
    // Set after the wait above, so the readers keep running while the session is present. The
    // joins then make the final counts complete.
    done = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_GT(seen.load(), 0);
    m_sessions.RemoveSession(kIdA);
    EXPECT_EQ(-1, m_sessions.UserFromSession(kIdA));
    // Clearing the five users must empty the table. A session left over would be one that no
    // user's list mentions; the number removed is printed to help find it.
    int left = 0;
    for (int u = 10; u < 15; u++)
        left += m_sessions.RemoveUserSessions(u);
    EXPECT_EQ(0u, m_sessions.GetCount()) << left;
}

}  // namespace
