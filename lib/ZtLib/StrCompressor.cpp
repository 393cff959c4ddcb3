/*
 * Runs zlib over a whole string in pieces of at most BUFFER_SIZE bytes, collecting the output
 * through one work buffer that the object owns. Both directions follow the same path: check the
 * type, start the engine, drain the buffer into out after each call, then end the engine. Since
 * out is appended to, a caller that wants only the result passes an empty string.
 */
#include "StrCompressor.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Window bits 15 plus 16: the gzip wrapper only.
const int kGzipWindowBits = 31;
const int kMemLevel = 8;

void PrintError(const char* format, int code)
{
    // Printed, not logged: the HTTP layer compresses log replies with this.
    printf(format, StrCompressor::err2string(code));
    fflush(stdout);
}

}  // namespace

// The buffer is left uninitialized because only the bytes zlib has just written are ever copied
// out of it.
StrCompressor::StrCompressor() : m_pBuffer(std::make_unique_for_overwrite<unsigned char[]>(BUFFER_SIZE))
{
}

StrCompressor::~StrCompressor() = default;

const char* StrCompressor::err2string(int code)
{
    switch (code) {
    case -6:
        return "zlib version mismatch!";
    case -5:
        return "Z_BUF_ERROR";
    case -4:
        return "out of memory";
    case -3:
        return "invalid or incomplete deflate data";
    case -2:
        return "invalid compression level";
    case -1:
        return "error reading/writing files";
    default:
        return "unknown error";
    }
}

bool StrCompressor::compress(const std::string& in, std::string& out, int level, int type)
{
    if (type != TYPE_GZIP && type != TYPE_ZLIB)
        return false;
    z_stream strm;
    // Null allocator fields make zlib use its own allocation functions, and inflateInit also reads
    // next_in and avail_in.
    memset(&strm, 0, sizeof(strm));
    int ret = type == TYPE_GZIP ? deflateInit2(&strm, level, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY)
                                : deflateInit(&strm, level);
    if (ret != Z_OK) {
        PrintError("compress: init error: %s\n", ret);
        return false;
    }
    unsigned char* buffer = m_pBuffer.get();
    try {
        // One allocation for the whole result instead of regrowing per piece.
        out.reserve(out.size() + deflateBound(&strm, (uLong)in.size()));
        // Pieces with no flush, then one finishing call without input; every call
        // is repeated while it fills the whole work buffer.
        size_t pos = 0;
        bool finishing = false;
        while (!finishing) {
            // 40000 input bytes give pieces of 16384, 16384 and 7232, then an empty one that turns
            // on finishing. Empty input goes straight to the finishing call, which still writes a
            // complete stream.
            size_t piece = std::min<size_t>(in.size() - pos, BUFFER_SIZE);
            finishing = piece == 0;
            strm.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + pos));
            strm.avail_in = (uInt)piece;
            pos += piece;
            // A completely filled buffer may mean that more output is waiting, so the piece is
            // finished only when deflate leaves room. next_in must not be reset inside this loop,
            // as zlib advances it itself.
            do {
                strm.next_out = buffer;
                strm.avail_out = BUFFER_SIZE;
                deflate(&strm, finishing ? Z_FINISH : Z_NO_FLUSH);
                out.append(reinterpret_cast<char*>(buffer), BUFFER_SIZE - strm.avail_out);
            } while (strm.avail_out == 0);
        }
    } catch (const std::bad_alloc&) {
        // The engine's state is not freed by the exception, so every exit after a successful init
        // has to end it.
        deflateEnd(&strm);
        PrintError("compress: got error: %s\n", Z_MEM_ERROR);
        return false;
    }
    deflateEnd(&strm);
    return true;
}

bool StrCompressor::decompress(const std::string& in, std::string& out, int type)
{
    if (type != TYPE_GZIP && type != TYPE_ZLIB)
        return false;
    z_stream strm;
    memset(&strm, 0, sizeof(strm));
    int ret = type == TYPE_GZIP ? inflateInit2(&strm, kGzipWindowBits) : inflateInit(&strm);
    if (ret != Z_OK) {
        PrintError("decompress: init error: %s\n", ret);
        return false;
    }
    unsigned char* buffer = m_pBuffer.get();
    bool ended = false;
    try {
        size_t pos = 0;
        while (!ended && pos < in.size()) {
            size_t piece = std::min<size_t>(in.size() - pos, BUFFER_SIZE);
            strm.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + pos));
            strm.avail_in = (uInt)piece;
            pos += piece;
            do {
                strm.next_out = buffer;
                strm.avail_out = BUFFER_SIZE;
                ret = inflate(&strm, Z_NO_FLUSH);
                // Z_BUF_ERROR is deliberately not in this list: it only says that no progress was
                // possible, as when the previous call filled the buffer exactly and used up the
                // input.
                if (ret == Z_NEED_DICT || ret == Z_DATA_ERROR || ret == Z_STREAM_ERROR || ret == Z_MEM_ERROR) {
                    inflateEnd(&strm);
                    PrintError("decompress: got error: %s\n", ret == Z_MEM_ERROR ? Z_MEM_ERROR : Z_DATA_ERROR);
                    return false;
                }
                out.append(reinterpret_cast<char*>(buffer), BUFFER_SIZE - strm.avail_out);
                ended = ret == Z_STREAM_END;
            } while (strm.avail_out == 0 && !ended);
        }
    } catch (const std::bad_alloc&) {
        inflateEnd(&strm);
        PrintError("decompress: got error: %s\n", Z_MEM_ERROR);
        return false;
    }
    inflateEnd(&strm);
    // Input that is empty or cut off runs out of pieces before Z_STREAM_END, so the result is
    // false without a printed message.
    return ended;
}
