// Captures what the process writes to standard output (the logger's screen
// target, the codecs' printed errors) into a temporary file for the life of
// the object. Thread-safety: one test thread; other threads' output during
// the capture is captured too.
#pragma once

#include "support/TempDir.h"

#include <string>

class ScreenCapture
{
public:
    ScreenCapture();
    // Restores standard output.
    ~ScreenCapture();
    ScreenCapture(const ScreenCapture&) = delete;
    ScreenCapture& operator=(const ScreenCapture&) = delete;

    // Everything written to standard output since the capture began that has
    // reached the kernel (stdio's own buffer is not flushed by this call).
    std::string Text() const;

private:
    TempDir m_objDir;
    int m_nSavedFd;
    std::string m_strPath;
};
