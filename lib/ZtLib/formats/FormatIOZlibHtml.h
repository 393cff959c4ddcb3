// The compressed native HTML document (.ztz, FORMAT_HTML_ZLIB): a 29-byte
// header (magic "TARVOLIX", tag "zlib1", 8 reserved bytes, the compressed
// size as a big-endian number) and the native HTML text compressed with
// zlib. Loading inflates and checks the whole stream before the HTML reader
// sees any byte, so a damaged or cut file fails the load without touching
// the document.
// Thread-safety: one object serves one document on one thread at a time.
#pragma once

#include "formats/FormatIOHtmlContainer.h"

#include <string>
#include <vector>

class FormatIO_ZlibHTML : public FormatIO_HtmlContainer
{
public:
    // Header layout (offsets 0, 8, 13, 21; body at 29).
    static constexpr int kMagicLen = 8;
    static constexpr int kTagLen = 5;
    // ... kReservedLen (8) bytes, carried from load to save ...
    static constexpr int kStreamSizeLen = 8;
    static constexpr int kHeaderSize = kMagicLen + kTagLen + kReservedLen + kStreamSizeLen;

    // Version 1, zero reserved bytes.
    FormatIO_ZlibHTML();
    ~FormatIO_ZlibHTML() override;

    // The creator registered for FORMAT_HTML_ZLIB.
    static FormatIO_Base* Create();

    int GetFormat() override { return FORMAT_HTML_ZLIB; }

    // Load, Save and DumpFile are the container's (FormatIO_HtmlContainer);
    // no key is used (DumpFile ignores pw). Load fails with LOAD_FAILED also
    // when the zlib engine fails; Save with SAVE_FAILED when zlib fails.

    // --- framing on bytes ---
    // Decodes a whole container file image into its inner HTML. Returns
    // LOAD_OK (html and reserved set; version 1 when the tag is "zlib1",
    // else unchanged), LOAD_PARSE_ERROR, LOAD_FAILED or LOAD_ABORTED.
    static int DecodeContainer(const std::string& file, std::string& html, int& version, unsigned char reserved[8],
                               bool progress);
    // Builds a container image of html; false (logged) when zlib fails.
    static bool EncodeContainer(const std::string& html, const unsigned char reserved[8], std::string& out);

protected:
    const char* ContainerName() const override { return "Compressed document"; }
    int DecodeImage(const std::string& file, const std::string& password, std::string& html, int& version,
                    unsigned char reserved[kReservedLen], bool progress) const override;
    bool EncodeImage(const std::string& html, std::string& bytes,
                     std::vector<ZtContainer::tPiece>& pieces) const override;
    void LogFileRead(int total) const override;
    void LogDecoded(size_t fileBytes, size_t htmlBytes, int version, bool dump) const override;
};
