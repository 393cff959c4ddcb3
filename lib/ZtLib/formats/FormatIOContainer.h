// Shared steps of the two binary containers around the native HTML document
// (.zte encrypted, .ztz compressed): big-endian header numbers, the stream
// layer chains that turn a container body into the inner HTML text and back,
// and the hand-over of that text to the HTML reader and from the writer. A
// body is decoded completely, and checked, before any byte reaches the
// parser, so a damaged or cut file never leaves a partly loaded document.
// Thread-safety: free functions without shared state; the format object
// passed in is used by the calling thread only.
#pragma once

#include "File64.h"

#include <cstdint>
#include <functional>
#include <string>

class FormatIO_HTML;
class NoteDocument;
class RecursiveTreeWalker;

namespace ZtContainer {

// Bytes per chunk fed through a decoding chain (a multiple of the cipher's
// 8-byte block).
constexpr int kChunk = 1024;

// Overwrites a string's bytes (a password copy) and empties it.
void Wipe(std::string& text);
// The dump line "Zlib processed bytes: IN, written out: OUT" (level 4).
void LogZlibProcessed(size_t inBytes, size_t outBytes);

uint64_t ReadBE64(const unsigned char* p);
void WriteBE64(unsigned char* p, uint64_t value);
uint32_t ReadBE32(const unsigned char* p);
void WriteBE32(unsigned char* p, uint32_t value);

// The most a body may decode to: the reader holds the whole inner text in
// memory, and a few kilobytes of compressed zeros inflate to gigabytes. A
// plain document of that size is the largest the server accepts as an
// upload, too. Tests lower it; SetMaxDecodedSize returns the previous value.
constexpr uint64_t kMaxDecodedSize = 1ull << 30;
uint64_t SetMaxDecodedSize(uint64_t bytes);

// Runs len bytes of a body through a reading chain: Blowfish under password
// when password is not null, zlib (input capped at limit bytes) when inflate
// is set; the result is appended to out. Honours the progress cancel flag
// and, with progress, reports the position (progressBase + bytes fed).
// Returns LOAD_OK; LOAD_ABORTED when cancelled; LOAD_PARSE_ERROR (logged)
// when the data is damaged or cut (a zlib stream that does not reach its
// end, a partial cipher block) or decodes to more than the maximum.
int DecodeBody(const char* data, size_t len, const std::string* password, bool inflate, uint64_t limit, bool progress,
               int64_t progressBase, std::string& out);

// Compresses text with the zlib wrapper at the containers' level (4) into
// out (replaced). False (logged) when the engine fails.
bool Deflate(const std::string& text, std::string& out);
// Enciphers data under password, zero-padded to a multiple of 8, into out
// (replaced). False (logged) for an empty password.
bool Encipher(const std::string& data, const std::string& password, std::string& out);

// Opens path for loading as the native HTML loader does: read and write with
// a kept lock when it can (locked then true), else read-only. Returns LOAD_OK,
// LOAD_FILE_NOT_FOUND or LOAD_LOCKED.
int OpenForLoad(const std::string& path, File64& file, bool& locked);
// The whole file from its current position into out (replaced); false on a
// read error.
bool ReadRest(File64& file, std::string& out);

// Parses the decoded inner HTML into doc under parentIdx and runs the same
// passes after parsing as a plain native load (note completion, clone maps,
// duplicate-ID repair, formatting repair, dynamic store). Returns LOAD_OK,
// LOAD_ABORTED or LOAD_PARSE_ERROR.
int ParseInner(FormatIO_HTML& format, const std::string& html, NoteDocument& doc, int parentIdx,
               const std::string& path);
// Renders the walk as native HTML text into html. Returns the writer's
// SAVE_ code (SAVE_FAILED without a document).
int RenderInner(FormatIO_HTML& format, RecursiveTreeWalker& walker, std::string& html);

// Writes the pieces (header fields, then the body) to path: appended after
// the existing bytes of an existing file with append, else into a created or
// truncated file. The first failing piece logs its message at level 4.
// Returns SAVE_OK, SAVE_OPEN_FAILED, SAVE_FAILED (append: no seek to the
// end) or SAVE_WRITE_ERROR (a created file is then removed; an appended-to
// file is kept, it held other data first). On success the written file stays
// open in kept (which must be closed on entry).
struct tPiece {
    const void* data;
    size_t len;
    const char* failLog;
};
int WritePieces(const std::string& path, bool append, const tPiece* pieces, int count, File64& kept);

// DumpFile of both containers: reads the whole file at in, has decode turn
// its bytes into the inner text (decode logs its own failure), and only then
// writes that text to out, through "out.part" renamed over out as saves do.
// So a wrong password, a damaged input or a failed write leaves an existing
// out byte for byte as it was. False (logged) when any step fails.
bool DumpDecoded(const char* in, const char* out,
                 const std::function<bool(const std::string& bytes, std::string& inner)>& decode);

}  // namespace ZtContainer
