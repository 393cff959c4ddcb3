#include "sync/UserSessions.h"

#include "logger.h"
#include "platform/Env.h"

#include <algorithm>
#include <vector>

int64_t UserSessions::NowSeconds()
{
    return zt::Env::Default()->NowMicros() / 1000000;
}

std::string UserSessions::ForLog(const std::string& id)
{
    return id.substr(0, SESSION_LOG_CHARS);
}

void UserSessions::AddSession(const std::string& id, int userId, const std::string& userName, bool isAdmin)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    RemoveSession(id);
    std::deque<std::string>& own = m_mapUserSessions[userId];
    while (own.size() >= MAX_SESSIONS_PER_USER) {
        const std::string oldest = own.front(); // a copy: removal edits the list
        xLog(LOG_INFO, "Too many sessions, ending the oldest [%s]\n", ForLog(oldest).c_str());
        RemoveSession(oldest);
    }
    own.push_back(id);
    m_mapLastUse[id] = NowSeconds();
    m_mapUserId[id] = userId;
    m_mapUserName[id] = userName;
    if (isAdmin)
        m_strAdminSession = id;
}

void UserSessions::RemoveSession(const std::string& id)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_mapLastUse.erase(id) == 0)
        return;
    auto user = m_mapUserId.find(id);
    if (user != m_mapUserId.end()) {
        auto list = m_mapUserSessions.find(user->second);
        if (list != m_mapUserSessions.end()) {
            std::deque<std::string>& ids = list->second;
            ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
            if (ids.empty())
                m_mapUserSessions.erase(list);
        }
    }
    m_mapUserId.erase(id);
    m_mapUserName.erase(id);
    if (id == m_strAdminSession)
        m_strAdminSession.clear();
}

int UserSessions::RemoveUserSessions(int userId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto list = m_mapUserSessions.find(userId);
    if (list == m_mapUserSessions.end())
        return 0;
    const std::vector<std::string> ids(list->second.begin(), list->second.end());
    for (const std::string& id : ids)
        RemoveSession(id);
    return (int)ids.size();
}

int UserSessions::UserFromSession(const std::string& id)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_mapUserId.find(id);
    return it == m_mapUserId.end() ? -1 : it->second;
}

std::string UserSessions::UserNameFromSession(const std::string& id)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_mapUserName.find(id);
    return it == m_mapUserName.end() ? std::string() : it->second;
}

bool UserSessions::CheckSession(const std::string& id, bool adminRequired, bool touch)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_mapLastUse.find(id);
    if (it == m_mapLastUse.end()) {
        if (touch)
            xLog(LOG_INFO, "Failed to find session [%s]\n", ForLog(id).c_str());
        return false;
    }
    if (adminRequired && id != m_strAdminSession) {
        xLog(LOG_INFO, "Session [%s] exists, but not an admin session\n", ForLog(id).c_str());
        return false;
    }
    const int64_t now = NowSeconds();
    if (now - it->second > SESSION_TIMEOUT_SEC) {
        RemoveSession(id);
        xLog(LOG_INFO, "Session [%s] expired\n", ForLog(id).c_str());
        return false;
    }
    if (touch)
        it->second = now;
    return true;
}

size_t UserSessions::GetCount()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_mapLastUse.size();
}
