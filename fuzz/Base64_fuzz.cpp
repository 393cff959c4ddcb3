// Base64 text arrives in uploaded documents and JSON bodies: decoding any bytes
// must stay inside the input, and decoding our own encoding must give the
// bytes back.
#include "Base64.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string decoded;
    b64decode(data, size, decoded);
    if (decoded.size() > size / 4 * 3 + 3)
        abort();
    for (bool pad : {true, false}) {
        std::string encoded, back;
        b64encode(data, size, encoded, pad);
        b64decode(encoded.data(), encoded.size(), back);
        if (back != std::string(reinterpret_cast<const char*>(data), size))
            abort();
    }
    return 0;
}
