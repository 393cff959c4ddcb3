// The server's table of logged-in sessions: session id -> user, with the time
// of last use, and the one session that holds the administrator role. Sessions
// live only in memory; a session unused for more than SESSION_TIMEOUT_SEC
// seconds is removed by the next check that finds it. Time comes from the
// platform clock (zt::Env::Default()), so tests can move it.
// Thread-safety: every operation is atomic towards the others. Lookups and
// checks share the table's lock (a check refreshes the time of last use
// through an atomic); adding and removing take it exclusively, and a check
// that finds its session expired takes it exclusively and checks again, so
// every outcome is one a check under a single lock could have given. A
// waiting login or logout goes before new checks. The lock may be taken
// while the server lock is held, never the other way round.
#pragma once

#include "platform/SharedMutex.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

class xHttpHeader;

class UserSessions
{
public:
    // Seconds of disuse after which a session ends; a session last used
    // exactly this long ago is still valid.
    enum { SESSION_TIMEOUT_SEC = 1200 };
    // Characters of a session id that may appear in a log line.
    enum { SESSION_LOG_CHARS = 8 };
    // Live sessions one user may hold; a login beyond ends the oldest, so
    // repeated logins cannot grow the table without bound.
    enum { MAX_SESSIONS_PER_USER = 64 };

    UserSessions() = default;
    UserSessions(const UserSessions&) = delete;
    UserSessions& operator=(const UserSessions&) = delete;

    // Sets the session's user and marks it used now. With isAdmin the id
    // becomes the administrator's session; an earlier administrator session
    // stays in the table as an ordinary one. When the user already holds
    // MAX_SESSIONS_PER_USER sessions, the one added first of them ends.
    void AddSession(const std::string& id, int userId, const std::string& userName, bool isAdmin);
    // Removes the session; clears the administrator id when it was that one.
    void RemoveSession(const std::string& id);
    // Removes every session of the user; returns how many there were.
    int RemoveUserSessions(int userId);
    // The session's user id, -1 when the id is unknown (no expiry check).
    int UserFromSession(const std::string& id);
    // The session's user name, empty when the id is unknown (no expiry check).
    std::string UserNameFromSession(const std::string& id);
    // True when the session exists, is the administrator's (when
    // adminRequired) and is not expired; an expired session is removed.
    // With touch a valid session is marked used now and an unknown id logged.
    // With userName, a valid session's user name is copied there (emptied
    // otherwise), in the same look-up.
    bool CheckSession(const std::string& id, bool adminRequired, bool touch, std::string* userName = nullptr);
    // Number of sessions in the table.
    size_t GetCount();

    // What precedes the session id in an "Auth" header value.
    static constexpr char AUTH_SESSION_PREFIX[] = "session=";

    // The part of a session id (or any secret token) that may be logged.
    static std::string ForLog(const std::string& id);
    // The session id a request carries in its "Auth" header (name in any
    // letter case) as "session=<id>". False when the header is missing or
    // empty, or its value does not begin with "session=" (case-sensitive; id
    // then holds the whole value); else id is the text after it (possibly
    // empty).
    static bool ExtractSessionId(const xHttpHeader& header, std::string& id);

private:
    // One session. The time of last use changes under the shared lock (a
    // check that refreshes it); everything else only under the exclusive one.
    struct Session {
        Session(int64_t now, int user, const std::string& name) : lastUse(now), userId(user), userName(name) {}
        std::atomic<int64_t> lastUse;
        int userId;
        std::string userName;
    };
    enum CheckResult { CHECK_VALID, CHECK_REFUSED, CHECK_EXPIRED };

    static int64_t NowSeconds();
    // The check up to the expiry decision; removes nothing, so the shared lock
    // suffices. CHECK_EXPIRED: the caller removes the session.
    CheckResult CheckShared(const std::string& id, bool adminRequired, bool touch, std::string* userName);
    void RemoveLocked(const std::string& id);

    std::string m_strAdminSession;
    std::unordered_map<std::string, Session> m_mapSessions;
    // Each user's session ids, oldest first.
    std::unordered_map<int, std::deque<std::string>> m_mapUserSessions;
    zt::SharedMutex m_mutex;
};
