// An HTTP response message: parsed from a received reply and written with its
// status line. Every response written carries "Content-Length".
// Thread-safety: none; a message belongs to the thread that built it.
#pragma once

#include "sync/xHttpMessage.h"

#include <string>

class xHttpResponse : public xHttpMessage
{
public:
    // Status line and headers through ParseReply; a body is dropped only when
    // a "Content-Length" is present and differs from its size.
    void FromString(const std::string& text) override;
    // Sets "Content-Length" to the body size (the last header line), then the
    // status line, header lines, empty line, body.
    std::string ToString() override;
};
