// StrCompressor: whole-string deflate and inflate in the gzip or zlib wrapper,
// used for gzip HTTP bodies. Failures are printed on standard output (not
// logged) and reported by the bool result.
// Thread-safety: one object is used by one thread at a time (it owns a work
// buffer); separate objects may be used from any threads.
#pragma once

#include <memory>
#include <string>

class StrCompressor
{
public:
    enum { TYPE_GZIP = 1, TYPE_ZLIB = 2 };
    enum { BUFFER_SIZE = 16384 };

    StrCompressor();
    ~StrCompressor();
    StrCompressor(const StrCompressor&) = delete;
    StrCompressor& operator=(const StrCompressor&) = delete;

    // Deflates in and appends the stream to out (an empty input gives a complete
    // empty stream). level -1 (default) to 9, type TYPE_GZIP or TYPE_ZLIB.
    // false at once for another type; false with "compress: init error: %s\n"
    // when the engine refuses to start (a level out of range included).
    bool compress(const std::string& in, std::string& out, int level, int type);

    // Inflates in (type TYPE_GZIP: gzip data only, TYPE_ZLIB: zlib data) and
    // appends to out; bytes after the end of the stream are ignored. true only
    // when the stream reached its end; on corrupt data or lack of memory prints
    // "decompress: got error: %s\n" and returns false, keeping what was appended.
    bool decompress(const std::string& in, std::string& out, int type);

    // Text of a zlib result code.
    static const char* err2string(int code);

private:
    std::unique_ptr<unsigned char[]> m_pBuffer;
};
