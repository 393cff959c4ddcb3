// Sink layer that hands every chunk to a callback (the HTML parser when a
// container is loaded, an output file when one is dumped). A callback that returns
// false has refused the data: the layer is then failed and the chain reports it.
// Thread-safety: none; belongs to its chain's thread.
#pragma once

#include "IOLayerBase.h"

// Receives one chunk; returns false when it cannot take it (the stream is then
// reported as failed).
typedef bool (*IOLayerRedirectFn)(const char* data, int len, void* user);

class IOLayerRedirect : public IOLayerBase
{
public:
    IOLayerRedirect();
    ~IOLayerRedirect() override;

    char* GetOutBuffer() override { return nullptr; }
    // Calls m_pfnCallback (when set) with the chunk and m_pCallbackData. Returns
    // len, or -1 when the callback refused this or an earlier chunk. Changes no
    // counter and never forwards (m_nLastCount stays 0).
    int Process(char* data, int len) override;
    // Returns 0, or -1 when a chunk was refused; touches no other layer.
    int Finalize() override;

    IOLayerRedirectFn m_pfnCallback;
    void* m_pCallbackData;
};
