// The server's route table: maps a request URI and HTTP method to the REST
// handler that answers it. A URI finds the longest registered path that ends
// at a "/" boundary of it; a path found with another method gives no handler.
// Each route also has a largest request body, known from the request line
// alone, so a body can be refused before it is read.
// Thread-safety: routes and limits are registered on one thread before any connection is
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

    // Body limit (bytes, after inflating) of requests to `path` and below
    // it, found by the same lookup as the handler; a negative size removes it.
    void SetBodyLimit(const char* path, long long size);
    // The limit that applies to the URI: its route's own, else the default.
    long long GetBodyLimit(const char* url) const;
    // Limit of routes without one of their own; DEFAULT_BODY_LIMIT unless set.
    void SetDefaultBodyLimit(long long size) { m_nDefaultBodyLimit = size; }
    // Largest body of a route that sets none: 64 MiB.
    static constexpr long long DEFAULT_BODY_LIMIT = 64LL << 20;

    // Number of registered routes.
    size_t GetRouteCount() const { return m_mapHandlers.size(); }

private:
    // The registered path the URI maps to in `routes` (longest "/" boundary
    // prefix); empty when none.
    template <class Map>
    static std::string FindRoute(const Map& routes, const char* url);

    std::unordered_map<std::string, long long> m_mapBodyLimits;
    long long m_nDefaultBodyLimit = DEFAULT_BODY_LIMIT;
    std::unordered_map<std::string, xRestHandler> m_mapHandlers;
    std::unordered_map<std::string, xHttpHeader::xHttpMethod> m_mapMethods;
};
