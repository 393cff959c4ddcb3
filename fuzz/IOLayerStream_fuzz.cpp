// The reading chains of the compressed and encrypted document containers take
// file bodies from outside: any bytes, cut into any chunk sizes, must be read
// without harm, and a stream the chain reports as complete must be exactly what
// zlib's own one-shot inflate makes of the same bytes.
#include "IOLayerEnc.h"
#include "IOLayerRedirect.h"
#include "IOLayerZlib.h"
#include "IOProcess.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const size_t kMaxOutput = 1u << 22;  // refuse bombs beyond 4 MB

bool Collect(const char* data, int len, void* user)
{
    std::string* out = static_cast<std::string*>(user);
    if (out->size() + (size_t)len > kMaxOutput)
        return false;
    out->append(data, (size_t)len);
    return true;
}

// zlib's own reading of the whole input: the data up to the stream's end, or false.
bool Reference(const std::string& in, bool wrapper, std::string& out)
{
    z_stream zs;
    memset(&zs, 0, sizeof(zs));
    if (inflateInit2(&zs, wrapper ? MAX_WBITS : -MAX_WBITS) != Z_OK)
        return false;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = (uInt)in.size();
    char buf[16384];
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof(buf);
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof(buf) - zs.avail_out);
        if (out.size() > kMaxOutput)
            rc = Z_MEM_ERROR;
    } while (rc == Z_OK);
    inflateEnd(&zs);
    return rc == Z_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int mode = data[0] % 3;       // 0 zlib, 1 raw deflate, 2 Blowfish + zlib
    const int chunk = 1 + data[1] * 4;  // 1 .. 1021 bytes per read
    const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);

    IOProcess chain(IOLayerBase::MODE_READ);
    if (mode == 2)
        chain.Emplace<IOLayerEnc>()->SetPassword("fuzz");
    chain.Emplace<IOLayerZlib>(mode != 1);
    std::string out;
    IOLayerRedirect* sink = chain.Emplace<IOLayerRedirect>();
    sink->m_pfnCallback = Collect;
    sink->m_pCallbackData = &out;

    std::vector<char> buf((size_t)chunk + 8);
    for (size_t pos = 0; pos < body.size(); pos += (size_t)chunk) {
        size_t n = std::min((size_t)chunk, body.size() - pos);
        memcpy(buf.data(), body.data() + pos, n);
        // The first layer gets the chunk as the file layer would pass it on.
        chain.m_lstLayers.front()->Process(buf.data(), (int)n);
        if (chain.HasFailed())
            break;
    }
    int result = chain.Finalize();

    if (mode != 2) {
        std::string ref;
        bool complete = Reference(body, mode == 0, ref);
        // Complete exactly when zlib finds the stream's end; then the same bytes.
        if ((result >= 0) != complete && out.size() < kMaxOutput && ref.size() <= kMaxOutput)
            abort();
        if (result >= 0 && out != ref)
            abort();
    }
    return 0;
}
