// Note text comes from clients and may be any bytes: the character helpers
// must stay inside the text and agree with each other.
#include "StringUtf8.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The input lives in its own heap block, so a read past it is caught.
    std::string_view text(reinterpret_cast<const char*>(data), size);
    int count = Utf8CharCount(text);
    if (count < 0 || (size_t)count > size || (size > 0 && count == 0))
        abort();
    size_t pos = 0;
    for (int i = 0; i < count; i++) {
        if (Utf8CharToByteOffset(text, i) != pos || Utf8ByteToCharOffset(text, pos) != i)
            abort();
        int len = Utf8CharLen(text, pos);
        if (len < 1 || len > 4 || pos + len > size)
            abort();
        pos += len;
    }
    if (pos != size || Utf8CharToByteOffset(text, count) != size)
        abort();
    size_t start, len;
    Utf8CharRangeToBytes(text, count / 3, count / 2, start, len);
    if (start + len > size)
        abort();
    StringUtf8 s(std::string(text.substr(0, size / 2)));
    s.Replace("aa", "a");
    s.Find("/\\", false);
    s.StartsWith("file://", false);
    return 0;
}
