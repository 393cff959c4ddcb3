// An HTTP request message: parsed from the text the packet reader delivers and
// written with its request line. A request carries "Content-Length" exactly
// when its body was set; one received without it has no body.
// Thread-safety: none; a message belongs to the thread that built it.
#pragma once

#include "sync/xHttpMessage.h"

#include <memory>
#include <string>

class xHttpRequest : public xHttpMessage
{
public:
    // Work the server did on the body before the handler ran (the parsed
    // JSON tree), kept for the handler. Its type is known only to the code
    // that sets and reads it; null when none.
    void SetPrepared(std::shared_ptr<void> data) { m_pPrepared = std::move(data); }
    const std::shared_ptr<void>& GetPrepared() const { return m_pPrepared; }

    // Request line and headers through ParseRequest; the body is kept only
    // when its size equals "Content-Length" (0 when absent).
    void FromString(const std::string& text) override;
    // The same with the header already parsed from `text` (as the packet
    // reader hands it over): only the body is taken from the text.
    void FromHeader(xHttpHeader&& header, const std::string& text);
    // The same taking the text's buffer for the body (no copy of it).
    void FromHeader(xHttpHeader&& header, std::string&& text);
    // Request line, header lines, empty line, body.
    std::string ToString() override;

private:
    // The body after the header's empty line, kept when its size matches
    // "Content-Length".
    void TakeBody(std::string&& text);

    std::shared_ptr<void> m_pPrepared;
};
