// Sessions as the REST handlers see them: the session id carried in a
// request's "Auth" header, the level check every handler starts with, and the
// "/login" (nonce digest) and "/logout" routes. The session table itself is
// the server object's; it registers it here (SetRestSessions) so that the
// handlers and the server's request pass work on one table.
// Thread-safety: the functions may be called from any handler thread; the
// table has its own lock. SetRestSessions is called before serving starts.
#pragma once

#include "crypt/Sha256.h"
#include "sync/UserSessions.h"

#include <string>

class xHttpRequest;
class xHttpResponse;

// Session levels of the routes.
enum : int {
    SESSION_LEVEL_NONE = 0,   // no session needed
    SESSION_LEVEL_USER = 1,   // any valid session
    SESSION_LEVEL_ADMIN = 2,  // the administrator's session
};

// The login protocol version clients must send.
#define REST_PROTOCOL_VERSION "2"
// The administrator's user name.
#define REST_ADMIN_USER "admin"

// The table the handlers use: the one registered by SetRestSessions, else a
// table of this unit (tests, or a server that registered none).
UserSessions& GetRestSessions();
// Registers the server's table (not owned; null goes back to the unit's own).
void SetRestSessions(UserSessions* sessions);

// Reads the "Auth" header (name in any letter case). False when it is missing
// or empty or its value does not begin with "session=" (id then holds the
// whole value); else id is the text after "session=" (possibly empty).
bool ExtractSession(xHttpRequest& request, std::string& id);
// The level check: level 0 passes; otherwise the request needs a valid
// session (level 2: the administrator's), which is refreshed. False is
// logged with the reason.
bool VerifySession(xHttpRequest& request, int level);
// The user id of the request's session; -1 when it has none or it is unknown.
int GetUserFromSession(xHttpRequest& request);
// The user name of the request's session; empty when it has none.
std::string GetUserNameFromSession(xHttpRequest& request);
// The login digest a client sends as "auth": SHA-256 of user, ":", the stored
// digest, ":" and the nonce, in lowercase hexadecimal.
std::string MakeLoginDigest(const std::string& user, const std::string& storedDigest, const std::string& nonce);

// "/login" (POST, level 0): {"user", "nonce", "auth", "protocol"} -> 200 with
// the reply header "Auth: session=<id>"; 400 bad body or protocol, 401 unknown
// user, wrong digest or a user without a stored digest, 500 when no random id
// can be made. The digest is compared in constant time.
void REST_Login(xHttpRequest& request, xHttpResponse& response);
// "/logout" (POST, level 1): ends the request's session; 401 without a valid one.
void REST_Logout(xHttpRequest& request, xHttpResponse& response);
