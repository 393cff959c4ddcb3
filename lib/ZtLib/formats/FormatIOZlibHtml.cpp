/*
 * Frames native HTML as a fixed 29-byte header followed by a zlib stream, and takes such a file
 * apart again. The two static container functions do the work on byte strings; the overrides pass
 * the object's state to them and add logging. The reserved bytes read on load are handed back
 * through a parameter, and saving writes m_reserved into the same place.
 */
#include "formats/FormatIOZlibHtml.h"

#include "formats/FormatIOContainer.h"
#include "logger.h"

#include <algorithm>
#include <cstring>

namespace {

// The length constants, not sizeof, are used with these arrays, so the terminating zero stays out
// of the file.
const char kMagic[] = "TARVOLIX";
const char kTag[] = "zlib1";

}  // namespace

FormatIO_ZlibHTML::FormatIO_ZlibHTML() : FormatIO_HtmlContainer(1)
{
}

FormatIO_ZlibHTML::~FormatIO_ZlibHTML() = default;

FormatIO_Base* FormatIO_ZlibHTML::Create()
{
    return new FormatIO_ZlibHTML();
}

int FormatIO_ZlibHTML::DecodeContainer(const std::string& file, std::string& html, int& version,
                                       unsigned char reserved[8], bool progress)
{
    html.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(file.data());
    const size_t size = file.size();
    // The length test comes first so that memcmp does not read past a short file. A file of 8 to
    // 28 bytes with the right magic gets the cut-header message below instead.
    if (size < (size_t)kMagicLen || memcmp(p, kMagic, kMagicLen) != 0) {
        xLog(LOG_ERROR, "Compressed document: format header signature doesn't match\n");
        return LOAD_PARSE_ERROR;
    }
    if (size < (size_t)kHeaderSize) {
        xLog(LOG_ERROR, "Compressed document: header cut at byte %zu of %d\n", size, kHeaderSize);
        return LOAD_PARSE_ERROR;
    }
    // Other tags are accepted as they stand.
    const bool tagged = memcmp(p + kMagicLen, kTag, kTagLen) == 0;
    const unsigned char* res = p + kMagicLen + kTagLen;
    const uint64_t stream = ZtContainer::ReadBE64(res + kReservedLen);
    const uint64_t body = size - kHeaderSize;
    xLog(LOG_INFO, "Zlib stream size as read from file is: %llu\n", (unsigned long long)stream);
    // A stored size beyond the body means the rest of the file (other writers
    // store larger sizes); the stream's own end stops the inflater, so a size
    // short of the stream still fails.
    const uint64_t limit = std::min(stream, body);
    // Example: a stored size of 500 with 300 body bytes gives a limit of 300. A bare 29-byte
    // header has no body, so the limit is 0 and the load ends here.
    if (limit == 0) {
        xLog(LOG_ERROR, "Compressed document: stream size %llu, %llu body bytes\n", (unsigned long long)stream,
             (unsigned long long)body);
        return LOAD_PARSE_ERROR;
    }
    const int result = ZtContainer::DecodeBody(file.data() + kHeaderSize, (size_t)limit, nullptr, true, limit, progress,
                                               kHeaderSize, html);
    if (result != LOAD_OK) {
        // On failure the caller gets an empty html, while version and reserved keep the values
        // they came with.
        html.clear();
        return result;
    }
    if (tagged)
        version = 1;
    memcpy(reserved, res, kReservedLen);
    return LOAD_OK;
}

bool FormatIO_ZlibHTML::EncodeContainer(const std::string& html, const unsigned char reserved[8], std::string& out)
{
    out.clear();
    std::string stream;
    if (!ZtContainer::Deflate(html, stream))
        return false;
    out.reserve(kHeaderSize + stream.size());
    out.append(kMagic, kMagicLen);
    out.append(kTag, kTagLen);
    out.append(reinterpret_cast<const char*>(reserved), kReservedLen);
    unsigned char size[kStreamSizeLen];
    // The size field precedes the stream but depends on it, which is why the compression runs
    // before anything is appended.
    ZtContainer::WriteBE64(size, stream.size());
    out.append(reinterpret_cast<const char*>(size), kStreamSizeLen);
    out += stream;
    return true;
}

int FormatIO_ZlibHTML::DecodeImage(const std::string& file, const std::string& /*password*/, std::string& html,
                                   int& version, unsigned char reserved[kReservedLen], bool progress) const
{
    return DecodeContainer(file, html, version, reserved, progress);
}

bool FormatIO_ZlibHTML::EncodeImage(const std::string& html, std::string& bytes,
                                    std::vector<ZtContainer::tPiece>& pieces) const
{
    if (!EncodeContainer(html, m_reserved, bytes))
        return false;
    const char* base = bytes.data();
    // The pieces point into bytes and cover it without gaps, starting at offsets 0, 8, 13, 21 and
    // 29. The caller must keep bytes alive and unchanged until they are written.
    pieces = {
        {base, kMagicLen, "Failed to write header\n"},
        {base + kMagicLen, kTagLen, "Failed to write header (1)\n"},
        {base + kMagicLen + kTagLen, kReservedLen, "Failed to write header (2)\n"},
        {base + kMagicLen + kTagLen + kReservedLen, kStreamSizeLen, "Failed to write header (3)\n"},
        {base + kHeaderSize, bytes.size() - kHeaderSize, "Failed to write document body\n"},
    };
    return true;
}

void FormatIO_ZlibHTML::LogFileRead(int total) const
{
    xLog(LOG_INFO, "Document file size: %d\n", total);
}

void FormatIO_ZlibHTML::LogDecoded(size_t fileBytes, size_t htmlBytes, int /*version*/, bool dump) const
{
    if (dump)
        ZtContainer::LogZlibProcessed(fileBytes, htmlBytes);
    else
        xLog(LOG_INFO, "Done reading\n");
}
