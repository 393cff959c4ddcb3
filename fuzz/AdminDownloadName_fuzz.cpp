// The save name made of a document name the server sent: never a path, a
// hidden name, a control character or invalid UTF-8, never empty.
// The administration program's library needs GTK, which the fuzz build does
// not link; this GLib-only piece of it is compiled in here.
#include "../tools/SyncAdmin/src/DownloadName.cpp"

#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Names are texts: the first NUL ends one.
    std::string in(reinterpret_cast<const char*>(data), size);
    in = in.c_str();
    const std::string out = SafeDownloadName(in.c_str());
    if (out.empty() || out[0] == '.' || out.find_first_of("/\\") != std::string::npos)
        abort();
    for (unsigned char c : out)
        if (c < 0x20 || c == 0x7f)
            abort();
    if (!g_utf8_validate(out.data(), (gssize)out.size(), nullptr))
        abort();
    return 0;
}
