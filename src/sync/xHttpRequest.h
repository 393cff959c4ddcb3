// An HTTP request message: parsed from the text the packet reader delivers and
// written with its request line. A request carries "Content-Length" exactly
// when its body was set; one received without it has no body.
// Thread-safety: none; a message belongs to the thread that built it.
#pragma once

#include "sync/xHttpMessage.h"

#include <string>

class xHttpRequest : public xHttpMessage
{
public:
    // Request line and headers through ParseRequest; the body is kept only
    // when its size equals "Content-Length" (0 when absent).
    void FromString(const std::string& text) override;
    // Request line, header lines, empty line, body.
    std::string ToString() override;
};
