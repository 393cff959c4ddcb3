#include "sync/xServerUrlDispatcher.h"

#include "logger.h"

void xServerUrlDispatcher::RegisterHandler(xRestHandler handler, const char* path, xHttpHeader::xHttpMethod method)
{
    if (handler == nullptr || path == nullptr)
        return;
    m_mapHandlers[path] = handler;
    m_mapMethods[path] = method;
}

xRestHandler xServerUrlDispatcher::GetHandler(const char* url, xHttpHeader::xHttpMethod method) const
{
    if (url == nullptr || url[0] == '\0')
        return nullptr;

    std::string candidate(url);
    for (;;) {
        auto it = m_mapHandlers.find(candidate);
        if (it != m_mapHandlers.end()) {
            // Both maps always hold the same keys.
            const xHttpHeader::xHttpMethod routeMethod = m_mapMethods.at(candidate);
            if (routeMethod == method)
                return it->second;
            xLog(LOG_ERROR, "Dispatcher: method type doesn't match (request=%s, method=%d -> route=%s, method=%d)!\n",
                 url, (int)method, candidate.c_str(), (int)routeMethod);
            return nullptr;
        }

        // One trailing slash is dropped without a lookup of its own, so
        // "/login/" falls to the root and finds nothing.
        if (!candidate.empty() && candidate.back() == '/')
            candidate.pop_back();
        const size_t slash = candidate.rfind('/');
        if (slash == std::string::npos || slash == 0) {
            xLog(LOG_ERROR, "Dispatcher: method %s doesn't exist!\n", url);
            return nullptr;
        }
        candidate.resize(slash);
    }
}
