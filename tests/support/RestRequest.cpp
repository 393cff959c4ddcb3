/*
 * Calls REST handlers directly, with text on both sides of the call. A request is written out as
 * HTTP text and parsed into an xHttpRequest, the handler fills a new xHttpResponse, and that
 * response is serialised and parsed again into a RestReply. Tests thus check what a client would
 * receive, not the handler's objects.
 */
#include "support/RestRequest.h"

#include "StrCompressor.h"

#include <strings.h>

void RestRequestFromText(xHttpRequest& request, const std::string& text)
{
    request.FromString(text);
}

void RestRequestBuild(xHttpRequest& request, const std::string& method, const std::string& path,
                      const RestHeaders& headers, const std::string& body)
{
    std::string text = method + " " + path + " HTTP/1.1\r\n";
    for (const auto& header : headers)
        text += header.first + ": " + header.second + "\r\n";
    // The length is in bytes, so "é" in UTF-8 counts as 2. Callers should not pass their own
    // Content-Length along with a body, or the request carries two.
    if (!body.empty())
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // The blank line ends the headers and is needed even when no body follows.
    text += "\r\n";
    text += body;
    RestRequestFromText(request, text);
}

std::pair<std::string, std::string> RestAuthHeader(const std::string& sessionId)
{
    return {"Auth", "session=" + sessionId};
}

std::string RestGzip(const std::string& text)
{
    std::string out;
    StrCompressor compressor;
    compressor.compress(text, out, 6, StrCompressor::TYPE_GZIP);
    return out;
}

std::string RestReply::Header(const std::string& name) const
{
    // The colon and space belong to the prefix, so "Auth" does not match a line "Authorization:
    // x". A line without the space after its colon is not found.
    const std::string prefix = name + ": ";
    for (const std::string& line : headerLines)
        if (line.size() >= prefix.size() && strncasecmp(line.c_str(), prefix.c_str(), prefix.size()) == 0)
            return line.substr(prefix.size());
    return std::string();
}

RestReply RestReadReply(xHttpResponse& response)
{
    // Read back what goes on the wire, so Content-Length is the real one.
    xHttpResponse received;
    received.FromString(response.ToString());

    RestReply reply;
    reply.status = received.GetHeader().GetResponseCode();
    reply.headerLines = received.GetHeader().GetHeaderLines();
    reply.rawBody = received.GetBody();
    // Header searches headerLines, so these must be filled before the lookups here and below.
    reply.contentType = reply.Header("Content-Type");
    const std::string length = reply.Header("Content-Length");
    if (!length.empty())
        reply.contentLength = std::stoi(length);
    // The value is compared exactly; with any other spelling or encoding the body stays as sent
    // and gunzipOk stays true.
    reply.gzipped = reply.Header("Content-Encoding") == "gzip";
    if (reply.gzipped)
        reply.gunzipOk = HttpGunzip(reply.rawBody, reply.body, HTTP_MAX_BODY_SIZE);
    else
        reply.body = reply.rawBody;
    return reply;
}

RestReply RestCall(xRestHandler handler, xHttpRequest& request)
{
    xHttpResponse response;
    handler(request, response);
    return RestReadReply(response);
}

RestReply RestCall(xRestHandler handler, const std::string& method, const std::string& path, const RestHeaders& headers,
                   const std::string& body)
{
    xHttpRequest request;
    RestRequestBuild(request, method, path, headers, body);
    return RestCall(handler, request);
}
