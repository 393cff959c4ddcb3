// The stream-layer chain that the HTML-family document formats read and write
// through: an ordered list of layers, data entering at the first and each layer
// pushing its output into the next (file -> cipher -> zlib -> parser callback when
// reading; writer -> zlib -> cipher -> file when saving). The chain owns its
// layers. Any failure in any layer makes Read, Write and Finalize return -1, so a
// truncated or damaged stream is never taken for a complete one.
// Thread-safety: none; a chain belongs to the thread that built it.
#pragma once

#include "IOLayerBase.h"

#include <memory>
#include <utility>
#include <vector>

class IOProcess
{
public:
    // mode: IOLayerBase::MODE_READ (1) or MODE_WRITE (2).
    explicit IOProcess(int mode);
    // Deletes every layer.
    ~IOProcess() = default;

    IOProcess(const IOProcess&) = delete;
    IOProcess& operator=(const IOProcess&) = delete;

    // Appends the layer (the chain takes ownership; the caller may keep the
    // pointer to reach it while the chain lives), links the previous last
    // layer to it and initializes it with the chain's mode. Null does nothing.
    void PushLayer(IOLayerBase* layer);
    // The same for a layer the caller already holds by its owner.
    void PushLayer(std::unique_ptr<IOLayerBase> layer);
    // Builds a T from args and pushes it; returns it (never null) so the
    // caller can reach it while the chain lives.
    template <class T, class... Args>
    T* Emplace(Args&&... args)
    {
        auto layer = std::make_unique<T>(std::forward<Args>(args)...);
        T* raw = layer.get();
        PushLayer(std::move(layer));
        return raw;
    }
    // Deletes every layer and empties the chain (m_nProcessed stays).
    void CleanLayerList();

    // Runs the first layer over buf (the working buffer of the whole chain: it
    // must hold len bytes, rounded up to a multiple of 8 when a cipher layer
    // follows). Returns the first layer's result and sets more when the source
    // produced data; -1 with more false once any layer has failed; 0 (more
    // false) for an empty chain.
    int Read(char* buf, int len, bool& more);
    // Feeds len bytes (only read) into the first layer; its result, -1 once any
    // layer has failed, 0 for an empty chain.
    int Write(const char* data, int len);
    // Write of a zero-terminated text; 0 for a null or empty text or an empty chain.
    int WriteString(const char* text);
    // Finalizes the first layer (and so the chain): its result, or -1 when any
    // layer has failed; 0 for an empty chain.
    int Finalize();
    // The output buffer of the last layer that has one (the zlib layer's chunk
    // buffer), searching from the end; null when none has one.
    char* GetLastLayerData() const;
    // True when any layer of the chain has failed.
    bool HasFailed() const;

    int m_nProcessed;                                       // running sum of what Read returned
    std::vector<std::unique_ptr<IOLayerBase>> m_lstLayers;  // data enters at the front
    int m_nMode;
};
