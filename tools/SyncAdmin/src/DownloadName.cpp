/*
 * Reduces a document name to a plain file name in four steps: path, characters, encoding,
 * fallback.
 */
#include "DownloadName.h"

#include <glib.h>

std::string SafeDownloadName(const char* name)
{
    std::string text = name ? name : "";
    size_t slash = text.find_last_of("/\\");
    if (slash != std::string::npos)
        text.erase(0, slash + 1);
    std::string out;
    for (char c : text) {
        unsigned char u = (unsigned char)c;
        if (u < 0x20 || u == 0x7f)
            continue;
        // Tests the output, not the input position, so dots behind a dropped control character go
        // too: "\x01..a" becomes "a".
        if (out.empty() && c == '.')
            continue;
        out += c;
    }
    if (!g_utf8_validate(out.data(), (gssize)out.size(), nullptr)) {
        gchar* valid = g_utf8_make_valid(out.data(), (gssize)out.size());
        out = valid;
        g_free(valid);
    }
    return out.empty() ? "document" : out;
}
