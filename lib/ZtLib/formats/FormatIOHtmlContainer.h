// The native HTML document inside a binary container (.zte encrypted, .ztz
// compressed): the load and save steps both containers share. A load reads
// the whole file, has the container decode it to the inner HTML text and
// checks it whole before the HTML reader sees a byte; a save renders the
// text, has the container encode it and writes the header fields and the
// body as pieces, so a failed write names its field. The containers supply
// only their framing (DecodeImage, EncodeImage).
// Thread-safety: one object serves one document on one thread at a time.
#pragma once

#include "formats/FormatIOContainer.h"
#include "formats/FormatIOHtml.h"

#include <string>
#include <vector>

class FormatIO_HtmlContainer : public FormatIO_HTML
{
public:
    // Opaque header bytes both containers carry from load to save.
    static constexpr int kReservedLen = 8;

    // Reads the container at path into doc under parentIdx. Returns LOAD_OK;
    // LOAD_BAD_PASSWORD (a key the container needs is missing or wrong);
    // LOAD_FILE_NOT_FOUND; LOAD_LOCKED; LOAD_PARSE_ERROR; LOAD_FAILED (read
    // error); LOAD_ABORTED. The document is untouched unless the body
    // decoded fully. Keeps the file open and locked after success.
    int Load(const char* path, NoteDocument& doc, int parentIdx) override;
    // Save(path, walker, false).
    int Save(const char* path, RecursiveTreeWalker& walker) override;
    // Writes the walk as a container of m_nVersion with m_reserved; with
    // append after the end of an existing file. Returns SAVE_OK; SAVE_FAILED
    // (no document, no key, encoding failed); SAVE_OPEN_FAILED;
    // SAVE_WRITE_ERROR (the created file is removed); or the writer's result.
    // After a plain save the written file stays open and share-locked.
    int Save(const char* path, RecursiveTreeWalker& walker, bool append);
    // Writes the decoded inner HTML of the container in into the file out,
    // decoding with the key pw where the container has one. False (logged)
    // when either file cannot be used or the container does not decode; sets
    // m_nVersion.
    bool DumpFile(const char* in, const char* out, const char* pw) override;

    int m_nVersion;
    unsigned char m_reserved[kReservedLen] = {};

protected:
    explicit FormatIO_HtmlContainer(int version) : m_nVersion(version) {}

    // The container's name as it starts a log line ("Compressed document").
    virtual const char* ContainerName() const = 0;
    // False when a load cannot start for want of a key (LOAD_BAD_PASSWORD).
    virtual bool CanDecode() const { return true; }
    // The key a load decodes with; empty for a container without one.
    virtual const std::string& LoadKey() const;
    // False (logged) when a save cannot start for want of a key.
    virtual bool CanEncode() const { return true; }
    // Decodes a whole container file image into its inner HTML with the key
    // password. Returns LOAD_OK (html, version and reserved set) or the
    // load's failure code; version is left as it is when the file does not
    // say.
    virtual int DecodeImage(const std::string& file, const std::string& password, std::string& html, int& version,
                            unsigned char reserved[kReservedLen], bool progress) const = 0;
    // Encodes html as a container image of m_nVersion with m_reserved into
    // bytes, and lists its header fields and body as pieces pointing into
    // bytes. False (logged) when encoding fails.
    virtual bool EncodeImage(const std::string& html, std::string& bytes,
                             std::vector<ZtContainer::tPiece>& pieces) const = 0;

    // Lines a container adds to a load or dump of its file: the file's size
    // before decoding, and after decoding the end of a load's read or a
    // dump's byte counts (for a file of version, which holds a zlib stream
    // or not). Each container logs the lines its format names.
    virtual void LogFileRead(int /*total*/) const {}
    virtual void LogDecoded(size_t /*fileBytes*/, size_t /*htmlBytes*/, int /*version*/, bool /*dump*/) const {}

private:
    int DecodeFile(File64& input, const std::string& path, std::string& html);
    int WriteImage(const char* path, bool append, const std::vector<ZtContainer::tPiece>& pieces);
};
