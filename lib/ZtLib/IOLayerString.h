// Source or sink layer over an in-memory byte string: a writing chain collects its
// output in m_str (read it after Finalize); a reading chain takes its input from
// m_str in chunks. Bytes are copied as they are, zero bytes included.
// Thread-safety: none; belongs to its chain's thread.
#pragma once

#include "IOLayerBase.h"

#include <string>

class IOLayerString : public IOLayerBase
{
public:
    IOLayerString();
    ~IOLayerString() override;

    char* GetOutBuffer() override { return nullptr; }
    // Write mode: appends len bytes to m_str. Read mode: copies at most len - 1
    // bytes from the read position into data and sets data[len - 1] to 0 (so a
    // text chunk is a C string). Returns the next layer's result when bytes moved
    // and there is a next layer, else the byte count.
    int Process(char* data, int len) override;
    // Finalizes the next layer; 0 without one, -1 when a later layer failed.
    int Finalize() override;

    std::string m_str;
    int m_nReadPos;
};
