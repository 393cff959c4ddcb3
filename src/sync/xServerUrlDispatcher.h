// The server's route table: maps a request URI and HTTP method to the REST
// handler that answers it. A URI finds the longest registered path that ends
// at a "/" boundary of it; a path found with another method gives no handler.
// Thread-safety: routes are registered on one thread before any connection is
// served; afterwards the table is only read, by any number of threads at once.
#pragma once

#include "net/xHttpHeader.h"

#include <string>
#include <unordered_map>

class xHttpRequest;
class xHttpResponse;

// A REST handler: reads the request, reports its outcome in the response.
typedef void (*xRestHandler)(xHttpRequest& request, xHttpResponse& response);

class xServerUrlDispatcher
{
public:
    xServerUrlDispatcher() = default;
    xServerUrlDispatcher(const xServerUrlDispatcher&) = delete;
    xServerUrlDispatcher& operator=(const xServerUrlDispatcher&) = delete;

    // Sets the route of `path` (replacing an earlier one of the same path).
    // A null path or handler registers nothing.
    void RegisterHandler(xRestHandler handler, const char* path, xHttpHeader::xHttpMethod method);

    // The handler for the URI (taken whole: no query splitting, no
    // percent-decoding) and method; null when none (logged, except for an
    // empty or null URI). A method mismatch is never retried on a shorter path.
    xRestHandler GetHandler(const char* url, xHttpHeader::xHttpMethod method) const;

    // Number of registered routes.
    size_t GetRouteCount() const { return m_mapHandlers.size(); }

private:
    std::unordered_map<std::string, xRestHandler> m_mapHandlers;
    std::unordered_map<std::string, xHttpHeader::xHttpMethod> m_mapMethods;
};
