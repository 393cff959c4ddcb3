/*
 * Owns an ordered chain of layers and feeds data in at the first; from there each layer calls the
 * next by itself. PushLayer links and starts the layers in the order data passes through them, so
 * the chain is built before the first Read or Write, and Finalize comes last.
 */
#include "IOProcess.h"

#include <cstring>
#include <utility>

IOProcess::IOProcess(int mode) : m_nProcessed(0), m_nMode(mode)
{
}

void IOProcess::PushLayer(IOLayerBase* layer)
{
    PushLayer(std::unique_ptr<IOLayerBase>(layer));
}

void IOProcess::PushLayer(std::unique_ptr<IOLayerBase> owned)
{
    if (!owned)
        return;
    // Kept because owned is empty once it has been moved into the list.
    IOLayerBase* layer = owned.get();
    // Room first: once the previous layer points at it, adding it cannot fail.
    m_lstLayers.reserve(m_lstLayers.size() + 1);
    if (!m_lstLayers.empty())
        m_lstLayers.back()->m_pNext = layer;
    m_lstLayers.push_back(std::move(owned));
    layer->Initialize(m_nMode);
}

void IOProcess::CleanLayerList()
{
    m_lstLayers.clear();
}

int IOProcess::Read(char* buf, int len, bool& more)
{
    more = false;
    if (m_lstLayers.empty())
        return 0;
    IOLayerBase* first = m_lstLayers.front().get();
    int r = first->Process(buf, len);
    // The result may be 0 while data still flows, as when the zlib layer returns 0 for a chunk it
    // accepted. The first layer's own count therefore decides whether there is more.
    if (first->HasFailed())
        r = -1;
    else
        more = first->m_nLastCount > 0;
    m_nProcessed += r;
    return r;
}

int IOProcess::Write(const char* data, int len)
{
    if (m_lstLayers.empty())
        return 0;
    IOLayerBase* first = m_lstLayers.front().get();
    // Write-mode layers only read their input.
    int r = first->Process(const_cast<char*>(data), len);
    return first->HasFailed() ? -1 : r;
}

int IOProcess::WriteString(const char* text)
{
    if (!text)
        return 0;
    size_t len = strlen(text);
    if (!len)
        return 0;
    return Write(text, (int)len);
}

int IOProcess::Finalize()
{
    if (m_lstLayers.empty())
        return 0;
    IOLayerBase* first = m_lstLayers.front().get();
    int r = first->Finalize();
    return first->HasFailed() ? -1 : r;
}

char* IOProcess::GetLastLayerData() const
{
    // Going backwards passes over sinks such as the callback layer, which return null.
    for (auto it = m_lstLayers.rbegin(); it != m_lstLayers.rend(); ++it) {
        char* p = (*it)->GetOutBuffer();
        if (p)
            return p;
    }
    return nullptr;
}

bool IOProcess::HasFailed() const
{
    return !m_lstLayers.empty() && m_lstLayers.front()->HasFailed();
}
