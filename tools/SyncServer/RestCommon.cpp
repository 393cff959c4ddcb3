#include "RestCommon.h"

#include "RestSession.h"
#include "logger.h"
#include "sync/xHttpRequest.h"
#include "sync/xHttpResponse.h"

#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <memory>

namespace {

// RapidJSON reads a NUL byte as the end of the input, so text after one
// would be ignored; no valid JSON text holds a NUL outside a string, and
// inside one it is refused, so a NUL is always a parse error.
constexpr unsigned kJsonParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag;
constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";

// Counts the values a parse would build and stops past the limit.
struct JsonValueCounter : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, JsonValueCounter> {
    size_t count = 0;
    bool Default() { return ++count <= MAX_JSON_VALUES; }
    bool EndObject(rapidjson::SizeType) { return true; }
    bool EndArray(rapidjson::SizeType) { return true; }
};

// The body read as an in-place stream whose writes are only counted: the
// reader then checks and counts a string without copying it anywhere (a
// copying stream would hold the largest string once more). Ends at the
// first NUL byte or the end of the text, as RapidJSON's MemoryStream does.
struct JsonCountingStream {
    using Ch = char;
    explicit JsonCountingStream(const std::string& text) : src(text.data()), end(text.data() + text.size()), head(src)
    {
    }
    Ch Peek() const { return src == end ? '\0' : *src; }
    Ch Take() { return src == end ? '\0' : *src++; }
    size_t Tell() const { return static_cast<size_t>(src - head); }
    // The string's bytes are never read back: the counter ignores them.
    Ch* PutBegin()
    {
        written = 0;
        return const_cast<Ch*>(src);
    }
    void Put(Ch) { written++; }
    size_t PutEnd(Ch*) const { return written; }
    void Flush() {}

    const Ch* src;
    const Ch* end;
    const Ch* head;
    size_t written = 0;
};

// False, with the reader's error, when the body is no JSON text or holds
// more than MAX_JSON_VALUES values; nothing is built.
bool CountJsonValues(const std::string& body, int& code, size_t& offset)
{
    JsonValueCounter counter;
    rapidjson::Reader reader;
    JsonCountingStream stream(body);
    const size_t start = body.compare(0, 3, kUtf8ByteOrderMark) == 0 ? 3 : 0;
    stream.src += start;
    rapidjson::ParseResult result = reader.Parse<kJsonParseFlags | rapidjson::kParseInsituFlag>(stream, counter);
    if (result)
        return true;
    if (counter.count > MAX_JSON_VALUES)
        xLog(LOG_ERROR, "JSON body holds more than %u values\n", (unsigned)MAX_JSON_VALUES);
    code = (int)result.Code();
    offset = result.Offset();
    return false;
}

// A body with a NUL byte fails: with the reader's error when the text before
// the NUL is no JSON value, else "not singular" at the NUL.
bool FailJsonWithNul(const std::string& body, size_t nul, rapidjson::Document& doc, int& code, size_t& offset)
{
    doc.Parse<kJsonParseFlags>(body.data(), body.size());
    if (doc.HasParseError()) {
        code = (int)doc.GetParseError();
        offset = doc.GetErrorOffset();
        return false;
    }
    code = (int)rapidjson::kParseErrorDocumentRootNotSingular;
    offset = nul;
    doc.SetNull();
    return false;
}

// The body as JSON into doc; false with RapidJSON's error code and offset.
// A body too short to hold MAX_JSON_VALUES values is parsed at once;
// a longer one is first counted without building anything. The parse is
// done in place: the tree's strings are decoded inside the body's own buffer
// (which then no longer holds the text that came), so a large string member
// costs no second copy.
bool ParseStrictJson(std::string& body, rapidjson::Document& doc, int& code, size_t& offset)
{
    // RapidJSON skips each byte of a UTF-8 byte order mark on its own, so a
    // stray one would vanish unchecked; only the whole mark may lead.
    const bool mark = body.compare(0, 3, kUtf8ByteOrderMark) == 0;
    if (!body.empty() && (unsigned char)body[0] >= 0x80 && !mark) {
        code = (int)rapidjson::kParseErrorValueInvalid;
        offset = 0;
        doc.SetNull();
        return false;
    }
    if (body.size() > MAX_JSON_VALUES && !CountJsonValues(body, code, offset))
        return false;
    const size_t nul = body.find('\0');
    if (nul != std::string::npos)
        return FailJsonWithNul(body, nul, doc, code, offset);
    // The in-place stream does not skip the mark itself.
    const size_t start = mark ? 3 : 0;
    doc.ParseInsitu<kJsonParseFlags>(body.data() + start);
    if (doc.HasParseError()) {
        code = (int)doc.GetParseError();
        offset = start + doc.GetErrorOffset();
        return false;
    }
    return true;
}

// Length of the well-formed UTF-8 character at `pos` (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF); 0 when there is none.
size_t ValidUtf8CharLen(const std::string& text, size_t pos)
{
    const unsigned char c = (unsigned char)text[pos];
    if (c < 0x80)
        return 1;
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (text.size() - pos < len)
        return 0;
    const unsigned char second = (unsigned char)text[pos + 1];
    if (second < lo || second > hi)
        return 0;
    for (size_t i = 2; i < len; i++)
        if (((unsigned char)text[pos + i] & 0xC0) != 0x80)
            return 0;
    return len;
}

const rapidjson::Value* FindMember(const rapidjson::Value& root, const char* name)
{
    if (!root.IsObject())
        return nullptr;
    auto it = root.FindMember(name);
    return it == root.MemberEnd() ? nullptr : &it->value;
}

// A body parse done before the server lock was taken.
struct PreparedJson {
    bool ok = false;
    int code = 0;
    size_t offset = 0;
    rapidjson::Document doc;
};

}  // namespace

void PrepareJsonBody(xHttpRequest& request)
{
    bool decoded = true;
    std::string& body = request.GetBodyDecoded(decoded);
    const size_t first = body.find_first_not_of(" \t\r\n");
    // Only a body that can be JSON is parsed ahead; others (uploads) are
    // left to their handler.
    if (!decoded || first == std::string::npos || (body[first] != '{' && body[first] != '['))
        return;
    auto prepared = std::make_shared<PreparedJson>();
    prepared->ok = ParseStrictJson(body, prepared->doc, prepared->code, prepared->offset);
    request.SetPrepared(prepared);
}

namespace {

// The body's JSON tree: the one prepared ahead, else parsed now.
bool TakeJsonBody(xHttpRequest& request, std::string& body, rapidjson::Document& doc, int& code, size_t& offset)
{
    std::shared_ptr<PreparedJson> prepared = std::static_pointer_cast<PreparedJson>(request.GetPrepared());
    if (!prepared)
        return ParseStrictJson(body, doc, code, offset);
    request.SetPrepared(nullptr);
    code = prepared->code;
    offset = prepared->offset;
    doc.Swap(prepared->doc);
    return prepared->ok;
}

}  // namespace

bool GetJsonBody(xHttpRequest& request, xHttpResponse& response, rapidjson::Document& doc, int level)
{
    if (!VerifySession(request, level)) {
        RestSetStatus(response, 401);
        return false;
    }
    bool decoded = true;
    std::string& body = request.GetBodyDecoded(decoded);
    if (!decoded) {
        // The message has logged why the gzip body could not be inflated.
        RestSetStatus(response, 400);
        return false;
    }
    if (body.empty()) {
        RestRefuse(response, 400, "Request body is empty!\n");
        return false;
    }
    int code = 0;
    size_t offset = 0;
    if (!TakeJsonBody(request, body, doc, code, offset)) {
        RestRefuse(response, 400, "Failed parsing JSON\n['%d', offset:%d/%d]!\n", code, (int)offset, (int)body.size());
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

bool IsValidJsonText(const std::string& text)
{
    for (size_t pos = 0; pos < text.size();) {
        const size_t len = ValidUtf8CharLen(text, pos);
        if (len == 0)
            return false;
        pos += len;
    }
    return true;
}

std::string ToValidJsonText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const size_t len = ValidUtf8CharLen(text, pos);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            pos++;
        } else {
            out.append(text, pos, len);
            pos += len;
        }
    }
    return out;
}

void SetJsonResponse(rapidjson::Document& doc, xHttpRequest& request, xHttpResponse& response)
{
    rapidjson::StringBuffer buffer;
    // Validation makes a string that is no UTF-8 fail the write, so a reply
    // is never JSON a strict client cannot read.
    rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator,
                      rapidjson::kWriteValidateEncodingFlag>
        writer(buffer);
    if (!doc.Accept(writer)) {
        RestRefuse(response, 500, "Failed writing JSON reply\n");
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

bool JsonTakeString(xHttpRequest& request, rapidjson::Document& doc, const char* name, std::string& out)
{
    const rapidjson::Value* v = FindMember(doc, name);
    const bool found = v != nullptr && v->IsString();
    if (found) {
        std::string& body = request.GetBodyDecoded();
        const char* text = v->GetString();
        const size_t size = v->GetStringLength();
        // Parsed in place, the string lies inside the body: the body is cut
        // down to it and handed over instead of copied.
        if (!body.empty() && text >= body.data() && text + size <= body.data() + body.size()) {
            const size_t start = static_cast<size_t>(text - body.data());
            body.resize(start + size);
            body.erase(0, start);
            out = std::move(body);
            body.clear();
        } else {
            out.assign(text, size);
        }
    }
    rapidjson::Document().Swap(doc);
    return found;
}

const rapidjson::Value* JsonGetArray(const rapidjson::Value& root, const char* name)
{
    const rapidjson::Value* v = FindMember(root, name);
    return (v != nullptr && v->IsArray()) ? v : nullptr;
}

void REST_Ping(xHttpRequest& request, xHttpResponse& response)
{
    if (!VerifySession(request, SESSION_LEVEL_USER))
        RestSetStatus(response, 401);
}

void REST_ServerLog(xHttpRequest& request, xHttpResponse& response)
{
    if (!VerifySession(request, SESSION_LEVEL_ADMIN))
        return RestRefuse(response, 401, "invalid admin credentials\n");
    std::string text;
    xLog_GetBufferString(text);
    response.SetBodyEncoded(text, "gzip");
    response.GetHeader().SetContentType("text/plain");
}

void RestSetStatus(xHttpResponse& response, int status)
{
    response.GetHeader().SetResponseCode(status);
}

void RestInvalidParameters(xHttpResponse& response)
{
    RestRefuse(response, 400, "invalid parameters\n");
}

rapidjson::Value JsonText(const std::string& text, rapidjson::Document::AllocatorType& alloc)
{
    return rapidjson::Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), alloc);
}
