#include "RestCommon.h"

#include "RestSession.h"
#include "logger.h"
#include "sync/xHttpRequest.h"
#include "sync/xHttpResponse.h"

#include <rapidjson/error/error.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

// RapidJSON's MemoryStream reads a NUL byte as the end of the input, so text
// after one would be ignored; no valid JSON text holds a NUL outside a
// string, and inside one it is refused, so a NUL is always a parse error.
bool ParseStrictJson(const std::string& body, rapidjson::Document& doc, int& code, size_t& offset)
{
    doc.Parse<rapidjson::kParseIterativeFlag>(body.data(), body.size());
    if (doc.HasParseError()) {
        code = (int)doc.GetParseError();
        offset = doc.GetErrorOffset();
        return false;
    }
    const size_t nul = body.find('\0');
    if (nul != std::string::npos) {
        code = (int)rapidjson::kParseErrorDocumentRootNotSingular;
        offset = nul;
        doc.SetNull();
        return false;
    }
    return true;
}

const rapidjson::Value* FindMember(const rapidjson::Value& root, const char* name)
{
    if (!root.IsObject())
        return nullptr;
    auto it = root.FindMember(name);
    return it == root.MemberEnd() ? nullptr : &it->value;
}

}  // namespace

bool GetJsonBody(xHttpRequest& request, xHttpResponse& response, rapidjson::Document& doc, int level)
{
    if (!VerifySession(request, level)) {
        response.GetHeader().SetResponseCode(401);
        return false;
    }
    bool decoded = true;
    const std::string& body = request.GetBodyDecoded(decoded);
    if (!decoded) {
        // The message has logged why the gzip body could not be inflated.
        response.GetHeader().SetResponseCode(400);
        return false;
    }
    if (body.empty()) {
        xLog(LOG_ERROR, "Request body is empty!\n");
        response.GetHeader().SetResponseCode(400);
        return false;
    }
    int code = 0;
    size_t offset = 0;
    if (!ParseStrictJson(body, doc, code, offset)) {
        xLog(LOG_ERROR, "Failed parsing JSON\n['%d', offset:%d/%d]!\n", code, (int)offset, (int)body.size());
        response.GetHeader().SetResponseCode(400);
        return false;
    }
    return true;
}

bool GetJsonBody(xHttpRequest& request, xHttpResponse& response, rapidjson::Document& doc)
{
    return GetJsonBody(request, response, doc, SESSION_LEVEL_USER);
}

void SetEncodedResponse(const std::string& body, const char* contentType, xHttpRequest& request,
                        xHttpResponse& response)
{
    std::string encoding;
    request.GetHeader().GetHeader("Accept-Encoding", encoding, false);
    response.SetBodyEncoded(body, encoding);
    response.GetHeader().SetContentType(contentType);
}

void SetJsonResponse(rapidjson::Document& doc, xHttpRequest& request, xHttpResponse& response)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    if (!doc.Accept(writer)) {
        xLog(LOG_ERROR, "Failed writing JSON reply\n");
        return;
    }
    SetEncodedResponse(std::string(buffer.GetString(), buffer.GetSize()), "application/json", request, response);
}

bool JsonGetString(const rapidjson::Value& root, const char* name, std::string& out)
{
    const rapidjson::Value* v = FindMember(root, name);
    if (v == nullptr || !v->IsString())
        return false;
    out.assign(v->GetString(), v->GetStringLength());
    return true;
}

bool JsonGetInt(const rapidjson::Value& root, const char* name, int& out)
{
    const rapidjson::Value* v = FindMember(root, name);
    if (v == nullptr || !v->IsInt())
        return false;
    out = v->GetInt();
    return true;
}

bool JsonGetUint(const rapidjson::Value& root, const char* name, unsigned& out)
{
    const rapidjson::Value* v = FindMember(root, name);
    if (v == nullptr || !v->IsUint())
        return false;
    out = v->GetUint();
    return true;
}

bool JsonGetInt64(const rapidjson::Value& root, const char* name, int64_t& out)
{
    const rapidjson::Value* v = FindMember(root, name);
    if (v == nullptr || !v->IsInt64())
        return false;
    out = v->GetInt64();
    return true;
}

bool JsonGetBool(const rapidjson::Value& root, const char* name, bool& out)
{
    const rapidjson::Value* v = FindMember(root, name);
    if (v == nullptr || !v->IsBool())
        return false;
    out = v->GetBool();
    return true;
}

const rapidjson::Value* JsonGetArray(const rapidjson::Value& root, const char* name)
{
    const rapidjson::Value* v = FindMember(root, name);
    return (v != nullptr && v->IsArray()) ? v : nullptr;
}

void REST_Ping(xHttpRequest& request, xHttpResponse& response)
{
    std::string id;
    if (!ExtractSession(request, id)) {
        xLog(LOG_WARNING, "Invalid or empty session [%s]\n", UserSessions::ForLog(id).c_str());
        response.GetHeader().SetResponseCode(401);
        return;
    }
    if (!GetRestSessions().CheckSession(id, false, true)) {
        xLog(LOG_WARNING, "Invalid credentials\n");
        response.GetHeader().SetResponseCode(401);
    }
}

void REST_ServerLog(xHttpRequest& request, xHttpResponse& response)
{
    if (!VerifySession(request, SESSION_LEVEL_ADMIN)) {
        xLog(LOG_ERROR, "invalid admin credentials\n");
        response.GetHeader().SetResponseCode(401);
        return;
    }
    std::string text;
    xLog_GetBufferString(text);
    response.SetBodyEncoded(text, "gzip");
    response.GetHeader().SetContentType("text/plain");
}

void RestInvalidParameters(xHttpResponse& response)
{
    xLog(LOG_ERROR, "invalid parameters\n");
    response.GetHeader().SetResponseCode(400);
}

rapidjson::Value JsonText(const std::string& text, rapidjson::Document::AllocatorType& alloc)
{
    return rapidjson::Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), alloc);
}
