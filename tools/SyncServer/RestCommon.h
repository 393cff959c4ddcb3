// The rules every REST handler follows to read its request and write its
// reply: session level first, then the body (gzip-inflated when marked) parsed
// as one strict JSON value, members type-checked before they are read, and
// JSON (or HTML) replies gzip-compressed when the client asks exactly "gzip".
// Also the two smallest routes, "/ping" and "/log".
// Thread-safety: the helpers keep no state; they run on handler threads under
// the server lock and touch only the request and response they are given.
#pragma once

#include "logger.h"

#include <rapidjson/document.h>

#include <cstdint>
#include <string>

class xHttpRequest;
class xHttpResponse;

// Largest JSON tree a body may build (values, member names included); a body
// over it answers 400 before the tree is built.
constexpr size_t MAX_JSON_VALUES = 4u << 20;

// Inflates the body and parses it as JSON when it looks like JSON, keeping
// the tree for GetJsonBody; the server calls it before taking its lock.
// The parse is done in place: the tree's strings live in the body's buffer,
// so the body no longer holds the text that came and must outlive the tree.
void PrepareJsonBody(xHttpRequest& request);

// Checks the session at `level` (failure: 401), then parses the request body
// into `doc` (empty, undecodable, not one JSON value, not UTF-8 or more than
// MAX_JSON_VALUES values: 400), or takes the tree PrepareJsonBody made. On failure the
// status is set and the reason logged; the handler returns at once.
bool GetJsonBody(xHttpRequest& request, xHttpResponse& response, rapidjson::Document& doc, int level);
// The same at level 1 (any valid session).
bool GetJsonBody(xHttpRequest& request, xHttpResponse& response, rapidjson::Document& doc);

// True when `text` is valid UTF-8 (what every JSON text in and out must be).
bool IsValidJsonText(const std::string& text);
// `text` with every byte that is no part of a valid UTF-8 character replaced
// by U+FFFD, for stored values written into a reply.
std::string ToValidJsonText(const std::string& text);

// Writes `doc` compactly as the reply body with "Content-Type:
// application/json"; gzip when the request's "Accept-Encoding" is exactly
// "gzip". Nothing is set when `doc` cannot be written.
void SetJsonResponse(rapidjson::Document& doc, xHttpRequest& request, xHttpResponse& response);
// The same encoding rule for any body, with the given content type.
void SetEncodedResponse(const std::string& body, const char* contentType, xHttpRequest& request,
                        xHttpResponse& response);

// Typed member reads from a parsed body. Each is false (out untouched) when
// the root is not an object, the member is missing, or its JSON type differs:
// strings, booleans and arrays strictly, integers only when they fit the type.
bool JsonGetString(const rapidjson::Value& root, const char* name, std::string& out);
bool JsonGetInt(const rapidjson::Value& root, const char* name, int& out);
bool JsonGetUint(const rapidjson::Value& root, const char* name, unsigned& out);
bool JsonGetInt64(const rapidjson::Value& root, const char* name, int64_t& out);
bool JsonGetBool(const rapidjson::Value& root, const char* name, bool& out);
// The string member `name` (checked as JsonGetString) handed over from the
// request body the tree was parsed from in place, without a copy: for the
// large member of a write, read after every other member. Afterwards `doc`
// is an empty tree whatever the result, and the body is gone when the
// member was taken.
bool JsonTakeString(xHttpRequest& request, rapidjson::Document& doc, const char* name, std::string& out);
// The member when it is an array; null otherwise.
const rapidjson::Value* JsonGetArray(const rapidjson::Value& root, const char* name);

// "/ping" (POST, level 1): 200 when the session is valid (it is refreshed), else 401.
void REST_Ping(xHttpRequest& request, xHttpResponse& response);
// "/log" (GET, level 2): the in-memory log, always gzip, as text/plain.
void REST_ServerLog(xHttpRequest& request, xHttpResponse& response);

// A JSON string value holding a copy of `text` (NUL bytes included).
rapidjson::Value JsonText(const std::string& text, rapidjson::Document::AllocatorType& alloc);

// Sets the reply's status and logs nothing: for a success status, or a
// refusal whose reason a callee has logged already.
void RestSetStatus(xHttpResponse& response, int status);

// The one way a route refuses: `reason` (a printf format with its own line
// feed, as xLog takes it, values escaped the same way) becomes one error line
// in the log and the reply answers `status`. Returns nothing, so a handler
// ends with `return RestRefuse(...)`. RestRefuseAt logs at another level.
template <class... Args>
void RestRefuseAt(LogLevel level, xHttpResponse& response, int status, const char* reason, Args... args)
{
    if constexpr (sizeof...(Args) == 0)
        xLog(level, "%s", reason);
    else
        xLog(level, reason, args...);
    RestSetStatus(response, status);
}
template <class... Args>
void RestRefuse(xHttpResponse& response, int status, const char* reason, Args... args)
{
    RestRefuseAt(LOG_ERROR, response, status, reason, args...);
}

// RestRefuse where a callee has already set a status (and logged why): this
// route answers its own status instead.
template <class... Args>
void RestReplaceStatus(xHttpResponse& response, int status, const char* reason, Args... args)
{
    RestRefuse(response, status, reason, args...);
}

// Logs "invalid parameters\n" (error) and answers 400: the reply to a
// missing or mistyped request member.
void RestInvalidParameters(xHttpResponse& response);
