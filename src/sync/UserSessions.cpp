/*
 * Keeps login sessions in memory and checks the id taken from a request's "Auth" header against
 * them. One map leads from an id to its session, another from a user to that user's ids, oldest
 * first; both maps and the one admin session id change together under the exclusive lock, while
 * lookups and ordinary checks share it. Nothing here sweeps by time: an expired session stays in
 * the table until a check meets it or another removal takes it.
 */
#include "sync/UserSessions.h"

#include "logger.h"
#include "net/xHttpHeader.h"
#include "platform/Env.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

int64_t UserSessions::NowSeconds()
{
    return zt::Env::Default()->NowMicros() / 1000000;
}

std::string UserSessions::ForLog(const std::string& id)
{
    return id.substr(0, SESSION_LOG_CHARS);
}

bool UserSessions::ExtractSessionId(const xHttpHeader& header, std::string& id)
{
    if (!header.GetHeader("Auth", id, false) || id.empty()) {
        id.clear();
        return false;
    }
    // sizeof counts the terminating NUL, hence the -1; this needs the prefix to be an array, not a
    // pointer.
    const size_t prefixLen = sizeof(AUTH_SESSION_PREFIX) - 1;
    // A value shorter than the prefix compares unequal too. On this failure `id` still holds the
    // raw header value, so callers must go by the result.
    if (id.compare(0, prefixLen, AUTH_SESSION_PREFIX) != 0)
        return false;
    id.erase(0, prefixLen);
    return true;
}

void UserSessions::AddSession(const std::string& id, int userId, const std::string& userName, bool isAdmin)
{
    std::unique_lock<zt::SharedMutex> lock(m_mutex);
    // Drops an earlier session with the same id before the list reference is taken, since the
    // removal may erase that very list.
    RemoveLocked(id);
    // RemoveLocked erases a list it empties, so this reference survives the loop only if the limit
    // is at least 2.
    std::deque<std::string>& own = m_mapUserSessions[userId];
    while (own.size() >= MAX_SESSIONS_PER_USER) {
        const std::string oldest = own.front();  // a copy: removal edits the list
        xLog(LOG_INFO, "Too many sessions, ending the oldest [%s]\n", ForLog(oldest).c_str());
        RemoveLocked(oldest);
    }
    own.push_back(id);
    m_mapSessions.emplace(std::piecewise_construct, std::forward_as_tuple(id),
                          std::forward_as_tuple(NowSeconds(), userId, userName));
    // One admin session is held at a time: a newer one takes the role, and the former stays valid
    // as an ordinary session.
    if (isAdmin)
        m_strAdminSession = id;
}

void UserSessions::RemoveSession(const std::string& id)
{
    std::unique_lock<zt::SharedMutex> lock(m_mutex);
    RemoveLocked(id);
}

// The caller must hold the exclusive lock. `id` must not refer to an element of the user's list,
// which is edited while `id` is still being compared.
void UserSessions::RemoveLocked(const std::string& id)
{
    auto it = m_mapSessions.find(id);
    if (it == m_mapSessions.end())
        return;
    auto list = m_mapUserSessions.find(it->second.userId);
    if (list != m_mapUserSessions.end()) {
        std::deque<std::string>& ids = list->second;
        ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
        if (ids.empty())
            m_mapUserSessions.erase(list);
    }
    if (id == m_strAdminSession)
        m_strAdminSession.clear();
    m_mapSessions.erase(it);  // last: `id` may be the key it holds
}

int UserSessions::RemoveUserSessions(int userId)
{
    std::unique_lock<zt::SharedMutex> lock(m_mutex);
    auto list = m_mapUserSessions.find(userId);
    if (list == m_mapUserSessions.end())
        return 0;
    // Copied because each RemoveLocked edits the list and the last one erases it.
    const std::vector<std::string> ids(list->second.begin(), list->second.end());
    for (const std::string& id : ids)
        RemoveLocked(id);
    return (int)ids.size();
}

// Does not look at expiry, so an expired session still gives its user until it is removed.
int UserSessions::UserFromSession(const std::string& id)
{
    std::shared_lock<zt::SharedMutex> lock(m_mutex);
    auto it = m_mapSessions.find(id);
    return it == m_mapSessions.end() ? -1 : it->second.userId;
}

std::string UserSessions::UserNameFromSession(const std::string& id)
{
    std::shared_lock<zt::SharedMutex> lock(m_mutex);
    auto it = m_mapSessions.find(id);
    return it == m_mapSessions.end() ? std::string() : it->second.userName;
}

// Needs the lock in either mode: the only field written is the atomic time of last use. Expiry is
// reported, not acted on, because removal is not allowed under a shared lock.
UserSessions::CheckResult UserSessions::CheckShared(const std::string& id, bool adminRequired, bool touch,
                                                    std::string* userName)
{
    auto it = m_mapSessions.find(id);
    if (it == m_mapSessions.end()) {
        if (touch)
            xLog(LOG_INFO, "Failed to find session [%s]\n", ForLog(id).c_str());
        return CHECK_REFUSED;
    }
    if (adminRequired && id != m_strAdminSession) {
        xLog(LOG_INFO, "Session [%s] exists, but not an admin session\n", ForLog(id).c_str());
        return CHECK_REFUSED;
    }
    Session& session = it->second;
    const int64_t now = NowSeconds();
    int64_t last = session.lastUse.load(std::memory_order_relaxed);
    // An idle time exactly equal to the limit is still valid.
    if (now - last > SESSION_TIMEOUT_SEC)
        return CHECK_EXPIRED;
    // Checks of one session may run at once; the time of last use only moves
    // forward, so a check that read the clock earlier cannot set it back.
    while (touch && last < now && !session.lastUse.compare_exchange_weak(last, now, std::memory_order_relaxed)) {
    }
    if (userName)
        *userName = session.userName;
    return CHECK_VALID;
}

bool UserSessions::CheckSession(const std::string& id, bool adminRequired, bool touch, std::string* userName)
{
    if (userName)
        userName->clear();
    {
        std::shared_lock<zt::SharedMutex> lock(m_mutex);
        const CheckResult result = CheckShared(id, adminRequired, touch, userName);
        if (result != CHECK_EXPIRED)
            return result == CHECK_VALID;
    }
    // Removing needs the table alone. Meanwhile another check may have
    // removed the session or refreshed it, so the check runs once more.
    std::unique_lock<zt::SharedMutex> lock(m_mutex);
    const CheckResult result = CheckShared(id, adminRequired, touch, userName);
    if (result != CHECK_EXPIRED)
        return result == CHECK_VALID;
    RemoveLocked(id);
    xLog(LOG_INFO, "Session [%s] expired\n", ForLog(id).c_str());
    return false;
}

size_t UserSessions::GetCount()
{
    std::shared_lock<zt::SharedMutex> lock(m_mutex);
    return m_mapSessions.size();
}
