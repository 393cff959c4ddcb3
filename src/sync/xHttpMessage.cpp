/*
 * Holds a message body in the form it travels in and derives the plain form on demand. SetBody and
 * ExtractBody replace m_strBody and call ResetDecoded, so the cached m_strBodyDecoded and
 * m_bDecodeFailed belong to the current body. GetBodyDecoded fills that cache through HttpGunzip
 * on first use. Two static helpers move whole strings to and from files.
 */
#include "sync/xHttpMessage.h"

#include "File64.h"
#include "StrCompressor.h"
#include "logger.h"

#include <zlib.h>

#include <cstdio>

namespace {

// The level the system sends gzip bodies at.
constexpr int HTTP_GZIP_LEVEL = 4;
// Inflating is done here rather than by StrCompressor because it must stop at
// a size limit and must not hand back partial output. zlib's window bits 15
// plus 16 select the gzip wrapper.
constexpr int GZIP_WINDOW_BITS = 15 + 16;
constexpr size_t FILE_READ_PIECE = 4000;

}  // namespace

bool HttpGunzip(const std::string& in, std::string& out, long long maxSize)
{
    out.clear();
    z_stream zs{};
    if (inflateInit2(&zs, GZIP_WINDOW_BITS) != Z_OK)
        return false;
    zs.next_in = (Bytef*)in.data();
    zs.avail_in = (uInt)in.size();  // bodies are below 2 GiB (reader limit)
    char buffer[16384];
    bool ok = false;
    for (;;) {
        // A full buffer with no input left is not yet the end: zlib may still hold output, so
        // another round is made with fresh space.
        zs.next_out = (Bytef*)buffer;
        zs.avail_out = sizeof(buffer);
        int rc = inflate(&zs, Z_NO_FLUSH);
        size_t produced = sizeof(buffer) - zs.avail_out;
        // Tested before the append, so out never exceeds maxSize: with a limit of 20000, one full
        // piece gives 16384, and a second would give 32768 and ends the loop with ok still false.
        if ((long long)(out.size() + produced) > maxSize)
            break;
        out.append(buffer, produced);
        if (rc == Z_STREAM_END) {
            if (zs.avail_in == 0) {
                ok = true;
                break;
            }
            // Another gzip member follows (as gzip(1) writes for appended files).
            if (inflateReset(&zs) != Z_OK)
                break;
        } else if (rc != Z_OK || (zs.avail_in == 0 && zs.avail_out != 0)) {
            break;  // corrupt data, or the input ended before the stream did
        }
    }
    inflateEnd(&zs);
    if (!ok)
        out.clear();
    return ok;
}

xHttpMessage::xHttpMessage() : m_bDecodeFailed(false), m_nMaxBodySize(HTTP_MAX_BODY_SIZE)
{
}

xHttpMessage::~xHttpMessage() = default;

// Must follow every replacement of m_strBody, or GetBodyDecoded would return the previous body's
// text.
void xHttpMessage::ResetDecoded()
{
    m_strBodyDecoded.clear();
    m_bDecodeFailed = false;
}

void xHttpMessage::SetBody(const std::string& body)
{
    m_strBody = body;
    m_objHeader.SetHeader("Content-Length", (int)m_strBody.size());
    ResetDecoded();
}

void xHttpMessage::SetBodyEncoded(const std::string& body, const std::string& encoding)
{
    if (encoding == "gzip") {
        std::string compressed;
        StrCompressor compressor;
        if (compressor.compress(body, compressed, HTTP_GZIP_LEVEL, StrCompressor::TYPE_GZIP)) {
            // Set only after compression succeeded; the plain fallback below adds no such header.
            // SetBody then declares the compressed size.
            m_objHeader.SetHeader("Content-Encoding", "gzip");
            SetBody(compressed);
            return;
        }
    }
    SetBody(body);
}

// The reference points into the message, to m_strBody itself when nothing needs inflating, so
// changes made through it change the message.
std::string& xHttpMessage::GetBodyDecoded(bool& ok)
{
    ok = true;
    std::string coding;
    if (m_strBody.empty() || !m_objHeader.GetHeader("Content-Encoding", coding, false) || coding != "gzip")
        return m_strBody;
    // A failure leaves the cache empty, which alone would look like "not tried yet"; the flag
    // stops each call from inflating and logging again.
    if (m_bDecodeFailed) {
        ok = false;
        return m_strBodyDecoded;
    }
    // The limit is read here, so SetMaxBodySize has an effect only before the body is inflated.
    if (m_strBodyDecoded.empty() && !HttpGunzip(m_strBody, m_strBodyDecoded, m_nMaxBodySize)) {
        xLog(LOG_ERROR, "Failed to inflate gzip body of %lu bytes (corrupt, truncated or over %lld bytes)\n",
             (unsigned long)m_strBody.size(), m_nMaxBodySize);
        m_bDecodeFailed = true;
        ok = false;
    }
    return m_strBodyDecoded;
}

std::string& xHttpMessage::GetBodyDecoded()
{
    bool ok = false;
    return GetBodyDecoded(ok);
}

bool xHttpMessage::ExtractBody(const std::string& text)
{
    // The temporary selects the overload that cuts its argument, leaving the caller's text
    // untouched.
    return ExtractBody(std::string(text));
}

bool xHttpMessage::ExtractBody(std::string&& text)
{
    ResetDecoded();
    const size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) {
        m_strBody.clear();
        return false;
    }
    // For "A: b\r\n\r\nhello" end is 4, so 8 bytes go and "hello" stays.
    text.erase(0, end + 4);
    m_strBody = std::move(text);
    return true;
}

void xHttpMessage::CheckDeclaredLength(int declared)
{
    // The sign is tested first because a negative length cast to size_t would become a huge one. A
    // body longer than declared is dropped like a shorter one.
    if (declared >= 0 && (size_t)declared == m_strBody.size())
        return;
    xLog(LOG_ERROR, "Got only %lu body bytes (out of %d declared)\n", (unsigned long)m_strBody.size(), declared);
    m_strBody.clear();
}

bool xHttpMessage::DumpStrToFile(const std::string& data, const std::string& path)
{
    File64 file;
    if (!file.Open(path, F64_WRITE | F64_CREATE)) {
        xLog(LOG_WARNING, "Failed to open output file\n");
        return false;
    }
    // Empty data skips the write, so the result then rests on Open and Close alone.
    if (!data.empty() && file.Write(data.data(), data.size()) != (int64_t)data.size()) {
        printf("Error writing data to output file, %lu left unwritten from total: %lu\n", (unsigned long)data.size(),
               (unsigned long)data.size());
        file.Close();
        return false;
    }
    // The buffered tail is written at close; a failure there is a failed write too.
    if (!file.Close()) {
        printf("Error writing data to output file, %lu left unwritten from total: %lu\n", 0UL,
               (unsigned long)data.size());
        return false;
    }
    return true;
}

bool xHttpMessage::LoadFileToStr(const std::string& path, std::string& out)
{
    File64 file;
    if (!file.Open(path, F64_READ | F64_SHARE_READ | F64_SHARE_WRITE | F64_OPEN_EXISTING)) {
        xLog(LOG_WARNING, "Failed to open input file: %s\n", path.c_str());
        return false;
    }
    char buffer[FILE_READ_PIECE];
    for (;;) {
        int n = file.Read(buffer, sizeof(buffer));
        if (n <= 0)
            break;
        // Appended by count, so NUL bytes in the file are kept.
        out.append(buffer, n);
    }
    file.Close();
    return true;
}
