#include "DurableWait.h"

#include <atomic>

namespace {

std::atomic<DurableWaitHook> g_durableWaitHook{nullptr};

}  // namespace

void SetDurableWaitHook(DurableWaitHook hook)
{
    g_durableWaitHook.store(hook);
}

// The hook is read once, so a scope's two calls always go to the same one.
DurableWaitScope::DurableWaitScope(const std::string& path) : m_strPath(path), m_pHook(g_durableWaitHook.load())
{
    if (m_pHook)
        m_pHook(m_strPath, true);
}

DurableWaitScope::~DurableWaitScope()
{
    if (m_pHook)
        m_pHook(m_strPath, false);
}
