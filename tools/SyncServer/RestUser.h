// The administrator's user routes: list, create and delete users and change a
// user's stored digest, plus two traffic routes that only validate their
// request. Every change goes to the database and to the users cache that the
// login reads; deleting a user or changing a user's password ends that
// user's sessions at once. Clients send
// the stored digest (64 hexadecimal digits of SHA-256 over name, ":" and
// password), never the password.
// The handlers work on the server's `storage` and its users cache.
// Thread-safety: the handlers run under the server lock, which covers the
// storage and the users cache; the session table has its own lock.
#pragma once

#include <cstddef>

class xHttpRequest;
class xHttpResponse;

// Longest user name in bytes.
constexpr size_t MAX_USER_NAME_BYTES = 255;

// "/user/list" (GET, admin): {"users": [{"id", "name", "traffic"}, ...]}.
void REST_UserList(xHttpRequest& request, xHttpResponse& response);
// "/user/create" (POST, admin) {"user", "hash"}: 200 {"id"}; 400 bad fields,
// a name that is not 1 to 255 bytes of UTF-8 without control characters, a
// digest that is not 64 hex digits or a name already taken;
// 401 for "admin"; 500 when the database refuses.
void REST_UserCreate(xHttpRequest& request, xHttpResponse& response);
// "/user/delete" (POST, admin) {"id"}: 200; 400 unknown id; 401 for the
// administrator; 500 when the database refuses.
void REST_UserDelete(xHttpRequest& request, xHttpResponse& response);
// "/user/password" (POST, admin) {"id", "hash"}: 200 and every session of
// the user ended; 400 bad fields or unknown id; 500 when the database refuses.
void REST_UserSetPassword(xHttpRequest& request, xHttpResponse& response);
// "/user/stats/traffic" (POST, any session) {"user"}: 200; nothing is read.
void REST_StatsGetUserTraffic(xHttpRequest& request, xHttpResponse& response);
// "/user/stats/traffic/reset" (POST, admin) {"user"}: 200; nothing is reset.
void REST_StatsResetUserTraffic(xHttpRequest& request, xHttpResponse& response);
