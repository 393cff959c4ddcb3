// One HTTP request or response: the header model plus the body as it travels
// (gzip-compressed when the message says so), with conversion from received
// text and to the text written on the connection. The gzip-inflated body is
// computed once per body and kept; inflating is bounded by a maximum size and
// a failure is reported to the caller, never the partial output.
// Thread-safety: none; a message belongs to the thread that built it.
#pragma once

#include "net/xHttpHeader.h"

#include <string>

class xHttpMessage
{
public:
    xHttpMessage();
    virtual ~xHttpMessage();

    // Fills the message from the text of one whole message (start line,
    // header lines, empty line, body). A body that does not match its
    // declared length is dropped (logged); nothing else can fail.
    virtual void FromString(const std::string& text) = 0;
    // The text to write on the connection.
    virtual std::string ToString() = 0;

    xHttpHeader& GetHeader() { return m_objHeader; }
    // The body bytes exactly as they travel.
    std::string& GetBody() { return m_strBody; }

    // Stores the body and sets "Content-Length" to its size.
    void SetBody(const std::string& body);
    // With encoding exactly "gzip": the gzip stream of `body` (level 4) and
    // "Content-Encoding: gzip"; any other encoding, or a compression failure,
    // stores the body plain.
    void SetBodyEncoded(const std::string& body, const std::string& encoding);

    // The plain body: the body inflated when "Content-Encoding" is exactly
    // "gzip", else the body itself. A gzip body that is corrupt, truncated or
    // inflates beyond the maximum body size gives an empty string and sets
    // `ok` false (one log line; the failure is kept for this body).
    std::string& GetBodyDecoded(bool& ok);
    std::string& GetBodyDecoded();

    // Largest inflated body; HTTP_MAX_BODY_SIZE unless set.
    void SetMaxBodySize(long long size) { m_nMaxBodySize = size; }

    // Writes `data` to a new file at `path` (truncating); false on failure.
    static bool DumpStrToFile(const std::string& data, const std::string& path);
    // Appends the bytes of the file at `path` to `out`; false when it cannot
    // be opened (out unchanged).
    static bool LoadFileToStr(const std::string& path, std::string& out);

protected:
    // Body extraction shared by both FromString: everything after the first
    // CR LF CR LF; false (body empty) when there is none.
    bool ExtractBody(const std::string& text);
    // The same taking the text's buffer: the header bytes are cut off and the
    // rest becomes the body, so a large body is not copied.
    bool ExtractBody(std::string&& text);
    // Empties the body when its size differs from `declared` (logged).
    void CheckDeclaredLength(int declared);
    void ResetDecoded();

    xHttpHeader m_objHeader;
    std::string m_strBody;
    std::string m_strBodyDecoded;

private:
    bool m_bDecodeFailed;
    long long m_nMaxBodySize;
};

// Inflates a gzip stream (one or more members) into `out` (replaced), at most
// `maxSize` bytes. False, with `out` empty, when the data is no complete gzip
// stream or inflates to more than `maxSize`.
bool HttpGunzip(const std::string& in, std::string& out, long long maxSize);
