#include "RestUser.h"

#include "RestCommon.h"
#include "RestSession.h"
#include "ServerStorage.h"
#include "logger.h"
#include "sync/xHttpRequest.h"
#include "sync/xHttpResponse.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

// A stored digest is 64 hexadecimal digits, kept lowercase (the form every
// client computes its login digest from); anything else could never match a
// login. False for any other text (a NUL inside included).
bool NormalizeUserDigest(const std::string& digest, std::string& out)
{
    if (digest.find('\0') != std::string::npos)
        return false;
    return ServerStorage::NormalizeDigest(digest.c_str(), out);
}

// A name is 1 to 255 bytes of valid UTF-8 without control characters: it is
// shown in lists and log lines, typed at login and stored in the database
// (which would cut it at a NUL).
bool IsValidUserName(const std::string& name)
{
    if (name.empty() || name.size() > MAX_USER_NAME_BYTES || !IsValidJsonText(name))
        return false;
    for (size_t i = 0; i < name.size(); i++) {
        const unsigned char c = (unsigned char)name[i];
        if (c < 0x20 || c == 0x7F)
            return false;
        // U+0080 to U+009F (C1 controls) are 0xC2 0x80-0x9F.
        if (c == 0xC2 && i + 1 < name.size() && (unsigned char)name[i + 1] <= 0x9F)
            return false;
    }
    return true;
}

// The cached user a route names by id; null (logged, answered 400) when the
// first cached user with that id has no name or none has it.
UserInfo* FindRequestedUser(long long id, xHttpResponse& response)
{
    for (auto& entry : g_lstUsersCache) {
        if (entry.second.id != id)
            continue;
        if (!entry.second.name.empty())
            return &entry.second;
        break;
    }
    RestRefuse(response, 400, "unknown user\n");
    return nullptr;
}

// The two traffic routes: a string "user" is all they check.
void CheckTrafficRequest(xHttpRequest& request, xHttpResponse& response, int level)
{
    rapidjson::Document doc;
    if (!GetJsonBody(request, response, doc, level))
        return;
    std::string user;
    if (!JsonGetString(doc, "user", user))
        RestInvalidParameters(response);
}

}  // namespace

void REST_UserList(xHttpRequest& request, xHttpResponse& response)
{
    if (!VerifySession(request, SESSION_LEVEL_ADMIN))
        return RestRefuse(response, 401, "invalid admin credentials\n");
    std::unordered_map<std::string, UserInfo> users;
    if (!storage.ListUsers(users))
        return RestRefuse(response, 500, "failed fetching user list\n");

    rapidjson::Document doc;
    doc.SetObject();
    rapidjson::Document::AllocatorType& alloc = doc.GetAllocator();
    rapidjson::Value list(rapidjson::kArrayType);
    for (const auto& entry : users) {
        const UserInfo& info = entry.second;
        rapidjson::Value item(rapidjson::kObjectType);
        item.AddMember("id", rapidjson::Value((int64_t)info.id), alloc);
        // A name stored before names were checked may be no UTF-8.
        const std::string name = ToValidJsonText(info.name);
        item.AddMember("name", rapidjson::Value(name.c_str(), (rapidjson::SizeType)name.size(), alloc), alloc);
        item.AddMember("traffic", rapidjson::Value((int64_t)info.traffic), alloc);
        list.PushBack(item, alloc);
    }
    doc.AddMember("users", list, alloc);
    SetJsonResponse(doc, request, response);
}

void REST_UserCreate(xHttpRequest& request, xHttpResponse& response)
{
    rapidjson::Document doc;
    if (!GetJsonBody(request, response, doc, SESSION_LEVEL_ADMIN))
        return;
    std::string user, hash;
    if (!JsonGetString(doc, "user", user) || !JsonGetString(doc, "hash", hash))
        return RestInvalidParameters(response);
    if (user == REST_ADMIN_USER)
        return RestRefuse(response, 401, "can not recreate admin user\n");
    std::string digest;
    if (!IsValidUserName(user) || !NormalizeUserDigest(hash, digest))
        return RestInvalidParameters(response);
    long long id = -1;
    if (g_lstUsersCache.count(user) == 0)
        id = storage.AddUser(user.c_str(), digest.c_str());
    else
        id = ServerStorage::USER_EXISTS;
    if (id == ServerStorage::USER_EXISTS)
        return RestRefuse(response, 400, "user already exists\n");
    if (id < 0)
        return RestSetStatus(response, 500);
    UserInfo& info = g_lstUsersCache[user];
    info.id = id;
    info.hash = digest;
    info.name = user;
    info.traffic = 0;
    info.traffic_quota = -1;

    rapidjson::Document reply;
    reply.SetObject();
    reply.AddMember("id", rapidjson::Value((int64_t)id), reply.GetAllocator());
    SetJsonResponse(reply, request, response);
}

void REST_UserDelete(xHttpRequest& request, xHttpResponse& response)
{
    rapidjson::Document doc;
    if (!GetJsonBody(request, response, doc, SESSION_LEVEL_ADMIN))
        return;
    int id = 0;
    if (!JsonGetInt(doc, "id", id))
        return RestInvalidParameters(response);
    UserInfo* info = FindRequestedUser(id, response);
    if (info == nullptr)
        return;
    if (info->name == REST_ADMIN_USER)
        return RestRefuse(response, 401, "can note delete admin user\n");
    if (!storage.RemoveUser(id))
        return RestSetStatus(response, 500);
    const std::string name = info->name;  // the key must outlive the erase
    g_lstUsersCache.erase(name);
    // A deleted user must not keep working through a session opened before.
    const int ended = GetRestSessions().RemoveUserSessions(id);
    if (ended > 0)
        xLog(LOG_INFO, "Ended %d session(s) of deleted user %d\n", ended, id);
}

void REST_UserSetPassword(xHttpRequest& request, xHttpResponse& response)
{
    rapidjson::Document doc;
    if (!GetJsonBody(request, response, doc, SESSION_LEVEL_ADMIN))
        return;
    int id = 0;
    std::string hash;
    if (!JsonGetInt(doc, "id", id) || !JsonGetString(doc, "hash", hash))
        return RestInvalidParameters(response);
    std::string digest;
    if (!NormalizeUserDigest(hash, digest))
        return RestInvalidParameters(response);
    UserInfo* info = FindRequestedUser(id, response);
    if (info == nullptr)
        return;
    if (!storage.SetUserPassword(id, digest.c_str()))
        return RestRefuse(response, 500, "failed storing the password\n");
    info->id = id;
    info->hash = digest;
    // Whoever knew the old password must not keep working through a session
    // opened with it.
    const int ended = GetRestSessions().RemoveUserSessions(id);
    if (ended > 0)
        xLog(LOG_INFO, "Ended %d session(s) of user %d after a password change\n", ended, id);
}

void REST_StatsGetUserTraffic(xHttpRequest& request, xHttpResponse& response)
{
    CheckTrafficRequest(request, response, SESSION_LEVEL_USER);
}

void REST_StatsResetUserTraffic(xHttpRequest& request, xHttpResponse& response)
{
    CheckTrafficRequest(request, response, SESSION_LEVEL_ADMIN);
}
