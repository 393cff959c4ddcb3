// Source or sink layer over a File64: in a reading chain it reads the next chunk
// of the file into the chain's buffer and passes it on; in a writing chain it
// writes what it is given. The user opens m_file itself (and reads or writes a
// document header through it directly) before the chain runs; the layer owns the
// File64 and its destruction closes the file. Read and write errors (logged by
// File64) mark the layer failed.
// Thread-safety: none; belongs to its chain's thread.
#pragma once

#include "File64.h"
#include "IOLayerBase.h"

#include <cstdint>

class IOLayerFile64 : public IOLayerBase
{
public:
    IOLayerFile64();
    ~IOLayerFile64() override;

    char* GetOutBuffer() override { return nullptr; }
    // Reads at most len bytes into data (read mode) or writes len bytes (write
    // mode). Returns the next layer's result when bytes moved and there is a next
    // layer, else the count moved: 0 at end of file, -1 on an error.
    int Process(char* data, int len) override;
    // Write mode: writes the file's pending bytes (so a failing last write shows
    // here); then finalizes the next layer. Does not close the file. -1 when this
    // or a later layer failed.
    int Finalize() override;

    File64 m_file;
    int64_t m_nReadEnd;  // file offset at which reading stops; -1 = none
};
