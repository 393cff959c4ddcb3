// The compressed native HTML document (.ztz, FORMAT_HTML_ZLIB): a 29-byte
// header (magic "TARVOLIX", tag "zlib1", 8 reserved bytes, the compressed
// size as a big-endian number) and the native HTML text compressed with
// zlib. Loading inflates and checks the whole stream before the HTML reader
// sees any byte, so a damaged or cut file fails the load without touching
// the document.
// Thread-safety: one object serves one document on one thread at a time.
#pragma once

#include "formats/FormatIOHtml.h"

#include <string>

class FormatIO_ZlibHTML : public FormatIO_HTML
{
public:
    // Header layout (offsets 0, 8, 13, 21; body at 29).
    static constexpr int kMagicLen = 8;
    static constexpr int kTagLen = 5;
    static constexpr int kReservedLen = 8;
    static constexpr int kStreamSizeLen = 8;
    static constexpr int kHeaderSize = kMagicLen + kTagLen + kReservedLen + kStreamSizeLen;

    // Version 1, zero reserved bytes.
    FormatIO_ZlibHTML();
    ~FormatIO_ZlibHTML() override;

    // The creator registered for FORMAT_HTML_ZLIB.
    static FormatIO_Base* Create();

    int GetFormat() override { return FORMAT_HTML_ZLIB; }

    // Reads the container at path into doc under parentIdx. Returns LOAD_OK;
    // LOAD_FILE_NOT_FOUND; LOAD_LOCKED; LOAD_PARSE_ERROR (bad magic, cut
    // header, stream size 0 or beyond the file, damaged or cut stream);
    // LOAD_FAILED (read error, zlib engine failure); LOAD_ABORTED. The
    // document is untouched unless the stream inflated fully. Keeps the file
    // open and locked after success.
    int Load(const char* path, NoteDocument& doc, int parentIdx) override;
    // Save(path, walker, false).
    int Save(const char* path, RecursiveTreeWalker& walker) override;
    // Writes the walk as a container with m_reserved; with append after the
    // end of an existing file. Returns SAVE_OK; SAVE_FAILED (no document,
    // zlib failure); SAVE_OPEN_FAILED; SAVE_WRITE_ERROR (the created file is
    // removed); or the writer's result. After a plain save the written file
    // stays open and share-locked.
    int Save(const char* path, RecursiveTreeWalker& walker, bool append);
    // Writes the inflated HTML of the container in into the file out (pw is
    // not used). False (logged) when either file cannot be used or the
    // container does not decode; true after a complete pass.
    bool DumpFile(const char* in, const char* out, const char* pw) override;

    // --- framing on bytes ---
    // Decodes a whole container file image into its inner HTML. Returns
    // LOAD_OK (html and reserved set; version 1 when the tag is "zlib1",
    // else unchanged), LOAD_PARSE_ERROR, LOAD_FAILED or LOAD_ABORTED.
    static int DecodeContainer(const std::string& file, std::string& html, int& version, unsigned char reserved[8],
                               bool progress);
    // Builds a container image of html; false (logged) when zlib fails.
    static bool EncodeContainer(const std::string& html, const unsigned char reserved[8], std::string& out);

    int m_nVersion = 1;
    unsigned char m_reserved[kReservedLen] = {};
};
