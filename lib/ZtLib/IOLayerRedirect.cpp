/*
 * Ends a chain by giving each chunk to the callback; after one refusal, later chunks return -1
 * without reaching it. Without a callback, chunks are accepted and dropped.
 */
#include "IOLayerRedirect.h"

#include "logger.h"

IOLayerRedirect::IOLayerRedirect() : m_pfnCallback(nullptr), m_pCallbackData(nullptr)
{
}

IOLayerRedirect::~IOLayerRedirect() = default;

int IOLayerRedirect::Process(char* data, int len)
{
    if (m_bFailed)
        return -1;
    if (m_pfnCallback && !m_pfnCallback(data, len, m_pCallbackData)) {
        xLog(LOG_ERROR, "IOLayerRedirect: the receiver refused a chunk of %d bytes\n", len);
        SetFailed();
        return -1;
    }
    return len;
}

int IOLayerRedirect::Finalize()
{
    return m_bFailed ? -1 : 0;
}
