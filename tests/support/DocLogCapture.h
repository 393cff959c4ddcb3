// Captures log lines in a test through the logger's in-memory ring target:
// construct, run the code, then ask Text() or Contains(). One at a time per
// test process (the ring is process-wide); the destructor switches the ring
// target off again.
#pragma once

#include "logger.h"

#include <string>

class DocLogCapture
{
public:
    explicit DocLogCapture(LogLevel level = LOG_TRACE);
    ~DocLogCapture();
    DocLogCapture(const DocLogCapture&) = delete;
    DocLogCapture& operator=(const DocLogCapture&) = delete;

    // Everything logged since construction or the last Clear.
    std::string Text() const;
    bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }
    // Number of times text occurs.
    int Count(const std::string& text) const;
    void Clear();
};
