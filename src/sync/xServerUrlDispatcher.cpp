/*
 * Resolves a request URI to a registered path by cutting it back one segment at a time, then reads
 * the handler or the body limit stored under that path. Handlers and limits go through the same
 * lookup but over separate maps, so one URI may stop at different paths in each. Registration
 * fills the maps that the const lookups read without a lock, so it has to be finished before
 * serving starts.
 */
#include "sync/xServerUrlDispatcher.h"

#include "logger.h"

template <class Map>
std::string xServerUrlDispatcher::FindRoute(const Map& routes, const char* url)
{
    if (url == nullptr || url[0] == '\0')
        return std::string();
    std::string candidate(url);
    for (;;) {
        if (routes.count(candidate) != 0)
            return candidate;
        // One trailing slash is dropped without a lookup of its own, so
        // "/login/" falls to the root and finds nothing.
        if (!candidate.empty() && candidate.back() == '/')
            candidate.pop_back();
        // With only "/a" registered, "/a/b/c" is tried whole, then as "/a/b", then as "/a", which
        // matches. A slash at position 0 ends the search, so "/" matches only the URI "/".
        const size_t slash = candidate.rfind('/');
        if (slash == std::string::npos || slash == 0)
            return std::string();
        candidate.resize(slash);
    }
}

void xServerUrlDispatcher::RegisterHandler(xRestHandler handler, const char* path, xHttpHeader::xHttpMethod method)
{
    if (handler == nullptr || path == nullptr)
        return;
    // Both maps are written together because GetHandler reads the method with at(), which throws
    // on a missing key.
    m_mapHandlers[path] = handler;
    m_mapMethods[path] = method;
}

xRestHandler xServerUrlDispatcher::GetHandler(const char* url, xHttpHeader::xHttpMethod method) const
{
    if (url == nullptr || url[0] == '\0')
        return nullptr;
    const std::string route = FindRoute(m_mapHandlers, url);
    if (route.empty()) {
        xLog(LOG_ERROR, "Dispatcher: method %s doesn't exist!\n", url);
        return nullptr;
    }
    // Both maps always hold the same keys.
    const xHttpHeader::xHttpMethod routeMethod = m_mapMethods.at(route);
    if (routeMethod == method)
        return m_mapHandlers.at(route);
    xLog(LOG_ERROR, "Dispatcher: method type doesn't match (request=%s, method=%d -> route=%s, method=%d)!\n", url,
         (int)method, route.c_str(), (int)routeMethod);
    return nullptr;
}

void xServerUrlDispatcher::SetBodyLimit(const char* path, long long size)
{
    if (path == nullptr)
        return;
    if (size < 0)
        m_mapBodyLimits.erase(path);
    else
        m_mapBodyLimits[path] = size;
}

long long xServerUrlDispatcher::GetBodyLimit(const char* url) const
{
    const std::string route = FindRoute(m_mapBodyLimits, url);
    return route.empty() ? m_nDefaultBodyLimit : m_mapBodyLimits.at(route);
}
