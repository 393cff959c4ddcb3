// Cipher layer: Blowfish in ECB mode (blowfish.h) over the stream. Writing, it
// collects 1024 bytes, enciphers them and passes them on; Finalize zero-pads the
// rest to a multiple of 8, enciphers and passes it on. Reading, it deciphers each
// chunk in place in the chain's buffer and passes the same buffer on; a partial
// block at the end of a chunk is kept until the next chunk completes it, and one
// left at the end of the stream (a cut file) is a failure.
// Thread-safety: none; belongs to its chain's thread.
#pragma once

#include "IOLayerBase.h"
#include "blowfish.h"

class IOLayerEnc : public IOLayerBase
{
public:
    enum { BUFFER_SIZE = 1024 };

    IOLayerEnc();
    ~IOLayerEnc() override;

    // Keys the cipher with the raw bytes of the text (no hashing). Returns false
    // (logged; the layer is then failed) for a null or empty text.
    bool SetPassword(const char* password);

    char* GetOutBuffer() override { return nullptr; }
    // Write mode: Write(data, len), also stored in m_nLastCount. Read mode: below.
    int Process(char* data, int len) override;
    // Buffers and enciphers; passes each full 1024-byte block on. Returns the sum
    // of the next layer's results for the blocks passed on (0 when only the buffer
    // grew), -1 once this or a later layer failed.
    int Write(char* data, int len);
    // Deciphers len bytes in place and passes them on (whole blocks only; see
    // above). Returns the next layer's result, or len without a next layer; -1
    // once this or a later layer failed. Does not set m_nLastCount.
    int Read(char* data, int len);
    // Enciphers the whole blocks of the buffered bytes in place (pad: the last
    // partial block too, zero-filled), removes them from the buffer and returns
    // their length; passes nothing on.
    int WriteBuffer(bool pad);
    // Write mode: pads, enciphers and passes on what is buffered. Read mode: a
    // partial block still held is a failure. Then finalizes the next layer.
    int Finalize() override;

    CBlowFish m_fish;
    unsigned char m_buffer[BUFFER_SIZE];
    int m_nBuffered;     // bytes waiting in m_buffer
    int m_nLastEncoded;  // bytes enciphered by the last write, deciphered by the last read

private:
    int PassOn(char* data, int len);
    bool m_bKeyed;
};
