// Picture bytes come from documents and clients: decoding must refuse what it
// cannot read, never allocate past the pixel limit, and never leak.
// The first byte chooses a scale target, the rest is the picture.
#include "PixInfo.h"

#include <glib.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int scale = data[0] % 4;
    const int width = scale == 0 ? -1 : scale * 7;
    const int height = scale == 3 ? 0 : scale * 5;
    const char* bytes = reinterpret_cast<const char*>(data + 1);

    PixInfo pix;
    pix.strData.assign(bytes, size - 1);
    pix.bPNG = (data[0] & 4) != 0;
    pix.pPixbuf = PixbufRef::Adopt(PixInfo::LoadFromBuffer(bytes, size - 1, width, height));
    if (pix.pPixbuf) {
        char* out = nullptr;
        size_t outSize = 0;
        if (pix.SaveToBuffer(&out, &outSize, nullptr))
            g_free(out);
    }
    PictureList list;
    list.Push(pix);
    PictureList copy = list;
    copy.Unref();
    return 0;
}
