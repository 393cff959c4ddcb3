// Zlib layer: compresses the stream (write mode, zlib wrapper, level 4) or
// decompresses it (read mode, zlib wrapper or raw deflate data) and passes the
// result on in chunks of at most 4096 bytes. Reading, m_nLimit caps the input fed
// to the engine (the containers store the compressed size); everything after the
// end of the zlib stream (padding, trailing bytes) is ignored. Damaged data, an
// engine error, a stream that ends early (found at Finalize) or a failing next
// layer mark the layer failed. One layer serves one stream.
// Thread-safety: none; belongs to its chain's thread.
#pragma once

#include "IOLayerBase.h"

#include <zlib.h>

class IOLayerZlib : public IOLayerBase
{
public:
    enum { OUT_BUFFER_SIZE = 4096 };

    // zlibWrapper: when reading, expect the zlib wrapper (true) or raw deflate data.
    explicit IOLayerZlib(bool zlibWrapper = true);
    // Ends the engine when Finalize did not.
    ~IOLayerZlib() override;

    // Stores the mode and starts the engine (once). A start failure is logged and
    // kept in m_nLastResult; the layer is then failed.
    void Initialize(int mode) override;
    char* GetOutBuffer() override { return m_outBuf; }
    // Runs the engine over len bytes and passes what it produces on. Returns 0;
    // -1 once the stream has ended or the layer (or a later one) has failed.
    int Process(char* data, int len) override;
    // Flushes the engine (finishing flush), ends it and finalizes the next layer.
    // Returns the next layer's result, or the bytes flushed without one; -1 when
    // the stream failed, or, reading, ended before the zlib stream's end.
    int Finalize() override;
    // Runs the engine over the pending input with a zlib flush mode; produced
    // receives the byte count. Returns true when the last zlib code is not 0.
    bool DoProcessing(int flush, int& produced);
    // Feed len bytes without flushing; return the bytes produced (no limit test,
    // no end-of-stream refusal, no counter updates).
    int Read(char* data, int len);
    int Write(char* data, int len);

    z_stream m_stream;
    int m_nLevel;
    int m_nLastResult;  // last zlib code; 0 fine, 1 (Z_STREAM_END) the stream has ended
    char m_outBuf[OUT_BUFFER_SIZE];

private:
    enum { FLAG_ZLIB_WRAPPER = 1, FLAG_INITIALISED = 2 };

    // One engine call on m_stream with a fresh output chunk; passes the output on.
    int RunEngine(int flush, int& produced);
    void EndEngine();

    unsigned char m_nFlags;
    bool m_bEngineLive;
};
