// One stage of a stream-layer chain (see IOProcess): a source or sink (file,
// string, callback) or a transformation (zlib, Blowfish). Each layer takes what it
// is given, transforms it and pushes its output into the next layer. A layer that
// fails (a read or write error, damaged or truncated data, a consumer that refuses
// data) marks itself failed for good; HasFailed() then reports it from every layer
// before it, so the chain's owner sees the failure at the end of the chain.
// Thread-safety: a chain and its layers belong to the thread that built them.
#pragma once

#include <cstdint>

class IOLayerBase
{
public:
    enum { MODE_READ = 1, MODE_WRITE = 2 };

    IOLayerBase();
    virtual ~IOLayerBase();

    IOLayerBase(const IOLayerBase&) = delete;
    IOLayerBase& operator=(const IOLayerBase&) = delete;

    // Stores the mode (1 read, 2 write); layers that need set-up extend it.
    virtual void Initialize(int mode);
    // The layer's own output buffer, or null when it has none.
    virtual char* GetOutBuffer() = 0;
    // Consumes len bytes; the result's meaning depends on the layer (negative:
    // failure or, for zlib, a stream that has already ended).
    virtual int Process(char* data, int len) = 0;
    // Flushes what the layer still holds, then finalizes the next layer. Negative
    // when this layer or a later one failed.
    virtual int Finalize() = 0;

    // True when this layer or any layer after it has failed.
    bool HasFailed() const;

    int m_nMode;             // 1 read, 2 write; 0 until Initialize
    int m_nLastCount;        // what the last Process call produced
    int64_t m_nLimit;        // most input bytes accepted; -1 = no limit (zlib only)
    int64_t m_nInputBytes;   // input bytes accepted so far
    int64_t m_nOutputBytes;  // output bytes produced so far
    IOLayerBase* m_pNext;    // next layer; null for the last

protected:
    // Marks this layer failed; it stays failed.
    void SetFailed() { m_bFailed = true; }
    bool m_bFailed;
};
