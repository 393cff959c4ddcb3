// The .zte and .ztz readers on arbitrary bytes: the first byte chooses the
// container, the rest is the file image (the .zte password is "fuzz pass").
// Whatever comes, decoding ends with a documented result; only a fully
// decoded body reaches the HTML reader, and a decoded body encodes and
// decodes again to the same text.
#include "formats/FormatIOContainer.h"
#include "formats/FormatIOEncHtml.h"
#include "formats/FormatIOZlibHtml.h"

#include "NoteDocument.h"
#include "logger.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const std::string kPassword = "fuzz pass";

void Check(bool condition)
{
    if (!condition)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool encrypted = (data[0] & 1) != 0;
    const std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string html;
    int version = 0;
    unsigned char reserved[8] = {};
    int result;
    if (encrypted)
        result = FormatIO_EncHTML::DecodeContainer(file, kPassword, html, version, reserved, false);
    else
        result = FormatIO_ZlibHTML::DecodeContainer(file, html, version, reserved, false);
    Check(result == LOAD_OK || result == LOAD_PARSE_ERROR || result == LOAD_BAD_PASSWORD || result == LOAD_FAILED);
    if (result != LOAD_OK) {
        Check(html.empty());
        return 0;
    }
    std::string again;
    std::string back;
    int version2 = 0;
    unsigned char reserved2[8] = {};
    if (encrypted) {
        Check(version >= 1 && version <= 3);
        Check(FormatIO_EncHTML::EncodeContainer(html, kPassword, version, reserved, again));
        Check(FormatIO_EncHTML::DecodeContainer(again, kPassword, back, version2, reserved2, false) == LOAD_OK);
        // Version 1 drops the trailing zero bytes of its padding.
        Check(version2 == version);
    } else {
        Check(FormatIO_ZlibHTML::EncodeContainer(html, reserved, again));
        Check(FormatIO_ZlibHTML::DecodeContainer(again, back, version2, reserved2, false) == LOAD_OK);
    }
    if (!(encrypted && version == 1))
        Check(back == html);
    Check(memcmp(reserved, reserved2, 8) == 0);

    NoteDocument doc;
    FormatIO_ZlibHTML reader;
    reader.m_bProgress = false;
    const int parsed = ZtContainer::ParseInner(reader, html, doc, -1, std::string());
    Check(parsed == LOAD_OK || parsed == LOAD_PARSE_ERROR);
    return 0;
}
