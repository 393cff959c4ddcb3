// gzip HTTP bodies come from clients: inflating any bytes must fail cleanly or
// succeed, never read or write out of bounds. Output is bounded by the fuzzer's
// memory limit, as zlib cannot expand a small input without end.
#include "StrCompressor.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string in(reinterpret_cast<const char*>(data), size);
    StrCompressor c;
    for (int type : {StrCompressor::TYPE_GZIP, StrCompressor::TYPE_ZLIB}) {
        std::string out;
        c.decompress(in, out, type);
        std::string packed, back;
        if (!c.compress(in, packed, 1, type) || !c.decompress(packed, back, type) || back != in)
            abort();
    }
    return 0;
}
