// The password-protected native HTML document (.zte, FORMAT_HTML_ENC): a short
// binary header (magic, version tag, salt, salted SHA-1 of the password,
// reserved bytes, compressed size) and the native HTML text, compressed with
// zlib (versions 2 and 3) and enciphered with Blowfish under the raw password
// bytes. Loading decodes and checks the whole body before the HTML reader
// sees any byte, so a wrong password, a damaged or a cut file fails the load
// without touching the document. Copies of the password are wiped after use.
// Thread-safety: one object serves one document on one thread at a time.
#pragma once

#include "formats/FormatIOHtmlContainer.h"

#include <string>
#include <vector>

class FormatIO_EncHTML : public FormatIO_HtmlContainer
{
public:
    // Header layout (big-endian numbers).
    static constexpr int kMagicLen = 8;    // "TARVOLIX"
    static constexpr int kTagLen = 4;      // "enc3" / "enc2"; absent in version 1
    static constexpr int kSaltLen = 4;     // version 3 only
    static constexpr int kDigestLen = 20;  // SHA-1 of password (+ salt bytes)
    // ... kReservedLen (8) bytes, carried from load to save ...
    static constexpr int kStreamSizeLen = 8;  // versions 2 and 3
    static constexpr int kCurrentVersion = 3;

    // Version 3 (m_nVersion), empty password, zero reserved bytes.
    FormatIO_EncHTML();
    // Wipes the password.
    ~FormatIO_EncHTML() override;

    // The creator registered for FORMAT_HTML_ENC.
    static FormatIO_Base* Create();

    int GetFormat() override { return FORMAT_HTML_ENC; }
    bool IsEncrypted() override { return true; }
    // Copies the text (must not be null) into m_strPassword, wiping the old one.
    void SetPassword(const char* pw) override;
    // Appends the 4 bytes of salt to pw, least significant byte first.
    static void SaltPassword(std::string& pw, int salt);

    // Load, Save and DumpFile are the container's (FormatIO_HtmlContainer):
    // an empty password fails a load with LOAD_BAD_PASSWORD before the file
    // is opened and a save with SAVE_FAILED; a wrong one fails the load with
    // LOAD_BAD_PASSWORD; DumpFile decodes with its pw argument.

    // --- framing on bytes ---
    // Decodes a whole container file image into its inner HTML. Returns
    // LOAD_OK (html, version and reserved set), LOAD_BAD_PASSWORD,
    // LOAD_PARSE_ERROR or LOAD_ABORTED (see Load). With progress, reports the
    // body position (the total is the caller's).
    static int DecodeContainer(const std::string& file, const std::string& password, std::string& html, int& version,
                               unsigned char reserved[8], bool progress);
    // Builds a container image of the given version (1, 2 or 3; anything
    // else is written as 3) with a fresh random salt. False (logged) for an
    // empty password or when the salt or a codec fails.
    static bool EncodeContainer(const std::string& html, const std::string& password, int version,
                                const unsigned char reserved[8], std::string& out);
    // Offset of the body for a version (52, 48 or 36).
    static int HeaderSize(int version);

    std::string m_strPassword;

protected:
    const char* ContainerName() const override { return "Encrypted document"; }
    // A dump of a file with a zlib stream (versions 2 and 3) gives its counts.
    void LogDecoded(size_t fileBytes, size_t htmlBytes, int version, bool dump) const override;
    bool CanDecode() const override { return !m_strPassword.empty(); }
    bool CanEncode() const override;
    const std::string& LoadKey() const override { return m_strPassword; }
    int DecodeImage(const std::string& file, const std::string& password, std::string& html, int& version,
                    unsigned char reserved[kReservedLen], bool progress) const override;
    bool EncodeImage(const std::string& html, std::string& bytes,
                     std::vector<ZtContainer::tPiece>& pieces) const override;
};
