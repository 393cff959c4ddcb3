// The password-protected native HTML document (.zte, FORMAT_HTML_ENC): a short
// binary header (magic, version tag, salt, salted SHA-1 of the password,
// reserved bytes, compressed size) and the native HTML text, compressed with
// zlib (versions 2 and 3) and enciphered with Blowfish under the raw password
// bytes. Loading decodes and checks the whole body before the HTML reader
// sees any byte, so a wrong password, a damaged or a cut file fails the load
// without touching the document. Copies of the password are wiped after use.
// Thread-safety: one object serves one document on one thread at a time.
#pragma once

#include "formats/FormatIOHtml.h"

#include <string>

class FormatIO_EncHTML : public FormatIO_HTML
{
public:
    // Header layout (big-endian numbers).
    static constexpr int kMagicLen = 8;       // "TARVOLIX"
    static constexpr int kTagLen = 4;         // "enc3" / "enc2"; absent in version 1
    static constexpr int kSaltLen = 4;        // version 3 only
    static constexpr int kDigestLen = 20;     // SHA-1 of password (+ salt bytes)
    static constexpr int kReservedLen = 8;    // opaque, carried from load to save
    static constexpr int kStreamSizeLen = 8;  // versions 2 and 3
    static constexpr int kCurrentVersion = 3;

    // Version 3, empty password, zero reserved bytes.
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

    // Reads the container at path into doc under parentIdx. Returns LOAD_OK;
    // LOAD_BAD_PASSWORD (empty or wrong password); LOAD_FILE_NOT_FOUND;
    // LOAD_LOCKED; LOAD_PARSE_ERROR (bad magic, cut header, stream size 0 or
    // beyond the file, damaged or cut body); LOAD_FAILED (read error);
    // LOAD_ABORTED. The document is untouched unless the body decoded fully.
    // Keeps the file open and locked after success.
    int Load(const char* path, NoteDocument& doc, int parentIdx) override;
    // Save(path, walker, false).
    int Save(const char* path, RecursiveTreeWalker& walker) override;
    // Writes the walk as a container of m_nVersion with m_reserved; with
    // append after the end of an existing file. Returns SAVE_OK; SAVE_FAILED
    // (empty password, no document); SAVE_OPEN_FAILED; SAVE_WRITE_ERROR (the
    // created file is removed); or the writer's result.
    int Save(const char* path, RecursiveTreeWalker& walker, bool append);
    // Writes the decoded inner HTML of the container in into the file out,
    // using the password pw. False (logged) when either file cannot be used or
    // the container does not decode (wrong password included); sets m_nVersion.
    bool DumpFile(const char* in, const char* out, const char* pw) override;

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

    int m_nVersion = kCurrentVersion;
    std::string m_strPassword;
    unsigned char m_reserved[kReservedLen] = {};
};
