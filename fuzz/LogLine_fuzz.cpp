// Request URIs, user names and stored values reach the log as arguments: for
// any bytes, a formatted line holds no control byte but its final CR LF, and
// reading the escapes back gives the value (as far as it fitted).
#include "logger.h"

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Format(const char* format, const std::string& value)
{
    char line[LOG_LINE_BUFFER_SIZE];
    auto call = [&](const char* f, ...) {
        va_list args;
        va_start(args, f);
        int n = xLog_FormatMsg(LOG_INFO, line, LOG_LINE_BUFFER_SIZE, f, args);
        va_end(args);
        return n;
    };
    int n = call(format, value.c_str());
    return std::string(line, size_t(n));
}

int Hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The value ends at its first NUL, as a C string does.
    std::string value(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    std::string line = Format("v=[%s]\n", value);
    if (line.size() >= LOG_LINE_BUFFER_SIZE || line.size() < 13)
        abort();
    std::string message = line.substr(13);
    bool ended = message.size() >= 2 && message.compare(message.size() - 2, 2, "\r\n") == 0;
    if (ended)
        message.resize(message.size() - 2);
    for (unsigned char c : message)
        if (c < 0x20 || c == 0x7f)
            abort();
    if (message.compare(0, 3, "v=[") != 0)
        abort();
    // Undo the escapes of the value's part; the backslashes of the value
    // itself stay as they are, so they are matched against the value.
    std::string back;
    size_t i = 3, v = 0;
    while (i < message.size() && v < value.size()) {
        unsigned char want = (unsigned char)value[v];
        if (want < 0x20 || want == 0x7f) {
            if (message[i] != '\\' || i + 1 >= message.size())
                abort();
            char k = message[i + 1];
            if (k == 'x') {
                if (i + 3 >= message.size() || Hex(message[i + 2]) * 16 + Hex(message[i + 3]) != want)
                    abort();
                i += 4;
            } else if ((k == 'n' && want == '\n') || (k == 'r' && want == '\r') || (k == 't' && want == '\t')) {
                i += 2;
            } else {
                abort();
            }
        } else {
            if ((unsigned char)message[i] != want)
                abort();
            i++;
        }
        v++;
    }
    // A value that fitted whole is followed by the format's own text.
    if (v == value.size() && ended && message.substr(i) != "]")
        abort();
    return 0;
}
