// Test helpers for REST handlers without a network: build an xHttpRequest the
// way the server's request pass does (from the received text), call a handler
// with a fresh response, and read the reply back (status, headers, body
// inflated when it was sent gzip).
// Thread-safety: plain values; one test thread.
#pragma once

#include "sync/xHttpRequest.h"
#include "sync/xHttpResponse.h"
#include "sync/xServerUrlDispatcher.h"

#include <string>
#include <utility>
#include <vector>

typedef std::vector<std::pair<std::string, std::string>> RestHeaders;

// Parses a whole received request ("POST /x HTTP/1.1\r\n...\r\n\r\nbody").
void RestRequestFromText(xHttpRequest& request, const std::string& text);
// Builds the request text (with "Content-Length" when the body is not empty)
// and parses it like RestRequestFromText.
void RestRequestBuild(xHttpRequest& request, const std::string& method, const std::string& path,
                      const RestHeaders& headers, const std::string& body);
// "Auth: session=<id>" as a header list entry.
std::pair<std::string, std::string> RestAuthHeader(const std::string& sessionId);
// The gzip stream of `text` (for request bodies with "Content-Encoding: gzip").
std::string RestGzip(const std::string& text);

// A reply as the client would see it.
struct RestReply {
    int status = 0;
    std::string body;         // inflated when "Content-Encoding" was gzip
    std::string rawBody;      // as sent
    bool gzipped = false;     // "Content-Encoding: gzip" was set
    bool gunzipOk = true;     // the gzip body inflated completely
    std::string contentType;  // empty when none was set
    int contentLength = -1;   // from the serialised reply; -1 when absent
    // The first header of that name (case ignored); empty when none.
    std::string Header(const std::string& name) const;
    std::vector<std::string> headerLines;
};

// Reads the response back through its own serialisation (ToString), as the
// client receives it.
RestReply RestReadReply(xHttpResponse& response);
// Calls the handler with the request and a new response (HTTP/1.1, 200, no
// header lines) and returns the reply.
RestReply RestCall(xRestHandler handler, xHttpRequest& request);
// RestRequestBuild + RestCall.
RestReply RestCall(xRestHandler handler, const std::string& method, const std::string& path, const RestHeaders& headers,
                   const std::string& body);
